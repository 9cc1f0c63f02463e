// The shell's global object for pages in a plain Chromium: `invoke` and `listen`
// as the desktop shell gives them. Every call reaches this Node side, where a
// test scripts answers (fake bridge) or a real quorin-cmd child runs them
// (runner bridge); plug-in calls are answered here in both cases, from a
// temporary folder, with a recording opener and scripted file dialogs.
import { spawn, type ChildProcess } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync, readdirSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');

export type Handler = (args: any, bridge: Bridge) => unknown | Promise<unknown>;
export interface Call {
  cmd: string;
  args: any;
  at: number;
}

// What the shell's frame asks for at start, when the test has not scripted it.
const DEFAULTS: Record<string, unknown> = {
  app_platform: 'linux',
  app_hostname: 'test-host',
  sysdeps_check: { ok: true, missing: [], distro: 'linux', install_cmd: null, can_install: false },
  'plugin:app|version': '0.1.2',
  'plugin:deep-link|get_current': null,
  'plugin:updater|check': null,
  'plugin:notification|is_permission_granted': true,
  'plugin:window|is_visible': true,
  'plugin:window|is_focused': true,
  'plugin:window|is_minimized': false,
};

// What a signed-in frame asks the native side (the sync engine, the clipboard
// watcher, the assistant's device) and a fake bridge answers as the window
// does on a fresh device; a runner bridge runs them.
const FRAME: Record<string, unknown> = {
  sync_start: { state: 'idle', queued: 0, transferring: null, lastSyncAt: null, error: null, lastSeq: 0 },
  sync_stop: null,
  clip_start: null,
  agent_identity: null,
};

// The window's answers on a fresh device to commands that pages ask on
// their own, for a test that does not care about them to script.
export const FRESH = {
  sync_config: {
    deviceId: null, deviceKey: null, slug: null, name: null, roots: [], mirrors: [], mirrorRoot: null, lastSeq: 0, paused: false,
    clipAutoSend: false, clipAutoReceive: false, clipAutoReceiveFrom: [], clipMaxMb: 0, clipSendText: false, clipSendImage: false,
    clipSendFile: false, shareMirrors: [],
  },
  voice_devices: { inputs: [], outputs: [], default_input: null, default_output: null },
};

// The window's own conversion of arguments to plain data and its reading of
// answers, taken from the script the shell injects, so that both bridges
// accept, refuse, answer and fail alike.
const SCRIPT = readFileSync(path.join(ROOT, 'src/shell/bridge_script.h'), 'utf8');
const PLAIN = SCRIPT.slice(SCRIPT.indexOf('// plain-data:begin'), SCRIPT.indexOf('// plain-data:end'));
if (!PLAIN.includes('const message')) throw new Error('no message builder in src/shell/bridge_script.h');
const SETTLE = SCRIPT.slice(SCRIPT.indexOf('// answer:begin'), SCRIPT.indexOf('// answer:end'));
if (!SETTLE.includes('const settle')) throw new Error('no answer reader in src/shell/bridge_script.h');

// The plug-in commands' arguments as the window reads them (the generated
// types of their rows): a required one left out, or a text or flag of another
// type, is refused here with the window's text.
const PLUGIN_ARGS = (() => {
  const types = readFileSync(path.join(ROOT, 'ui/src/shell/commands.d.ts'), 'utf8');
  const args = types.slice(types.indexOf('export interface CommandArgs {'), types.indexOf('export interface CommandResults {'));
  const rows = new Map<string, { name: string; type: string; optional: boolean }[]>();
  for (const m of args.matchAll(/^ {2}"(plugin:[^"]+)": (.*);$/gm)) {
    const body = m[2] === 'Record<string, never>' ? '' : m[2].replace(/^\{ | \}$/g, '');
    rows.set(m[1], body ? body.split('; ').map((f) => {
      const [, name, opt, type] = /^(\w+)(\??): (.*)$/.exec(f)!;
      return { name, type: type.replace(/ \| null$/, ''), optional: opt === '?' };
    }) : []);
  }
  if (!rows.has('plugin:store|get')) throw new Error('no plug-in rows in ui/src/shell/commands.d.ts');
  return rows;
})();

function kindOf(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return 'string';
  return Array.isArray(v) ? 'sequence' : 'map';
}

// A failure as the native side answers it: its text, and its code ("other"
// for a test's scripted text).
export class NativeFailure extends Error {
  readonly code: string;
  constructor(message: string, code: string) {
    super(message);
    this.code = code;
  }
}

