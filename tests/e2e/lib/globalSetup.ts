// For the whole run: the fake service on loopback, a test copy of the interface
// built against its origin, and a static server for that copy (history-mode
// fallback to index.html, as the application's own scheme does).
import { spawn, type ChildProcess } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
let service: ChildProcess | null = null;
let server: http.Server | null = null;
let outDir = '';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.eot': 'application/vnd.ms-fontobject', '.ico': 'image/x-icon',
};

export async function startService(port = 0): Promise<{ child: ChildProcess; port: number }> {
  const child = spawn(process.execPath, [path.join(root, 'tests/fake-service/main.js'), '--test', '--port', String(port)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line: string = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('exit', (c) => reject(new Error(`fake service exited with ${c}`)));
  });
  return { child, port: JSON.parse(line).port };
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
  server = http.createServer((req, res) => {
    const u = new URL(req.url || '/', 'http://127.0.0.1');
    let file = path.join(dir, decodeURIComponent(u.pathname));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server!.listen(0, '127.0.0.1', () => resolve((server!.address() as { port: number }).port)));
}

export async function setup() {
  const s = await startService();
  service = s.child;
  const origin = `http://127.0.0.1:${s.port}`;
  outDir = mkdtempSync(path.join(os.tmpdir(), 'quorin-ui-'));
  await build(origin, outDir);
  const uiPort = await serve(outDir);
  process.env.QUORIN_FAKE_SERVICE = origin;
  process.env.QUORIN_FAKE_SERVICE_PORT = String(s.port);
  process.env.QUORIN_UI_URL = `http://127.0.0.1:${uiPort}`;
  process.env.QUORIN_UI_DIR = outDir; // the same copy, for the desktop window's suite
}

export async function teardown() {
  server?.close();
  if (service) {
    const c = service;
    await new Promise<void>((r) => {
      c.once('exit', () => r());
      c.kill('SIGTERM');
    });
  }
  if (outDir) rmSync(outDir, { recursive: true, force: true });
}
