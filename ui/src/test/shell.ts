// The scripted shell of the unit suites: window.__QUORIN_INTERNALS__ answering
// each command from a script typed by the native command table, and recording
// what it was asked. A command the script does not name rejects with its name,
// so a new call fails where it is made instead of answering null.
import type { CommandArgs, CommandName, CommandResults } from '../shell/commands';
import type { PluginCommand, ShellInternals } from '../shell/core';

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

export function unscripted(cmd: string): Error {
  return new Error(`the test shell has no answer for ${cmd}`);
}

export function fakeShell(script: ShellScript = {}) {
  const calls: { cmd: string; args: any; headers?: Record<string, string> }[] = [];
  const listeners = new Map<string, ((e: { event: string; id: number; payload: unknown }) => void)[]>();
  const listened: string[] = [];
  const missed: string[] = [];
  // Read at each call, so that a test may change its script as it goes.
  const table = script as Record<string, unknown>;
  const internals: ShellInternals = {
    async invoke(cmd: string, args?: unknown, headers?: Record<string, string>) {
      calls.push(headers ? { cmd, args, headers } : { cmd, args });
      if (!Object.hasOwn(table, cmd)) {
        missed.push(cmd);
        throw unscripted(cmd);
      }
      const a = table[cmd];
      return typeof a === 'function' ? await (a as (x: unknown, h?: Record<string, string>) => unknown)(args, headers) : a;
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
