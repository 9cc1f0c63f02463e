// Community scripts: feed, categories, comments with likes, uploads and edits
// (multipart, fields recorded), downloads. Control: POST /__test/community/seed
// {username, count, ...fields} stores scripts, GET /__test/community/forms lists
// the recorded multipart field names of uploads and edits.
import { Likes } from '../lib/likes.js';
import { formOf } from '../lib/multipart.js';

const CATEGORIES = [
  { value: 'script', label: 'Script' }, { value: 'config', label: 'Yapılandırma' }, { value: 'tool', label: 'Araç' },
  { value: 'game', label: 'Oyun' }, { value: 'web', label: 'Web' }, { value: 'bot', label: 'Bot' }, { value: 'other', label: 'Diğer' },
];

export function register(svc) {
  const st = (svc.state.community = { scripts: [], comments: [], likes: new Likes(), forms: [], nextId: 1 });
  const view = (s) => {
    const { data, type, ...rest } = s;
    return { ...rest, commentCount: st.comments.filter((c) => c.scriptId === s.id).length };
  };
  const find = (id) => st.scripts.find((s) => s.id === Number(id));
  function store(u, fields, file) {
    const s = {
      id: st.nextId++, title: fields.title, description: fields.description ?? '', category: fields.category || 'other',
      fileName: file.filename, fileSize: file.data.length, data: file.data, type: file.type, downloadCount: 0,
      authorName: u.name, createdAt: new Date().toISOString(), userId: u.id,
    };
    st.scripts.unshift(s);
    return s;
  }

  svc.control('POST', '/community/seed', (ctx) => {
    const j = ctx.json || {};
    const u = svc.makeUser(j.username);
    const out = [];
    for (let i = 0; i < (j.count || 1); i++) {
      const content = Buffer.from(j.contentB64 ?? Buffer.from(j.content ?? `echo ${i}`).toString('base64'), 'base64');
      out.push(view(store(u, { title: (j.title ?? 'Script') + (j.count > 1 ? ' ' + (i + 1) : ''), description: j.description, category: j.category }, { filename: j.fileName ?? 'a.sh', data: content, type: j.type ?? 'text/plain' })));
    }
    return ctx.send(200, out);
  });
  svc.control('GET', '/community/forms', (ctx) => ctx.send(200, st.forms));

  svc.route('GET', '/api/community/categories', (ctx) => ctx.send(200, CATEGORIES));
  svc.route('GET', '/api/community', (ctx) => {
    const size = Math.max(1, Number(ctx.query.pageSize) || 20);
    const page = Math.max(1, Number(ctx.query.page) || 1);
    const q = (ctx.query.search || '').toLocaleLowerCase('tr-TR');
    const list = st.scripts.filter((s) => (!ctx.query.category || s.category === ctx.query.category) && (!q || s.title.toLocaleLowerCase('tr-TR').includes(q)));
    return ctx.send(200, { scripts: list.slice((page - 1) * size, page * size).map(view), total: list.length, totalPages: Math.max(1, Math.ceil(list.length / size)) });
  });
  svc.route('GET', '/api/community/mine', (ctx) => {
    const u = ctx.requireUser();
    if (u) ctx.send(200, st.scripts.filter((s) => s.userId === u.id).map(view));
  });
  svc.route('POST', '/api/community/comments/:id/like', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const c = st.comments.find((x) => x.id === Number(ctx.params.id));
    if (!c) return ctx.send(404, { error: 'Yorum yok' });
    return ctx.send(200, st.likes.toggle(u, c.id));
  });
  svc.route('GET', '/api/community/:id', (ctx) => {
    const s = find(ctx.params.id);
    if (!s) return ctx.send(404, { error: 'Bulunamadı' });
    const u = ctx.user;
    const comments = st.comments.filter((c) => c.scriptId === s.id).map((c) => ({
      id: c.id, authorName: c.authorName, createdAt: c.createdAt, comment: c.comment,
      likeCount: st.likes.count(c.id), isLiked: st.likes.has(u, c.id),
    }));
    return ctx.send(200, { ...view(s), comments });
  });
  svc.route('POST', '/api/community/:id/comments', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const s = find(ctx.params.id);
    const text = String(ctx.json?.comment ?? '').trim();
    if (!s || !text) return ctx.send(400, { error: 'Yorum boş' });
    const c = { id: st.nextId++, scriptId: s.id, authorName: u.name, createdAt: new Date().toISOString(), comment: text };
    st.comments.unshift(c);
    return ctx.send(200, { id: c.id, authorName: c.authorName, createdAt: c.createdAt, comment: c.comment, likeCount: 0, isLiked: false });
  });
  svc.route('POST', '/api/community', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const form = formOf(ctx);
    st.forms.push({ method: 'POST', order: form?.order ?? [] });
    if (!form?.files.file || !form.fields.title) return ctx.send(400, { error: 'Başlık ve dosya gerekli' });
    return ctx.send(200, view(store(u, form.fields, form.files.file)));
  });
  svc.route('PUT', '/api/community/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const s = find(ctx.params.id);
    if (!s || s.userId !== u.id) return ctx.send(403, { error: 'Yetki yok' });
    const form = formOf(ctx);
    st.forms.push({ method: 'PUT', order: form?.order ?? [] });
    for (const k of ['title', 'description', 'category']) if (form?.fields[k] !== undefined) s[k] = form.fields[k];
    const f = form?.files.file;
    if (f) Object.assign(s, { fileName: f.filename, fileSize: f.data.length, data: f.data, type: f.type });
    return ctx.send(200, view(s));
  });
  svc.route('DELETE', '/api/community/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const s = find(ctx.params.id);
    if (!s || s.userId !== u.id) return ctx.send(403, { error: 'Yetki yok' });
    st.scripts = st.scripts.filter((x) => x !== s);
    st.comments = st.comments.filter((c) => c.scriptId !== s.id);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/community/:id/download', (ctx) => {
    const s = find(ctx.params.id);
    if (!s) return ctx.send(404, { error: 'Bulunamadı' });
    s.downloadCount++;
    return ctx.send(200, s.data, { 'Content-Type': s.type || 'application/octet-stream' });
  });
}
