// Cloud storage of each user: an in-memory tree of folders and files with real
// bytes, trash and quota; public share links; quick share; upload boxes; shares
// between friends; abuse reports. Every new user starts with the small sample
// tree the watch-together page plays from ("Filmler/film.wav", "klip.wav",
// "notlar.txt"); a test may empty it first.
//
// Uploads into a folder this area does not know, and downloads of files it
// does not hold, go to the agent area's simple store (its tests use it).
//
// The links it hands out open in a browser as plain pages (lib/page.js): a
// share link "/share/:code" (with its password form), a quick share "/d/:id"
// and its delete link "/api/files/delete/:id?token=", an upload box "/u/:id"
// whose form leaves files in the owner's "Gelen Kutusu/{box name}".
//
// Downloads (/api/storage/download/:fileId, /api/files/download/:id and
// /share/:code/download) answer Range with 206 and Content-Range. Per file the
// control API picks another behaviour; plain statuses come from the generic
// faults of lib/service.js.
//
// Control API (under /__test):
//   POST /storage/reset {user}                       empty tree, trash and shares of a user
//   POST /storage/seed {user, folders:[path], files:[{path, name?, content|base64|size, contentType}]}
//                                                     -> {folders: {path: id}, files: {path: {id, fileId}}}
//   POST /storage/quota {user, totalBytes}
//   POST /storage/mode {fileId, mode, chunkDelayMs?, failAfter?}
//        mode: "ignore-range" (200), "wrong-start" (206 from 0), "past-end" (416), "slow", "fail-midway", or null
//   GET  /storage/tree?user=                          folders and files (without bytes)
//   GET  /storage/shares                              public share links
//   POST /quickshare/progress {percent}               what the progress poll answers next
//   POST /quickshare/options {omitLinks, overlap}     answers without links; history pages that repeat an entry
//   POST /quickshare/seed {user, count}               that many history entries
//   POST /dropbox/receive {user, boxId, fileName, fileSize, senderName, senderMessage, push}
//   POST /abuse/reasons [reasons]                     what GET /api/abuse/reasons answers
//   GET  /abuse/reports
//   POST /friend-shares/seed {owner, to, itemType, path, canView, canDownload, canAdd, canDelete, hidden}
//   GET  /friend-shares
import crypto from 'node:crypto';
import { formOf, parseMultipart } from '../lib/multipart.js';
import { formFields, html, sendPage, sizeText } from '../lib/page.js';

export function wav(seconds = 6, rate = 8000) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin((i / rate) * 2 * Math.PI * 440) * 8000), 44 + i * 2);
  return b;
}

const UNLIMITED = 2 ** 50;

