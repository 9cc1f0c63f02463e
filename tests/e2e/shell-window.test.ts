// The interface in the real desktop window: the test build of the application
// under a private Xvfb display and session bus, showing this run's copy of the
// interface (built for the fake service's origin) through its own scheme, the
// bridge and the plug-ins. The test drives the page through the test build's
// script channel (stdin in, "[quorin-eval]" lines on stderr).
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SERVICE, control, until } from './lib/harness';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.QUORIN_BUILD_DIR || path.join(root, 'build');
const exe = path.join(build, 'tests/shell/quorin-talvex-test');
const tools = ['/usr/bin/Xvfb', '/usr/bin/dbus-daemon'];
const missing = [exe, ...tools].filter((f) => !existsSync(f));
// A test build from before the script channel existed cannot be driven.
if (!missing.length && !readFileSync(exe).includes('QUORIN_TEST_EVAL')) missing.push(exe + ' with QUORIN_TEST_EVAL');
if (missing.length) console.warn('desktop window suite skipped, missing: ' + missing.join(', '));

const START = 120_000; // WebKit's first start on a loaded 2-core machine

function firstLine(child: ChildProcess, stream: 'stdout' | 'stderr', what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    createInterface({ input: child[stream]! }).once('line', resolve);
    child.once('exit', (c) => reject(new Error(`${what} exited with ${c}`)));
  });
}

function ended(child: ChildProcess): Promise<number | null> {
  return child.exitCode !== null ? Promise.resolve(child.exitCode) : new Promise((r) => child.once('exit', (c) => r(c)));
}

class Desktop {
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

class App {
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
      return await this.run<T>(body, 5_000);
    } catch {
      return null;
    }
  }

  path = () => this.poll<string>('return location.pathname');
  text = (sel: string) => this.poll<string | null>(`return document.querySelector(${JSON.stringify(sel)})?.textContent?.trim() ?? null`);
  click = (sel: string) => this.run(`document.querySelector(${JSON.stringify(sel)}).click()`);
  fill = (sel: string, value: string) =>
    this.run(`const e = document.querySelector(${JSON.stringify(sel)}); e.value = ${JSON.stringify(value)}; e.dispatchEvent(new Event('input', { bubbles: true }))`);
  push = (to: string) => this.run(`await document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(${JSON.stringify(to)})`);
}

