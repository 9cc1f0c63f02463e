// For the whole run: per worker a fake service on loopback, a test copy of the
// interface pointed at its origin and a static server for that copy
// (history-mode fallback to index.html, as the application's own scheme does).
// The copies differ only in the origin, which is written into the bundle as one
// literal: they are made from the interface the build put in ui/dist when no
// source is newer than it, else from one built here.
import { spawn, type ChildProcess } from 'node:child_process';
import { cpSync, createReadStream, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
import { workerCount } from './workers';
import { spawnService } from './fakeService';

const services: ChildProcess[] = [];
const servers: http.Server[] = [];
const outDirs: string[] = [];

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.eot': 'application/vnd.ms-fontobject', '.ico': 'image/x-icon',
};

export async function startService(port = 0): Promise<{ child: ChildProcess; port: number }> {
  const { child, info } = await spawnService(['--test', '--port', String(port)]);
  return { child, port: info.port };
}

// The interface built for `origin` into `dir`.
export function build(origin: string, dir: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const p = spawn(process.execPath, [path.join(root, 'ui/node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'], {
      cwd: path.join(root, 'ui'),
      env: { ...process.env, VITE_SERVICE_ORIGIN: origin, QUORIN_UI_OUT_DIR: dir },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    p.once('exit', (c) => (c === 0 ? resolve() : reject(new Error(`interface build failed (${c})`))));
  });
}

function serve(dir: string): Promise<number> {
  const server = http.createServer((req, res) => {
    const u = new URL(req.url || '/', 'http://127.0.0.1');
    let file = path.join(dir, decodeURIComponent(u.pathname));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  servers.push(server);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve((server.address() as { port: number }).port)));
}

// A copy of the built interface `from`, speaking to `to` instead of `origin`.
export function retarget(from: string, origin: string, to: string): string {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-ui-'));
  cpSync(from, dir, { recursive: true });
  let found = 0;
  for (const e of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!e.isFile() || !/\.(js|html|css)$/.test(e.name)) continue;
    const f = path.join(e.parentPath, e.name);
    const text = readFileSync(f, 'utf8');
    if (!text.includes(origin)) continue;
    found++;
    writeFileSync(f, text.split(origin).join(to));
  }
  if (!found) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error('the built interface does not name its service origin ' + origin);
  }
  return dir;
}

const newest = (p: string): number =>
  !existsSync(p) ? 0 : statSync(p).isDirectory() ? Math.max(0, ...readdirSync(p).map((n) => newest(path.join(p, n)))) : statSync(p).mtimeMs;

// ui/dist and the origin the build gave it (src/context writes it beside its
// stamp), if no file the interface is built from changed after it.
function prebuilt() {
  const ui = path.join(root, 'ui');
  const buildDir = process.env.QUORIN_BUILD_DIR || path.join(root, 'build');
  const index = path.join(ui, 'dist/index.html');
  const originFile = path.join(buildDir, 'src/context/ui-origin.txt');
  if (!existsSync(index) || !existsSync(originFile)) return null;
  const sources = ['src', 'public', 'index.html', 'package.json', 'package-lock.json', ...readdirSync(ui).filter((n) => n.startsWith('vite.config.'))];
  if (Math.max(...sources.map((n) => newest(path.join(ui, n)))) > statSync(index).mtimeMs) return null;
  const origin = readFileSync(originFile, 'utf8').trim();
  return origin ? { dir: path.join(ui, 'dist'), origin } : null;
}

// One copy of the interface per origin: from ui/dist when that is current and
// names its origin, else from one built here for the first origin.
async function interfaces(origins: string[]): Promise<string[]> {
  const made = prebuilt();
  if (made) {
    const dirs: string[] = [];
    try {
      for (const o of origins) dirs.push(retarget(made.dir, made.origin, o));
      return dirs;
    } catch (e) {
      for (const d of dirs) rmSync(d, { recursive: true, force: true });
      console.warn(`ui/dist not used (${(e as Error).message}); building the interface`);
    }
  }
  const first = mkdtempSync(path.join(os.tmpdir(), 'quorin-ui-'));
  const dirs = [first];
  try {
    await build(origins[0], first);
    for (const o of origins.slice(1)) dirs.push(retarget(first, origins[0], o));
    return dirs;
  } catch (e) {
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
    throw e;
  }
}

export async function setup() {
  const n = workerCount();
  const ports = (await Promise.all(Array.from({ length: n }, () => startService()))).map((s) => {
    services.push(s.child);
    return s.port;
  });
  const origins = ports.map((p) => `http://127.0.0.1:${p}`);
  outDirs.push(...(await interfaces(origins)));
  const uiPorts = await Promise.all(outDirs.map(serve));
  // One entry per worker; lib/worker.ts hands a worker its own.
  process.env.QUORIN_E2E_LANES = JSON.stringify(
    origins.map((origin, i) => ({ service: origin, servicePort: ports[i], ui: `http://127.0.0.1:${uiPorts[i]}`, uiDir: outDirs[i] })),
  );
}

export async function teardown() {
  for (const s of servers) s.close();
  await Promise.all(
    services.map(
      (c) =>
        new Promise<void>((r) => {
          if (c.exitCode !== null) return r();
          c.once('exit', () => r());
          c.kill('SIGTERM');
        }),
    ),
  );
  for (const d of outDirs) rmSync(d, { recursive: true, force: true });
}
