// The scripted shell of the unit suites: window.__QUORIN_INTERNALS__ answering
// each command from a script typed by the native command table, and recording
// what it was asked. It sends and fails as the window's bridge does: arguments
// cross as the plain data the window makes of them, and a failure, whatever a
// script throws, rejects as the window rejects a failed command (an Error with
// the failure's text and code). A command the script does not name rejects
// with its name, and fails the test that asked it (src/test/unscripted.ts).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { CommandArgs, CommandName, CommandResults, ErrorCode } from '../shell/commands';
import type { PluginCommand, ShellInternals } from '../shell/core';

// The window's own blocks, from the script the shell injects, as the e2e
// stand-in bridge takes them.
const bridgeScript = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src/shell/bridge_script.h'), 'utf8');
function block(name: string, defines: string): string {
  const begin = bridgeScript.indexOf(`// ${name}:begin`);
  const end = bridgeScript.indexOf(`// ${name}:end`);
  const text = begin < 0 || end < begin ? '' : bridgeScript.slice(begin, end);
  if (!text.includes(defines)) throw new Error(`no ${defines} in src/shell/bridge_script.h`);
  return text;
}
const windowSide = new Function(
  `const token = '';\n${block('plain-data', 'const message')}\n${block('answer', 'const settle')}\nreturn { message, settle };`,
)() as { message: (cmd: string, args: unknown) => { args: unknown }; settle: (answer: unknown) => unknown };

// A raw call (invokeRaw) hands its answer the payload in place of the
// arguments, and its headers.
type Reply<A, R> = (args: A, headers?: Record<string, string>) => R | Promise<R>;
type Value = string | number | boolean | null | object;
// A command that answers a peer's free JSON takes any value; its answer
// function still reads the command's arguments.
export type Answer<K extends CommandName> = unknown extends CommandResults[K]
  ? Reply<CommandArgs[K], unknown> | Value
  : CommandResults[K] | Reply<CommandArgs[K], CommandResults[K]>;
export type ShellScript = { [K in CommandName]?: Answer<K> };

// A failure of the native side with its code, for a script to throw; a bare
// text or an Error thrown by a script fails with the code "other".
export function nativeFailure(text: string, code: ErrorCode = 'other'): Error {
  return Object.assign(new Error(text), { code });
}

export function unscripted(cmd: string): Error {
  return nativeFailure(`the test shell has no answer for ${cmd}`, 'not_found');
}

// The native answer of a script's failure, read as the window reads it.
function failed(e: unknown): never {
  if (typeof e !== 'string' && !(e instanceof Error)) throw new Error(`a script fails with a text or an Error, not ${String(e)}`);
  const error = typeof e === 'string' ? e : e.message;
  const coded = (e as { code?: unknown }).code;
  const code = e instanceof Error && typeof coded === 'string' ? coded : 'other';
  windowSide.settle({ ok: false, error, code });
  throw new Error('the window accepted a failed answer');
}

const isRaw = (args: unknown, headers?: Record<string, string>) =>
  args instanceof ArrayBuffer || ArrayBuffer.isView(args) || (typeof args === 'string' && headers !== undefined);

// An answer the native side wrote as JSON text, as it stands (an object's keys
// in its order, integer-like ones too, which a parse would put first): invoke
// gives it parsed, invokeText as it stands.
class JsonText {
  constructor(readonly text: string) {}
}
export function jsonText<T>(text: string): T {
  JSON.parse(text);
  return new JsonText(text) as unknown as T;
}

// An answer that comes in parts at its array `key`: invokeParts hands each
// part on in a turn of its own (as its JSON text, left out of the answer,
// when asked for texts), then answers once `done` settles; invoke answers it
// whole.
class Parted {
  constructor(readonly key: string, readonly head: Record<string, unknown>, readonly parts: unknown[][], readonly done: Promise<void>) {}
  whole() {
    return { ...this.head, [this.key]: this.parts.flat() };
  }
}
export function inParts<T>(key: string, head: Record<string, unknown>, parts: unknown[][], done: Promise<void> = Promise.resolve()): T {
  return new Parted(key, head, parts, done) as unknown as T;
}

