// The demo data of a first start (--seed FILE): a JSON file of requests that
// are served in this process, one after another, by the same routes as any
// client's, so every record has the shape the service answers with. The
// control routes are reachable here even when they are closed to clients.
//
// The file is {account: {username, password}, steps: [...]}; `account` is the
// demo account `make run` prints. A step is {method, path, as?, headers?,
// body?, save?}: `as` sends the session token of that user, `save` keeps the
// answer under a name, and "{{name.a.b}}" in a path, header or body value
// stands for a field of a saved answer or of `account` (a value that is
// nothing else keeps its type). A step
// {syncFiles: {device, files: [{path, text | base64, mtime?}]}, as} uploads the
// files' blocks as device `device` (a saved registration answer) and commits them.
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import { Ctx, splitTarget } from './service.js';

const BLOCK_MAX = 4 * 1024 * 1024;
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

// The answer of a route, collected instead of written to a socket.
class Collected {
  constructor(req, done) {
    this.req = req;
    this.done = done;
    this.statusCode = 200;
    this.headersSent = false;
    this.destroyed = false;
    this.parts = [];
  }
  writeBody(status) {
    this.statusCode = status;
    this.headersSent = true;
  }
  writeHead(status) {
    this.statusCode = status;
    this.headersSent = true;
    return this;
  }
  setHeader() {}
  hasHeader() {
    return false;
  }
  getHeaderNames() {
    return [];
  }
  write(chunk, cb) {
    if (chunk) this.parts.push(Buffer.from(chunk));
    cb?.();
    return true;
  }
  end(chunk) {
    if (chunk) this.parts.push(Buffer.from(chunk));
    this.done({ status: this.statusCode, body: Buffer.concat(this.parts) });
  }
  destroy() {
    this.destroyed = true;
    this.done({ status: 0, body: Buffer.alloc(0) });
  }
  once() {}
  on() {}
}

// One request served in process: {status, body (Buffer)}.
export function call(svc, method, target, headers = {}, body = undefined) {
  const raw = body === undefined ? null : Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
  const h = { host: '127.0.0.1' };
  for (const [k, v] of Object.entries(headers)) h[k.toLowerCase()] = String(v);
  if (raw) {
    h['content-length'] = String(raw.length);
    h['content-type'] ??= 'application/json';
  }
  return new Promise((resolve) => {
    const req = Object.assign(new EventEmitter(), {
      method, url: target, headers: h, socket: { destroyed: false, localPort: 0, destroy() {} },
    });
    const res = new Collected(req, resolve);
    const ctx = new Ctx(svc, req, res, splitTarget(target), raw ? [raw] : [], raw ? raw.length : 0);
    svc.dispatch(ctx);
  });
}

function lookup(saved, ref) {
  const [name, ...keys] = ref.split('.');
  if (!(name in saved)) throw new Error(`seed: nothing saved as "${name}"`);
  let v = saved[name];
  for (const k of keys) v = v?.[k];
  if (v === undefined) throw new Error(`seed: "${ref}" is not in the saved answer`);
  return v;
}

function fill(v, saved) {
  if (typeof v === 'string') {
    const whole = /^\{\{([\w.]+)\}\}$/.exec(v);
    if (whole) return lookup(saved, whole[1]);
    return v.replace(/\{\{([\w.]+)\}\}/g, (_, ref) => String(lookup(saved, ref)));
  }
  if (Array.isArray(v)) return v.map((x) => fill(x, saved));
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x, saved)]));
  return v;
}

export async function applySeed(svc, file) {
  const seed = JSON.parse(fs.readFileSync(file, 'utf8'));
  const saved = { account: seed.account };
  const tokenOf = (name) => {
    const u = svc.users.get(name);
    if (!u) throw new Error(`seed: no user "${name}"`);
    return u.token;
  };
  const send = async (method, target, as, headers, body, what) => {
    const h = { ...headers };
    if (as) h.Authorization = `Bearer ${tokenOf(as)}`;
    const r = await call(svc, method, target, h, body);
    if (r.status !== 200) throw new Error(`seed: ${what} answered ${r.status}: ${r.body.toString('utf8').slice(0, 300)}`);
    const text = r.body.toString('utf8');
    try {
      return text ? JSON.parse(text) : null;
    } catch {
      return text;
    }
  };
  for (const [i, raw] of (seed.steps ?? []).entries()) {
    const step = fill(raw, saved);
    if (step.syncFiles) {
      await syncFiles(send, step.as, step.syncFiles, `step ${i + 1}`);
      continue;
    }
    const answer = await send(step.method ?? 'GET', step.path, step.as, step.headers ?? {}, step.body, `step ${i + 1} (${step.method} ${step.path})`);
    if (step.save) saved[step.save] = answer;
  }
  return seed;
}

async function syncFiles(send, as, { device, files }, what) {
  const headers = { 'X-Sync-Device': device.device.id, 'X-Sync-Key': device.deviceKey };
  const changes = [];
  for (const f of files) {
    const bytes = f.base64 != null ? Buffer.from(f.base64, 'base64') : Buffer.from(String(f.text ?? ''));
    const blocks = [];
    for (let at = 0; at < bytes.length; at += BLOCK_MAX) {
      const part = bytes.subarray(at, at + BLOCK_MAX);
      const h = sha256(part);
      await send('PUT', `/api/sync/blocks/${h}`, as, { ...headers, 'Content-Type': 'application/octet-stream' }, part, `${what} block of ${f.path}`);
      blocks.push(h);
    }
    const mtime = f.mtime ?? new Date().toISOString().replace(/\.\d+Z$/, 'Z');
    changes.push({ path: f.path, kind: 'file', hash: sha256(bytes), blocks, size: bytes.length, mtime });
  }
  const r = await send('POST', '/api/sync/commit', as, headers, { changes }, `${what} commit`);
  const bad = r.results.filter((x) => x.status !== 'ok');
  if (bad.length) throw new Error(`seed: ${what} commit: ${JSON.stringify(bad)}`);
}
