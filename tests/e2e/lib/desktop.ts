// The test build of the application under a private Xvfb display and session
// bus, showing this run's copy of the interface (built for the fake service's
// origin) through its own scheme, the bridge and the plug-ins. Tests drive the
// page through the test build's script channel (stdin in, "[quorin-eval]"
// lines on stderr).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { SERVICE, untilMoving } from './harness';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const build = process.env.QUORIN_BUILD_DIR || path.join(root, 'build');
export const exe = path.join(build, 'tests/shell/quorin-talvex-test');
const tools = ['/usr/bin/Xvfb', '/usr/bin/dbus-daemon'];
export const missing = [exe, ...tools].filter((f) => !existsSync(f));
// A test build from before the script channel existed cannot be driven.
if (!missing.length && !readFileSync(exe).includes('QUORIN_TEST_EVAL')) missing.push(exe + ' with QUORIN_TEST_EVAL');
if (missing.length) console.warn('desktop window suites skipped, missing: ' + missing.join(', '));

export const START = 120_000; // WebKit's first start on a loaded 2-core machine

function firstLine(child: ChildProcess, stream: 'stdout' | 'stderr', what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    createInterface({ input: child[stream]! }).once('line', resolve);
    child.once('exit', (c) => reject(new Error(`${what} exited with ${c}`)));
  });
}

export function ended(child: ChildProcess): Promise<number | null> {
  return child.exitCode !== null ? Promise.resolve(child.exitCode) : new Promise((r) => child.once('exit', (c) => r(c)));
}

export class Desktop {
  dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-window-'));
  home = path.join(this.dir, 'home');
  env: Record<string, string> = {};
  private procs: ChildProcess[] = [];

  async start() {
    mkdirSync(this.home, { recursive: true });
    mkdirSync(path.join(this.dir, 'run'), { mode: 0o700 });
    const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.procs.push(x);
    const display = ':' + (await firstLine(x, 'stdout', 'Xvfb'));
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    this.procs.push(bus);
    const address = await firstLine(bus, 'stdout', 'dbus-daemon');
    this.env = {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: this.home,
      XDG_RUNTIME_DIR: path.join(this.dir, 'run'),
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
      QUORIN_TEST_OPENER: 'stderr',
      QUORIN_TEST_EVAL: 'stdin',
      QUORIN_TEST_SERVICE_ORIGIN: SERVICE,
      QUORIN_TEST_DIST: process.env.QUORIN_UI_DIR as string,
    };
  }

  launch(args: string[], extra: Record<string, string> = {}): App {
    const child = spawn(exe, args, { env: { ...this.env, ...extra }, stdio: ['pipe', 'ignore', 'pipe'] });
    this.procs.push(child);
    return new App(child);
  }