// The commands asked of any shell that no script named, since the last look.
let missedSinceLook: string[] = [];
export function takeMissed(): string[] {
  const out = missedSinceLook;
  missedSinceLook = [];
  return out;
}

export function fakeShell(script: ShellScript = {}) {
  const calls: { cmd: string; args: any; headers?: Record<string, string> }[] = [];
  const listeners = new Map<string, ((e: { event: string; id: number; payload: unknown }) => void)[]>();
  const listened: string[] = [];
  const missed: string[] = [];
  // Read at each call, so that a test may change its script as it goes.
  const table = script as Record<string, unknown>;
  // The script's entry for one call, the call noted (an unscripted one refused).
  function entryOf(cmd: string, args?: unknown, headers?: Record<string, string>) {
    // what the window cannot send is refused with its text before anything is asked
    const sent = isRaw(args, headers) ? args : windowSide.message(cmd, args).args;
    calls.push(headers ? { cmd, args: sent, headers } : { cmd, args: sent });
    if (!Object.hasOwn(table, cmd)) {
      missed.push(cmd);
      missedSinceLook.push(cmd);
      failed(unscripted(cmd));
    }
    return { a: table[cmd], sent };
  }
  type Script = (x: unknown, h?: Record<string, string>) => unknown;
  const internals: ShellInternals = {
    async invoke(cmd: string, args?: unknown, headers?: Record<string, string>) {
      const entry = entryOf(cmd, args, headers);
      try {
        // in as many turns as the script's own answer: a page's next step comes when it would
        const v = typeof entry.a === 'function' ? await (entry.a as Script)(entry.sent, headers) : entry.a;
        if (v instanceof Parted) return v.whole();
        return v instanceof JsonText ? JSON.parse(v.text) : v;
      } catch (e) {
        failed(e);
      }
    },
    async invokeParts(cmd: string, args: unknown, onPart: (elements: unknown, head: unknown) => void, options?: { texts?: boolean }) {
      const entry = entryOf(cmd, args);
      const texts = options?.texts === true;
      try {
        const v = typeof entry.a === 'function' ? await (entry.a as Script)(entry.sent) : entry.a;
        if (!(v instanceof Parted)) return v instanceof JsonText ? JSON.parse(v.text) : v;
        for (const p of v.parts) {
          await Promise.resolve();
          onPart(texts ? JSON.stringify(p) : p, { ...v.head, [v.key]: [] });
        }
        await v.done;
        return texts ? { ...v.head, [v.key]: [] } : v.whole();
      } catch (e) {
        failed(e);
      }
    },
    async invokeText(cmd: string, args?: unknown) {
      const entry = entryOf(cmd, args);
      try {
        const v = typeof entry.a === 'function' ? await (entry.a as Script)(entry.sent) : entry.a;
        return v instanceof JsonText ? v.text : JSON.stringify(v);
      } catch (e) {
        failed(e);
      }
    },
    async listen(event, h) {
      listened.push(event);
      listeners.set(event, [...(listeners.get(event) ?? []), h]);
      return () => void listeners.set(event, (listeners.get(event) ?? []).filter((x) => x !== h));
    },
  };
  (window as unknown as Record<string, unknown>).__QUORIN_INTERNALS__ = internals;
  return {
    calls,
    // Every event a listener was added for, in order (removed ones included).
    listened,
    // The commands asked that the script did not name.
    missed,
    of: (cmd: CommandName) => calls.filter((c) => c.cmd === cmd),
    answer: <K extends CommandName>(cmd: K, a: Answer<K>) => void (table[cmd] = a),
    answerPlugin: <K extends PluginCommand>(cmd: K, a: Answer<K>) => void (table[cmd] = a),
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h({ event, id: 0, payload })),
    listening: (event: string) => (listeners.get(event) ?? []).length,
  };
}

export function noShell() {
  delete (window as unknown as Record<string, unknown>).__QUORIN_INTERNALS__;
}
