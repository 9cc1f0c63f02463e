// The page side of the desktop shell's command bridge. The shell injects
// window.__QUORIN_INTERNALS__ into the top frame of its main window before any
// page script runs; its presence is the only test of whether the interface runs
// inside the application. In a plain browser it is absent and nothing here is
// ever called.
//
//   invoke(cmd, args?) -> Promise of the JSON result; rejects with the failure text
//   invoke(cmd, bytes, headers) -> the same with a raw payload
//   listen(event, handler) -> Promise of an unlisten function; handler gets {event, id, payload}

import type { CommandArgs, CommandName } from './commands';

type Handler = (e: { event: string; id: number; payload: unknown }) => void;

export interface ShellInternals {
  invoke(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: Handler): Promise<() => void>;
  emit?(event: string, payload?: unknown): Promise<unknown>;
}

const GLOBAL = '__QUORIN_INTERNALS__';

function internals(): ShellInternals | null {
  if (typeof window === 'undefined') return null;
  const b = (window as unknown as Record<string, unknown>)[GLOBAL];
  return b && typeof b === 'object' ? (b as ShellInternals) : null;
}

export function isShell(): boolean {
  return internals() !== null;
}

function bridge(): ShellInternals {
  const b = internals();
  if (!b) throw new Error('Uygulama dışında çalışıyor');
  return b;
}

// The shell's plug-in commands ("plugin:fs|stat") stand outside the native command table.
export type PluginCommand = `plugin:${string}|${string}`;

// A call as the native command table allows it: a known name with exactly its
// arguments, which may be left out when none is required.
export type InvokeCall =
  | {
      [K in CommandName]: Record<string, never> extends CommandArgs[K]
        ? [cmd: K, args?: CommandArgs[K]]
        : [cmd: K, args: CommandArgs[K]];
    }[CommandName]
  | [cmd: PluginCommand, args?: Record<string, unknown>];

export async function invoke<T = unknown>(...[cmd, args]: InvokeCall): Promise<T> {
  return (await bridge().invoke(cmd, args ?? {})) as T;
}

// A raw payload: bytes, or a text (carried as its UTF-8 bytes, never escaped into a message).
export async function invokeRaw<T = unknown>(cmd: CommandName | PluginCommand, bytes: ArrayBuffer | ArrayBufferView | string, headers: Record<string, string>): Promise<T> {
  return (await bridge().invoke(cmd, bytes, headers)) as T;
}

export type Unlisten = () => void;

export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<Unlisten> {
  return await bridge().listen(event, (e) => cb(e.payload as T));
}

// Failures of the bridge are texts; turn anything into one.
export function errorText(e: unknown, fallback = ''): string {
  if (typeof e === 'string') return e || fallback;
  if (e instanceof Error) return e.message || fallback;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message || fallback;
  }
  return fallback;
}