  // Real input through the X server (XTest), for what a script in the page
  // cannot reach: the web view's own dialogs, the keyboard path of an editor.
  xdo = (...args: string[]) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.env.DISPLAY }, encoding: 'utf8' }).trim();

  // The id of a shown X window named `name` (a regular expression), or '' when none is.
  shown = (name: string): string => {
    try {
      return this.xdo('search', '--onlyvisible', '--name', name).split('\n')[0];
    } catch {
      return '';
    }
  };
  // Waits for a window named `name` (a native dialog of `app`) for as long as `app` moves.
  async dialog(app: App, name: string): Promise<string> {
    let win = '';
    await untilMoving(() => !!(win = this.shown(name)), app.progress, 'the window ' + name, STALL);
    return win;
  }

  // The application's mapped top-level window, given the keyboard focus.
  focus(app: App): string {
    const win = this.xdo('search', '--onlyvisible', '--pid', String(app.child.pid)).split('\n')[0];
    this.xdo('windowfocus', win);
    return win;
  }

  // The window's pixels as raw RGB (what is on the screen, dialogs included).
  pixels = (win: string): Buffer =>
    execFileSync('import', ['-display', this.env.DISPLAY, '-silent', '-window', win, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });

  async stop() {
    for (const p of this.procs.reverse()) {
      if (p.exitCode === null && p.signalCode === null) {
        p.kill('SIGKILL');
        await ended(p);
      }
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export class App {
  lines: string[] = [];
  private next = 1;
  private waiting = new Map<number, (r: { ok?: unknown; err?: string }) => void>();

  constructor(readonly child: ChildProcess) {
    createInterface({ input: child.stderr! }).on('line', (l) => {
      this.lines.push(l);
      if (!l.startsWith('[quorin-eval] ')) return;
      const r = JSON.parse(l.slice(14));
      this.waiting.get(r.id)?.(r);
      this.waiting.delete(r.id);
    });
  }

  // Runs `body` as an async function in the page; its answer as JSON.
  // A script whose page goes away (a reload) may never be answered.
  run<T = unknown>(body: string, timeoutMs = 15_000): Promise<T> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error('no answer to ' + body));
      }, timeoutMs);
      timer.unref();
      this.waiting.set(id, (r) => {
        clearTimeout(timer);
        if (r.err !== undefined) reject(new Error(r.err));
        else resolve(r.ok as T);
      });
      this.child.stdin!.write(JSON.stringify({ id, js: body }) + '\n');
    });
  }

  // Like run(), but a page still loading (or navigating) counts as "not yet".
  async poll<T>(body: string): Promise<T | null> {
    try {
      return await this.run<T>(body, 15_000);
    } catch {
      return null;
    }
  }

  // The window manager's close of the main window (the test build's channel).
  close() {
    this.child.stdin!.write(JSON.stringify({ id: this.next++, close: true }) + '\n');
  }

  // The share of one core the web processes of the window used over `ms`.
  async webCpu(ms: number): Promise<number> {
    const before = cpuTicks(this.child.pid, 'WebKitWebProces');
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, ms));
    const used = cpuTicks(this.child.pid, 'WebKitWebProces') - before;
    return used / TICKS_PER_SECOND / ((Date.now() - t0) / 1000);
  }

  path = () => this.poll<string>('return location.pathname');
  text = (sel: string) => this.poll<string | null>(`return document.querySelector(${JSON.stringify(sel)})?.textContent?.trim() ?? null`);

  // What the page has done so far: requests open and ended, transfer progress
  // and DOM changes; a changed answer is progress. While the window does not
  // answer (loading, or its thread busy with a large answer), the CPU time of
  // the application and its web processes stands in: a busy window is not a
  // hung one.
  progress = async () =>
    (await this.poll<number[]>(`${WORK}; const w = window.__work; return [w.open, w.ended, w.moved]`)) ?? ['busy', cpuTicks(this.child.pid)];

  // Waits until the script `cond` answers truthy in the page; fails only when
  // the page has made no progress for `stallMs` (a page that stops, not a
  // slow one). The window's first start takes that long with no answer.
  until<T>(cond: string, what: string, stallMs = STALL): Promise<T> {
    return untilMoving(() => this.poll<T>(cond), this.progress, what, stallMs) as Promise<T>;
  }

  // The page has ended its own work: the router's navigation done, no request
  // open, no "Yükleniyor" left, the fonts loaded, and nothing on the page
  // changed between two looks two frames apart each. (The bridge is frozen, so
  // its calls are seen by what they change.)
  async settled(stallMs = STALL) {
    const look = `${WORK};
      const router = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$router;
      if (!router) return null;
      await router.isReady();
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const w = window.__work;
      return w.open === 0 && !document.body.innerText.includes('Yükleniyor') ? [w.moved] : null`;
    for (let last = -1; ; ) {
      const [moved] = await this.until<number[]>(look, 'the page settled at ' + this.lastPush, stallMs);
      if (moved === last) return;
      last = moved;
    }
  }

  // The element may not be there yet (a page still mounting): waits for it as
  // long as the page moves, then acts.
  private async onElement(sel: string, act: string) {
    const q = `document.querySelector(${JSON.stringify(sel)})`;
    await this.until(`return !!${q}`, 'element ' + sel);
    return this.run(`const e = ${q}; if (!e) throw new Error('no element ' + ${JSON.stringify(sel)} + ' at ' + location.pathname); ${act}`, STALL);
  }

  click = (sel: string) => this.onElement(sel, 'e.click()');
  fill = (sel: string, value: string) =>
    this.onElement(sel, `e.value = ${JSON.stringify(value)}; e.dispatchEvent(new Event('input', { bubbles: true }))`);

  // Answers once the router has moved: its guards and the page's code load
  // first, for as long as the page keeps moving.
  private lastPush = '';
  async push(to: string) {
    this.lastPush = to;
    const id = `${this.next}`;
    await this.run(
      `${WORK}; window.__pushed = window.__pushed || {};
       document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(${JSON.stringify(to)})
         .then(() => { window.__pushed[${id}] = 'ok'; }, (e) => { window.__pushed[${id}] = 'failed: ' + e; });`,
      STALL,
    );
    const r = await this.until<string>(`return window.__pushed?.[${id}] ?? null`, 'the router at ' + to);
    if (r !== 'ok') throw new Error(`push ${to}: ${r}`);
  }
}

const TICKS_PER_SECOND = 100; // USER_HZ of Linux on this platform

// CPU ticks used so far by `pid` and the processes under it (those named
// `only`, when given).
function cpuTicks(pid: number | undefined, only?: string): number {
  if (!pid) return 0;
  const stats = new Map<number, { ppid: number; ticks: number; name: string }>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      // the fields after the command name, which may hold spaces
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.split(') ')[1].split(' ');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      stats.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), name });
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (p: number) => {
    const st = stats.get(p);
    if (st && (!only || st.name === only)) total += st.ticks;
    for (const [c, st] of stats) if (st.ppid === p) walk(c);
  };
  walk(pid);
  return total;
}

// The stall bound of a wait in the window, and of one answer of its script
// channel. The first start of the web view answers nothing for tens of seconds
// on a loaded machine, and the bridge's calls are not seen (its object is
// frozen): a native step (a dialog, a server round trip, a large answer parsed
// on the page's thread) shows nothing until it ends.
export const STALL = 120_000;

// Counts the page's work in window.__work, once per document: open and ended
// requests (fetch, XMLHttpRequest), and as "moved" each transfer progress event
// and DOM change.
const WORK = `if (window.__work === undefined) {
  const w = (window.__work = { open: 0, ended: 0, moved: 0 });
  const done = () => { w.open--; w.ended++; };
  const counted = (p) => { w.open++; p.then(done, done); return p; };
  const f = window.fetch;
  window.fetch = function (...a) { return counted(f.apply(this, a)); };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...a) {
    w.open++;
    this.addEventListener('loadend', done, { once: true });
    this.addEventListener('progress', () => { w.moved++; });
    this.upload?.addEventListener('progress', () => { w.moved++; });
    return send.apply(this, a);
  };
  new MutationObserver((l) => { w.moved += l.length; }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}`;

// Signs `user` (an account the fake service already has) in through the
// sign-in form and waits for the top bar to name them, for as long as the page
// moves for `stallMs`.
export async function signIn(app: App, user: string, stallMs = STALL, password = 'secret123') {
  await app.push('/login');
  await app.fill('[data-test=username]', user);
  await app.fill('[data-test=password]', password);
  await app.click('[data-test=submit]');
  await app.until(
    `return (document.querySelector('[data-test=user-button]')?.textContent ?? '').includes(${JSON.stringify(user)})`,
    'signed in as ' + user,
    stallMs,
  );
}
