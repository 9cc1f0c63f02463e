import { afterEach, describe, expect, it } from 'vitest';
import { errorText, invoke, isShell, listen, type InvokeError } from './core';

afterEach(() => {
  delete (window as any).__QUORIN_INTERNALS__;
});

describe('shell bridge', () => {
  it('is absent in a plain browser and refuses calls', async () => {
    expect(isShell()).toBe(false);
    await expect(invoke('app_platform')).rejects.toThrow();
  });

  it('forwards invocations and hands listeners the payload only', async () => {
    const calls: unknown[] = [];
    let handler: ((e: unknown) => void) | undefined;
    (window as any).__QUORIN_INTERNALS__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        // a failure as the window's bridge rejects
        if (cmd === 'app_hostname') throw Object.assign(new Error('Bağlantı hatası: x'), { code: 'network' });
        return 'linux-x86_64';
      },
      listen: async (_e: string, cb: (e: unknown) => void) => {
        handler = cb;
        return () => (handler = undefined);
      },
    };
    expect(isShell()).toBe(true);
    expect(await invoke('app_platform')).toBe('linux-x86_64');
    expect(calls).toEqual([['app_platform', {}]]);
    const failed = await invoke('app_hostname').catch((e: InvokeError) => e);
    expect(failed).toMatchObject({ message: 'Bağlantı hatası: x', code: 'network' });
    expect(errorText(failed)).toBe('Bağlantı hatası: x');
    const got: unknown[] = [];
    const off = await listen('deep-link://new-url', (p) => got.push(p));
    handler!({ event: 'deep-link://new-url', id: 1, payload: ['quorin://app/home'] });
    off();
    expect(handler).toBeUndefined();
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
