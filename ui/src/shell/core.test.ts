import { afterEach, describe, expect, it } from 'vitest';
import { invoke, isShell, listen } from './core';

afterEach(() => {
  delete (window as any).__QUORIN_SHELL__;
});

describe('shell bridge', () => {
  it('is absent in a plain browser and refuses calls', async () => {
    expect(isShell()).toBe(false);
    await expect(invoke('app_platform')).rejects.toThrow();
  });

  it('forwards invocations and events to the injected global', async () => {
    const calls: unknown[] = [];
    let handler: ((p: unknown) => void) | undefined;
    (window as any).__QUORIN_SHELL__ = {
      invoke: async (cmd: string, args: unknown) => { calls.push([cmd, args]); return 'linux-x86_64'; },
      listen: (_e: string, cb: (p: unknown) => void) => { handler = cb; return () => { handler = undefined; }; },
    };
    expect(isShell()).toBe(true);
    expect(await invoke('app_platform')).toBe('linux-x86_64');
    expect(calls).toEqual([['app_platform', {}]]);
    const got: unknown[] = [];
    const off = await listen('x', (p) => got.push(p));
    handler!(['a']);
    off();
    expect(handler).toBeUndefined();
    expect(got).toEqual([['a']]);
  });
});
