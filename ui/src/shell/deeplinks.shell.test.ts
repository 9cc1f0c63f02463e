import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SERVICE_ORIGIN } from '../config';
import router from '../router';
import { handleLinks } from './deeplinks';
import { copyText, openLink, routeLinksWith } from './links';
import { fakeShell, noShell } from '../test/shell';
import { until } from '../test/service';

// The shell as these calls meet it; `fail` names commands that refuse.
function shell(fail: string[] = []) {
  const refuse = () => {
    throw 'refused';
  };
  return fakeShell({
    'plugin:store|load': 1,
    'plugin:store|get': null,
    'plugin:opener|open_url': null,
    clip_write_text: fail.includes('clip_write_text') ? refuse : null,
  });
}

beforeEach(async () => {
  setActivePinia(createPinia());
  routeLinksWith(router);
  await router.push('/home');
});
afterEach(() => {
  noShell();
});

describe('deep links inside the shell', () => {
  it.each([
    [['quorin://other/x', 'quorin://share/AB12', 'quorin://watch/XY'], '/share/AB12', null],
    [['garbage', 'quorin://s/abc', 'quorin://share/AB12'], '/home', SERVICE_ORIGIN + '/s/abc'],
    [['quorin://d/'], '/home', null],
    [['quorin://profile/a%2Fb'], '/profile/a%2Fb', null],
  ])('%j', async (links, path, opened) => {
    const sh = shell();
    await handleLinks(links, router);
    const open = () => sh.of('plugin:opener|open_url').map((c) => c.args.url);
    // the handler starts the opener without waiting for it
    if (opened) await until(() => open().length > 0, 'opener');
    expect(router.currentRoute.value.path).toBe(path);
    expect(open()).toEqual(opened ? [opened] : []);
  });

  it('openLink routes the service origin inside and sends the rest to the opener', async () => {
    const sh = shell();
    await openLink(SERVICE_ORIGIN + '/share/Q9');
    expect(router.currentRoute.value.path).toBe('/share/Q9');
    await openLink(SERVICE_ORIGIN + '/s/abc');
    await openLink('mailto:x@y.test');
    expect(sh.of('plugin:opener|open_url').map((c) => c.args.url)).toEqual([SERVICE_ORIGIN + '/s/abc', 'mailto:x@y.test']);
  });

  it.each([
    ['native clipboard takes it', [], true],
    ['native clipboard refuses: the browser paths answer, never a throw', ['clip_write_text'], undefined],
  ])('copyText: %s', async (_n, fail, want) => {
    const sh = shell(fail as string[]);
    const ok = await copyText('merhaba');
    expect(sh.calls[0]).toEqual({ cmd: 'clip_write_text', args: { text: 'merhaba' } });
    if (want !== undefined) expect(ok).toBe(want);
  });
});
