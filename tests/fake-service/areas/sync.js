// The service's sync API: devices and their keys, roots, mirrors, ignore
// rules, a content-addressed block store on disk (SHA-256 checked on PUT),
// nodes and versions per device tree, commits with conflict and missing-block
// answers, a change feed per user and whole-version downloads. Real enough that
// two engines keep two folders in step through it.
//
// Control routes (tests only): /__test/sync/state, /__test/sync/reset,
// /__test/sync/fault (truncate or corrupt a block or version body, lose a commit's answer, misorder
// a version list's blocks; DELETE
// drops them all),
// /__test/sync/inject (a node straight into a feed, unchecked),
// /__test/sync/device (patch a device record, e.g. a hostile slug),
// /__test/sync/ignore (set a user's rules), /__test/sync/page (feed page size),
// /__test/sync/revoke (whether demoting asks a code, and how),
// /__test/sync/activity (answer the activity as a list or as {changes}).
//
// The interface's calls carry the session token alone; they reach the
// token's own devices, nodes and shares. A share shows a friend the shared
// item of the owner's device: the friend's feed carries its changes, its
// versions can be read, and in "rw" mode the friend's devices commit to it
// (targetDeviceId = the owner's device); ended, it shows nothing more and
// takes nothing, and nothing is deleted for it on either side.
// Changes are announced on the notifications hub to every connection of the
// users concerned, as the service does: SyncChanged when a user's feed grew
// (commits, restores, resolved conflicts, a new share), SyncConflict,
// SyncRootsChanged, SyncMirrorsChanged, SyncIgnoreChanged, SyncDeviceAdded,
// SyncDeviceRevoked and SyncShareAdded.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

import { shapeOf } from '../lib/records.js';

const BLOCK_MAX = 4 * 1024 * 1024;
// Blocks up to this size are kept in memory only: for many small files the
// file calls would cost more than the work. Larger ones go to files.
const SMALL_BLOCK = 64 * 1024;
// A version download reads this many blocks ahead of the one being sent.
const READ_AHEAD = 3;
// The most bytes of large blocks answered before their files are written.
const WRITE_BEHIND = 256 * 1024 * 1024;
const DEFAULT_IGNORE = ['node_modules/', '.git/', '*.tmp', '~$*', '.DS_Store', 'Thumbs.db'];
// crypto.hash skips the Hash object, which costs more than hashing a small block.
const sha256 = crypto.hash
  ? (buf) => crypto.hash('sha256', buf, 'hex')
  : (buf) => crypto.createHash('sha256').update(buf).digest('hex');
// To the second, so one text serves every change of that second.
let isoSecond = -1;
let isoText = '';
const nowIso = () => {
  const sec = Math.floor(Date.now() / 1000);
  if (sec !== isoSecond) {
    isoSecond = sec;
    isoText = new Date(sec * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
  }
  return isoText;
};
const isHash = (h) => typeof h === 'string' && /^[0-9a-f]{64}$/.test(h);

// SHA-256 of large bodies on a few worker threads, so that the main thread
// keeps serving while blocks are checked. The chunks' memory is handed to the
// worker and back, not copied.
const HASHERS = 3;
const hasherCode = `
const { parentPort } = require('node:worker_threads');
const crypto = require('node:crypto');
parentPort.on('message', ({ id, bufs }) => {
  const h = crypto.createHash('sha256');
  for (const b of bufs) h.update(new Uint8Array(b));
  parentPort.postMessage({ id, hex: h.digest('hex'), bufs }, bufs);
});`;
class HasherPool {
  constructor(n) {
    this.n = n;
    this.workers = [];
    this.waiting = new Map(); // id -> {resolve, reject}
    this.nextId = 1;
    this.turn = 0;
  }
  worker() {
    if (this.workers.length < this.n) {
      const w = new Worker(hasherCode, { eval: true });
      w.unref();
      w.on('message', ({ id, hex, bufs }) => {
        const p = this.waiting.get(id);
        this.waiting.delete(id);
        p?.resolve({ hex, chunks: bufs.map((b) => Buffer.from(b)) });
      });
      w.on('error', (e) => {
        for (const p of this.waiting.values()) p.reject(e);
        this.waiting.clear();
        this.workers = this.workers.filter((x) => x !== w);
      });
      this.workers.push(w);
      return w;
    }
    return this.workers[this.turn++ % this.workers.length];
  }
  // {hex, chunks}: the digest and the same bytes as new buffers. Chunks that
  // do not own their whole memory are hashed here instead.
  digest(chunks) {
    if (!chunks.every((c) => c.byteOffset === 0 && c.buffer.byteLength === c.length)) {
      const h = crypto.createHash('sha256');
      for (const c of chunks) h.update(c);
      return Promise.resolve({ hex: h.digest('hex'), chunks });
    }
    const id = this.nextId++;
    const bufs = chunks.map((c) => c.buffer);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.worker().postMessage({ id, bufs }, bufs);
    });
  }
}

function freshState(blockDir) {
  return {
    blockDir,
    blocks: new Set(),
    blockSizes: new Map(), // hash -> size of the stored block
    smallBlocks: new Map(), // hash -> bytes of a small block (it has no file)
    writing: new Map(), // hash -> chunks of a large block whose file is being written
    writingBytes: 0,
    devices: new Map(), // id -> device
    nextDevice: 1,
    nodes: new Map(), // id -> node
    live: new Map(), // "user|device|path" -> live node
    dead: new Map(), // "user|device|path" -> last deleted node
    nextNode: 1,
    versions: new Map(), // id -> version
    nextVersion: 1,
    feeds: new Map(), // userId -> [{seq, ...}]
    ignore: new Map(), // userId -> {global: [], device: Map(deviceId -> [])}
    settings: new Map(), // userId -> settings
    faults: [], // {kind: 'truncate'|'corrupt', path|prefix, times}
    pageLimit: 1000, // the most changes one feed page carries
    folders: new Map(), // "user|device|path" -> id of a folder listed by GET /nodes
    shares: new Map(), // id -> {id, ownerId, friendId, deviceId, path, kind, mode, sinceVersionNo, seen, endedAt}
    nextShare: 1,
    revoke: { required: true, method: 'email' },
    activityWrapped: false,
  };
}

