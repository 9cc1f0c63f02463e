// The bridges' teardown of their quorin-cmd, bounded whatever the runner does:
// stand-ins that end on their input's end, only on SIGTERM, never, or that
// were ended by a signal before the teardown.
import { type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { Bridge } from './lib/bridge';

const dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-stop-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// A build folder whose quorin-cmd is `body` (a shell script).
function buildWith(name: string, body: string): string {
  const build = path.join(dir, name);
  const exe = path.join(build, 'quorin-cmd');
  mkdirSync(build, { recursive: true });
  writeFileSync(exe, '#!/bin/sh\n' + body + '\n');
  chmodSync(exe, 0o755);
  return build;
}

describe('a runner\'s teardown', () => {
  const cases: [string, string, ((pid: number) => void) | null, RegExp | null][] = [
    ['ends when its input ends', 'cat >/dev/null', null, null],
    ['ends on SIGTERM only', "trap '' HUP; while :; do sleep 0.1; done </dev/null", null, null],
    ['ends on nothing: killed, and the test named', "trap '' TERM; while :; do sleep 0.1; done </dev/null", null, /quorin-cmd of ".*ends on nothing.*" outlived its input's end and SIGTERM/],
    ['was killed from outside before', 'cat >/dev/null', (pid) => process.kill(pid, 'SIGKILL'), null],
    ['crashed before', 'cat >/dev/null', (pid) => process.kill(pid, 'SIGSEGV'), /quorin-cmd of ".*crashed before.*" ended by SIGSEGV before its teardown/],
  ];
  it.each(cases)('of a runner that %s', async (name, body, before, fails) => {
    const saved = process.env.QUORIN_BUILD_DIR;
    process.env.QUORIN_BUILD_DIR = buildWith(name.replace(/\W+/g, '-'), body);
    const bridge = new Bridge();
    try {
      const runner = await bridge.useRunner();
      const child = (runner as unknown as { child: ChildProcess }).child;
      if (before) {
        const gone = new Promise((r) => child.once('exit', r));
        before(child.pid!);
        await gone;
      }
      const t0 = Date.now();
      const closed = bridge.close();
      if (fails) await expect(closed).rejects.toThrow(fails);
      else await closed;
      expect(child.exitCode !== null || child.signalCode !== null).toBe(true);
      expect(Date.now() - t0).toBeLessThan(15_000);
    } finally {
      process.env.QUORIN_BUILD_DIR = saved;
    }
  }, 30_000);
});
