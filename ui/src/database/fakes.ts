// Test doubles for the database page's parts: a shell bridge that answers the
// commands a test scripts (and refuses, and lists, any other), a flash line that
// keeps what it showed, and a host component to run a part in.
import { mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';

type Args = Record<string, unknown>;
// An answer as it is, or made from the call's arguments (a rejection fails the call).
type Answer = ((args: Args) => unknown) | string | number | boolean | null | readonly unknown[] | object;
export type Script = Record<string, Answer>;

// Commands a test's shells were asked and not given, checked when it leaves.
let unscripted: string[] = [];

export function scriptedShell(script: Script) {
  const calls: { cmd: string; args: Args; headers?: Record<string, string> }[] = [];
  (window as unknown as Record<string, unknown>).__QUORIN_INTERNALS__ = {
    invoke: async (cmd: string, args: Args, headers?: Record<string, string>) => {
      calls.push(headers ? { cmd, args, headers } : { cmd, args });
      if (!(cmd in script)) {
        unscripted.push(cmd);
        throw new Error(`unscripted command ${cmd}`);
      }
      const a = script[cmd];
      return typeof a === 'function' ? await a(args) : a;
    },
    listen: async () => () => {},
  };
  return {
    script,
    calls,
    names: () => calls.map((c) => c.cmd),
    argsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}
export function leaveShell() {
  delete (window as unknown as Record<string, unknown>).__QUORIN_INTERNALS__;
  const asked = unscripted;
  unscripted = [];
  if (asked.length) throw new Error(`commands the test did not script: ${asked.join(', ')}`);
}

export function flashLine() {
  const shown: string[] = [];
  // a warning is written with its kind
  return { shown, show: (text: string, kind = 'ok') => void shown.push(kind === 'ok' ? text : `${kind}: ${text}`) };
}

// A part run in a component's setup, so that its mount and unmount hooks run.
export function hosted<T>(use: () => T) {
  let part!: T;
  const wrapper = mount(defineComponent({ setup: () => ((part = use()), () => h('div')) }));
  return { part, unmount: () => wrapper.unmount() };
}

// Lets the page's promise chains run to their end.
export const settle = () => new Promise((r) => setTimeout(r, 0));