const INIT = `(() => {
  const listeners = new Map();
  let next = 1;
  const b64 = (bytes) => { let s = ''; for (const c of bytes) s += String.fromCharCode(c); return btoa(s); };
  const token = '';
  ${PLAIN}
  ${SETTLE}
  // The web view's postMessage clones what it is given and never answers what
  // it cannot clone (a Proxy, a function): here that is a failure, at once.
  const posted = (cmd, args) => {
    try {
      return structuredClone(args);
    } catch (e) {
      throw cmd + ': the window could not send this argument (' + (e && e.message ? e.message : e) + ')';
    }
  };
  window.__QUORIN_INTERNALS__ = {
    async invoke(cmd, args, headers) {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      if (bytes || (typeof args === 'string' && headers !== undefined)) {
        // a raw payload, bytes or a text's UTF-8, with headers as fetch takes them
        const u8 = !bytes ? new TextEncoder().encode(args) : args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        let h;
        try {
          h = Object.fromEntries(new Headers(headers || {}));
        } catch (e) {
          throw String(e && e.message ? e.message : e);
        }
        args = { raw_b64: b64(u8), headers: h };
      } else {
        args = posted(cmd, message(cmd, args).args);
      }
      return settle(await window.__qbInvoke(cmd, args));
    },
    // The runner's answers come parsed: their text again (an object's keys in
    // the order the page's parse left them).
    async invokeText(cmd, args) {
      return JSON.stringify(await this.invoke(cmd, args));
    },
    async listen(event, handler) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => { listeners.get(event) && listeners.get(event).delete(id); };
    },
  };
  window.__qbEmit = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return 0;
    for (const [id, h] of [...m]) { try { h({ event, id, payload }); } catch (e) { console.error(e); } }
    return m.size;
  };
  window.__qbListeners = (event) => (listeners.get(event) ? listeners.get(event).size : 0);
})();`;

// Native commands a fake bridge was asked and its test did not script. The
// window has no silent answer for a command: it runs it, or answers that it
// has none; so does a fake bridge, and the check after each test
// (lib/unscripted.ts) fails the test naming them.
const missed: string[] = [];
export const takeMissed = () => missed.splice(0);

export class Bridge {
  calls: Call[] = [];
  opened: string[] = [];
  dialogs: { kind: string; options: any }[] = [];
  readonly dir: string;
  readonly downloads: string;
  private handlers = new Map<string, Handler>();
  private store = new Map<string, Map<string, unknown>>();
  private rids = new Map<number, string>();
  private nextRid = 1;
  private dialogAnswers: unknown[] = [];
  private picked = new Set<string>();
  private pickedToRead = new Set<string>();
  private pages: Page[] = [];
  private http = new Map<number, { cfg: any; res?: Response; body?: number[] }>();
  private fds = new Map<number, number>();
  runner: Runner | null = null;

  constructor() {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-bridge-'));
    this.downloads = path.join(this.dir, 'Downloads');
    mkdirSync(this.downloads, { recursive: true });
  }

