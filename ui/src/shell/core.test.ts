import { afterEach, describe, expect, it } from 'vitest';
import { fakeShell, noShell } from '../test/shell';
import { errorText, invoke, isShell, listen, type InvokeError } from './core';

afterEach(() => {
  noShell();
});

describe('shell bridge', () => {
  it('is absent in a plain browser and refuses calls', async () => {
    expect(isShell()).toBe(false);
    await expect(invoke('app_platform')).rejects.toThrow();
  });

  it('forwards invocations and hands listeners the payload only', async () => {
    const sh = fakeShell({
      app_platform: 'linux-x86_64',
      // a failure as the window's bridge rejects
      app_hostname: () => {
        throw Object.assign(new Error('Bağlantı hatası: x'), { code: 'network' });
      },
    });
    expect(isShell()).toBe(true);
    expect(await invoke('app_platform')).toBe('linux-x86_64');
    expect(sh.calls).toEqual([{ cmd: 'app_platform', args: {} }]);
    const failed = await invoke('app_hostname').catch((e: InvokeError) => e);
    expect(failed).toMatchObject({ message: 'Bağlantı hatası: x', code: 'network' });
    expect(errorText(failed)).toBe('Bağlantı hatası: x');
    const got: unknown[] = [];
    const off = await listen('deep-link://new-url', (p) => got.push(p));
    sh.emit('deep-link://new-url', ['quorin://app/home']);
    off();
    expect(sh.listening('deep-link://new-url')).toBe(0);
    expect(got).toEqual([['quorin://app/home']]);
  });

  it.each([
    ['text', 'x', 'x'],
    ['empty text', '', 'yedek'],
    ['error', new Error('e'), 'e'],
    ['object with message', { message: 'm' }, 'm'],
    ['other', 42, 'yedek'],
  ])('errorText of %s', (_n, e, want) => expect(errorText(e, 'yedek')).toBe(want));
});
