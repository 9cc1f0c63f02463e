// The page side of the desktop shell's command bridge. The shell injects
// window.__QUORIN_INTERNALS__ into the top frame of its main window before any
// page script runs; its presence is the only test of whether the interface runs
// inside the application. In a plain browser it is absent and nothing here is
// ever called.
//
//   invoke(cmd, args?) -> Promise of the command's answer; rejects with an InvokeError
//     (the failure text as its message, its kind as its code), or with the text of
//     an argument that cannot be sent
//   invokeRaw(cmd, bytes, headers) -> the same with a raw payload
//   invokeParts(cmd, args, onPart) -> the same as invoke; an answer that comes in parts
//     (an array of its object the command declared) also calls onPart(elements, head)
//     per part as it arrives, before the whole answer is in
//   invokePartTexts(cmd, args, onText) -> the same, each part handed as the JSON text of
//     its elements, which the answer then leaves out
//   invokeText(cmd, args?) -> the same, the answer as its JSON text, for the page to read
//     as it goes (an object's keys in the text's order, a long text read in slices)
//   listen(event, handler) -> Promise of an unlisten function; handler gets {event, id, payload}
//   sessionBusy(id) -> whether a command naming that `sessionId` is still unanswered (reactive)

import { reactive } from 'vue';
import type { CommandArgs, CommandName, CommandResults, ErrorCode, PluginCommandName } from './commands';

type Handler = (e: { event: string; id: number; payload: unknown }) => void;

export interface ShellInternals {
  invoke(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  invokeParts?(cmd: string, args: unknown, onPart: (elements: unknown, head: unknown) => void, options?: { texts?: boolean }): Promise<unknown>;
  invokeText(cmd: string, args?: unknown): Promise<string>;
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

// The shell's plug-in commands ("plugin:fs|stat"), typed by their rows as the
// native commands are by the command table.
export type PluginCommand = PluginCommandName;

// The arguments of a command as its row allows them: exactly its keys, which
// may be left out when none is required.
export type ArgsOf<K extends CommandName> = Record<string, never> extends CommandArgs[K]
  ? [args?: CommandArgs[K]]
  : [args: CommandArgs[K]];

// A call of any command of the table, for helpers that pass calls on.
export type InvokeCall = { [K in CommandName]: [cmd: K, ...args: ArgsOf<K>] }[CommandName];

// Unanswered commands per session, by their `sessionId` argument: an open
// session with none is at rest, and the side rail lets its ring stand still.
const inFlight = reactive(new Map<string, number>());

export function sessionBusy(id: string): boolean {
  return (inFlight.get(id) ?? 0) > 0;
}

// Runs the call, counted as unanswered for its session (its `sessionId`) meanwhile.
async function counted(args: unknown, run: () => Promise<unknown>): Promise<unknown> {
  const session = (args as { sessionId?: unknown }).sessionId;
  if (typeof session !== 'string') return await run();
  inFlight.set(session, (inFlight.get(session) ?? 0) + 1);
  try {
    return await run();
  } finally {
    const left = (inFlight.get(session) ?? 1) - 1;
    if (left > 0) inFlight.set(session, left);
    else inFlight.delete(session);
  }
}

// A command answers its declared type.
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsOf<K>): Promise<CommandResults[K]> {
  const a = args[0] ?? {};
  return counted(a, () => bridge().invoke(cmd, a)) as Promise<CommandResults[K]>;
}

// One part of an answer that comes in parts: the elements of its array and the
// answer as far as that array (the array itself empty).
export type OnPart<K extends CommandName> = (elements: unknown[], head: CommandResults[K]) => void;

// invoke, with each part of an answer in parts handed to `onPart` as it comes
// (a bridge without parts answers whole, and onPart is never called).
export async function invokeParts<K extends CommandName>(cmd: K, args: CommandArgs[K], onPart: OnPart<K>): Promise<CommandResults[K]> {
  const b = bridge();
  const run = () => (b.invokeParts ? b.invokeParts(cmd, args, onPart as (e: unknown, h: unknown) => void) : b.invoke(cmd, args));
  return (await counted(args, run)) as CommandResults[K];
}

// invokeParts, each part handed to `onText` unparsed: the JSON text of an
// array of its elements, left out of the answer (its array empty), so that a
// page keeps a long answer as the text it came in. An answer not in parts (a
// short one, a bridge without parts) comes whole and onText is never called.
export type OnPartText<K extends CommandName> = (text: string, head: CommandResults[K]) => void;
export async function invokePartTexts<K extends CommandName>(cmd: K, args: CommandArgs[K], onText: OnPartText<K>): Promise<CommandResults[K]> {
  const b = bridge();
  const run = () => (b.invokeParts ? b.invokeParts(cmd, args, onText as (t: unknown, h: unknown) => void, { texts: true }) : b.invoke(cmd, args));
  return (await counted(args, run)) as CommandResults[K];
}

// The answer's JSON text, unread.
export async function invokeText<K extends CommandName>(cmd: K, ...args: ArgsOf<K>): Promise<string> {
  return await bridge().invokeText(cmd, args[0] ?? {});
}

// A raw payload: bytes, or a text (carried as its UTF-8 bytes, never escaped into a message).
type RawPayload = ArrayBuffer | ArrayBufferView | string;
export async function invokeRaw<K extends CommandName>(cmd: K, bytes: RawPayload, headers: Record<string, string>): Promise<CommandResults[K]> {
  return (await bridge().invoke(cmd, bytes, headers)) as CommandResults[K];
}

export type Unlisten = () => void;

export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<Unlisten> {
  return await bridge().listen(event, (e) => cb(e.payload as T));
}

// A failed command as invoke rejects: `code` is the native kind of failure
// ("not_found", "invalid_argument", "timeout", "cancelled", ...; "other" when none fits).
export interface InvokeError extends Error {
  code: ErrorCode;
}

// A failure the native side answered, as against one of the page's own (no
// shell, a bridge that could not send the arguments): a fallback text of the
// page stands for the first, the second says what it is.
export function isCommandFailure(e: unknown): e is InvokeError {
  return e instanceof Error && typeof (e as { code?: unknown }).code === 'string';
}

// Failures of the bridge are errors or texts; turn anything into one text.
export function errorText(e: unknown, fallback = ''): string {
  if (typeof e === 'string') return e || fallback;
  if (e instanceof Error) return e.message || fallback;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message || fallback;
  }
  return fallback;
}