  // Scripting: a fixed answer, a failure (its text and code), or a function of the arguments.
  on(cmd: string, h: Handler) {
    this.handlers.set(cmd, h);
    return this;
  }
  answer(cmd: string, value: unknown) {
    return this.on(cmd, () => value);
  }
  fail(cmd: string, text: string, code = 'other') {
    return this.on(cmd, () => {
      throw new NativeFailure(text, code);
    });
  }
  off(cmd: string) {
    this.handlers.delete(cmd);
    return this;
  }
  // The next file dialogs answer these (a path, a list of paths, or null), in order.
  dialogAnswer(...answers: unknown[]) {
    this.dialogAnswers.push(...answers);
  }
  // The signed-in token the frame finds at start.
  signIn(token: string) {
    this.storeOf('auth.json').set('authToken', token);
  }
  storeOf(file: string) {
    let m = this.store.get(file);
    if (!m) this.store.set(file, (m = new Map()));
    return m;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async attach(page: Page) {
    this.pages.push(page);
    await page.exposeFunction('__qbInvoke', async (cmd: string, args: any) => {
      try {
        return { ok: true, result: (await this.handle(cmd, args)) ?? null };
      } catch (e) {
        const error = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
        return { ok: false, error, code: e instanceof NativeFailure ? e.code : 'other' };
      }
    });
    await page.addInitScript(INIT);
    page.once('close', () => (this.pages = this.pages.filter((p) => p !== page)));
  }

  // A native event for every attached page; answers how many listeners got it.
  async emit(event: string, payload: unknown): Promise<number> {
    let n = 0;
    for (const p of this.pages) {
      try {
        n += await p.evaluate(([e, pl]) => ((window as any).__qbEmit ? (window as any).__qbEmit(e, pl) : 0), [event, payload] as const);
      } catch {
        // a page that is navigating misses it, as a real window would
      }
    }
    return n;
  }
  listeners(page: Page, event: string): Promise<number> {
    return page.evaluate((e) => (window as any).__qbListeners?.(e) ?? 0, event);
  }

  private async handle(cmd: string, args: any): Promise<unknown> {
    this.calls.push({ cmd, args, at: Date.now() });
    // As the window: a native write only to a path its save dialog just
    // answered, once, wherever it is.
    if (cmd === 'db_export_write' && args?.path != null) {
      if (!this.picked.delete(args.path)) throw new NativeFailure(`cannot write ${args.path}: the path was not picked in the save dialog`, 'denied');
    }
    const h = this.handlers.get(cmd);
    if (h) return await h(args, this);
    if (cmd.startsWith('plugin:')) return this.plugin(cmd, args);
    if (this.runner && !(cmd in DEFAULTS)) return this.runner.invoke(cmd, args);
    if (cmd in DEFAULTS) return DEFAULTS[cmd];
    if (cmd in FRAME) return FRAME[cmd];
    missed.push(cmd);
    throw new NativeFailure(`Command ${cmd} not found`, 'not_found');
  }

  private inside(p: string): string {
    const abs = path.resolve(p);
    if (abs !== this.dir && !abs.startsWith(this.dir + path.sep))
      throw new NativeFailure(`${p} is outside the command's scope (the test folder)`, 'denied');
    return abs;
  }
  // A write goes where the save dialog just answered (once), else within the scope.
  private writable(p: string): string {
    return this.picked.delete(p) ? path.resolve(p) : this.inside(p);
  }

  // A read takes a file the open dialog just answered (once), else one within the scope.
  private readable(p: string): string {
    return this.pickedToRead.delete(p) ? path.resolve(p) : this.inside(p);
  }

  private checkArgs(cmd: string, a: any) {
    const row = PLUGIN_ARGS.get(cmd);
    if (!row || typeof a?.raw_b64 === 'string') return;
    const bare = cmd.slice(cmd.indexOf('|') + 1);
    for (const { name, type, optional } of row) {
      const v = a?.[name];
      const refuse = (why: string) => {
        throw new NativeFailure(`invalid args \`${name}\` for command \`${bare}\`: ${why}`, 'invalid_argument');
      };
      if (v === undefined && !optional) refuse(`command ${bare} missing required key ${name}`);
      if (v === undefined || (v === null && optional)) continue;
      if (type === 'string' && typeof v !== 'string') refuse(`invalid type: ${kindOf(v)}, expected a string`);
      if (type === 'boolean' && typeof v !== 'boolean') refuse(`invalid type: ${kindOf(v)}, expected a boolean`);
    }
  }

  private async plugin(cmd: string, a: any): Promise<unknown> {
    this.checkArgs(cmd, a);
    switch (cmd) {
      case 'plugin:store|load': {
        const rid = this.nextRid++;
        this.rids.set(rid, a.path);
        return rid;
      }
      case 'plugin:store|get':
        return this.storeOf(this.rids.get(a.rid)!).get(a.key) ?? null;
      case 'plugin:store|set':
        this.storeOf(this.rids.get(a.rid)!).set(a.key, a.value);
        return null;
      case 'plugin:store|delete':
        this.storeOf(this.rids.get(a.rid)!).delete(a.key);
        return null;
      case 'plugin:store|save':
        return null;
      case 'plugin:opener|open_url':
        this.opened.push(a.url);
        return null;
      case 'plugin:opener|open_path':
        this.opened.push(this.inside(a.path));
        return null;
      case 'plugin:dialog|open':
      case 'plugin:dialog|save': {
        this.dialogs.push({ kind: cmd.split('|')[1], options: a.options });
        const picked = this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
        if (cmd === 'plugin:dialog|save' && typeof picked === 'string') {
          this.picked.add(picked);
          this.runner?.grant(picked);
        }
        if (cmd === 'plugin:dialog|open' && !a.options?.directory) {
          this.pickedToRead.clear();
          for (const p of [picked].flat()) if (typeof p === 'string') this.pickedToRead.add(p);
        }
        return picked;
      }
      case 'plugin:path|resolve_directory':
        if (a.directory === 'download') return this.downloads;
        throw `unknown folder ${a.directory}`;
      case 'plugin:path|join':
        return path.join(...(a.paths as string[]));
      case 'plugin:path|dirname':
        return path.dirname(a.path);
      case 'plugin:fs|mkdir':
        mkdirSync(this.inside(a.path), { recursive: !!a.options?.recursive });
        return null;
      case 'plugin:fs|write_text_file':
        writeFileSync(this.inside(a.path), a.contents, 'utf8');
        return null;
      case 'plugin:fs|write_file': {
        // raw form: the bytes, the path and options in headers
        const raw = typeof a.raw_b64 === 'string';
        const p = this.writable(raw ? decodeURIComponent(a.headers.path) : a.path);
        const o = raw ? JSON.parse(a.headers.options || '{}') : a.options || {};
        const data = raw ? Buffer.from(a.raw_b64, 'base64') : Buffer.from(a.data as number[]);
        writeFileSync(p, data, { flag: o.createNew ? 'wx' : o.append ? 'a' : 'w' });
        return null;
      }
      case 'plugin:fs|exists':
        return existsSync(this.inside(a.path));
      case 'plugin:fs|remove':
        rmSync(this.inside(a.path), { recursive: !!a.options?.recursive });
        return null;
      case 'plugin:fs|open': {
        const rid = this.nextRid++;
        const o = a.options || {};
        const write = o.write || o.append;
        this.fds.set(rid, openSync(write ? this.writable(a.path) : this.readable(a.path), o.truncate || o.create ? 'w' : 'r+'));
        return rid;
      }
      case 'plugin:fs|write': {
        const fd = this.fds.get(Number(a.headers?.rid ?? a.rid));
        if (fd === undefined) throw 'resource id is invalid';
        return writeSync(fd, Buffer.from(a.raw_b64 ?? '', 'base64'));
      }
      case 'plugin:resources|close': {
        const fd = this.fds.get(a.rid);
        if (fd !== undefined) closeSync(fd);
        this.fds.delete(a.rid);
        return null;
      }
      case 'plugin:fs|read_text_file':
        return readFileSync(this.readable(a.path), 'utf8');
      case 'plugin:http|fetch': {
        const rid = this.nextRid++;
        this.http.set(rid, { cfg: a.clientConfig });
        return rid;
      }
      case 'plugin:http|fetch_send': {
        const h = this.http.get(a.rid)!;
        const u = new URL(h.cfg.url);
        if (u.hostname !== '127.0.0.1') throw `blocked request to ${u.host}`;
        const res = await fetch(h.cfg.url, {
          method: h.cfg.method,
          headers: h.cfg.headers,
          body: h.cfg.data ? new Uint8Array(h.cfg.data) : undefined,
        });
        h.res = res;
        const headers: [string, string][] = [];
        res.headers.forEach((v, k) => headers.push([k, v]));
        return { status: res.status, statusText: res.statusText, headers, rid: a.rid };
      }
      case 'plugin:http|fetch_read_body': {
        const h = this.http.get(a.rid)!;
        const body = Array.from(new Uint8Array(await h.res!.arrayBuffer()));
        this.http.delete(a.rid);
        return body;
      }
      case 'plugin:http|fetch_cancel':
        this.http.delete(a.rid);
        return null;
    }
    return DEFAULTS[cmd] ?? null;
  }

  // Runs the real native commands in a quorin-cmd child with its own HOME.
  async useRunner(extraEnv: Record<string, string> = {}) {
    this.runner = await Runner.start(this, extraEnv);
    return this.runner;
  }

  async close() {
    try {
      await this.runner?.stop();
    } finally {
      this.runner = null;
      rmSync(this.dir, { recursive: true, force: true });
    }
  }

  files(rel = ''): string[] {
    const base = path.join(this.dir, rel);
    if (!existsSync(base)) return [];
    const out: string[] = [];
    const walk = (d: string) => {
      for (const n of readdirSync(d)) {
        const p = path.join(d, n);
        if (statSync(p).isDirectory()) walk(p);
        else out.push(path.relative(base, p));
      }
    };
    walk(base);
    return out.sort();
  }
}

export function quorinCmd(): string | null {
  const dir = process.env.QUORIN_BUILD_DIR || path.join(ROOT, 'build');
  const p = path.join(dir, 'quorin-cmd');
  return existsSync(p) ? p : null;
}

// Two seconds of the runner's own bound, and room for a loaded machine.
const STOP_GRACE_MS = 5_000;

export class Runner {
  private child: ChildProcess;
  private next = 1;
  private waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  readonly home: string;
  events: { event: string; payload: unknown }[] = [];
  opened: string[] = [];

