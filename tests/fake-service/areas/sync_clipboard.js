// The clipboard pool of the sync API: text items inline, image and file items
// whose content lies in the sync block store (checked against their blocks and
// hash), one item with its whole text, and the content download.
//
// Control routes (tests only): POST /__test/clipboard/put {token, deviceId,
// kind, text | contentB64, mime, fileName} stores an item as another device would;
// GET /__test/clipboard/items lists every stored item.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const BLOCK = 4 * 1024 * 1024;
const LIST_TEXT = 1000; // lists and pushes carry the beginning of long texts
const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const nowIso = () => new Date().toISOString().replace(/\.\d+Z$/, 'Z');

export function register(svc) {
  const items = []; // {userId, item, content?}
  let nextId = 1;
  const S = () => svc.state.sync;
  const err = (ctx, status, message) => ctx.send(status, { error: message });

  function device(ctx, user) {
    const id = ctx.header('x-sync-device');
    const key = ctx.header('x-sync-key');
    const d = S().devices.get(Number(id));
    if (!d || d.userId !== user.id || d.key !== key || String(d.id) !== id) {
      err(ctx, 401, 'Cihaz doğrulanamadı');
      return null;
    }
    return d;
  }

  function store(userId, dev, fields, content) {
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
    items.push({ userId, item, content });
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
    const parts = (entry.item.blocks || []).map((h) => fs.readFileSync(path.join(S().blockDir, h)));
    return Buffer.concat(parts);
  }

  const listed = (item) =>
    item.text && item.text.length > LIST_TEXT ? { ...item, text: item.text.slice(0, LIST_TEXT), textTruncated: true } : item;

  svc.route('POST', '/api/sync/clipboard', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const dev = device(ctx, user);
    if (!dev) return;
    const b = ctx.json;
    if (!b || typeof b.kind !== 'string') return err(ctx, 400, 'kind bekleniyor');
    if (b.kind === 'text') {
      if (typeof b.text !== 'string') return err(ctx, 400, 'text bekleniyor');
      return ctx.send(200, store(user.id, dev, { kind: 'text', text: b.text }));
    }
    if (!Array.isArray(b.blocks) || typeof b.hash !== 'string' || typeof b.size !== 'number')
      return err(ctx, 400, 'blocks, hash ve size bekleniyor');
    if (b.size > 50 * 1024 * 1024) return err(ctx, 413, 'Pano öğesi 50 MB sınırını aşıyor');
    for (const h of b.blocks) if (!S().blocks.has(h)) return err(ctx, 409, `Eksik blok: ${h}`);
    const content = Buffer.concat(b.blocks.map((h) => fs.readFileSync(path.join(S().blockDir, h))));
    if (content.length !== b.size || sha256(content) !== b.hash) return err(ctx, 400, 'İçerik özeti uyuşmuyor');
    ctx.send(200, store(user.id, dev, { kind: b.kind, mime: b.mime, fileName: b.fileName, size: b.size, hash: b.hash, blocks: b.blocks }));
  });

  svc.route('GET', '/api/sync/clipboard', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    ctx.send(200, items.filter((e) => e.userId === user.id).map((e) => listed(e.item)).reverse());
  });

  const find = (ctx, user) => items.find((e) => e.userId === user.id && e.item.id === Number(ctx.params.id));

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
    ctx.send(200, contentOf(e), { 'Content-Type': e.item.mime || 'application/octet-stream' });
  });

  svc.control('POST', '/clipboard/put', (ctx) => {
    const b = ctx.json || {};
    const user = svc.tokens.get(b.token);
    if (!user) return err(ctx, 404, 'no such user');
    const dev = { id: b.deviceId, name: b.deviceName ?? `cihaz-${b.deviceId}` };
    if (b.kind === 'text') return ctx.send(200, listed(store(user.id, dev, { kind: 'text', text: b.text })));
    const buf = Buffer.from(b.contentB64 || '', 'base64');
    const blocks = putBlocks(buf);
    ctx.send(200, store(user.id, dev, { kind: b.kind, mime: b.mime, fileName: b.fileName, size: buf.length, hash: sha256(buf), blocks }, buf));
  });

  svc.control('GET', '/clipboard/items', (ctx) => ctx.send(200, items.map((e) => e.item)));
}