export function register(svc) {
  const audio = wav();
  const st = (svc.state.storage = {
    trees: new Map(), // user name -> {folders: Map, files: Map, totalBytes}
    nextId: 100000,
    modes: new Map(), // fileId -> {mode, chunkDelayMs, failAfter}
    shares: new Map(), // code -> {code, owner, fileId, password, expiresAt, maxDownloads, downloads, tokens}
    quick: { files: new Map(), uploads: new Map(), percent: 0, omitLinks: false, overlap: false, nextId: 1 },
    boxes: new Map(), // id -> box
    reasons: [],
    reports: [],
    friendShares: new Map(), // id -> share
    findFile: null,
  });
  const id = () => st.nextId++;
  const now = () => new Date().toISOString();

  function seedSample(t) {
    const f = { id: id(), name: 'Filmler', parentId: null, createdAt: now(), deleted: false };
    t.folders.set(f.id, f);
    addFile(t, null, 'klip.wav', 'audio/wav', audio);
    addFile(t, null, 'notlar.txt', 'text/plain', Buffer.from('Film notları\n'));
    addFile(t, f.id, 'film.wav', 'audio/wav', audio);
  }
  function treeOf(name) {
    let t = st.trees.get(name);
    if (!t) {
      t = { folders: new Map(), files: new Map(), totalBytes: 10 * 1024 ** 3 };
      st.trees.set(name, t);
      seedSample(t);
    }
    return t;
  }
  function addFile(t, folderId, name, contentType, bytes) {
    const n = id();
    const f = { id: n, fileId: 'fl' + n, streamId: 'st' + n, name, folderId, contentType, bytes, size: bytes.length, createdAt: now(), deleted: false };
    t.files.set(f.fileId, f);
    return f;
  }
  const ownerOfFile = (fileId) => {
    for (const [user, t] of st.trees) {
      const f = t.files.get(String(fileId));
      if (f) return { user, t, f };
    }
    return null;
  };
  // For the watch-together area: a file by its item id or file id.
  st.findFile = (key) => {
    for (const t of st.trees.values()) for (const f of t.files.values()) if (!f.deleted && (String(f.id) === String(key) || f.fileId === String(key))) return f;
    return null;
  };
  const fileItem = (f) => ({ type: 'file', id: f.id, fileId: f.fileId, name: f.name, size: f.size, contentType: f.contentType, createdAt: f.createdAt, folderId: f.folderId });
  const folderItem = (d) => ({ type: 'folder', id: d.id, name: d.name, createdAt: d.createdAt, parentId: d.parentId });
  const live = (x) => !x.deleted;
  const folderOf = (t, fid) => (fid == null || fid === '' ? null : t.folders.get(Number(fid)));
  function listing(t, fid) {
    const key = fid == null || fid === '' ? null : Number(fid);
    const folders = [...t.folders.values()].filter((d) => live(d) && d.parentId === key).map(folderItem);
    const files = [...t.files.values()].filter((f) => live(f) && f.folderId === key).map(fileItem);
    return [...folders, ...files];
  }
  function crumbs(t, fid) {
    const out = [];
    let d = folderOf(t, fid);
    while (d) {
      out.unshift({ id: d.id, name: d.name });
      d = d.parentId == null ? null : t.folders.get(d.parentId);
    }
    return out;
  }
  const descendants = (t, fid) => {
    const ids = [fid];
    for (let i = 0; i < ids.length; i++) for (const d of t.folders.values()) if (d.parentId === ids[i]) ids.push(d.id);
    return ids;
  };
  function setDeleted(t, fid, v, at) {
    for (const x of descendants(t, fid)) {
      const d = t.folders.get(x);
      d.deleted = v;
      d.deletedAt = v ? at : undefined;
      for (const f of t.files.values()) if (f.folderId === x) f.deleted = v;
    }
  }
  function purgeFolder(t, fid) {
    for (const x of descendants(t, fid)) {
      t.folders.delete(x);
      for (const [k, f] of t.files) if (f.folderId === x) t.files.delete(k);
    }
  }
  const usedBytes = (t) => [...t.files.values()].filter(live).reduce((s, f) => s + f.size, 0);

  // Answers a file's bytes, honouring Range and the file's scripted mode.
  async function sendBytes(ctx, f, bytes = f.bytes, contentType = f.contentType) {
    const m = st.modes.get(f.fileId) || {};
    const total = bytes.length;
    const range = /^bytes=(\d+)-(\d*)$/.exec(ctx.header('range') || '');
    let start = 0;
    let end = total - 1;
    let status = 200;
    const headers = { 'Content-Type': contentType || 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    if (range && m.mode !== 'ignore-range') {
      start = Number(range[1]);
      if (range[2]) end = Math.min(Number(range[2]), total - 1);
      if (start >= total || m.mode === 'past-end') return ctx.send(416, { error: 'Aralık geçersiz' }, { 'Content-Range': `bytes */${total}` });
      if (m.mode === 'wrong-start') start = 0;
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${total}`;
    }
    const part = bytes.subarray(start, end + 1);
    headers['Content-Length'] = part.length;
    ctx.res.writeHead(status, headers);
    if (m.mode !== 'slow' && m.mode !== 'fail-midway') return ctx.res.end(part);
    const step = Math.max(1, Math.ceil(part.length / 40));
    for (let at = 0; at < part.length; at += step) {
      if (m.mode === 'fail-midway' && at >= part.length / 2) return ctx.req.socket.destroy();
      if (ctx.res.destroyed) return;
      ctx.res.write(part.subarray(at, at + step));
      await new Promise((r) => setTimeout(r, m.chunkDelayMs ?? 50));
    }
    ctx.res.end();
  }

  // For the demo assistant (lib/demo-assistant.js): a user's storage as it
  // reads and rearranges it.
  st.forAssistant = (name) => {
    const t = treeOf(name);
    return {
      usage: () => ({ usedBytes: usedBytes(t), totalBytes: t.totalBytes, folders: [...t.folders.values()].filter(live).length, files: [...t.files.values()].filter(live).length }),
      items: () => listing(t, null),
      rootFiles: () => [...t.files.values()].filter((f) => live(f) && f.folderId === null).map(fileItem),
      // Moves a file into the top folder of that name, made when missing.
      moveTo(fileId, folderName) {
        const f = t.files.get(fileId);
        if (!f || f.deleted) return false;
        let d = [...t.folders.values()].find((x) => live(x) && x.parentId === null && x.name === folderName);
        if (!d) {
          d = { id: id(), name: folderName, parentId: null, createdAt: now(), deleted: false };
          t.folders.set(d.id, d);
        }
        f.folderId = d.id;
        return true;
      },
    };
  };

  // --- control ------------------------------------------------------------------
  svc.control('POST', '/storage/reset', (ctx) => {
    const name = String(ctx.json?.user);
    st.trees.set(name, { folders: new Map(), files: new Map(), totalBytes: 10 * 1024 ** 3 });
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/storage/seed', (ctx) => {
    const j = ctx.json || {};
    const t = treeOf(String(j.user));
    const folders = {};
    const files = {};
    const ensure = (p) => {
      if (!p) return null;
      if (folders[p] != null) return folders[p];
      const parts = p.split('/');
      const parent = ensure(parts.slice(0, -1).join('/'));
      const name = parts[parts.length - 1];
      let d = [...t.folders.values()].find((x) => live(x) && x.parentId === parent && x.name === name);
      if (!d) {
        d = { id: id(), name, parentId: parent, createdAt: now(), deleted: false };
        t.folders.set(d.id, d);
      }
      return (folders[p] = d.id);
    };
    for (const p of j.folders || []) ensure(p);
    for (const f of j.files || []) {
      const parts = f.path.split('/');
      const folderId = ensure(parts.slice(0, -1).join('/'));
      const bytes = f.base64 != null ? Buffer.from(f.base64, 'base64') : f.content != null ? Buffer.from(String(f.content)) : crypto.randomBytes(Number(f.size) || 0);
      const rec = addFile(t, folderId, f.name ?? parts[parts.length - 1], f.contentType || 'application/octet-stream', bytes);
      files[f.path] = { id: rec.id, fileId: rec.fileId };
    }
    return ctx.send(200, { folders, files });
  });
  svc.control('POST', '/storage/quota', (ctx) => {
    treeOf(String(ctx.json?.user)).totalBytes = Number(ctx.json?.totalBytes);
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/storage/mode', (ctx) => {
    const j = ctx.json || {};
    if (j.mode == null) st.modes.delete(String(j.fileId));
    else st.modes.set(String(j.fileId), { mode: j.mode, chunkDelayMs: j.chunkDelayMs });
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/storage/tree', (ctx) => {
    const t = treeOf(String(ctx.query.user));
    return ctx.send(200, {
      folders: [...t.folders.values()],
      files: [...t.files.values()].map(({ bytes, ...f }) => ({ ...f, sha256: crypto.createHash('sha256').update(bytes).digest('hex') })),
    });
  });
  svc.control('GET', '/storage/shares', (ctx) => ctx.send(200, [...st.shares.values()].map(({ tokens, ...s }) => s)));

  // --- storage --------------------------------------------------------------------
  const withTree = (fn) => (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    return fn(ctx, treeOf(u.name), u);
  };
  svc.route('GET', '/api/storage/items', withTree((ctx, t) => {
    const fid = ctx.query.folderId;
    if (fid && !folderOf(t, fid)?.id) return ctx.send(404, { error: 'Klasör bulunamadı' });
    return ctx.send(200, { items: listing(t, fid), breadcrumb: crumbs(t, fid) });
  }));
  svc.route('GET', '/api/storage/folders/all', withTree((ctx, t) => ctx.send(200, [...t.folders.values()].filter(live).map(({ deleted, deletedAt, ...d }) => d))));
  svc.route('GET', '/api/storage/search', withTree((ctx, t) => {
    const q = String(ctx.query.q || '').toLocaleLowerCase('tr');
    const limit = Number(ctx.query.limit) || 20;
    const results = [
      ...[...t.folders.values()].filter((d) => live(d) && d.name.toLocaleLowerCase('tr').includes(q)).map((d) => ({ ...folderItem(d), parentFolderId: d.parentId })),
      ...[...t.files.values()].filter((f) => live(f) && f.name.toLocaleLowerCase('tr').includes(q)).map((f) => ({ ...fileItem(f), parentFolderId: f.folderId, parentFolderName: folderOf(t, f.folderId)?.name })),
    ].slice(0, limit);
    return ctx.send(200, { results });
  }));
  svc.route('POST', '/api/storage/folders', withTree((ctx, t) => {
    const name = String(ctx.json?.name || '').trim();
    if (!name) return ctx.send(400, { error: 'Klasör adı gerekli' });
    const parentId = ctx.json?.parentId ?? null;
    if (parentId != null && !folderOf(t, parentId)) return ctx.send(404, { error: 'Üst klasör bulunamadı' });
    if (listing(t, parentId).some((x) => x.type === 'folder' && x.name === name)) return ctx.send(409, { error: 'Bu adda bir klasör var' });
    const d = { id: id(), name, parentId: parentId == null ? null : Number(parentId), createdAt: now(), deleted: false };
    t.folders.set(d.id, d);
    return ctx.send(200, folderItem(d));
  }));
  svc.route('PUT', '/api/storage/folders/:id/rename', withTree((ctx, t) => {
    const d = folderOf(t, ctx.params.id);
    if (!d || d.deleted) return ctx.send(404, { error: 'Klasör bulunamadı' });
    const name = String(ctx.json?.newName || '').trim();
    if (!name) return ctx.send(400, { error: 'Ad gerekli' });
    d.name = name;
    return ctx.send(200, folderItem(d));
  }));
  svc.route('DELETE', '/api/storage/folders/:id', withTree((ctx, t) => {
    const d = folderOf(t, ctx.params.id);
    if (!d || d.deleted) return ctx.send(404, { error: 'Klasör bulunamadı' });
    setDeleted(t, d.id, true, now());
    return ctx.send(200, { ok: true });
  }));
  svc.route('PUT', '/api/storage/files/:fileId/rename', withTree((ctx, t) => {
    const f = t.files.get(ctx.params.fileId);
    if (!f || f.deleted) return ctx.send(404, { error: 'Dosya bulunamadı' });
    const name = String(ctx.json?.newName || '').trim();
    if (!name) return ctx.send(400, { error: 'Ad gerekli' });
    f.name = name;
    return ctx.send(200, fileItem(f));
  }));
  svc.route('DELETE', '/api/storage/files/:fileId', withTree((ctx, t) => {
    const f = t.files.get(ctx.params.fileId);
    if (!f || f.deleted) return ctx.send(404, { error: 'Dosya bulunamadı' });
    f.deleted = true;
    f.deletedAt = now();
    return ctx.send(200, { ok: true });
  }));
  svc.route('POST', '/api/storage/upload', withTree((ctx, t) => {
    const form = formOf(ctx);
    const part = form?.files?.file;
    if (!part) return ctx.send(400, { error: 'Dosya yok' });
    const fid = ctx.query.folderId;
    const agent = svc.state.agentStorage;
    if (fid && !folderOf(t, fid)) return agent ? agent.upload(ctx) : ctx.send(404, { error: 'Klasör bulunamadı' });
    if (usedBytes(t) + part.data.length > t.totalBytes) return ctx.send(413, { error: 'Kota doldu' });
    const f = addFile(t, fid ? Number(fid) : null, part.filename, part.type, Buffer.from(part.data));
    agent?.record(ctx, ctx.user, f.fileId);
    return ctx.send(200, fileItem(f));
  }));
  svc.route('GET', '/api/storage/quota', withTree((ctx, t, u) => {
    // the agent area's simple store is part of the same storage
    const held = svc.state.agentStorage?.held(u) ?? { bytes: 0, files: 0 };
    const used = usedBytes(t) + held.bytes;
    return ctx.send(200, {
      usedBytes: used,
      totalBytes: t.totalBytes,
      usedPercentage: t.totalBytes >= UNLIMITED ? 0 : Math.round((used / t.totalBytes) * 1000) / 10,
      folderCount: [...t.folders.values()].filter(live).length,
      fileCount: [...t.files.values()].filter(live).length + held.files,
    });
  }));
  // The owner, or a friend whose share covers the file and allows downloads.
  function readable(u, fileId, need = 'canDownload') {
    const o = ownerOfFile(fileId);
    if (!o || o.f.deleted) return null;
    if (o.user === u.name) return o.f;
    for (const s of st.friendShares.values()) {
      if (s.to !== u.name || s.owner !== o.user || !s[need]) continue;
      if (s.itemType === 'file' && s.fileId === o.f.fileId) return o.f;
      if (s.itemType === 'folder' && o.f.folderId != null && descendants(o.t, s.folderId).includes(o.f.folderId)) return o.f;
    }
    return null;
  }
  svc.route('GET', '/api/storage/download/:fileId', async (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const f = readable(u, ctx.params.fileId);
    if (!f) return svc.state.agentStorage ? svc.state.agentStorage.download(ctx) : ctx.send(404, { error: 'Dosya bulunamadı' });
    return sendBytes(ctx, f);
  });
  svc.route('GET', '/api/storage/view/:fileId', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const f = readable(u, ctx.params.fileId, 'canView');
    if (!f) return ctx.send(404, { error: 'Dosya bulunamadı' });
    return ctx.send(200, f.bytes, { 'Content-Type': f.contentType });
  });
  // Media elements send no headers: the session token (or a watch-together
  // membership) rides in the query. The key is a file id or a stream id.
  svc.route('GET', '/api/storage/preview/:key', (ctx) => {
    const key = ctx.params.key;
    let f = null;
    for (const t of st.trees.values()) for (const x of t.files.values()) if (x.fileId === key || x.streamId === key) f = x;
    const user = ctx.query.token ? svc.tokens.get(ctx.query.token) : null;
    const userOk = !!(user && f && readable(user, f.fileId, 'canView'));
    const memberOk = !!(ctx.query.wpToken && svc.state.watchparty?.memberStreams?.(ctx.query.wpToken, key));
    svc.state.watchparty?.previews?.push({ streamId: key, kind: ctx.query.token ? 'token' : ctx.query.wpToken ? 'wpToken' : 'none', ok: userOk || memberOk, range: ctx.header('range') || null });
    if (!f) return ctx.send(404, { error: 'Dosya bulunamadı' });
    if (!userOk && !memberOk) return ctx.send(401, { error: 'Yetkisiz' });
    return sendBytes(ctx, f);
  });
  svc.route('POST', '/api/storage/files/:fileId/share', withTree((ctx, t) => {
    // the page names the file by its item id here
    const key = ctx.params.fileId;
    const f = [...t.files.values()].find((x) => live(x) && (String(x.id) === key || x.fileId === key));
    if (!f) return ctx.send(404, { error: 'Dosya bulunamadı' });
    const j = ctx.json || {};
    if (j.maxDownloads != null && !(Number.isInteger(j.maxDownloads) && j.maxDownloads >= 1)) return ctx.send(400, { error: 'İndirme sınırı geçersiz' });
    if (j.expiresAt != null && Number.isNaN(Date.parse(j.expiresAt))) return ctx.send(400, { error: 'Tarih geçersiz' });
    const code = crypto.randomBytes(6).toString('base64url');
    const origin = `http://${ctx.header('host')}`;
    const owner = ctx.user.name;
    st.shares.set(code, { code, owner, fileId: f.fileId, password: j.password ?? null, expiresAt: j.expiresAt ?? null, maxDownloads: j.maxDownloads ?? null, downloads: 0, body: j, tokens: new Set() });
    return ctx.send(200, { share: { code, url: `${origin}/share/${code}` } });
  }));
  svc.route('GET', '/api/storage/trash', withTree((ctx, t) => {
    const items = [
      ...[...t.folders.values()].filter((d) => d.deleted && d.deletedAt && !(d.parentId != null && t.folders.get(d.parentId)?.deleted)).map((d) => ({ type: 'folder', id: d.id, name: d.name, deletedAt: d.deletedAt })),
      ...[...t.files.values()].filter((f) => f.deleted && f.deletedAt).map((f) => ({ type: 'file', id: f.fileId, name: f.name, deletedAt: f.deletedAt })),
    ];
    return ctx.send(200, { items });
  }));
  svc.route('POST', '/api/storage/trash/restore', withTree((ctx, t) => {
    const { type, id: key } = ctx.json || {};
    if (type === 'folder') {
      const d = folderOf(t, key);
      if (!d || !d.deleted) return ctx.send(404, { error: 'Çöpte yok' });
      setDeleted(t, d.id, false);
    } else {
      const f = t.files.get(String(key));
      if (!f || !f.deleted) return ctx.send(404, { error: 'Çöpte yok' });
      f.deleted = false;
      delete f.deletedAt;
      if (f.folderId != null && t.folders.get(f.folderId)?.deleted) f.folderId = null;
    }
    return ctx.send(200, { ok: true });
  }));
  svc.route('DELETE', '/api/storage/trash/:type/:id', withTree((ctx, t) => {
    const { type, id: key } = ctx.params;
    if (type === 'folder') {
      const d = folderOf(t, key);
      if (!d || !d.deleted) return ctx.send(404, { error: 'Çöpte yok' });
      purgeFolder(t, d.id);
    } else {
      const f = t.files.get(key);
      if (!f || !f.deleted) return ctx.send(404, { error: 'Çöpte yok' });
      t.files.delete(key);
    }
    return ctx.send(200, { ok: true });
  }));

  // --- public share links (no sign-in) --------------------------------------------
  function shareOf(code) {
    const s = st.shares.get(code);
    if (!s) return null;
    if (s.expiresAt && Date.parse(s.expiresAt) < Date.now()) return null;
    if (s.maxDownloads != null && s.downloads >= s.maxDownloads) return null;
    const o = ownerOfFile(s.fileId);
    return o && !o.f.deleted ? { s, f: o.f } : null;
  }
  svc.route('GET', '/api/share/:code/info', (ctx) => {
    const x = shareOf(ctx.params.code);
    if (!x) return ctx.send(404, { error: 'Paylaşım bulunamadı' });
    return ctx.send(200, { fileName: x.f.name, fileSize: x.f.size, contentType: x.f.contentType, downloadCount: x.s.downloads, hasPassword: !!x.s.password });
  });
  svc.route('POST', '/api/share/:code/verify', (ctx) => {
    const x = shareOf(ctx.params.code);
    if (!x) return ctx.send(404, { error: 'Paylaşım bulunamadı' });
    if (!x.s.password || ctx.json?.password !== x.s.password) return ctx.send(403, { error: 'Şifre yanlış' });
    const token = crypto.randomBytes(12).toString('hex');
    x.s.tokens.add(token);
    return ctx.send(200, { token });
  });
  svc.route('GET', '/share/:code/download', async (ctx) => {
    const x = shareOf(ctx.params.code);
    if (!x) return ctx.send(404, { error: 'Paylaşım bulunamadı' });
    if (x.s.password && !x.s.tokens.has(String(ctx.query.token || ''))) return ctx.send(403, { error: 'Şifre gerekli' });
    x.s.downloads++;
    return sendBytes(ctx, x.f);
  });
  svc.control('POST', '/share/make', (ctx) => {
    const j = ctx.json || {};
    const t = treeOf(String(j.user));
    const f = addFile(t, null, j.fileName || 'paylasim.txt', j.contentType || 'text/plain', Buffer.from(String(j.content ?? 'paylaşılan içerik')));
    const code = j.code || crypto.randomBytes(6).toString('base64url');
    st.shares.set(code, { code, owner: String(j.user), fileId: f.fileId, password: j.password ?? null, expiresAt: null, maxDownloads: null, downloads: 0, tokens: new Set() });
    return ctx.send(200, { code, fileId: f.fileId });
  });

  svc.route('GET', '/api/abuse/reasons', (ctx) => ctx.send(200, st.reasons));
  svc.route('POST', '/api/abuse/report', (ctx) => {
    const j = ctx.json || {};
    if (!j.url || !j.reason) return ctx.send(400, { error: 'Eksik bilgi' });
    st.reports.push({ ...j, user: ctx.user?.name ?? null });
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/abuse/reasons', (ctx) => {
    st.reasons = Array.isArray(ctx.json) ? ctx.json : [];
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/abuse/reports', (ctx) => ctx.send(200, st.reports));

  // --- quick share ----------------------------------------------------------------
  const q = st.quick;
  svc.route('POST', '/api/files/upload/start', (ctx) => {
    const j = ctx.json || {};
    if (!j.fileName) return ctx.send(400, { error: 'Dosya adı gerekli' });
    const uploadId = crypto.randomUUID();
    q.uploads.set(uploadId, { fileName: j.fileName, fileSize: j.fileSize, user: ctx.user?.name ?? null });
    return ctx.send(200, { uploadId });
  });
  svc.route('GET', '/api/files/upload/progress/:id', (ctx) => {
    if (!q.uploads.has(ctx.params.id)) return ctx.send(404, { error: 'Yükleme bulunamadı' });
    return ctx.send(200, { percent: q.percent });
  });
  svc.route('POST', '/api/files/upload', (ctx) => {
    const up = q.uploads.get(String(ctx.query.uploadId || ''));
    if (!up) return svc.state.assistantUpload ? svc.state.assistantUpload(ctx) : ctx.send(400, { error: 'Yükleme bulunamadı' });
    const part = formOf(ctx)?.files?.file;
    if (!part) return ctx.send(400, { error: 'Dosya yok' });
    const n = q.nextId++;
    const rec = {
      id: 'q' + crypto.randomBytes(4).toString('hex'), fileId: 'qf' + n, seq: n, fileName: part.filename, fileSize: part.data.length, contentType: part.type,
      bytes: Buffer.from(part.data), uploadedAt: now(), downloadCount: 0, owner: up.user, deleteToken: crypto.randomBytes(8).toString('hex'),
    };
    const origin = `http://${ctx.header('host')}`;
    rec.downloadUrl = `${origin}/d/${rec.id}`;
    q.files.set(rec.id, rec);
    q.uploads.delete(String(ctx.query.uploadId));
    const body = { id: rec.id, deleteToken: rec.deleteToken };
    if (!q.omitLinks) Object.assign(body, { downloadUrl: rec.downloadUrl, deleteUrl: `${origin}/api/files/delete/${rec.id}?token=${rec.deleteToken}` });
    return ctx.send(200, body);
  });
  const mineView = (r) => ({ id: r.id, fileId: r.fileId, fileName: r.fileName, fileSize: r.fileSize, uploadedAt: r.uploadedAt, downloadCount: r.downloadCount, downloadUrl: r.downloadUrl });
  svc.route('GET', '/api/files/mine', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const limit = Math.max(1, Math.min(100, Number(ctx.query.limit) || 50));
    const all = [...q.files.values()].filter((r) => r.owner === u.name).sort((a, b) => b.seq - a.seq);
    const before = ctx.query.before ? Number(ctx.query.before) : Infinity;
    let page = all.filter((r) => r.seq < before).slice(0, limit);
    // a repeated entry at a page boundary, as a service whose list moved may send
    if (q.overlap && before !== Infinity) page = [...all.filter((r) => r.seq === before), ...page].slice(0, limit);
    const last = page[page.length - 1];
    const more = last && all.some((r) => r.seq < last.seq);
    return ctx.send(200, { items: page.map(mineView), nextBefore: more ? String(last.seq) : null });
  });
  svc.route('DELETE', '/api/files/mine/:fileId', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const r = [...q.files.values()].find((x) => x.fileId === ctx.params.fileId && x.owner === u.name);
    if (!r) return ctx.send(404, { error: 'Dosya bulunamadı' });
    q.files.delete(r.id);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/files/:id/info', (ctx) => {
    const r = q.files.get(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Dosya bulunamadı' });
    return ctx.send(200, { fileName: r.fileName, fileSize: r.fileSize, contentType: r.contentType, downloadCount: r.downloadCount });
  });
  svc.route('GET', '/api/files/download/:id', async (ctx) => {
    const r = q.files.get(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Dosya bulunamadı' });
    r.downloadCount++;
    return sendBytes(ctx, { fileId: r.fileId, bytes: r.bytes, contentType: r.contentType }, r.bytes, r.contentType);
  });
  svc.control('POST', '/quickshare/progress', (ctx) => {
    q.percent = Number(ctx.json?.percent) || 0;
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/quickshare/options', (ctx) => {
    q.omitLinks = !!ctx.json?.omitLinks;
    q.overlap = !!ctx.json?.overlap;
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/quickshare/seed', (ctx) => {
    const j = ctx.json || {};
    for (let i = 0; i < (Number(j.count) || 1); i++) {
      const n = q.nextId++;
      const rec = { id: 'q' + crypto.randomBytes(4).toString('hex'), fileId: 'qf' + n, seq: n, fileName: `dosya-${n}.txt`, fileSize: 1000 + n, contentType: 'text/plain', bytes: Buffer.from('x'), uploadedAt: now(), downloadCount: n % 3, owner: String(j.user), deleteToken: 'x' };
      rec.downloadUrl = `http://${ctx.header('host')}/d/${rec.id}`;
      q.files.set(rec.id, rec);
    }
    return ctx.send(200, { ok: true });
  });

  // --- upload boxes -----------------------------------------------------------------
  const boxView = (b) => ({
    id: b.id, name: b.name, url: b.url, hasPassword: !!b.password, isActive: b.isActive, receivedCount: b.uploads.length,
    receivedBytes: b.uploads.reduce((s, x) => s + x.fileSize, 0), folderName: b.folderName, maxFiles: b.maxFiles ?? null, expiresAt: b.expiresAt ?? null,
  });
  const boxOf = (ctx, u) => {
    const b = st.boxes.get(Number(ctx.params.id));
    if (!b || b.owner !== u.name) return void ctx.send(404, { error: 'Kutu bulunamadı' });
    return b;
  };
  svc.route('GET', '/api/dropbox', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    return ctx.send(200, [...st.boxes.values()].filter((b) => b.owner === u.name).map(boxView));
  });
  svc.route('POST', '/api/dropbox', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const j = ctx.json || {};
    const name = String(j.name || '').trim();
    if (!name || name.length > 80) return ctx.send(400, { error: 'Kutu adı geçersiz' });
    if (j.message != null && String(j.message).length > 200) return ctx.send(400, { error: 'Mesaj çok uzun' });
    if (j.maxSizeMb != null && !(j.maxSizeMb >= 1 && j.maxSizeMb <= 2048)) return ctx.send(400, { error: 'Boyut sınırı geçersiz' });
    const b = { id: id(), owner: u.name, name, body: j, password: j.password ?? null, isActive: true, folderName: 'Gelen Kutusu/' + name, maxFiles: j.maxFiles, expiresAt: j.expiresAt, uploads: [] };
    b.url = `http://${ctx.header('host')}/u/${b.id}`;
    st.boxes.set(b.id, b);
    return ctx.send(200, boxView(b));
  });
  svc.route('POST', '/api/dropbox/:id/toggle', (ctx) => {
    const u = ctx.requireUser();
    const b = u && boxOf(ctx, u);
    if (!b) return;
    b.isActive = !b.isActive;
    return ctx.send(200, { isActive: b.isActive });
  });
  svc.route('DELETE', '/api/dropbox/:id', (ctx) => {
    const u = ctx.requireUser();
    const b = u && boxOf(ctx, u);
    if (!b) return;
    st.boxes.delete(b.id);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/dropbox/:id/uploads', (ctx) => {
    const u = ctx.requireUser();
    const b = u && boxOf(ctx, u);
    if (!b) return;
    return ctx.send(200, b.uploads);
  });
  svc.control('GET', '/dropbox', (ctx) => ctx.send(200, [...st.boxes.values()].map((b) => ({ ...boxView(b), owner: b.owner, body: b.body }))));
  svc.control('POST', '/dropbox/receive', (ctx) => {
    const j = ctx.json || {};
    const b = st.boxes.get(Number(j.boxId));
    if (!b) return ctx.send(404, { error: 'no box' });
    b.uploads.unshift({ id: id(), fileName: j.fileName || 'gelen.pdf', fileSize: Number(j.fileSize) || 2048, senderName: j.senderName ?? null, senderMessage: j.senderMessage ?? null, createdAt: now() });
    let sent = 0;
    if (j.push) {
      sent = svc.state.notifications.hub.push(b.owner, 'ReceiveNotification', [
        { id: id(), type: 'dropbox_received', title: 'Kutuna dosya geldi', message: `${b.name}: ${j.fileName || 'gelen.pdf'}`, timestamp: now() },
      ]);
    }
    return ctx.send(200, { sent });
  });

  // --- the pages behind the links handed out (no sign-in) ----------------------------
  // A browser that opens a share link, a quick-share link, an upload box's link
  // or a delete link gets a plain page; the links of the interface's own
  // routes ("/share/…", "/d/…") open inside the application instead.
  const enc = encodeURIComponent;
  const fileCard = (name, size, contentType, downloads) => html`
    <h1>${name}</h1>
    <p class="meta">${sizeText(size)} · ${contentType || 'dosya'}${downloads != null ? ` · ${downloads} indirme` : ''}</p>`;
  const notFound = (ctx, what = 'Dosya bulunamadı ya da paylaşım süresi dolmuş.') =>
    sendPage(ctx, 404, 'Bağlantı açılamadı', html`<h1>Bağlantı açılamadı</h1><p class="err">${what}</p>`);

  function sharePage(ctx, code, { token = '', error = '' } = {}, status = 200) {
    const x = shareOf(code);
    if (!x) return notFound(ctx);
    const href = `/share/${enc(code)}/download${token ? `?token=${enc(token)}` : ''}`;
    const locked = !!x.s.password && !token;
    return sendPage(ctx, status, 'Paylaşılan dosya', html`${fileCard(x.f.name, x.f.size, x.f.contentType, x.s.downloads)}
      ${locked
        ? html`<p>Bu paylaşım şifreli.</p>
          <form method="post" action="/share/${enc(code)}">
            <label>Şifre<input type="password" name="password" required autofocus aria-invalid="${error ? 'true' : 'false'}" aria-describedby="err"></label>
            ${error ? html`<p id="err" class="err" role="alert">${error}</p>` : ''}
            <button type="submit">Doğrula</button>
          </form>`
        : html`<a class="btn" href="${href}" download>İndir</a>`}`);
  }
  svc.route('GET', '/share/:code', (ctx) => sharePage(ctx, ctx.params.code));
  svc.route('POST', '/share/:code', (ctx) => {
    const x = shareOf(ctx.params.code);
    if (!x) return notFound(ctx);
    const password = formFields(ctx).password ?? '';
    if (!x.s.password) return sharePage(ctx, ctx.params.code);
    if (password !== x.s.password) return sharePage(ctx, ctx.params.code, { error: 'Şifre yanlış' }, 403);
    const token = crypto.randomBytes(12).toString('hex');
    x.s.tokens.add(token);
    return sharePage(ctx, ctx.params.code, { token });
  });

  svc.route('GET', '/d/:id', (ctx) => {
    const r = q.files.get(ctx.params.id);
    if (!r) return notFound(ctx);
    return sendPage(ctx, 200, 'Paylaşılan dosya', html`${fileCard(r.fileName, r.fileSize, r.contentType, r.downloadCount)}
      <a class="btn" href="/api/files/download/${enc(r.id)}" download>İndir</a>`);
  });

  // The delete link asks first: a link preview or a prefetch must not delete.
  function deletable(ctx) {
    const r = q.files.get(ctx.params.id);
    if (!r) return void notFound(ctx, 'Dosya bulunamadı ya da zaten silinmiş.');
    if (String(ctx.query.token ?? '') !== r.deleteToken)
      return void sendPage(ctx, 403, 'Silme linki geçersiz', html`<h1>Silme linki geçersiz</h1><p class="err">Bu silme linki bu dosyanın değil.</p>`);
    return r;
  }
  svc.route('GET', '/api/files/delete/:id', (ctx) => {
    const r = deletable(ctx);
    if (!r) return;
    return sendPage(ctx, 200, 'Dosyayı sil', html`${fileCard(r.fileName, r.fileSize, r.contentType, r.downloadCount)}
      <p>Bu dosya silinsin mi? İndirme linki çalışmaz olur.</p>
      <form method="post" action="/api/files/delete/${enc(r.id)}?token=${enc(r.deleteToken)}"><button type="submit">Sil</button></form>`);
  });
  svc.route('POST', '/api/files/delete/:id', (ctx) => {
    const r = deletable(ctx);
    if (!r) return;
    q.files.delete(r.id);
    return sendPage(ctx, 200, 'Dosya silindi', html`<h1>Dosya silindi</h1><p class="ok">“${r.fileName}” silindi; indirme linki artık çalışmaz.</p>`);
  });

  // An upload box: anyone with the link leaves files in the owner's folder
  // "Gelen Kutusu/{box name}", within the box's limits.
  const boxLimitMb = (b) => Number(b.body?.maxSizeMb) || 2048;
  function boxClosed(b) {
    if (!b) return ['Kutu bulunamadı', 'Bu yükleme kutusu yok ya da silinmiş.', 404];
    if (!b.isActive) return ['Kutu kapalı', 'Bu yükleme kutusu şu an dosya kabul etmiyor.', 410];
    if (b.expiresAt && Date.parse(b.expiresAt) < Date.now()) return ['Kutunun süresi doldu', 'Bu yükleme kutusunun süresi dolmuş.', 410];
    if (b.maxFiles && b.uploads.length >= b.maxFiles) return ['Kutu dolu', 'Bu yükleme kutusu en çok dosya sayısına ulaştı.', 410];
    return null;
  }
  function boxPage(ctx, b, { error = '', sent = '' } = {}, status = 200) {
    const closed = boxClosed(b);
    if (closed && !sent) return sendPage(ctx, closed[2], closed[0], html`<h1>${closed[0]}</h1><p class="err">${closed[1]}</p>`);
    const left = b.maxFiles ? b.maxFiles - b.uploads.length : null;
    return sendPage(ctx, status, b.name, html`<h1>${b.name}</h1>
      ${b.body?.message ? html`<p>${b.body.message}</p>` : ''}
      <p class="meta">Dosya başına en çok ${boxLimitMb(b)} MB${left != null ? ` · en çok ${left} dosya daha` : ''}</p>
      ${sent ? html`<p class="ok" role="status">${sent}</p>` : ''}
      ${closed ? '' : html`<form method="post" action="/u/${enc(b.id)}" enctype="multipart/form-data">
        <label>Dosyalar<input type="file" name="file" multiple required aria-describedby="err"></label>
        <label>Adın (isteğe bağlı)<input name="senderName" maxlength="80"></label>
        <label>Mesajın (isteğe bağlı)<textarea name="senderMessage" rows="2" maxlength="200"></textarea></label>
        ${b.password ? html`<label>Şifre<input type="password" name="password" required></label>` : ''}
        ${error ? html`<p id="err" class="err" role="alert">${error}</p>` : ''}
        <button type="submit">Gönder</button>
      </form>`}`);
  }
  svc.route('GET', '/u/:id', (ctx) => boxPage(ctx, st.boxes.get(Number(ctx.params.id))));
  svc.route('POST', '/u/:id', (ctx) => {
    const b = st.boxes.get(Number(ctx.params.id));
    if (boxClosed(b)) return boxPage(ctx, b);
    const parts = parseMultipart(ctx) || [];
    const field = (name) => String(parts.find((p) => p.name === name && 'value' in p)?.value ?? '').trim();
    const files = parts.filter((p) => p.name === 'file' && 'data' in p && p.filename);
    const refuse = (error, status) => boxPage(ctx, b, { error }, status);
    if (b.password && field('password') !== b.password) return refuse('Şifre yanlış', 403);
    if (!files.length) return refuse('Bir dosya seç', 400);
    if (b.maxFiles && b.uploads.length + files.length > b.maxFiles) return refuse(`Bu kutuya en çok ${b.maxFiles - b.uploads.length} dosya daha gönderilebilir`, 413);
    const big = files.find((f) => f.data.length > boxLimitMb(b) * 1024 * 1024);
    if (big) return refuse(`“${big.filename}” ${boxLimitMb(b)} MB sınırını aşıyor`, 413);
    const t = treeOf(b.owner);
    const total = files.reduce((s, f) => s + f.data.length, 0);
    if (usedBytes(t) + total > t.totalBytes) return refuse('Kutu sahibinin depolama alanı dolu', 413);
    let folderId = null;
    for (const name of b.folderName.split('/')) {
      let d = [...t.folders.values()].find((x) => live(x) && x.parentId === folderId && x.name === name);
      if (!d) {
        d = { id: id(), name, parentId: folderId, createdAt: now(), deleted: false };
        t.folders.set(d.id, d);
      }
      folderId = d.id;
    }
    const senderName = field('senderName').slice(0, 80) || null;
    const senderMessage = field('senderMessage').slice(0, 200) || null;
    for (const p of files) {
      const f = addFile(t, folderId, p.filename, p.type, Buffer.from(p.data));
      b.uploads.unshift({ id: id(), fileName: f.name, fileSize: f.size, senderName, senderMessage, createdAt: now() });
      svc.state.notifications?.add?.(b.owner, { type: 'dropbox_received', title: 'Kutuna dosya geldi', message: `${b.name}: ${f.name}` }, true);
    }
    return boxPage(ctx, b, { sent: files.length === 1 ? 'Dosyan gönderildi. Teşekkürler!' : `${files.length} dosya gönderildi. Teşekkürler!` });
  });

  // --- shares between friends --------------------------------------------------------
  const areFriends = (a, b) => {
    const ua = svc.users.get(a);
    const ub = svc.users.get(b);
    if (!ua || !ub) return false;
    const k = ua.id < ub.id ? `${ua.id}:${ub.id}` : `${ub.id}:${ua.id}`;
    return svc.state.friends?.pairs?.has(k) ?? false;
  };
  const perms = (j) => ({ canView: !!j.canView, canDownload: !!j.canDownload, canAdd: !!j.canAdd, canDelete: !!j.canDelete });
  function shareView(s) {
    const owner = svc.users.get(s.owner);
    const t = treeOf(s.owner);
    const base = { id: s.id, ownerId: owner?.id, ownerUsername: s.owner, ownerBadge: svc.state.account?.accounts?.get(s.owner)?.badge ?? 'none', itemType: s.itemType, ...perms(s) };
    if (s.itemType === 'file') {
      const f = t.files.get(s.fileId);
      return { ...base, itemName: f?.name ?? '', fileId: s.fileId, fileSize: f?.size ?? 0, contentType: f?.contentType };
    }
    return { ...base, itemName: t.folders.get(s.folderId)?.name ?? '', folderId: s.folderId };
  }
  function makeShare(owner, to, body) {
    const s = { id: id(), owner, to, itemType: body.itemType, fileId: body.fileId ?? null, folderId: body.folderId != null ? Number(body.folderId) : null, ...perms(body), syncMode: body.syncMode, hidden: false, body };
    st.friendShares.set(s.id, s);
    return s;
  }
  const myShare = (ctx, u, asOwner) => {
    const s = st.friendShares.get(Number(ctx.params.shareId));
    if (!s || (asOwner ? s.owner !== u.name : s.to !== u.name)) return void ctx.send(404, { error: 'Paylaşım bulunamadı' });
    return s;
  };
  // The share's folder, or a folder inside it; null when outside.
  const insideShare = (s, sub) => {
    if (s.itemType !== 'folder') return null;
    const t = treeOf(s.owner);
    const fid = sub == null || sub === '' ? s.folderId : Number(sub);
    return descendants(t, s.folderId).includes(fid) && t.folders.get(fid) && !t.folders.get(fid).deleted ? fid : null;
  };
  const itemKey = (j) => (j.itemType === 'file' ? String(j.fileId) : Number(j.folderId));
  const sameItem = (s, type, key) => s.itemType === type && (type === 'file' ? s.fileId === String(key) : s.folderId === Number(key));
  const fileKeyOf = (t, key) => [...t.files.values()].find((f) => String(f.id) === String(key) || f.fileId === String(key))?.fileId;

  svc.route('GET', '/api/friend-shares/already-shared', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const type = ctx.query.itemType;
    const key = type === 'file' ? fileKeyOf(treeOf(u.name), ctx.query.fileId) : ctx.query.folderId;
    const ids = [...st.friendShares.values()].filter((s) => s.owner === u.name && sameItem(s, type, key)).map((s) => svc.users.get(s.to)?.id);
    return ctx.send(200, { sharedFriendIds: ids });
  });
  svc.route('POST', '/api/friend-shares', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const j = ctx.json || {};
    const t = treeOf(u.name);
    const body = { ...j };
    if (j.itemType === 'file') {
      body.fileId = fileKeyOf(t, j.fileId);
      if (!body.fileId) return ctx.send(200, { success: false, error: 'Dosya bulunamadı' });
    } else if (!folderOf(t, j.folderId)) return ctx.send(200, { success: false, error: 'Klasör bulunamadı' });
    const ids = Array.isArray(j.friendIds) ? j.friendIds : [];
    if (!ids.length) return ctx.send(400, { success: false, error: 'Arkadaş seçilmedi' });
    for (const fid of ids) {
      const friend = [...svc.users.values()].find((x) => x.id === Number(fid));
      if (!friend || !areFriends(u.name, friend.name)) return ctx.send(200, { success: false, error: 'Arkadaş değilsiniz' });
    }
    for (const fid of ids) makeShare(u.name, [...svc.users.values()].find((x) => x.id === Number(fid)).name, body);
    return ctx.send(200, { success: true });
  });
  svc.route('GET', '/api/friend-shares/access/:type/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const key = ctx.params.type === 'file' ? fileKeyOf(treeOf(u.name), ctx.params.id) : ctx.params.id;
    const accessList = [...st.friendShares.values()].filter((s) => s.owner === u.name && sameItem(s, ctx.params.type, key)).map((s) => ({ shareId: s.id, username: s.to, ...perms(s) }));
    return ctx.send(200, { accessList });
  });
  svc.route('PUT', '/api/friend-shares/:shareId/permissions', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, true);
    if (!s) return;
    Object.assign(s, perms(ctx.json || {}));
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/friend-shares/:shareId', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, true);
    if (!s) return;
    st.friendShares.delete(s.id);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/friend-shares/shared-with-me', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const all = ctx.query.includeHidden === 'true';
    const shares = [...st.friendShares.values()].filter((s) => s.to === u.name && (all || !s.hidden)).map(shareView);
    return ctx.send(200, { shares });
  });
  svc.route('GET', '/api/friend-shares/:shareId/contents', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (!s.canView) return ctx.send(403, { error: 'Görüntüleme izni yok' });
    const fid = insideShare(s, ctx.query.subFolderId);
    if (fid == null) return ctx.send(404, { error: 'Klasör bulunamadı' });
    return ctx.send(200, { items: listing(treeOf(s.owner), fid) });
  });
  svc.route('GET', '/api/friend-shares/:shareId/folders', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (s.itemType !== 'folder') return ctx.send(200, { folders: [] });
    const t = treeOf(s.owner);
    const ids = descendants(t, s.folderId).slice(1);
    const folders = ids.map((x) => t.folders.get(x)).filter(live).map((d) => ({ id: d.id, name: d.name, parentId: d.parentId === s.folderId ? null : d.parentId }));
    return ctx.send(200, { folders });
  });
  for (const [verb, v] of [['hide', true], ['unhide', false]]) {
    svc.route('POST', `/api/friend-shares/:shareId/${verb}`, (ctx) => {
      const u = ctx.requireUser();
      const s = u && myShare(ctx, u, false);
      if (!s) return;
      s.hidden = v;
      return ctx.send(200, { ok: true });
    });
  }
  svc.route('POST', '/api/friend-shares/:shareId/upload', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (!s.canAdd) return ctx.send(403, { error: 'Ekleme izni yok' });
    const fid = insideShare(s, ctx.query.subFolderId);
    if (fid == null) return ctx.send(404, { error: 'Klasör bulunamadı' });
    const part = formOf(ctx)?.files?.file;
    if (!part) return ctx.send(400, { error: 'Dosya yok' });
    const f = addFile(treeOf(s.owner), fid, part.filename, part.type, Buffer.from(part.data));
    return ctx.send(200, fileItem(f));
  });
  svc.route('POST', '/api/friend-shares/:shareId/folders', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (!s.canAdd) return ctx.send(403, { error: 'Ekleme izni yok' });
    const fid = insideShare(s, ctx.json?.parentFolderId);
    const name = String(ctx.json?.folderName || '').trim();
    if (fid == null || !name) return ctx.send(400, { error: 'Geçersiz istek' });
    const t = treeOf(s.owner);
    const d = { id: id(), name, parentId: fid, createdAt: now(), deleted: false };
    t.folders.set(d.id, d);
    return ctx.send(200, folderItem(d));
  });
  svc.route('DELETE', '/api/friend-shares/:shareId/files/:fileId', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (!s.canDelete) return ctx.send(403, { error: 'Silme izni yok' });
    const t = treeOf(s.owner);
    const f = t.files.get(ctx.params.fileId);
    if (!f || f.deleted || insideShare(s, f.folderId) == null) return ctx.send(404, { error: 'Dosya bulunamadı' });
    f.deleted = true;
    f.deletedAt = now();
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/friend-shares/:shareId/folders/:folderId', (ctx) => {
    const u = ctx.requireUser();
    const s = u && myShare(ctx, u, false);
    if (!s) return;
    if (!s.canDelete) return ctx.send(403, { error: 'Silme izni yok' });
    const t = treeOf(s.owner);
    const fid = Number(ctx.params.folderId);
    if (fid === s.folderId || insideShare(s, fid) == null) return ctx.send(404, { error: 'Klasör bulunamadı' });
    setDeleted(t, fid, true, now());
    return ctx.send(200, { ok: true });
  });
  // The live file at a "/"-separated path of a tree (the demo seed names files so).
  const fileAt = (t, p) => {
    const parts = p.split('/');
    let folderId = null;
    for (const name of parts.slice(0, -1)) {
      folderId = [...t.folders.values()].find((d) => live(d) && d.parentId === folderId && d.name === name)?.id;
      if (folderId == null) return null;
    }
    return [...t.files.values()].find((f) => live(f) && f.folderId === folderId && f.name === parts.at(-1)) ?? null;
  };
  svc.control('POST', '/friend-shares/seed', (ctx) => {
    const j = ctx.json || {};
    const t = treeOf(String(j.owner));
    const body = { itemType: j.itemType, canView: j.canView ?? true, canDownload: j.canDownload ?? true, canAdd: !!j.canAdd, canDelete: !!j.canDelete };
    if (j.itemType === 'file') body.fileId = String(j.fileId ?? fileAt(t, String(j.path))?.fileId);
    else body.folderId = Number(j.folderId);
    if (!t) return ctx.send(404, {});
    const s = makeShare(String(j.owner), String(j.to), body);
    s.hidden = !!j.hidden;
    return ctx.send(200, { id: s.id });
  });
  svc.control('GET', '/friend-shares', (ctx) => ctx.send(200, [...st.friendShares.values()]));
}