  // The test that started it, for a teardown that has to kill it.
  private readonly startedBy = expect.getState().currentTestName ?? 'a suite hook';

  private constructor(child: ChildProcess, home: string, bridge: Bridge) {
    this.child = child;
    this.home = home;
    createInterface({ input: child.stdout! }).on('line', (line) => {
      let m: any;
      try {
        m = JSON.parse(line);
      } catch {
        return;
      }
      if (typeof m.id === 'number') {
        const w = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (w) m.ok ? w.resolve(m.result) : w.reject(new NativeFailure(String(m.error), String(m.code)));
      } else if (typeof m.event === 'string') {
        this.events.push({ event: m.event, payload: m.payload });
        void bridge.emit(m.event, m.payload);
      } else if (typeof m.open === 'string') {
        this.opened.push(m.open);
        bridge.opened.push(m.open);
      }
    });
    child.once('exit', () => {
      for (const w of this.waiting.values()) w.reject('quorin-cmd exited');
      this.waiting.clear();
    });
  }

  static async start(bridge: Bridge, extraEnv: Record<string, string>): Promise<Runner> {
    const bin = quorinCmd();
    if (!bin) throw new Error('quorin-cmd is not built (QUORIN_BUILD_DIR or build/)');
    const home = path.join(bridge.dir, 'home');
    mkdirSync(home, { recursive: true });
    const child = spawn(bin, [], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, '.local/share'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_CONFIG_HOME: path.join(home, '.config'),
        ...extraEnv,
      },
    });
    return new Runner(child, home, bridge);
  }

  // The user picked `path` in a save dialog (quorin-cmd has none).
  grant(path: string) {
    this.child.stdin!.write(JSON.stringify({ grant: path }) + '\n');
  }

  invoke(cmd: string, args: unknown): Promise<unknown> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      // a raw payload travels beside the command, not as its arguments
      const raw = args && typeof args === 'object' && typeof (args as any).raw_b64 === 'string';
      const line = raw ? { id, cmd, raw_b64: (args as any).raw_b64, headers: (args as any).headers ?? {} } : { id, cmd, args };
      this.child.stdin!.write(JSON.stringify(line) + '\n');
    });
  }

  // Input closed, then SIGTERM, each given STOP_GRACE_MS: the runner ends on
  // either within two seconds whatever a service or a server does (a command
  // still running holds the first). One still there after both is killed and
  // fails the teardown, naming the test that started it.
  async stop() {
    const c = this.child;
    if (c.exitCode !== null) return;
    // Ended by a signal before its teardown: its exit is over (an exit that
    // has already happened is never reported again, so it is not waited for).
    // SIGKILL comes from outside (the out-of-memory killer of a loaded
    // machine); any other is the runner's own fault.
    if (c.signalCode === 'SIGKILL') return void console.warn(`quorin-cmd of "${this.startedBy}" was killed (SIGKILL) before its teardown`);
    if (c.signalCode !== null) throw new Error(`quorin-cmd of "${this.startedBy}" ended by ${c.signalCode} before its teardown`);
    const ended = new Promise<void>((r) => c.once('exit', () => r()));
    const endsWithin = async (ms: number) => {
      let timer: NodeJS.Timeout | undefined;
      const late = new Promise<boolean>((r) => (timer = setTimeout(() => r(false), ms)));
      const done = await Promise.race([ended.then(() => true), late]);
      clearTimeout(timer);
      return done;
    };
    c.stdin!.end();
    if (await endsWithin(STOP_GRACE_MS)) return;
    c.kill('SIGTERM');
    if (await endsWithin(STOP_GRACE_MS)) return;
    c.kill('SIGKILL');
    await ended;
    throw new Error(`quorin-cmd of "${this.startedBy}" outlived its input's end and SIGTERM by ${2 * STOP_GRACE_MS} ms`);
  }
}

// A session token of a fresh account, for a bridge's store or local storage.
export async function tokenFor(service: string, username: string): Promise<string> {
  await fetch(service + '/__test/account', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username }) });
  const r = await fetch(service + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password: 'secret123', deviceName: 'test', platform: 'web' }),
  });
  return ((await r.json()) as { token: string }).token;
}
