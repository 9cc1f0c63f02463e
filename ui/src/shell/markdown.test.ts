// @vitest-environment jsdom
import { nextTick, ref } from 'vue';
import { describe, expect, it } from 'vitest';
import { useMarkdown } from './markdown';

describe('useMarkdown', () => {
  it('leaves remote pictures out until asked, and asks again for another text', async () => {
    const text = ref('![a](https://t.test/a.png) ![b](https://t.test/b.png) ![c](yerel.png)');
    const md = useMarkdown(() => [text.value, '![d](https://t.test/d.png)']);
    expect(md.blocked.value).toBe(3);
    expect(md.views.value[0].html).not.toContain('t.test');
    expect(md.views.value[0].html).toContain('<img src="yerel.png" alt="c">');
    md.showRemote();
    expect(md.blocked.value).toBe(0);
    expect(md.views.value[0].html).toContain('<img src="https://t.test/a.png" alt="a">');
    expect(md.views.value[1].html).toContain('<img src="https://t.test/d.png" alt="d">');
    text.value = '![e](https://t.test/e.png)';
    await nextTick();
    expect(md.blocked.value).toBe(2);
  });
});
