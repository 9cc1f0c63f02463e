// Notes, folders, images, reminders and the Telegram link, per user; contents
// are kept byte for byte as sent. Control: GET /__test/notes/:username reads
// the stored notes back, POST /__test/notes/telegram {username, linked,
// username?} sets the link. The one Telegram code that links is "ABCDE".
import { formOf } from '../lib/multipart.js';

export const TELEGRAM_CODE = 'ABCDE';

export function register(svc) {
  const st = (svc.state.notes = { byUser: new Map(), nextId: 1, images: new Map(), visits: [] });
  const mine = (name) => {
    if (!st.byUser.has(name)) st.byUser.set(name, { notes: [], folders: [], telegram: { isLinked: false }, reminders: [] });
    return st.byUser.get(name);
  };
  const now = () => new Date().toISOString();
  const user = (ctx) => {
    const u = ctx.requireUser();
    return u ? mine(u.name) : null;
  };
  const view = (d, n) => ({ ...n, reminderCount: d.reminders.filter((r) => r.noteId === n.id).length, isArchived: undefined, images: undefined });
  const noteOf = (d, id) => d.notes.find((n) => n.id === Number(id));
  const list = (d, pred) => d.notes.filter(pred).sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)).map((n) => view(d, n));
  const withCount = (d, f) => ({ ...f, noteCount: d.notes.filter((n) => n.folderId === f.id && !n.isArchived).length });

  // For the demo assistant (lib/demo-assistant.js): a user's notes as it
  // lists them and writes a note with a reminder.
  st.forAssistant = (name) => {
    const d = mine(name);
    return {
      notes: () => list(d, (n) => !n.isArchived),
      telegramLinked: () => !!d.telegram?.isLinked,
      create(title, content = '') {
        const n = { id: st.nextId++, title, content, color: '#1a1a2e', isPinned: false, isArchived: false, folderId: null, createdAt: now(), updatedAt: now(), images: [] };
        d.notes.push(n);
        return n;
      },
      remind(noteId, body) {
        const r = { id: st.nextId++, noteId, reminderType: body.reminderType, channel: body.channel, reminderMessage: body.message, remindAt: body.remindAt ?? null, raw: JSON.stringify(body) };
        d.reminders.push(r);
        return r;
      },
    };
  };

  svc.control('GET', '/notes/:username', (ctx) => ctx.send(200, mine(ctx.params.username)));
  svc.control('POST', '/notes/telegram', (ctx) => {
    const d = mine(ctx.json.username);
    d.telegram = { isLinked: !!ctx.json.linked, username: ctx.json.tgUser, botUrl: ctx.json.botUrl };
    return ctx.send(200, d.telegram);
  });
  svc.control('GET', '/notes-visits', (ctx) => ctx.send(200, st.visits));

  svc.route('GET', '/api/notes', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(200, list(d, (n) => !n.isArchived));
  });
  svc.route('GET', '/api/notes/archived', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(200, list(d, (n) => n.isArchived));
  });
  svc.route('GET', '/api/notes/folders', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(200, d.folders.map((f) => withCount(d, f)));
  });
  svc.route('GET', '/api/notes/telegram/status', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(200, d.telegram);
  });
  svc.route('POST', '/api/notes/telegram/verify-code', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    if (ctx.json?.code !== TELEGRAM_CODE) return ctx.send(400, { error: 'Kod geçersiz veya süresi dolmuş' });
    d.telegram = { isLinked: true, username: 'test_tg' };
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/notes/telegram/unlink', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    d.telegram = { isLinked: false };
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/notes/telegram/test', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(d.telegram.isLinked ? 200 : 400, d.telegram.isLinked ? { ok: true } : { error: 'Bağlı değil' });
  });
  for (const kind of ['visit', 'leave']) {
    svc.route('POST', `/api/notes/${kind}`, (ctx) => {
      const u = ctx.requireUser();
      if (!u) return;
      st.visits.push({ user: u.name, kind, at: now() });
      return ctx.send(200, { ok: true });
    });
  }
  svc.route('GET', '/api/notes/folders/:id/notes', (ctx) => {
    const d = user(ctx);
    if (d) ctx.send(200, list(d, (n) => n.folderId === Number(ctx.params.id) && !n.isArchived));
  });
  svc.route('POST', '/api/notes/folders', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const f = { id: st.nextId++, name: String(ctx.json?.name ?? ''), color: String(ctx.json?.color ?? '#6c5ce7') };
    if (!f.name.trim()) return ctx.send(400, { error: 'Ad gerekli' });
    d.folders.push(f);
    return ctx.send(200, withCount(d, f));
  });
  svc.route('PUT', '/api/notes/folders/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const f = d.folders.find((x) => x.id === Number(ctx.params.id));
    if (!f) return ctx.send(404, { error: 'Klasör yok' });
    Object.assign(f, { name: String(ctx.json?.name ?? f.name), color: String(ctx.json?.color ?? f.color) });
    return ctx.send(200, withCount(d, f));
  });
  svc.route('DELETE', '/api/notes/folders/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const id = Number(ctx.params.id);
    d.folders = d.folders.filter((f) => f.id !== id);
    for (const n of d.notes) if (n.folderId === id) n.folderId = null;
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/notes', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const j = ctx.json || {};
    const n = {
      id: st.nextId++, title: String(j.title ?? ''), content: String(j.content ?? ''), color: String(j.color ?? '#1a1a2e'),
      isPinned: false, isArchived: false, folderId: null, createdAt: now(), updatedAt: now(), images: [],
    };
    d.notes.push(n);
    return ctx.send(200, view(d, n));
  });
  svc.route('GET', '/api/notes/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    return ctx.send(200, {
      note: view(d, n),
      images: n.images.map((i) => ({ id: i.id, fileName: i.fileName })),
      reminders: d.reminders.filter((r) => r.noteId === n.id).map(({ noteId, ...r }) => r),
    });
  });
  svc.route('PUT', '/api/notes/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    const j = ctx.json || {};
    for (const k of ['title', 'content', 'color']) if (typeof j[k] === 'string') n[k] = j[k];
    n.updatedAt = now();
    return ctx.send(200, view(d, n));
  });
  svc.route('DELETE', '/api/notes/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    d.notes = d.notes.filter((n) => n.id !== Number(ctx.params.id));
    return ctx.send(200, { ok: true });
  });
  const flip = (key) => (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    n[key] = !n[key];
    return ctx.send(200, view(d, n));
  };
  svc.route('POST', '/api/notes/:id/pin', flip('isPinned'));
  svc.route('POST', '/api/notes/:id/archive', flip('isArchived'));
  svc.route('POST', '/api/notes/:id/move', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    const fid = ctx.json?.folderId ?? null;
    if (fid !== null && !d.folders.some((f) => f.id === Number(fid))) return ctx.send(400, { error: 'Klasör yok' });
    n.folderId = fid === null ? null : Number(fid);
    return ctx.send(200, view(d, n));
  });
  svc.route('POST', '/api/notes/:id/images', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    const f = formOf(ctx)?.files.file;
    if (!n || !f) return ctx.send(400, { error: 'Resim yok' });
    const img = { id: st.nextId++, fileName: f.filename };
    n.images.push(img);
    st.images.set(img.id, { data: f.data, type: f.type, owner: ctx.user.name });
    return ctx.send(200, img);
  });
  svc.route('DELETE', '/api/notes/:id/images/:imageId', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    n.images = n.images.filter((i) => i.id !== Number(ctx.params.imageId));
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/notes/images/:imageId/view', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const img = st.images.get(Number(ctx.params.imageId));
    if (!img || img.owner !== u.name) return ctx.send(404, { error: 'Resim yok' });
    return ctx.send(200, img.data, { 'Content-Type': img.type, 'Cache-Control': 'private' });
  });
  svc.route('POST', '/api/notes/:id/reminders', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    const n = noteOf(d, ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Not bulunamadı' });
    const j = ctx.json || {};
    const r = { id: st.nextId++, noteId: n.id, reminderType: j.reminderType, channel: j.channel, reminderMessage: j.message, remindAt: j.remindAt ?? null, raw: ctx.raw.toString('utf8') };
    d.reminders.push(r);
    const { noteId, raw, ...out } = r;
    return ctx.send(200, out);
  });
  svc.route('DELETE', '/api/notes/reminders/:id', (ctx) => {
    const d = user(ctx);
    if (!d) return;
    d.reminders = d.reminders.filter((r) => r.id !== Number(ctx.params.id));
    return ctx.send(200, { ok: true });
  });
}
