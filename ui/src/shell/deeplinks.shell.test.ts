import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SERVICE_ORIGIN } from '../config';
import router from '../router';
import { handleLinks } from './deeplinks';
import { copyText, openLink } from './links';
import { until } from '../test/service';

let calls: [string, any][] = [];
function fakeShell(fail: string[] = []) {
  calls = [];
  (window as any).__QUORIN_INTERNALS__ = {
    invoke: async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      if (fail.includes(cmd)) throw 'refused';
      if (cmd === 'plugin:store|load') return 1;
      return null;
    },
    listen: async () => () => {},
  };
}

beforeEach(async () => {
  setActivePinia(createPinia());
  await router.push('/home');
});
afterEach(() => {
  delete (window as any).__QUORIN_INTERNALS__;
});

describe('deep links inside the shell', () => {
  it.each([
    [['quorin://other/x', 'quorin://share/AB12', 'quorin://watch/XY'], '/share/AB12', null],
    [['garbage', 'quorin://s/abc', 'quorin://share/AB12'], '/home', SERVICE_ORIGIN + '/s/abc'],
    [['quorin://d/'], '/home', null],
    [['quorin://profile/a%2Fb'], '/profile/a%2Fb', null],
  ])('%j', async (links, path, opened) => {
    fakeShell();
    await handleLinks(links, router);
    const open = () => calls.filter(([c]) => c === 'plugin:opener|open_url').map(([, a]) => a.url);
    // the handler starts the opener without waiting for it
    if (opened) await until(() => open().length > 0, 'opener');
    expect(router.currentRoute.value.path).toBe(path);
    expect(open()).toEqual(opened ? [opened] : []);
  });

  it('openLink routes the service origin inside and sends the rest to the opener', async () => {
    fakeShell();
    await openLink(SERVICE_ORIGIN + '/share/Q9');
    expect(router.currentRoute.value.path).toBe('/share/Q9');
    await openLink(SERVICE_ORIGIN + '/s/abc');
    await openLink('mailto:x@y.test');
    expect(calls.filter(([c]) => c === 'plugin:opener|open_url').map(([, a]) => a.url)).toEqual([SERVICE_ORIGIN + '/s/abc', 'mailto:x@y.test']);
  });

  it.each([
    ['native clipboard takes it', [], true],
    ['native clipboard refuses: the browser paths answer, never a throw', ['clip_write_text'], undefined],
  ])('copyText: %s', async (_n, fail, want) => {
    fakeShell(fail as string[]);
    const ok = await copyText('merhaba');
    expect(calls[0]).toEqual(['clip_write_text', { text: 'merhaba' }]);
    if (want !== undefined) expect(ok).toBe(want);
  });
});