describe.skipIf(missing.length > 0)('the interface in the desktop window', () => {
  let d: Desktop;
  let app: App;
  const at = async (p: string) => {
    let seen: string | null = null;
    await until(async () => (seen = await app.path()) === p, 'path ' + p, 30_000).catch((e) => {
      throw new Error(`${e.message} (at ${seen}: ${app.lines.filter((l) => !l.startsWith('[quorin-eval]')).slice(-5).join(' | ')})`);
    });
  };
  const authFile = () => {
    try {
      return JSON.parse(readFileSync(path.join(d.home, '.local/share/com.quorin.talvex/auth.json'), 'utf8'));
    } catch {
      return {};
    }
  };

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    // Started by a link: the start-up link routes once the frame is up, here
    // to a page that only the desktop has.
    app = d.launch(['quorin://app/server/ssh']);
    let seen: string | null = null;
    try {
      await until(async () => (seen = await app.path()) === '/server/ssh', 'the start-up link routed', START);
    } catch (e) {
      throw new Error(`${(e as Error).message} (at ${seen}); the application said:\n${app.lines.slice(-40).join('\n')}`);
    }
  }, START + 30_000);
  afterAll(() => d?.stop());

  it('shows the desktop-only entries and the quit button, not the download offer', async () => {
    await app.click('[data-section=home]');
    await at('/home');
    const sections = await app.run<string[]>(`return [...document.querySelectorAll('[data-test=top-bar] [data-section]')].map((e) => e.getAttribute('data-section'))`);
    expect(sections).toEqual(['home', 'sharing', 'storage', 'server', 'media', 'tools', 'community', 'gamemanager']);
    const tiles = await app.run<string[]>(`return [...document.querySelectorAll('[data-test=home] .tile')].map((e) => e.textContent.trim())`);
    for (const shown of ['Senkronizasyon', 'Pano', 'SSH', 'Database', 'Redis', 'Network', 'Archive', 'Sesli Sohbet']) expect(tiles).toContain(shown);
    expect(await app.run(`return !!document.querySelector('[data-test=quit]')`)).toBe(true);
    expect(await app.run(`return !!document.querySelector('[data-test=download-app]')`)).toBe(false);
    expect(await app.run(`return '__QUORIN_INTERNALS__' in window`)).toBe(true);
  });

  it('a link from a later launch routes in the running window, which ends that launch with 0', async () => {
    const second = d.launch(['quorin://share/AB12']);
    expect(await ended(second.child)).toBe(0);
    await at('/share/AB12');
  });

  it('signs in through the HTTP plug-in, keeps the token in the owner-only store and gets hub notifications as toasts', async () => {
    await control('POST', '/account', { username: 'pencere' });
    await app.push('/home');
    await app.push('/login');
    await until(() => app.text('[data-test=submit]'), 'sign-in form');
    await app.fill('[data-test=username]', 'pencere');
    await app.fill('[data-test=password]', 'secret123');
    await app.click('[data-test=submit]');
    await at('/home');
    await until(async () => ((await app.text('[data-test=user-button]')) ?? '').includes('pencere'), 'user shown');
    expect(typeof authFile().authToken).toBe('string');
    expect(await app.run(`return localStorage.getItem('authToken')`)).toBeNull();
    await until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === 'pencere'), 'hub connected', 30_000);

    await control('POST', '/notifications', { user: 'pencere', type: 'reminder', title: '', message: 'Toplantı', push: true });
    await until(() => app.text('[data-test=toast] .toast__title'), 'toast');
    expect(await app.text('[data-test=toast] .toast__title')).toBe('Hatırlatıcı');
    expect(await app.text('[data-test=bell-badge]')).toBe('1');
    await app.click('[data-test=bell]');
    await until(() => app.text('[data-test=notifications-panel]'), 'panel');
    expect(await app.run(`return [...document.querySelectorAll('[data-test=notification] .np__ititle')].map((e) => e.textContent)`)).toEqual(['Hatırlatıcı']);
    await app.click('[data-test=pop-layer]');
  });

  it('a frozen session is locked and recovers; a refused token signs out to the sign-in page', async () => {
    await control('POST', '/account/freeze', { username: 'pencere', reason: 'session_frozen' });
    void app.run('location.reload()').catch(() => {}); // the page goes away before it could answer
    await at('/locked');
    expect(await app.text('.auth__title')).toBe('Bu cihaz donduruldu');
    await control('POST', '/account/freeze', { username: 'pencere', reason: null });
    await app.click('[data-test=retry]');
    // Unlocked where the reloaded page went (its start-up link: the last one handed over).
    await until(async () => (await app.path()) !== '/locked' && ((await app.text('[data-test=user-button]')) ?? '').includes('pencere'), 'unlocked', 30_000);
    await app.push('/home');

    await control('POST', '/fault', { prefix: '/api/storage/search', status: 401, body: { error: 'Oturum geçersiz' } });
    await app.fill('[data-test=page-search]', 'rapor');
    await at('/login');
    await control('DELETE', '/fault');
    expect(authFile().authToken).toBeUndefined();
  });

  it('loaded nothing from outside the machine, and the quit button ends the process with 0', async () => {
    const hosts = await app.run<string[]>(`return performance.getEntriesByType('resource').map((e) => new URL(e.name)).filter((u) => u.protocol !== 'talvex:').map((u) => u.hostname)`);
    for (const h of hosts) expect(['127.0.0.1', 'localhost']).toContain(h);
    await app.push('/home');
    await until(() => app.run(`return !!document.querySelector('[data-test=quit]')`), 'quit button');
    await app.click('[data-test=quit]');
    expect(await ended(app.child)).toBe(0);
  });
});
