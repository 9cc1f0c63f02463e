// The page side of the desktop shell's command bridge. The shell injects one
// global object before any page script runs; its presence is the only test of
// whether the interface runs inside the application.
//
// Expected shape of the global (window.__QUORIN_SHELL__):
//   invoke(cmd: string, args?: object): Promise<unknown>   rejects with the error text
//   listen(event: string, cb: (payload: unknown) => void): Promise<() => void> | (() => void)

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void> | (() => void);
}

const GLOBAL = '__QUORIN_SHELL__';

function bridge(): ShellBridge | null {
  if (typeof window === 'undefined') return null;
  const b = (window as unknown as Record<string, unknown>)[GLOBAL];
  return b && typeof b === 'object' ? (b as ShellBridge) : null;
}

export function isShell(): boolean {
  return bridge() !== null;
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new Error('not running inside the application');
  return (await b.invoke(cmd, args ?? {})) as T;
}

export type Unlisten = () => void;

export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw new Error('not running inside the application');
  return await b.listen(event, cb as (payload: unknown) => void);
}