export function register(svc) {
  // With a state folder the blocks stay there for the next run.
  const kept = svc.opts.stateDir && path.join(svc.opts.stateDir, 'sync-blocks');
  if (kept) fs.mkdirSync(kept, { recursive: true, mode: 0o700 });
  const blockDir = kept || fs.mkdtempSync(path.join(os.tmpdir(), 'quorin-fake-blocks-'));
  let S = freshState(blockDir);
  svc.state.sync = S;
  if (!kept) {
    const cleanup = () => fs.rmSync(blockDir, { recursive: true, force: true });
    svc.onStop(cleanup);
    process.on('exit', cleanup);
  }

  // ------------------------------------------------------------- helpers

  const err = (ctx, status, message) => ctx.send(status, { error: message });
  const announce = (user, target, payload) => svc.state.notifications?.hub?.push(user.name, target, [payload]);
  const blockFile = (h) => path.join(S.blockDir, h);
  const hashers = new HasherPool(HASHERS);
  // A block still being written, as one buffer.
  const pendingBytes = (h) => {
    const chunks = S.writing.get(h);
    return chunks && Buffer.concat(chunks);
  };
  async function writeChunks(file, chunks, size) {
    const fh = await fs.promises.open(file, 'w');
    try {
      const { bytesWritten } = await fh.writev(chunks);
      if (bytesWritten !== size) throw new Error(`${file}: short write`);
    } finally {
      await fh.close();
    }
  }
  // Kept for the next run as a file too: the saved state carries no block bytes.
  function keepBlock(h, bytes) {
    const tmp = blockFile(h) + '.' + crypto.randomBytes(4).toString('hex');
    fs.writeFileSync(tmp, bytes);
    fs.renameSync(tmp, blockFile(h));
  }
  // A block still being written behind its answer when the service stops is
  // written out first: its PUT was answered, and a commit may already name it.
  if (kept)
    svc.onStop(() => {
      for (const [h, chunks] of S.writing) if (!fs.existsSync(blockFile(h))) keepBlock(h, Buffer.concat(chunks));
    });
  // A stored block's bytes, for other areas that read the block store: small
  // blocks and blocks still being written have no file yet.
  svc.state.syncBlockBytes = (h) => S.smallBlocks.get(h) ?? pendingBytes(h) ?? fs.readFileSync(blockFile(h));

  function publicDevice(d) {
    return {
      id: d.id,
      name: d.name,
      slug: d.slug,
      platform: d.platform,
      lastSeenAt: d.lastSeenAt,
      status: d.status,
      replacedDeviceId: d.replacedDeviceId,
    };
  }

  function slugFor(user, name) {
    let base = String(name || '')
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '');
    if (!base) base = 'device';
    const taken = new Set([...S.devices.values()].filter((d) => d.userId === user.id).map((d) => d.slug));
    let slug = base;
    for (let n = 2; taken.has(slug); n++) slug = `${base}-${n}`;
    return slug;
  }

  // The calling device from X-Sync-Device / X-Sync-Key. Answers 401 and null
  // when headers are present but wrong, or absent where `required`.
  function callerDevice(ctx, user, required) {
    const id = ctx.header('x-sync-device');
    const key = ctx.header('x-sync-key');
    if (id === undefined && key === undefined) {
      if (required) err(ctx, 401, 'Cihaz kimliği gerekli');
      return required ? null : undefined;
    }
    const d = S.devices.get(Number(id));
    if (!d || d.userId !== user.id || d.status !== 'active' || d.key !== key || String(d.id) !== id) {
      err(ctx, 401, 'Cihaz doğrulanamadı');
      return null;
    }
    return d;
  }

  // user (and device) of a request; null when it was already answered.
  function auth(ctx, deviceRequired) {
    const user = ctx.requireUser();
    if (!user) return null;
    const device = callerDevice(ctx, user, deviceRequired);
    if (device === null) return null;
    return { user, device };
  }

  function ownDevice(ctx, user, id) {
    const d = S.devices.get(Number(id));
    if (!d || d.userId !== user.id) {
      err(ctx, 404, 'Cihaz bulunamadı');
      return null;
    }
    return d;
  }

  const feedOf = (userId) => {
    if (!S.feeds.has(userId)) S.feeds.set(userId, []);
    return S.feeds.get(userId);
  };
  const maxSeq = (userId) => {
    const f = feedOf(userId);
    return f.length ? f[f.length - 1].seq : 0;
  };

  const keyOf = (userId, deviceId, p) => `${userId}|${deviceId}|${p}`;
  const liveNode = (userId, deviceId, p) => S.live.get(keyOf(userId, deviceId, p)) || null;
  const deletedNode = (userId, deviceId, p) => S.dead.get(keyOf(userId, deviceId, p)) || null;
  // Keeps the path maps in step with a node's path and deleted mark.
  function place(node, oldPath = node.path) {
    const oldKey = keyOf(node.userId, node.deviceId, oldPath);
    if (S.live.get(oldKey) === node) S.live.delete(oldKey);
    if (S.dead.get(oldKey) === node) S.dead.delete(oldKey);
    const key = keyOf(node.userId, node.deviceId, node.path);
    if (node.deleted) S.dead.set(key, node);
    else S.live.set(key, node);
  }
  function markDeleted(node, byDeviceId) {
    const v = newVersion(node, { isDelete: true }, byDeviceId);
    node.headVersionId = v.id;
    node.deleted = true;
    node.hasConflict = false;
    node.deletedByDeviceId = byDeviceId;
    place(node);
    return v;
  }

  // A node's feed record as it stands, without its position.
  function feedRecord(node, authorDeviceId, extra) {
    const head = S.versions.get(node.headVersionId);
    return {
      id: node.id,
      deviceId: node.deviceId,
      path: node.path,
      kind: node.kind,
      versionId: head ? head.id : null,
      size: head ? head.size : null,
      hash: head && !head.isDelete ? head.hash : null,
      isDeleted: node.deleted,
      hasConflict: node.hasConflict,
      authorDeviceId: authorDeviceId ?? null,
      ...extra,
    };
  }
  function pushFeed(userId, record) {
    const entry = { ...record, seq: maxSeq(userId) + 1 };
    feedOf(userId).push(entry);
    touched.add(userId);
    return entry;
  }

  function appendFeed(userId, node, authorDeviceId, extra = {}) {
    const entry = pushFeed(userId, feedRecord(node, authorDeviceId, extra));
    node.updatedAt = nowIso();
    if (node.userId === userId) for (const sh of openShares()) shareFeed(sh, node, entry);
    return entry;
  }

  // ------------------------------------------------------------- shares: what the friend sees

  // A share shows the friend its item and, for a folder, everything below it,
  // from the moment it is made: the friend's feed gets every change of those
  // nodes, and a node that leaves the shared path is gone for the friend.
  const openShares = () => [...S.shares.values()].filter((sh) => !sh.endedAt);
  const covers = (sh, deviceId, p) =>
    sh.deviceId === deviceId && (p === sh.path || (sh.kind !== 'file' && p.startsWith(sh.path + '/')));
  function shareFeed(sh, node, entry) {
    if (node.userId !== sh.ownerId) return;
    sh.seen ??= new Map(); // node id -> the path the friend knows it by
    if (covers(sh, node.deviceId, node.path)) {
      sh.seen.set(node.id, node.path);
      pushFeed(sh.friendId, { ...entry, seq: undefined });
    } else if (sh.seen.has(node.id)) {
      pushFeed(sh.friendId, { ...entry, seq: undefined, path: sh.seen.get(node.id), isDeleted: true, hash: null });
      sh.seen.delete(node.id);
    }
  }
  // The open share through which `user` (not the owner) reaches `node`.
  const shareFor = (user, node) =>
    openShares().find((sh) => sh.friendId === user.id && sh.ownerId === node.userId && covers(sh, node.deviceId, node.path)) || null;
  const canRead = (user, node) => node.userId === user.id || !!shareFor(user, node);

  // Users whose feed grew during a request; the request announces it at its end.
  const touched = new Set();
  function announceChanges() {
    for (const id of touched) {
      const u = userById(id);
      if (u) announce(u, 'SyncChanged', { seq: maxSeq(id) });
    }
    touched.clear();
  }

  function newVersion(node, fields, authorDeviceId) {
    node.versionCount = (node.versionCount || 0) + 1;
    const v = {
      id: S.nextVersion++,
      nodeId: node.id,
      versionNo: node.versionCount,
      size: fields.size ?? 0,
      hash: fields.hash ?? null,
      blocks: fields.blocks ?? [],
      mtime: fields.mtime ?? null,
      authorDeviceId: authorDeviceId ?? null,
      createdAt: nowIso(),
      isDelete: !!fields.isDelete,
      isConflict: !!fields.isConflict,
      resolved: false,
      note: fields.note ?? null,
    };
    S.versions.set(v.id, v);
    return v;
  }

  function newNode(userId, deviceId, p, kind = 'file') {
    const n = {
      id: S.nextNode++,
      userId,
      deviceId,
      path: p,
      kind,
      headVersionId: null,
      deleted: false,
      hasConflict: false,
      deletedByDeviceId: null,
      updatedAt: nowIso(),
    };
    S.nodes.set(n.id, n);
    place(n);
    return n;
  }

  function validPath(p) {
    return typeof p === 'string' && p.length > 0 && !p.startsWith('/') && !p.includes('\0') &&
      !p.split('/').some((c) => c === '..' || c === '.' || c === '');
  }

  function blockSize(h) {
    if (S.blockSizes.has(h)) return S.blockSizes.get(h);
    try {
      return fs.statSync(blockFile(h)).size;
    } catch {
      return null;
    }
  }

  // The root of `device` that takes `p`, or null.
  function rootFor(device, p) {
    for (const r of device.roots || []) {
      if (!r.enabled) continue;
      const rp = String(r.relPath || '').replace(/^\/+|\/+$/g, '');
      if (r.kind === 'file' ? p === rp : rp === '' || p === rp || p.startsWith(rp + '/')) return r;
    }
    return null;
  }

  // The next scripted fault for a path; `skip` lets that many requests through first.
  function takeFault(p, kinds) {
    if (!S.faults.length) return null;
    const i = S.faults.findIndex(
      (f) => kinds.includes(f.kind) && (f.path === p || (f.prefix && p.startsWith(f.prefix))),
    );
    if (i < 0) return null;
    const f = S.faults[i];
    if (f.skip > 0) {
      f.skip--;
      return null;
    }
    if (--f.times <= 0) S.faults.splice(i, 1);
    return f;
  }

  // Sends `size` bytes made of `parts` (buffers or block hashes), honouring a
  // scripted truncate or corrupt fault for this path.
  // A promise only when the body takes more than one write.
  function sendBody(ctx, parts, size, headers) {
    const fault = takeFault(ctx.path, ['truncate', 'corrupt', 'endless']);
    if (fault && fault.kind === 'endless') return endlessBody(ctx, parts);
    ctx.res.writeBody(200, 'application/octet-stream', size, headers);
    // One block in memory: head and body leave in one write.
    const only = parts.length === 1 && !fault ? (Buffer.isBuffer(parts[0]) ? parts[0] : S.smallBlocks.get(parts[0])) : null;
    if (only) {
      ctx.res.end(only);
      return undefined;
    }
    return streamBody(ctx, parts, size, fault);
  }
  // The version's bytes, then zeros until the client goes (chunked: no length announced).
  async function endlessBody(ctx, parts) {
    ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    for (const part of parts) ctx.res.write(Buffer.isBuffer(part) ? part : S.smallBlocks.get(part) ?? pendingBytes(part) ?? (await fs.promises.readFile(blockFile(part))));
    const zeros = Buffer.alloc(1 << 20);
    while (!ctx.res.destroyed && !ctx.req.socket.destroyed) {
      if (!ctx.res.write(zeros)) await new Promise((r) => {
        ctx.res.once('drain', r);
        ctx.res.once('close', r);
      });
    }
  }
  async function streamBody(ctx, parts, size, fault) {
    let sent = 0;
    const cut = fault && fault.kind === 'truncate' ? Math.floor(size / 2) : Infinity;
    let corrupted = false;
    // Block files are read a few ahead, so that the socket never waits on a read.
    const reads = [];
    const load = (i) => {
      const part = parts[i];
      const p = Buffer.isBuffer(part) ? part : S.smallBlocks.get(part) ?? pendingBytes(part) ?? fs.promises.readFile(blockFile(part));
      if (p instanceof Promise) p.catch(() => {}); // a read left behind by an early end fails unseen
      return p;
    };
    for (let i = 0; i < Math.min(READ_AHEAD, parts.length); i++) reads.push(load(i));
    for (let i = 0; i < parts.length; i++) {
      if (i + READ_AHEAD < parts.length) reads.push(load(i + READ_AHEAD));
      let buf = await reads[i];
      reads[i] = null;
      if (fault && fault.kind === 'corrupt' && !corrupted && buf.length) {
        buf = Buffer.from(buf);
        buf[0] ^= 0xff;
        corrupted = true;
      }
      if (sent + buf.length > cut) {
        await new Promise((r) => ctx.res.write(buf.subarray(0, cut - sent), r));
        ctx.req.socket.destroy();
        return;
      }
      if (!ctx.res.write(buf)) await new Promise((r) => ctx.res.once('drain', r));
      sent += buf.length;
    }
    ctx.res.end();
  }

  // ------------------------------------------------------------- devices

  svc.route('POST', '/api/sync/devices', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const b = ctx.json || {};
    if (typeof b.name !== 'string' || typeof b.fingerprint !== 'string') return err(ctx, 400, 'Eksik alan');
    let replaced = null;
    if (b.replaceDeviceId != null) {
      const old = S.devices.get(Number(b.replaceDeviceId));
      if (!old || old.userId !== user.id) return err(ctx, 404, 'Değiştirilecek cihaz bulunamadı');
      old.status = 'revoked';
      replaced = old.id;
    }
    const d = {
      id: S.nextDevice++,
      userId: user.id,
      name: b.name,
      platform: typeof b.platform === 'string' ? b.platform : 'unknown',
      slug: slugFor(user, b.name),
      key: crypto.randomBytes(24).toString('hex'),
      fingerprint: b.fingerprint,
      status: 'active',
      replacedDeviceId: replaced,
      lastSeenAt: null,
      roots: [],
      mirrors: [],
    };
    S.devices.set(d.id, d);
    announce(user, 'SyncDeviceAdded', { id: d.id, name: d.name });
    ctx.send(200, { device: publicDevice(d), deviceKey: d.key });
  });

  svc.route('POST', '/api/sync/devices/resume', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const fp = ctx.json?.fingerprint;
    const found = [...S.devices.values()]
      .filter((d) => d.userId === user.id && d.status === 'active' && d.fingerprint === fp)
      .pop();
    if (!found) return ctx.send(200, { found: false });
    ctx.send(200, { found: true, device: { id: found.id, name: found.name, slug: found.slug } });
  });

  svc.route('POST', '/api/sync/devices/:id/rekey', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const d = ownDevice(ctx, user, ctx.params.id);
    if (!d) return;
    if (d.status !== 'active') return err(ctx, 410, 'Cihaz iptal edilmiş');
    d.key = crypto.randomBytes(24).toString('hex');
    if (typeof ctx.json?.fingerprint === 'string') d.fingerprint = ctx.json.fingerprint;
    ctx.send(200, { device: { id: d.id, name: d.name, slug: d.slug }, deviceKey: d.key });
  });

  svc.route('GET', '/api/sync/devices', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    ctx.send(200, [...S.devices.values()].filter((d) => d.userId === a.user.id).map(publicDevice));
  });

  svc.route('PATCH', '/api/sync/devices/:id', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const d = ownDevice(ctx, a.user, ctx.params.id);
    if (!d) return;
    if (typeof ctx.json?.name === 'string') d.name = ctx.json.name;
    if (typeof ctx.json?.platform === 'string') d.platform = ctx.json.platform;
    ctx.send(200, publicDevice(d));
  });

  svc.route('POST', '/api/sync/devices/:id/revoke/request', (ctx) => {
    const a = auth(ctx, false);
    if (!a || !ownDevice(ctx, a.user, ctx.params.id)) return;
    ctx.send(200, { maskedEmail: 'u***@example.org', required: S.revoke.required, method: S.revoke.method });
  });

  svc.route('POST', '/api/sync/devices/:id/revoke', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const d = ownDevice(ctx, a.user, ctx.params.id);
    if (!d) return;
    if (S.revoke.required && ctx.json?.code !== '000000') return err(ctx, 400, 'Kod hatalı');
    d.status = 'revoked';
    announce(a.user, 'SyncDeviceRevoked', { deviceId: d.id });
    ctx.send(200, { ok: true });
  });

  for (const what of ['roots', 'mirrors']) {
    const shape = shapeOf(what === 'roots' ? 'RootCfg' : 'MirrorCfg');
    svc.route('GET', `/api/sync/devices/:id/${what}`, (ctx) => {
      const a = auth(ctx, false);
      if (!a) return;
      const d = ownDevice(ctx, a.user, ctx.params.id);
      if (!d) return;
      ctx.send(200, d[what].map(shape));
    });
    svc.route('PUT', `/api/sync/devices/:id/${what}`, (ctx) => {
      const a = auth(ctx, false);
      if (!a) return;
      const d = ownDevice(ctx, a.user, ctx.params.id);
      if (!d) return;
      if (!Array.isArray(ctx.json) || ctx.json.some((e) => !e || typeof e !== 'object'))
        return err(ctx, 400, 'Liste bekleniyor');
      d[what] = ctx.json.map(shape);
      if (what === 'mirrors') announce(a.user, 'SyncMirrorsChanged', { deviceId: d.id, mirrors: d.mirrors });
      else announce(a.user, 'SyncRootsChanged', { deviceId: d.id });
      ctx.send(200, { ok: true });
    });
  }

  svc.route('POST', '/api/sync/heartbeat', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    a.device.lastSeenAt = nowIso();
    ctx.send(200, { ok: true });
  });

  // ------------------------------------------------------------- ignore rules, settings

  const ignoreOf = (userId) => {
    if (!S.ignore.has(userId)) S.ignore.set(userId, { global: [], device: new Map() });
    return S.ignore.get(userId);
  };
  svc.route('GET', '/api/sync/ignore', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const ig = ignoreOf(a.user.id);
    const dev = ctx.query.deviceId ? ig.device.get(Number(ctx.query.deviceId)) || [] : [];
    ctx.send(200, { defaults: DEFAULT_IGNORE, global: ig.global, device: dev });
  });
  svc.route('PUT', '/api/sync/ignore', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    if (!Array.isArray(ctx.json)) return err(ctx, 400, 'Liste bekleniyor');
    const ig = ignoreOf(a.user.id);
    if (ctx.query.deviceId) ig.device.set(Number(ctx.query.deviceId), ctx.json.map(String));
    else ig.global = ctx.json.map(String);
    announce(a.user, 'SyncIgnoreChanged', { deviceId: ctx.query.deviceId ? Number(ctx.query.deviceId) : null });
    ctx.send(200, { ok: true });
  });

  const settingsOf = (userId) => {
    if (!S.settings.has(userId))
      S.settings.set(userId, { keepVersions: 20, keepDays: 30, trashDays: 30, clipboardKeepItems: 50, clipboardKeepDays: 7 });
    return S.settings.get(userId);
  };
  svc.route('GET', '/api/sync/settings', (ctx) => {
    const a = auth(ctx, false);
    if (a) ctx.send(200, settingsOf(a.user.id));
  });
  svc.route('PUT', '/api/sync/settings', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const s = settingsOf(a.user.id);
    for (const k of Object.keys(s)) {
      const v = ctx.json?.[k];
      if (Number.isInteger(v)) s[k] = v;
      else if (v === null || v === '') s[k] = null;
    }
    ctx.send(200, s);
  });

  // ------------------------------------------------------------- blocks

  svc.route('POST', '/api/sync/blocks/check', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    const hashes = ctx.json?.hashes;
    if (!Array.isArray(hashes)) return err(ctx, 400, 'hashes bekleniyor');
    if (hashes.length > 5000) return err(ctx, 413, 'En fazla 5000 blok');
    ctx.send(200, { missing: [...new Set(hashes.filter((h) => !S.blocks.has(h)))] });
  });

  // Small blocks are answered at once; large ones once a worker has checked them.
  svc.route('PUT', '/api/sync/blocks/:hash', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    const h = ctx.params.hash;
    if (!isHash(h)) return err(ctx, 400, 'Geçersiz blok adı');
    if (ctx.size > BLOCK_MAX) return err(ctx, 413, 'Blok 4 MiB sınırını aşıyor');
    if (ctx.size <= SMALL_BLOCK) {
      if (sha256(ctx.raw) !== h) return err(ctx, 400, 'Blok içeriği adıyla uyuşmuyor');
      if (!S.blocks.has(h)) {
        S.smallBlocks.set(h, ctx.raw);
        if (kept) keepBlock(h, ctx.raw);
        S.blocks.add(h);
        S.blockSizes.set(h, ctx.raw.length);
      }
      return ctx.send(200, { ok: true });
    }
    return putLarge(ctx, h);
  });
  async function putLarge(ctx, h) {
    const size = ctx.size;
    const { hex, chunks } = await hashers.digest(ctx.takeChunks());
    if (hex !== h) return err(ctx, 400, 'Blok içeriği adıyla uyuşmuyor');
    if (!S.blocks.has(h)) {
      // Answered once checked; the file is written behind the answer and
      // the block is read from memory until it is there. Past WRITE_BEHIND
      // bytes in flight an answer waits for its own write.
      const st = S;
      const tmp = blockFile(h) + '.' + crypto.randomBytes(4).toString('hex');
      st.writing.set(h, chunks);
      st.writingBytes += size;
      st.blocks.add(h);
      st.blockSizes.set(h, size);
      const written = writeChunks(tmp, chunks, size)
        .then(() => fs.promises.rename(tmp, path.join(st.blockDir, h)))
        .catch(() => {
          // Lost: a later check asks for it again.
          st.blocks.delete(h);
          st.blockSizes.delete(h);
        })
        .finally(() => {
          st.writing.delete(h);
          st.writingBytes -= size;
        });
      if (st.writingBytes > WRITE_BEHIND) await written;
    }
    ctx.send(200, { ok: true });
  }

  svc.route('GET', '/api/sync/blocks/:hash', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    const h = ctx.params.hash;
    if (!S.blocks.has(h)) return err(ctx, 404, 'Blok yok');
    return sendBody(ctx, [h], blockSize(h));
  });

  // ------------------------------------------------------------- commit and feed

  // What a friend may change in the owner's tree: paths of an open share in
  // rw mode (for a move, the old path too). Null when allowed.
  function refusedByShares(shares, deviceId, paths) {
    for (const p of paths) {
      const open = shares.filter((sh) => !sh.endedAt && covers(sh, deviceId, p));
      if (open.some((sh) => sh.mode === 'rw')) continue;
      if (open.length) return 'Salt okunur paylaşım';
      return shares.some((sh) => covers(sh, deviceId, p)) ? 'Paylaşım sona erdi' : 'Paylaşım dışında';
    }
    return null;
  }

  // `user` owns the target's tree; `shares`, for a friend's commit, are the
  // friend's shares of the target device (open or ended).
  function commitOne(user, caller, target, ch, shares = null) {
    const p = ch?.path;
    if (!validPath(p)) return { path: String(p), status: 'invalid', message: 'Geçersiz yol' };
    if (shares) {
      const from = typeof ch.movedFrom === 'string' ? [ch.movedFrom] : [];
      const refused = refusedByShares(shares, target.id, [p, ...from]);
      if (refused) return { path: p, status: 'forbidden', message: refused };
    }
    if (target.id !== caller.id) {
      const root = rootFor(target, p);
      if (!root || root.mode !== 'rw') return { path: p, status: 'forbidden', message: 'Salt okunur kök' };
    }
    const ns = target.id;
    if (ch.delete === true) {
      const node = liveNode(user.id, ns, p);
      if (!node) return { path: p, status: 'ok' };
      const v = markDeleted(node, caller.id);
      appendFeed(user.id, node, caller.id);
      return { path: p, status: 'ok', nodeId: node.id, versionId: v.id };
    }
    const blocks = Array.isArray(ch.blocks) ? ch.blocks : [];
    if (!isHash(ch.hash) || blocks.some((h) => !isHash(h)))
      return { path: p, status: 'invalid', message: 'Geçersiz özet' };
    const missing = [...new Set(blocks.filter((h) => !S.blocks.has(h)))];
    if (missing.length) return { path: p, status: 'missing_blocks', missingBlocks: missing };
    const size = blocks.reduce((s, h) => s + blockSize(h), 0);
    if (ch.size != null && ch.size !== size) return { path: p, status: 'invalid', message: 'Boyut bloklarla uyuşmuyor' };
    const content = { size, hash: ch.hash, blocks, mtime: ch.mtime };

    const conflict = (node) => {
      const cv = newVersion(node, { ...content, isConflict: true }, caller.id);
      node.hasConflict = true;
      appendFeed(user.id, node, caller.id, { conflictVersionId: cv.id });
      return { path: p, status: 'conflict', nodeId: node.id, versionId: cv.id, headVersionId: node.headVersionId };
    };
    const update = (node) => {
      const head = S.versions.get(node.headVersionId);
      if (head && !head.isDelete && head.hash === ch.hash) return head;
      const v = newVersion(node, content, caller.id);
      node.headVersionId = v.id;
      return v;
    };

    if (typeof ch.movedFrom === 'string') {
      const src = liveNode(user.id, ns, ch.movedFrom);
      if (src) {
        if (ch.baseVersionId != null && ch.baseVersionId !== src.headVersionId) return conflict(src);
        const there = liveNode(user.id, ns, p);
        if (there && there !== src) {
          markDeleted(there, caller.id);
          appendFeed(user.id, there, caller.id);
        }
        const from = src.path;
        src.path = p;
        place(src, from);
        const v = update(src);
        appendFeed(user.id, src, caller.id);
        return { path: p, status: 'ok', nodeId: src.id, versionId: v.id };
      }
    }
    let node = liveNode(user.id, ns, p);
    if (node) {
      const head = S.versions.get(node.headVersionId);
      const same = head && head.hash === ch.hash;
      if (ch.baseVersionId != null ? ch.baseVersionId !== node.headVersionId : !same) return conflict(node);
      if (same) return { path: p, status: 'ok', nodeId: node.id, versionId: head.id };
      const v = update(node);
      appendFeed(user.id, node, caller.id);
      return { path: p, status: 'ok', nodeId: node.id, versionId: v.id };
    }
    // A new file, or an edit of a file another device deleted: the edit wins.
    node = deletedNode(user.id, ns, p) || newNode(user.id, ns, p);
    node.deleted = false;
    node.hasConflict = false;
    place(node);
    const v = newVersion(node, content, caller.id);
    node.headVersionId = v.id;
    appendFeed(user.id, node, caller.id);
    return { path: p, status: 'ok', nodeId: node.id, versionId: v.id };
  }

  svc.route('POST', '/api/sync/commit', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    const b = ctx.json;
    if (!b || !Array.isArray(b.changes)) return err(ctx, 400, 'changes bekleniyor');
    if (b.changes.length > 1000) return err(ctx, 413, 'En fazla 1000 değişiklik');
    let target = a.device;
    let owner = a.user;
    let shares = null;
    if (b.targetDeviceId != null) {
      target = S.devices.get(Number(b.targetDeviceId));
      // Another user's device only through a share of it with this user.
      shares = target && target.userId !== a.user.id
        ? [...S.shares.values()].filter((sh) => sh.friendId === a.user.id && sh.deviceId === target.id)
        : null;
      if (!target || (target.userId !== a.user.id && !shares.length)) return err(ctx, 403, 'Hedef cihaz bu kullanıcının değil');
      if (shares) owner = userById(target.userId);
    }
    const results = b.changes.map((ch) => commitOne(owner, a.device, target, ch, shares));
    // A device forgets what it sent once the answer says it was taken: the
    // commit and the blocks it names are on disk before that.
    if (kept) {
      try {
        for (const ch of b.changes)
          for (const h of Array.isArray(ch?.blocks) ? ch.blocks : [])
            if (S.writing.has(h) && !fs.existsSync(blockFile(h))) keepBlock(h, pendingBytes(h));
        svc.persist();
      } catch (e) {
        process.stderr.write(`local service: cannot save a commit: ${e.message}\n`);
        return err(ctx, 500, 'Değişiklikler kaydedilemedi');
      }
    }
    // Taken (and told to the other devices), but the answer does not reach
    // this one (a gateway timing out).
    announceChanges();
    const lost = takeFault(ctx.path, ['lost']);
    if (lost) return err(ctx, lost.status || 504, lost.error || 'Zaman aşımı');
    for (const r of results) {
      if (r.status !== 'conflict') continue;
      for (const u of owner === a.user ? [a.user] : [owner, a.user]) announce(u, 'SyncConflict', { path: r.path, deviceId: target.id });
    }
    ctx.send(200, { seq: maxSeq(a.user.id), results });
  });

  svc.route('GET', '/api/sync/changes', (ctx) => {
    const a = auth(ctx, true);
    if (!a) return;
    const f = takeFault(ctx.path, ['status', 'stuck']);
    const since = Number(ctx.query.since ?? 0);
    if (f && f.kind === 'stuck') return ctx.send(200, { seq: since, more: true, changes: [] });
    if (f) return err(ctx, f.status || 500, f.error || 'Sunucu hatası');
    const limit = Math.max(1, Math.min(S.pageLimit, Number(ctx.query.limit ?? 500)));
    const feed = feedOf(a.user.id);
    // Seqs rise along the feed: the first entry after `since` by bisection.
    let lo = 0;
    let hi = feed.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (feed[mid].seq > since) hi = mid;
      else lo = mid + 1;
    }
    const page = feed.slice(lo, lo + limit);
    const seq = page.length ? page[page.length - 1].seq : maxSeq(a.user.id);
    ctx.send(200, { seq, more: feed.length - lo > page.length, changes: page });
  });

  // ------------------------------------------------------------- nodes and versions

  function userNode(ctx, user, id) {
    const n = S.nodes.get(Number(id));
    if (!n || n.userId !== user.id) {
      err(ctx, 404, 'Düğüm bulunamadı');
      return null;
    }
    return n;
  }
  // The user's own node, or one a share shows them.
  function readableNode(ctx, user, id) {
    const n = S.nodes.get(Number(id));
    if (!n || !canRead(user, n)) {
      err(ctx, 404, 'Düğüm bulunamadı');
      return null;
    }
    return n;
  }
  const deviceName = (id) => S.devices.get(id)?.name ?? null;

  function versionJson(v, node) {
    return {
      id: v.id,
      versionNo: v.versionNo,
      size: v.size,
      hash: v.hash,
      blocks: v.blocks,
      createdAt: v.createdAt,
      authorDeviceId: v.authorDeviceId,
      authorDeviceName: deviceName(v.authorDeviceId),
      authorUsername: userById(S.devices.get(v.authorDeviceId)?.userId ?? node.userId)?.name,
      note: v.note,
      isCurrent: node.headVersionId === v.id,
      isDelete: v.isDelete,
      isConflict: v.isConflict && !v.resolved,
    };
  }

  svc.route('GET', '/api/sync/nodes/:id/versions', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const n = readableNode(ctx, a.user, ctx.params.id);
    if (!n) return;
    // A friend sees the versions from the one the share began with.
    const since = n.userId === a.user.id ? 0 : shareFor(a.user, n).sinceVersionNo;
    const list = [...S.versions.values()].filter((v) => v.nodeId === n.id && v.versionNo >= since).sort((x, y) => y.id - x.id);
    const out = list.map((v) => versionJson(v, n));
    // A block list out of step with its version's hash: the first two swapped.
    if (takeFault(ctx.path, ['misorder']))
      for (const v of out)
        if (Array.isArray(v.blocks) && v.blocks.length > 1) v.blocks = [v.blocks[1], v.blocks[0], ...v.blocks.slice(2)];
    ctx.send(200, out);
  });

  svc.route('GET', '/api/sync/versions/:id/download', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const v = S.versions.get(Number(ctx.params.id));
    const n = v && S.nodes.get(v.nodeId);
    if (!v || !n || !canRead(a.user, n) || v.isDelete) return err(ctx, 404, 'Sürüm bulunamadı');
    const name = path.posix.basename(n.path);
    const disposition = ctx.query.inline === 'true' ? 'inline' : 'attachment';
    return sendBody(ctx, v.blocks, v.size, {
      'Content-Disposition': `${disposition}; filename*=UTF-8''${encodeURIComponent(name)}`,
    });
  });

  // The entries right under `path`: its files and, for deeper files, one
  // folder entry per child folder (ids from the node id space, kept per path).
  function folderId(userId, deviceId, p) {
    const k = keyOf(userId, deviceId, p);
    if (!S.folders.has(k)) S.folders.set(k, S.nextNode++);
    return S.folders.get(k);
  }
  function folderAt(userId, id) {
    for (const [k, v] of S.folders) {
      if (v !== id) continue;
      const [u, d, ...rest] = k.split('|');
      if (Number(u) === userId) return { deviceId: Number(d), path: rest.join('|') };
    }
    return null;
  }
  svc.route('GET', '/api/sync/nodes', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const deviceId = Number(ctx.query.deviceId);
    const prefix = String(ctx.query.path ?? '').replace(/^\/+|\/+$/g, '');
    const withDeleted = ctx.query.includeDeleted === 'true';
    const files = [];
    const folders = new Map();
    for (const n of S.nodes.values()) {
      if (n.userId !== a.user.id || n.deviceId !== deviceId || (n.deleted && !withDeleted)) continue;
      if (prefix && !n.path.startsWith(prefix + '/')) continue;
      const rest = prefix ? n.path.slice(prefix.length + 1) : n.path;
      const slash = rest.indexOf('/');
      if (slash >= 0) {
        const p = (prefix ? prefix + '/' : '') + rest.slice(0, slash);
        const f = folders.get(p) || { updatedAt: n.updatedAt, hasConflict: false };
        if (n.updatedAt > f.updatedAt) f.updatedAt = n.updatedAt;
        f.hasConflict = f.hasConflict || n.hasConflict;
        folders.set(p, f);
        continue;
      }
      const v = S.versions.get(n.headVersionId);
      files.push({
        id: n.id, rootId: null, parentId: null, deviceId: n.deviceId, path: n.path, hash: v?.hash ?? null,
        versionId: v?.id ?? null, name: path.posix.basename(n.path), kind: n.kind, size: v?.size ?? 0,
        mtime: v?.mtime ?? null, updatedAt: n.updatedAt, versionNo: v?.versionNo ?? 0, hasConflict: n.hasConflict,
      });
    }
    const dirs = [...folders].map(([p, f]) => ({
      id: folderId(a.user.id, deviceId, p), rootId: null, parentId: null, deviceId, path: p, hash: null, versionId: null,
      name: path.posix.basename(p), kind: 'dir', size: 0, mtime: null, updatedAt: f.updatedAt, versionNo: 0, hasConflict: false,
    }));
    ctx.send(200, [...dirs, ...files]);
  });

  // A new head with the content of version `from`.
  function makeHead(user, node, from, authorDeviceId) {
    const v = newVersion(node, { size: from.size, hash: from.hash, blocks: from.blocks }, authorDeviceId);
    node.headVersionId = v.id;
    node.deleted = false;
    place(node);
    return v;
  }
  const openConflicts = (node) =>
    [...S.versions.values()].some((v) => v.nodeId === node.id && v.isConflict && !v.resolved);

  svc.route('POST', '/api/sync/nodes/:id/revert', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const n = userNode(ctx, a.user, ctx.params.id);
    if (!n) return;
    const from = S.versions.get(Number(ctx.json?.versionId));
    if (!from || from.nodeId !== n.id || from.isDelete) return err(ctx, 404, 'Sürüm bulunamadı');
    // The new version is the old one's content again, from the device that
    // made it (the interface's call names no device); the feed's record has
    // no author, so that every device takes it, that one too.
    const v = makeHead(a.user, n, from, from.authorDeviceId);
    appendFeed(a.user.id, n, null);
    announceChanges();
    ctx.send(200, { ok: true, versionId: v.id });
  });

  svc.route('POST', '/api/sync/nodes/:id/restore', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const n = userNode(ctx, a.user, ctx.params.id);
    if (!n) return;
    const wanted = ctx.json?.versionId;
    const from =
      wanted != null
        ? S.versions.get(Number(wanted))
        : [...S.versions.values()].filter((v) => v.nodeId === n.id && !v.isDelete && !v.isConflict).pop();
    if (!from || from.nodeId !== n.id || from.isDelete) return err(ctx, 404, 'Sürüm bulunamadı');
    makeHead(a.user, n, from, from.authorDeviceId);
    appendFeed(a.user.id, n, null);
    announceChanges();
    ctx.send(200, { ok: true });
  });

  svc.route('GET', '/api/sync/trash', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const out = [];
    for (const n of S.nodes.values()) {
      if (n.userId !== a.user.id || !n.deleted) continue;
      const last = [...S.versions.values()].filter((v) => v.nodeId === n.id && !v.isDelete).pop();
      out.push({
        id: n.id,
        name: path.posix.basename(n.path),
        kind: n.kind,
        path: n.path,
        updatedAt: n.updatedAt,
        deletedByDeviceName: deviceName(n.deletedByDeviceId),
        deletedByDeviceId: n.deletedByDeviceId,
        deletedByUsername: a.user.name,
        versionNo: last?.versionNo ?? 0,
        size: last?.size ?? 0,
      });
    }
    ctx.send(200, out);
  });

  // keep_both: the conflicting content becomes a new file beside the node;
  // make_current: it becomes the node's head; take_theirs: it is dropped.
  // The device whose edit lost keeps it meanwhile as the file keep_both
  // names ("a (Laptop).txt"); keep_both takes that file for the copy, and the
  // other choices delete it (into the trash), unless it was changed since.
  svc.route('POST', '/api/sync/versions/:id/resolve', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const cv = S.versions.get(Number(ctx.params.id));
    const n = cv && S.nodes.get(cv.nodeId);
    const may = n && (n.userId === a.user.id || shareFor(a.user, n)?.mode === 'rw');
    if (!cv || !n || !may || !cv.isConflict || cv.resolved)
      return err(ctx, 404, 'Çakışma sürümü bulunamadı');
    const owner = userById(n.userId);
    const action = ctx.json?.action;
    if (!['keep_both', 'make_current', 'take_theirs'].includes(action)) return err(ctx, 400, 'Geçersiz işlem');
    cv.resolved = true;
    if (action === 'make_current') makeHead(owner, n, cv, cv.authorDeviceId);
    // Named after the device the conflicting edit came from, as the resolve
    // dialog tells: "a.txt" of "Masaüstü" is kept as "a (Masaüstü).txt".
    const ext = path.posix.extname(n.path);
    const stem = n.path.slice(0, n.path.length - ext.length);
    const dev = deviceName(cv.authorDeviceId) || 'çakışma';
    const keptAt = (k) => (k > 1 ? `${stem} (${dev} ${k})${ext}` : `${stem} (${dev})${ext}`);
    const headOf = (node) => node && S.versions.get(node.headVersionId);
    if (action === 'keep_both') {
      // A file already there with that content is the copy.
      let k = 1;
      while (liveNode(owner.id, n.deviceId, keptAt(k)) && headOf(liveNode(owner.id, n.deviceId, keptAt(k)))?.hash !== cv.hash) k++;
      if (!liveNode(owner.id, n.deviceId, keptAt(k))) {
        const copy = newNode(owner.id, n.deviceId, keptAt(k));
        makeHead(owner, copy, cv, cv.authorDeviceId);
        appendFeed(owner.id, copy, null);
      }
    } else {
      for (let k = 1; liveNode(owner.id, n.deviceId, keptAt(k)); k++) {
        const kept = liveNode(owner.id, n.deviceId, keptAt(k));
        const head = headOf(kept);
        if (head?.hash !== cv.hash || head.authorDeviceId !== cv.authorDeviceId) continue;
        markDeleted(kept, cv.authorDeviceId);
        appendFeed(owner.id, kept, null);
        break;
      }
    }
    n.hasConflict = openConflicts(n);
    appendFeed(owner.id, n, null);
    announceChanges();
    ctx.send(200, { ok: true });
  });

  svc.route('GET', '/api/sync/activity', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const limit = Math.max(1, Math.min(500, Number(ctx.query.limit ?? 50)));
    const feed = feedOf(a.user.id).slice(-limit).reverse();
    const rows = feed.map((e) => ({
        seq: e.seq,
        updatedAt: S.nodes.get(e.id)?.updatedAt ?? null,
        authorDeviceId: e.authorDeviceId,
        deviceId: e.deviceId,
        path: e.path,
        hasConflict: e.hasConflict,
        isDeleted: e.isDeleted,
        versionNo: S.versions.get(e.versionId)?.versionNo ?? 0,
      }));
    ctx.send(200, S.activityWrapped ? { changes: rows } : rows);
  });

  // ------------------------------------------------------------- shares

  const userById = (id) => [...svc.users.values()].find((u) => u.id === Number(id)) || null;
  function shareJson(sh, side) {
    const device = S.devices.get(sh.deviceId);
    const base = { id: sh.id, path: sh.path, kind: sh.kind, mode: sh.mode, deviceName: device?.name ?? null };
    return side === 'byMe'
      ? { ...base, friendUsername: userById(sh.friendId)?.name ?? null }
      : { ...base, ownerUsername: userById(sh.ownerId)?.name ?? null, deviceId: sh.deviceId, sinceVersionNo: sh.sinceVersionNo };
  }
  svc.route('GET', '/api/sync/shares', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const all = openShares();
    ctx.send(200, {
      byMe: all.filter((sh) => sh.ownerId === a.user.id).map((sh) => shareJson(sh, 'byMe')),
      withMe: all.filter((sh) => sh.friendId === a.user.id).map((sh) => shareJson(sh, 'withMe')),
    });
  });
  svc.route('POST', '/api/sync/shares', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const b = ctx.json || {};
    const friend = userById(b.friendUserId);
    if (!friend || friend.id === a.user.id) return err(ctx, 400, 'Arkadaş bulunamadı');
    if (b.mode !== 'ro' && b.mode !== 'rw') return err(ctx, 400, 'Geçersiz mod');
    const node = S.nodes.get(Number(b.nodeId));
    const folder = node ? null : folderAt(a.user.id, Number(b.nodeId));
    if ((!node || node.userId !== a.user.id || node.deleted) && !folder) return err(ctx, 404, 'Düğüm bulunamadı');
    const at = node ? { deviceId: node.deviceId, path: node.path, kind: node.kind } : { ...folder, kind: 'dir' };
    const head = node ? S.versions.get(node.headVersionId) : null;
    const sh = { id: S.nextShare++, ownerId: a.user.id, friendId: friend.id, ...at, mode: b.mode, sinceVersionNo: head?.versionNo ?? 0 };
    S.shares.set(sh.id, sh);
    // The friend's feed gets the shared item as it stands now.
    for (const n of S.nodes.values())
      if (n.userId === a.user.id && !n.deleted && covers(sh, n.deviceId, n.path))
        shareFeed(sh, n, { ...feedRecord(n, null, {}), seq: 0 });
    announce(friend, 'SyncShareAdded', { id: sh.id, ownerUsername: a.user.name, path: sh.path });
    announceChanges();
    ctx.send(200, shareJson(sh, 'byMe'));
  });
  const shareOf = (ctx, user, owner) => {
    const sh = S.shares.get(Number(ctx.params.id));
    if (!sh || sh.endedAt || (sh.ownerId !== user.id && (owner || sh.friendId !== user.id))) {
      err(ctx, 404, 'Paylaşım bulunamadı');
      return null;
    }
    return sh;
  };
  svc.route('PATCH', '/api/sync/shares/:id', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const sh = shareOf(ctx, a.user, true);
    if (!sh) return;
    if (ctx.json?.mode !== 'ro' && ctx.json?.mode !== 'rw') return err(ctx, 400, 'Geçersiz mod');
    sh.mode = ctx.json.mode;
    ctx.send(200, shareJson(sh, 'byMe'));
  });
  // The owner ends a share; the friend leaves it. From then on the friend's
  // feed gets nothing more of it and the friend's commits to it are refused;
  // what either side holds stays where it is (nothing is deleted for it).
  svc.route('DELETE', '/api/sync/shares/:id', (ctx) => {
    const a = auth(ctx, false);
    if (!a) return;
    const sh = shareOf(ctx, a.user, false);
    if (!sh) return;
    sh.endedAt = nowIso();
    ctx.send(200, { ok: true });
  });

  // ------------------------------------------------------------- control routes

  svc.control('GET', '/sync/state', (ctx) => {
    ctx.send(200, {
      devices: [...S.devices.values()].map((d) => ({ ...publicDevice(d), userId: d.userId, fingerprint: d.fingerprint, roots: d.roots, mirrors: d.mirrors })),
      nodes: [...S.nodes.values()],
      versions: [...S.versions.values()],
      feeds: Object.fromEntries([...S.feeds.entries()]),
      blocks: [...S.blocks],
    });
  });

  svc.control('POST', '/sync/reset', (ctx) => {
    fs.rmSync(S.blockDir, { recursive: true, force: true });
    fs.mkdirSync(S.blockDir, { recursive: true });
    S = freshState(S.blockDir);
    svc.state.sync = S;
    ctx.send(200, { ok: true });
  });

  // {kind: "truncate"|"corrupt"|"endless"|"status"|"stuck"|"lost", path | prefix, times, skip, status, error}:
  // truncate or corrupt a block or version body, or follow it with bytes that never end;
  // "status" answers the feed with an error, "stuck" with a page that says more without moving;
  // "lost" takes a commit and answers it with an error.
  svc.control('POST', '/sync/fault', (ctx) => {
    S.faults.push({ times: 1, ...ctx.json });
    ctx.send(200, { ok: true });
  });

  svc.control('DELETE', '/sync/fault', (ctx) => {
    S.faults = [];
    ctx.send(200, { ok: true });
  });

  // {id, ...fields}: e.g. {"id": 2, "slug": "../x"}.
  svc.control('POST', '/sync/device', (ctx) => {
    const d = S.devices.get(Number(ctx.json?.id));
    if (!d) return err(ctx, 404, 'no device');
    Object.assign(d, ctx.json, { id: d.id });
    ctx.send(200, publicDevice(d));
  });

  // {user, deviceId, path, kind?, contentB64?, deleted?, authorDeviceId?}: a node and
  // its feed entry as given, without any check (hostile feeds).
  svc.control('POST', '/sync/inject', async (ctx) => {
    const b = ctx.json || {};
    const user = svc.users.get(b.user);
    if (!user) return err(ctx, 404, 'no user');
    const content = Buffer.from(b.contentB64 || '', 'base64');
    const blocks = [];
    for (let at = 0; at < content.length; at += BLOCK_MAX) {
      const part = content.subarray(at, at + BLOCK_MAX);
      const h = sha256(part);
      await fs.promises.writeFile(blockFile(h), part);
      S.blocks.add(h);
      blocks.push(h);
    }
    const node = newNode(user.id, Number(b.deviceId), b.path, b.kind || 'file');
    const v = newVersion(node, { size: content.length, hash: sha256(content), blocks }, b.authorDeviceId ?? null);
    node.headVersionId = v.id;
    node.deleted = !!b.deleted;
    place(node);
    const e = appendFeed(user.id, node, b.authorDeviceId ?? null);
    // Unannounced: a change the devices learn of only when they pull.
    touched.clear();
    ctx.send(200, { nodeId: node.id, versionId: v.id, seq: e.seq, hash: v.hash });
  });

  // {limit}: smaller feed pages, so that paging shows with a few changes.
  svc.control('POST', '/sync/page', (ctx) => {
    S.pageLimit = Math.max(1, Number(ctx.json?.limit) || 1000);
    ctx.send(200, { ok: true });
  });

  // {required, method}: what demoting a device asks for.
  svc.control('POST', '/sync/revoke', (ctx) => {
    S.revoke = { required: ctx.json?.required !== false, method: ctx.json?.method === 'totp' ? 'totp' : 'email' };
    ctx.send(200, { ok: true });
  });

  // {wrapped}: the activity as {changes: [...]} instead of a bare list.
  svc.control('POST', '/sync/activity', (ctx) => {
    S.activityWrapped = !!ctx.json?.wrapped;
    ctx.send(200, { ok: true });
  });

  svc.control('POST', '/sync/ignore', (ctx) => {
    const user = svc.users.get(ctx.json?.user);
    if (!user) return err(ctx, 404, 'no user');
    const ig = ignoreOf(user.id);
    if (ctx.json.deviceId != null) ig.device.set(Number(ctx.json.deviceId), ctx.json.patterns || []);
    else ig.global = ctx.json.patterns || [];
    ctx.send(200, { ok: true });
  });
}
