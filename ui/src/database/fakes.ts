// Test doubles for the database page's parts: the shared shell double (it
// answers the commands a test scripts and refuses any other, which fails the
// test, src/test/unscripted.ts), a flash line that keeps what it showed, and a
// host component to run a part in.
import { mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import type { CommandName } from '../shell/commands';
import type { PluginCommand } from '../shell/core';
import { fakeShell, noShell, type ShellScript } from '../test/shell';

export type Script = ShellScript;

export function scriptedShell(script: Script) {
  const sh = fakeShell(script);
  return {
    script,
    calls: sh.calls,
    names: () => sh.calls.map((c) => c.cmd),
    argsOf: (cmd: CommandName | PluginCommand) => sh.of(cmd).map((c) => c.args),
  };
}
export function leaveShell() {
  noShell();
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
