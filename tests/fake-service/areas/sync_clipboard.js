// The clipboard pool of the sync API: text items inline, image and file items
// whose content lies in the sync block store (checked against their blocks and
// hash), one item with its whole text, the content download, the summary per
// device, the per-device pages and the deletions. New and removed items are
// announced on the notifications hub (ClipboardAdded, ClipboardRemoved).
//
// Control routes (tests only): POST /__test/clipboard/put {token, deviceId,
// deviceName?, kind, text | contentB64, mime, fileName} stores an item as another
// device would (and announces it); GET /__test/clipboard/items lists every stored
// item with its whole text.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const BLOCK = 4 * 1024 * 1024;
const SERVICE_LIMIT = 50 * 1024 * 1024;
const LIST_TEXT = 1000; // lists and pushes carry the beginning of long texts
const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const nowIso = () => new Date().toISOString().replace(/\.\d+Z$/, 'Z');
const isHash = (h) => typeof h === 'string' && /^[0-9a-f]{64}$/.test(h);

export function register(svc) {
  const items = []; // {userId, userName, item, content?}
  let nextId = 1;
  const S = () => svc.state.sync;
  const err = (ctx, status, message) => ctx.send(status, { error: message });
  const announce = (userName, target, payload) => svc.state.notifications?.hub?.push(userName, target, [payload]);

  // The calling device: both headers, matching an active device of the user.
  function device(ctx, user) {
    const id = ctx.header('x-sync-device');
    const key = ctx.header('x-sync-key');
    const d = S().devices.get(Number(id));
    if (!d || d.userId !== user.id || d.status !== 'active' || d.key !== key || String(d.id) !== id) {
      err(ctx, 401, 'Cihaz doğrulanamadı');
      return null;
    }
    return d;
  }

  const listed = (item) =>
    item.text && item.text.length > LIST_TEXT ? { ...item, text: item.text.slice(0, LIST_TEXT), textTruncated: true } : item;

  function store(user, dev, fields, content) {
    const item = {
      id: nextId++,
      deviceId: dev.id,
      deviceName: dev.name ?? null,
      kind: fields.kind,
      mime: fields.mime ?? null,
      fileName: fields.fileName ?? null,
      size: fields.size ?? (fields.text !== undefined ? Buffer.byteLength(fields.text) : null),
      hash: fields.hash ?? null,
      createdAt: nowIso(),
      text: fields.text ?? null,
      textTruncated: fields.text !== undefined ? false : null,
      blocks: fields.blocks ?? null,
    };
    items.push({ userId: user.id, item, content });
    announce(user.name, 'ClipboardAdded', listed(item));
    return item;
  }

  function putBlocks(buf) {
    const blocks = [];
    for (let off = 0; off < buf.length; off += BLOCK) {
      const b = buf.subarray(off, off + BLOCK);
      const h = sha256(b);
      fs.writeFileSync(path.join(S().blockDir, h), b);
      S().blocks.add(h);
      blocks.push(h);
    }
    return blocks;
  }

  function contentOf(entry) {
    if (entry.content) return entry.content;
    const parts = (entry.item.blocks || []).map((h) => svc.state.syncBlockBytes(h));
    return Buffer.concat(parts);
  }

  const mine = (user) => items.filter((e) => e.userId === user.id);
  const find = (ctx, user) => items.find((e) => e.userId === user.id && e.item.id === Number(ctx.params.id));

  svc.route('POST', '/api/sync/clipboard', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const dev = device(ctx, user);
    if (!dev) return;
    const b = ctx.json;
    if (!b || typeof b.kind !== 'string') return err(ctx, 400, 'kind bekleniyor');
    if (b.kind === 'text') {
      if (typeof b.text !== 'string') return err(ctx, 400, 'text bekleniyor');
      return ctx.send(200, store(user, dev, { kind: 'text', text: b.text }));
    }
    if (!Array.isArray(b.blocks) || !b.blocks.every(isHash) || !isHash(b.hash) || !Number.isInteger(b.size))
      return err(ctx, 400, 'blocks, hash ve size bekleniyor');
    if (typeof b.mime !== 'string' || typeof b.fileName !== 'string') return err(ctx, 400, 'mime ve fileName bekleniyor');
    if (b.size > SERVICE_LIMIT) return err(ctx, 413, 'Pano öğesi 50 MB sınırını aşıyor');
    for (const h of b.blocks) if (!S().blocks.has(h)) return err(ctx, 409, `Eksik blok: ${h}`);
    const content = Buffer.concat(b.blocks.map((h) => svc.state.syncBlockBytes(h)));
    if (content.length !== b.size || sha256(content) !== b.hash) return err(ctx, 400, 'İçerik özeti uyuşmuyor');
    ctx.send(200, store(user, dev, { kind: b.kind, mime: b.mime, fileName: b.fileName, size: b.size, hash: b.hash, blocks: b.blocks }));
  });

  // One row per device of the user that has items or is registered.
  svc.route('GET', '/api/sync/clipboard/summary', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const rows = new Map();
    for (const d of S().devices.values()) {
      if (d.userId !== user.id) continue;
      rows.set(d.id, { deviceId: d.id, deviceName: d.name, platform: d.platform, status: d.status, count: 0, last: null });
    }
    for (const e of mine(user)) {
      const id = e.item.deviceId;
      if (!rows.has(id))
        rows.set(id, { deviceId: id, deviceName: e.item.deviceName, platform: 'unknown', status: 'revoked', count: 0, last: null });
      const r = rows.get(id);
      r.count++;
      r.last = listed(e.item);
    }
    ctx.send(200, [...rows.values()].sort((a, b) => (b.last?.id ?? 0) - (a.last?.id ?? 0) || a.deviceId - b.deviceId));
  });

  // A device's items, newest first: ?deviceId=&before=&limit=
  svc.route('GET', '/api/sync/clipboard', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const q = ctx.query;
    const limit = Math.max(1, Math.min(200, Number(q.limit) || 50));
    const before = q.before !== undefined ? Number(q.before) : Infinity;
    const list = mine(user)
      .filter((e) => q.deviceId === undefined || e.item.deviceId === Number(q.deviceId))
      .filter((e) => e.item.id < before)
      .map((e) => listed(e.item))
      .reverse()
      .slice(0, limit);
    ctx.send(200, list);
  });

  svc.route('GET', '/api/sync/clipboard/:id', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const e = find(ctx, user);
    if (!e) return err(ctx, 404, 'Öğe bulunamadı');
    ctx.send(200, e.item);
  });

  svc.route('GET', '/api/sync/clipboard/:id/download', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const e = find(ctx, user);
    if (!e || e.item.kind === 'text') return err(ctx, 404, 'Öğe bulunamadı');
    const name = encodeURIComponent(e.item.fileName || 'dosya');
    const disposition = ctx.query.inline === 'true' ? 'inline' : `attachment; filename*=UTF-8''${name}`;
    ctx.send(200, contentOf(e), { 'Content-Type': e.item.mime || 'application/octet-stream', 'Content-Disposition': disposition });
  });

  svc.route('DELETE', '/api/sync/clipboard/:id', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const e = find(ctx, user);
    if (!e) return err(ctx, 404, 'Öğe bulunamadı');
    items.splice(items.indexOf(e), 1);
    announce(user.name, 'ClipboardRemoved', { id: e.item.id, deviceId: e.item.deviceId });
    ctx.send(200, { ok: true });
  });

  // Everything of the user, or of one device with ?deviceId=.
  svc.route('DELETE', '/api/sync/clipboard', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const dev = ctx.query.deviceId !== undefined ? Number(ctx.query.deviceId) : undefined;
    const gone = mine(user).filter((e) => dev === undefined || e.item.deviceId === dev);
    for (const e of gone) items.splice(items.indexOf(e), 1);
    announce(user.name, 'ClipboardRemoved', dev === undefined ? { count: gone.length } : { deviceId: dev, count: gone.length });
    ctx.send(200, { ok: true, count: gone.length });
  });

  svc.control('POST', '/clipboard/put', (ctx) => {
    const b = ctx.json || {};
    const user = svc.tokens.get(b.token);
    if (!user) return err(ctx, 404, 'no such user');
    const known = S().devices.get(Number(b.deviceId));
    const dev = { id: b.deviceId, name: b.deviceName ?? known?.name ?? `cihaz-${b.deviceId}` };
    if (b.kind === 'text') return ctx.send(200, listed(store(user, dev, { kind: 'text', text: b.text })));
    const buf = Buffer.from(b.contentB64 || '', 'base64');
    const blocks = putBlocks(buf);
    const fields = { kind: b.kind, mime: b.mime, fileName: b.fileName, size: buf.length, hash: sha256(buf), blocks };
    ctx.send(200, store(user, dev, fields, buf));
  });

  svc.control('GET', '/clipboard/items', (ctx) => ctx.send(200, items.map((e) => e.item)));
}
