// @vitest-environment jsdom
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PUBLIC_WEB, SERVICE_ORIGIN } from '../config';
import router from '../router';
import { openLink, routeLinksWith } from '../shell/links';
import { fakeShell, noShell } from '../test/shell';
import ChatMessageItem from './ChatMessageItem.vue';
import type { ChatMessage } from './store';

let opened: string[] = [];
function shell() {
  opened = [];
  fakeShell({
    'plugin:opener|open_url': (args) => {
      opened.push(args.url);
      return null;
    },
    'plugin:store|load': 1,
    'plugin:store|get': null,
  });
}

const PASS = ['https://127.0.0.1:9/a', 'http://127.0.0.1:9/b?x=1', 'mailto:a@b.c'];
const REFUSED = ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x', 'quorin://share/AB', 'not a url', 'vbscript:x', ''];

beforeEach(async () => {
  setActivePinia(createPinia());
  routeLinksWith(router);
  await router.push('/home');
});
afterEach(() => {
  noShell();
  delete (window as any).__ran;
  vi.restoreAllMocks();
});

describe('openLink lets only web and mail addresses out', () => {
  it('in a browser: new tabs without opener for http, https and mailto only', async () => {
    const tabs = vi.spyOn(window, 'open').mockReturnValue(null);
    for (const u of [...PASS, ...REFUSED]) await openLink(u);
    expect(tabs.mock.calls).toEqual(PASS.map((u) => [u, '_blank', 'noopener,noreferrer']));
  });

  it('in the shell: the opener sees the same three; a service link with a route opens in the app', async () => {
    shell();
    for (const u of [...PASS, ...REFUSED]) await openLink(u);
    expect(opened).toEqual(PASS);
    await openLink(SERVICE_ORIGIN + '/share/AB12');
    expect(router.currentRoute.value.path).toBe('/share/AB12');
    expect(opened).toEqual(PASS);
  });
});

const msg = (text: string): ChatMessage => ({ id: 1, at: Date.parse('2025-03-07T06:05:00Z'), role: 'assistant', text });

describe('links inside rendered answers', () => {
  const FIXTURE = [
    'Sonuç:',
    '',
    '<script>window.__ran = 1</script>',
    '',
    '<img src=x onerror="window.__ran = 2">',
    '',
    '<iframe src="https://127.0.0.1:9/f"></iframe>',
    '',
    '<form action="https://127.0.0.1:9/p"><button>gönder</button></form>',
    '',
    '[kötü](javascript:window.__ran=3) [dosya](file:///etc/passwd) [iyi](https://127.0.0.1:9/ok)',
    '',
    '| a | b |',
    '|---|---|',
    '| ~~1~~ | 2 |',
    '',
    'satır bir',
    'satır iki https://127.0.0.1:9/oto',
  ].join('\n');

  it('nothing runs or navigates; the opener sees only the http links', async () => {
    shell();
    const w = mount(ChatMessageItem, { props: { m: msg(FIXTURE) }, attachTo: document.body });
    const md = w.get('[data-test=msg-md]');
    expect(md.findAll('script, iframe, form, img[onerror]').length).toBe(0);
    expect(md.html()).not.toMatch(/onerror|javascript:|file:/);
    expect(md.find('table').exists()).toBe(true);
    expect(md.find('del').exists()).toBe(true);
    expect(md.findAll('br').length).toBeGreaterThan(0);
    const anchors = md.findAll('a');
    for (const a of anchors) {
      expect(a.attributes('target')).toBeUndefined();
      expect(a.attributes('rel')).toBe('noopener noreferrer');
    }
    const before = location.href;
    for (const a of anchors) {
      const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
      a.element.dispatchEvent(ev);
      expect(ev.defaultPrevented || !a.attributes('href')).toBe(true);
    }
    await flushPromises();
    expect((window as any).__ran).toBeUndefined();
    expect(location.href).toBe(before);
    expect(opened).toEqual(['https://127.0.0.1:9/ok', 'https://127.0.0.1:9/oto']);
    w.unmount();
  });

  it('middle click and Enter go the same way; a relative link belongs to the service site', async () => {
    shell();
    const w = mount(ChatMessageItem, { props: { m: msg('[doc](/docs/a) [paylaşım](/share/QX)') }, attachTo: document.body });
    const [doc, share] = w.get('[data-test=msg-md]').findAll('a');
    const middle = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    doc.element.dispatchEvent(middle);
    expect(middle.defaultPrevented).toBe(true);
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    share.element.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    await flushPromises();
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/share/QX'));
    expect(opened).toEqual([new URL('/docs/a', PUBLIC_WEB).href]);
    w.unmount();
  });

  it('pictures of other hosts wait for "Uzak içeriği göster", and wait again for another answer', async () => {
    const text = 'Okudum: ![x](https://track.test/p.gif?d=gizli) ve ![yerel](/img/a.png)';
    const w = mount(ChatMessageItem, { props: { m: msg(text) } });
    const srcs = () => w.get('[data-test=msg-md]').findAll('img').map((i) => i.attributes('src'));
    expect(srcs()).toEqual(['/img/a.png']);
    expect(w.get('[data-test=msg-md]').text()).toContain('x');
    await w.get('[data-test=show-remote]').trigger('click');
    expect(srcs()).toEqual(['https://track.test/p.gif?d=gizli', '/img/a.png']);
    expect(w.find('[data-test=remote-bar]').exists()).toBe(false);
    await w.setProps({ m: msg('![y](//other.test/q.gif)') });
    expect(srcs()).toEqual([]);
    expect(w.find('[data-test=remote-bar]').exists()).toBe(true);
  });

  it('user text stays text', () => {
    const w = mount(ChatMessageItem, { props: { m: { ...msg('<b>kalın</b> **yıldız**'), role: 'user' } } });
    expect(w.get('[data-test=msg-user] .msg__text').text()).toBe('<b>kalın</b> **yıldız**');
    expect(w.find('b').exists()).toBe(false);
  });
});
