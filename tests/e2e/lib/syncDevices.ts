// Sync devices for the page suites: a quorin-cmd per device (own HOME), all of
// one user, registered and started through the real commands.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Bridge, Runner } from './bridge';
import { SERVICE, control, until } from './harness';

export interface SyncDevice {
  bridge: Bridge;
  runner: Runner;
  id: number;
  home: string;
}

export interface RootSpec {
  rel: string;
  files?: Record<string, string | Buffer>;
  mode?: 'rw' | 'ro';
}

export function writeFiles(dir: string, files: Record<string, string | Buffer>) {
  for (const [rel, body] of Object.entries(files)) {
    const p = path.join(dir, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    writeFileSync(p, body);
  }
}

// A bridge with its runner, signed in with `token`; registered as `name` with
// the given roots (folders under the device's HOME) unless `register` is false.
export async function syncDevice(
  bridge: Bridge, token: string, name: string, roots: RootSpec[] = [], register = true, env: Record<string, string> = {},
): Promise<SyncDevice> {
  const runner = await bridge.useRunner(env);
  bridge.signIn(token);
  const home = runner.home;
  if (!register) return { bridge, runner, id: 0, home };
  const cfgRoots = roots.map((r) => {
    const local = path.join(home, r.rel);
    mkdirSync(local, { recursive: true });
    writeFiles(local, r.files ?? {});
    return { localPath: local, relPath: r.rel, kind: 'dir', mode: r.mode ?? 'rw', enabled: true };
  });
  const cfg = (await runner.invoke('sync_register', {
    token, api: SERVICE, name, platform: 'linux', replaceDeviceId: null, roots: cfgRoots, mirrorRoot: null,
  })) as { deviceId: number };
  await runner.invoke('sync_start', { token, api: SERVICE });
  return { bridge, runner, id: cfg.deviceId, home };
}

export interface FakeNode {
  id: number;
  deviceId: number;
  path: string;
  deleted: boolean;
  hasConflict: boolean;
  versionCount?: number;
}
export const syncState = async () => (await control('GET', '/sync/state')) as { nodes: FakeNode[]; devices: any[] };

export async function nodeOf(deviceId: number, p: string, test: (n: FakeNode) => boolean = () => true, what = p): Promise<FakeNode> {
  let found: FakeNode | undefined;
  await until(async () => {
    found = (await syncState()).nodes.find((n) => n.deviceId === deviceId && n.path === p && test(n));
    return !!found;
  }, what, 60_000);
  return found!;
}
