// The scripted shell of the unit suites: window.__QUORIN_INTERNALS__ answering
// each command from a script typed by the native command table, and recording
// what it was asked. A command the script does not name rejects with its name,
// so a new call fails where it is made instead of answering null.
import type { CommandArgs, CommandName, CommandResults } from '../shell/commands';
import type { PluginCommand, ShellInternals } from '../shell/core';

export type Answer<K extends CommandName> =
  | CommandResults[K]
  | ((args: CommandArgs[K]) => CommandResults[K] | Promise<CommandResults[K]>);
// Plug-in commands answer what their wrappers read.
export type ShellScript = { [K in CommandName]?: Answer<K> } & {
  [K in PluginCommand]?: unknown;
};

export function unscripted(cmd: string): Error {
  return new Error(`the test shell has no answer for ${cmd}`);
}

export function fakeShell(script: ShellScript = {}) {
  const calls: { cmd: string; args: any }[] = [];
  const listeners = new Map<string, ((e: { event: string; id: number; payload: unknown }) => void)[]>();
  const listened: string[] = [];
  const table = new Map<string, unknown>(Object.entries(script));
  const internals: ShellInternals = {
    async invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args });
      if (!table.has(cmd)) throw unscripted(cmd);
      const a = table.get(cmd);
      return typeof a === 'function' ? await (a as (x: unknown) => unknown)(args) : a;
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
    of: (cmd: CommandName | PluginCommand) => calls.filter((c) => c.cmd === cmd),
    answer: <K extends CommandName>(cmd: K, a: Answer<K>) => void table.set(cmd, a),
    answerPlugin: (cmd: PluginCommand, a: unknown) => void table.set(cmd, a),
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h({ event, id: 0, payload })),
    listening: (event: string) => (listeners.get(event) ?? []).length,
  };
}

export function noShell() {
  delete (window as unknown as Record<string, unknown>).__QUORIN_INTERNALS__;
}
