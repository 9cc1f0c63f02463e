import { afterEach, describe, expect, it } from 'vitest';
import { fakeShell, noShell } from '../test/shell';
import { errorText, invoke, isShell, listen, sessionBusy, type InvokeError } from './core';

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

  it('counts the unanswered commands of each session, answered or failed', async () => {
    const held: Record<string, (() => void)[]> = { ok: [], fail: [] };
    const hold = (k: 'ok' | 'fail') => () =>
      new Promise<never>((resolve, reject) => held[k].push(k === 'ok' ? () => resolve(null as never) : () => reject(Object.assign(new Error('x'), { code: 'network' }))));
    fakeShell({ redis_get: hold('ok'), redis_keys: hold('fail'), app_platform: 'linux-x86_64' });
    const a = invoke('redis_get', { sessionId: 's1', key: 'k' });
    const b = invoke('redis_keys', { sessionId: 's1', pattern: '*' });
    const other = invoke('redis_get', { sessionId: 's2', key: 'k' });
    await invoke('app_platform');
    expect([sessionBusy('s1'), sessionBusy('s2'), sessionBusy('s3')]).toEqual([true, true, false]);
    held.ok[0]();
    await a;
    expect(sessionBusy('s1')).toBe(true); // its second call still runs
    held.fail[0]();
    await b.catch(() => {});
    expect(sessionBusy('s1')).toBe(false);
    held.ok[1]();
    await other;
    expect(sessionBusy('s2')).toBe(false);
  });

  it.each([
    ['text', 'x', 'x'],
    ['empty text', '', 'yedek'],
    ['error', new Error('e'), 'e'],
    ['object with message', { message: 'm' }, 'm'],
    ['other', 42, 'yedek'],
  ])('errorText of %s', (_n, e, want) => expect(errorText(e, 'yedek')).toBe(want));
});
