// The start script of `make run` (scripts/run.sh) and the local service it
// starts, run the way a user runs them: a build folder whose cache names the
// service origin, a state folder of its own, the program to start.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const SEED = path.join(ROOT, 'tests/fake-service/demo-seed.json');

// A port nothing listens on at the moment, below the kernel's ephemeral range
// (32768 and up): a port the system handed out for port 0 could be taken again,
// by a listener or a client connection of another test, before the script binds it.
export async function freePort(): Promise<number> {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise<boolean>((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

// A build folder as far as the script reads it: its CMake cache.
export function buildFor(origin: string): string {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-run-build-'));
  writeFileSync(path.join(dir, 'CMakeCache.txt'), `QUORIN_SERVICE_ORIGIN:STRING=${origin}\n`);
  return dir;
}

export class Run {
  out: string[] = [];
  err: string[] = [];
  readonly child: ChildProcess;
  private waiters: (() => void)[] = [];

  constructor(build: string, env: Record<string, string>) {
    this.child = spawn('bash', [path.join(ROOT, 'scripts/run.sh'), build], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    createInterface({ input: this.child.stdout! }).on('line', (l) => this.seen(this.out, l));
    createInterface({ input: this.child.stderr! }).on('line', (l) => this.seen(this.err, l));
  }
  private seen(list: string[], line: string) {
    list.push(line);
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves once `test` holds for the lines so far; fails when the script ends first.
  async lines(test: (out: string[]) => boolean, what: string, timeoutMs = 60_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (!test(this.out)) {
      if (this.child.exitCode !== null) throw new Error(`${what}: the script ended (${this.child.exitCode}): ${this.said()}`);
      if (Date.now() > deadline) throw new Error(`${what}: not seen: ${this.said()}`);
      await new Promise<void>((r) => {
        const t = setTimeout(r, 200);
        this.waiters.push(() => {
          clearTimeout(t);
          r();
        });
      });
    }
  }

  said = () => [...this.out, ...this.err.filter((l) => !l.startsWith('[quorin-eval]'))].slice(-30).join('\n');

  // Its exit code; fails, with what it said, when it has not ended in time.
  ended(timeoutMs = 60_000): Promise<number | null> {
    const c = this.child;
    if (c.exitCode !== null || c.signalCode !== null) return Promise.resolve(c.exitCode);
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`the script did not end in ${timeoutMs / 1000} s: ${this.said()}`)), timeoutMs);
      c.once('exit', (code) => {
        clearTimeout(t);
        resolve(code);
      });
    });
  }

  // As Ctrl-C or a closing terminal would end it.
  stop(): Promise<number | null> {
    this.child.kill('SIGTERM');
    return this.ended();
  }
}

// The environment of a run: its own HOME and state folder, the voice port left to the system.
export function runEnv(home: string, extra: Record<string, string> = {}): Record<string, string> {
  mkdirSync(home, { recursive: true });
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_STATE_HOME: path.join(home, '.local/state'),
    QUORIN_VOICE_PORT: '0',
    ...extra,
  };
}

export const stateDir = (home: string) => path.join(home, '.local/state/quorin-talvex/local-service');

export async function login(origin: string, username: string, password: string): Promise<string> {
  const r = await fetch(origin + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password, deviceName: 'test', platform: 'web' }),
    signal: AbortSignal.timeout(30_000),
  });
  const j = (await r.json()) as { token?: string };
  if (!j.token) throw new Error('no token for ' + username);
  return j.token;
}

export async function api<T = unknown>(origin: string, token: string, method: string, p: string, body?: unknown, headers: Record<string, string> = {}): Promise<{ status: number; body: T }> {
  const isForm = body instanceof FormData;
  const r = await fetch(origin + p, {
    method,
    headers: { Authorization: 'Bearer ' + token, ...(body !== undefined && !isForm ? { 'Content-Type': 'application/json' } : {}), ...headers },
    body: body === undefined ? undefined : isForm ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(30_000),
  });
  const text = await r.text();
  let parsed: unknown = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    // a text answer
  }
  return { status: r.status, body: parsed as T };
}

export async function upload(origin: string, token: string, name: string, content: string) {
  const fd = new FormData();
  fd.append('file', new Blob([content], { type: 'text/plain' }), name);
  const r = await api<{ fileId: string }>(origin, token, 'POST', '/api/storage/upload', fd);
  if (r.status !== 200) throw new Error('upload: ' + JSON.stringify(r.body));
  return r.body;
}

export async function rootNames(origin: string, token: string): Promise<string[]> {
  const r = await api<{ items: { name: string }[] }>(origin, token, 'GET', '/api/storage/items');
  return r.body.items.map((i) => i.name);
}
