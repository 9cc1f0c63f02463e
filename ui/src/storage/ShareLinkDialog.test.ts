import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';

const copied = vi.hoisted(() => ({ ok: true, texts: [] as string[] }));
vi.mock('../shell/links', () => ({ copyText: async (t: string) => (copied.texts.push(t), copied.ok) }));
vi.mock('./api', () => ({ storageApi: { createShare: async () => ({ ok: true, data: { share: { url: 'http://127.0.0.1/share/abc' } } }) } }));

import ShareLinkDialog from './ShareLinkDialog.vue';

afterEach(() => {
  copied.texts = [];
  document.body.innerHTML = '';
});

describe('the link share dialog', () => {
  it.each([
    ['copied: says so and closes', true, [['Paylaşım linki kopyalandı']], false],
    ['the clipboard refuses: stays open with the link to copy by hand', false, undefined, true],
  ])('%s', async (_n, ok, done, shown) => {
    copied.ok = ok;
    const w = mount(ShareLinkDialog, { props: { itemId: 7, itemName: 'a.txt' }, attachTo: document.body });
    await w.get('[data-test=sl-create]').trigger('click');
    await flushPromises();
    expect(copied.texts).toEqual(['http://127.0.0.1/share/abc']);
    expect(w.emitted('done')).toEqual(done);
    expect(w.find('[data-test=sl-link]').exists()).toBe(shown);
    if (shown) {
      expect((w.get('[data-test=sl-link]').element as HTMLInputElement).value).toBe('http://127.0.0.1/share/abc');
      expect(w.find('[data-test=sl-create]').exists()).toBe(false);
      await w.get('[data-test=sl-close]').trigger('click');
      expect(w.emitted('close')).toHaveLength(1);
    }
  });
});
