// Community apps: catalogue with filters and paging, details with media, icon
// and cover, versions with files, comments with ratings and likes, and the
// owner's own apps. Images, media and downloads are served without a token.
// Control: POST /__test/community-apps/seed {username, count?, ...fields, media?:
// ["screenshot"|"video"], cover?, icon?, versions?: [{version, changelog,
// files: [{fileName, fileType, platform}]}], comments?: [{username, rating, comment}]}
// stores apps; POST /__test/community-apps/comments-form {form: "array"|"object"}
// picks the answer form of the comment list; GET /__test/community-apps/forms
// lists the recorded multipart fields (name and order) of every upload.
import { Likes } from '../lib/likes.js';
import { formOf } from '../lib/multipart.js';

const CATEGORIES = [{ id: 1, name: 'Araçlar' }, { id: 2, name: 'Oyunlar' }, { id: 3, name: 'Geliştirici' }];
// a 2x2 PNG, for seeded icons, covers and screenshots
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

export function register(svc) {
  const st = (svc.state.communityApps = { apps: [], files: new Map(), comments: [], likes: new Likes(), forms: [], commentsForm: 'array', nextId: 1 });
  const nextId = () => st.nextId++;
  const find = (id) => st.apps.find((a) => a.id === Number(id));
  const blob = (data, type) => {
    const id = nextId();
    st.files.set(id, { data, type });
    return id;
  };
  const category = (id) => CATEGORIES.find((c) => c.id === Number(id)) ?? null;
  const listView = (a) => ({
    id: a.id, name: a.name, shortDescription: a.shortDescription, categoryName: category(a.categoryId)?.name ?? '',
    downloadCount: a.downloadCount, latestVersion: a.versions[0]?.version ?? '', iconFileId: a.iconFileId,
  });
  const detailView = (a) => ({
    ...listView(a), description: a.description, categoryId: a.categoryId ?? '', repoUrl: a.repoUrl, websiteUrl: a.websiteUrl,
    coverFileId: a.coverFileId, media: a.media.map((m) => ({ id: m.id, mediaType: m.mediaType })), authorName: a.authorName,
  });
  const versionView = (v) => ({ id: v.id, version: v.version, changelog: v.changelog, createdAt: v.createdAt, files: v.files.map(({ data, type, ...f }) => f) });
  const commentView = (c, u) => ({
    id: c.id, username: c.username, rating: c.rating ?? null, comment: c.comment, createdAt: c.createdAt,
    likeCount: st.likes.count(c.id), isLiked: st.likes.has(u, c.id),
  });
  function make(u, j) {
    const a = {
      id: nextId(), userId: u.id, authorName: u.name, name: String(j.name ?? 'App').trim(), shortDescription: j.shortDescription ?? '',
      description: j.description ?? '', categoryId: j.categoryId ?? null, repoUrl: j.repoUrl ?? '', websiteUrl: j.websiteUrl ?? '',
      downloadCount: 0, iconFileId: null, coverFileId: null, media: [], versions: [], createdAt: new Date().toISOString(),
    };
    st.apps.unshift(a);
    return a;
  }
  const own = (ctx) => {
    const u = ctx.requireUser();
    if (!u) return null;
    const a = find(ctx.params.id);
    if (!a) return ctx.send(404, { error: 'Uygulama bulunamadı' }) && null;
    if (a.userId !== u.id) return ctx.send(403, { error: 'Bu uygulama senin değil' }) && null;
    return a;
  };
  const versionOf = (id) => {
    for (const a of st.apps) for (const v of a.versions) if (v.id === Number(id)) return { a, v };
    return null;
  };
  const fileOf = (id) => {
    for (const a of st.apps) for (const v of a.versions) for (const f of v.files) if (f.id === Number(id)) return { a, v, f };
    return null;
  };
  // A multipart upload: recorded, then its `file` part or an answer already sent.
  function upload(ctx, what) {
    const form = formOf(ctx);
    st.forms.push({ path: ctx.url.pathname, what, order: form?.order ?? [], fields: form?.fields ?? {} });
    const f = form?.files.file;
    if (!f) return ctx.send(400, { error: 'Dosya gerekli' }) && null;
    return { file: f, fields: form.fields };
  }

  // --- control --------------------------------------------------------------------
  svc.control('POST', '/community-apps/seed', (ctx) => {
    const j = ctx.json || {};
    const u = svc.makeUser(j.username ?? 'yayinci');
    const out = [];
    for (let i = 0; i < (j.count || 1); i++) {
      const a = make(u, { ...j, name: (j.name ?? 'App') + (j.count > 1 ? ' ' + (i + 1) : '') });
      a.downloadCount = j.downloadCount ?? 0;
      if (j.icon) a.iconFileId = blob(PNG, 'image/png');
      if (j.cover) a.coverFileId = blob(PNG, 'image/png');
      for (const t of j.media ?? []) {
        const video = t === 'video';
        a.media.push({ id: blob(video ? Buffer.from('not a real video') : PNG, video ? 'video/webm' : 'image/png'), mediaType: t });
      }
      for (const v of [...(j.versions ?? [])].reverse()) {
        const files = (v.files ?? []).map((f) => ({ id: nextId(), fileName: f.fileName, fileSize: (f.content ?? 'x').length, fileType: f.fileType ?? '', platform: f.platform ?? '', data: Buffer.from(f.content ?? 'x') }));
        a.versions.unshift({ id: nextId(), version: v.version, changelog: v.changelog ?? '', createdAt: new Date().toISOString(), files });
      }
      for (const c of j.comments ?? []) {
        st.comments.unshift({ id: nextId(), appId: a.id, username: c.username ?? 'okur', rating: c.rating ?? null, comment: c.comment ?? 'yorum', createdAt: new Date().toISOString() });
      }
      out.push(detailView(a));
    }
    return ctx.send(200, out);
  });
  svc.control('POST', '/community-apps/comments-form', (ctx) => {
    st.commentsForm = ctx.json?.form === 'object' ? 'object' : 'array';
    return ctx.send(200, { form: st.commentsForm });
  });
  svc.control('GET', '/community-apps/forms', (ctx) => ctx.send(200, st.forms));
  svc.control('GET', '/community-apps/apps', (ctx) => ctx.send(200, st.apps.map((a) => ({ ...detailView(a), versions: a.versions.map(versionView) }))));

  // --- catalogue ------------------------------------------------------------------
  svc.route('GET', '/api/community-apps/categories', (ctx) => ctx.send(200, CATEGORIES));
  svc.route('GET', '/api/community-apps/my-apps', (ctx) => {
    const u = ctx.requireUser();
    if (u) ctx.send(200, st.apps.filter((a) => a.userId === u.id).map(listView));
  });
  svc.route('GET', '/api/community-apps', (ctx) => {
    const q = ctx.query;
    const size = Math.max(1, Number(q.pageSize) || 20);
    const page = Math.max(1, Number(q.page) || 1);
    const text = String(q.search ?? '').toLocaleLowerCase('tr-TR');
    let list = st.apps.filter((a) => (!q.categoryId || a.categoryId === Number(q.categoryId)) && (!text || a.name.toLocaleLowerCase('tr-TR').includes(text)));
    const commentsOf = (a) => st.comments.filter((c) => c.appId === a.id).length;
    if (q.sort === 'downloads') list = [...list].sort((x, y) => y.downloadCount - x.downloadCount);
    else if (q.sort === 'comments') list = [...list].sort((x, y) => commentsOf(y) - commentsOf(x));
    return ctx.send(200, { apps: list.slice((page - 1) * size, page * size).map(listView), totalPages: Math.max(1, Math.ceil(list.length / size)) });
  });
  svc.route('POST', '/api/community-apps', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const j = ctx.json || {};
    if (!String(j.name ?? '').trim()) return ctx.send(400, { error: 'İsim gerekli' });
    if (j.categoryId !== undefined && !category(j.categoryId)) return ctx.send(400, { error: 'Kategori yok' });
    return ctx.send(200, detailView(make(u, j)));
  });
  svc.route('GET', '/api/community-apps/:id', (ctx) => {
    const a = find(ctx.params.id);
    return a ? ctx.send(200, detailView(a)) : ctx.send(404, { error: 'Uygulama bulunamadı' });
  });
  svc.route('PUT', '/api/community-apps/:id', (ctx) => {
    const a = own(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (!String(j.name ?? '').trim()) return ctx.send(400, { error: 'İsim gerekli' });
    for (const k of ['name', 'shortDescription', 'description', 'repoUrl', 'websiteUrl']) a[k] = j[k] ?? '';
    a.categoryId = j.categoryId ?? null;
    return ctx.send(200, detailView(a));
  });
  svc.route('DELETE', '/api/community-apps/:id', (ctx) => {
    const a = own(ctx);
    if (!a) return;
    st.apps = st.apps.filter((x) => x !== a);
    return ctx.send(200, { ok: true });
  });

  // --- images and media --------------------------------------------------------------
  const serve = (ctx, fileId) => {
    const f = fileId != null && st.files.get(fileId);
    return f ? ctx.send(200, f.data, { 'Content-Type': f.type }) : ctx.send(404, { error: 'Dosya yok' });
  };
  svc.route('GET', '/api/community-apps/:id/icon', (ctx) => serve(ctx, find(ctx.params.id)?.iconFileId));
  svc.route('GET', '/api/community-apps/:id/cover', (ctx) => serve(ctx, find(ctx.params.id)?.coverFileId));
  svc.route('GET', '/api/community-apps/media/:id/serve', (ctx) => serve(ctx, Number(ctx.params.id)));
  for (const kind of ['icon', 'cover']) {
    svc.route('POST', `/api/community-apps/:id/${kind}`, (ctx) => {
      const a = own(ctx);
      const up = a && upload(ctx, kind);
      if (!up) return;
      if (!/^image\//.test(up.file.type)) return ctx.send(400, { error: 'Resim gerekli' });
      a[kind + 'FileId'] = blob(up.file.data, up.file.type);
      return ctx.send(200, { ok: true });
    });
  }
  svc.route('POST', '/api/community-apps/:id/media', (ctx) => {
    const a = own(ctx);
    const up = a && upload(ctx, 'media');
    if (!up) return;
    const t = up.fields.mediaType;
    if (t !== 'screenshot' && t !== 'video') return ctx.send(400, { error: 'mediaType geçersiz' });
    const m = { id: blob(up.file.data, up.file.type), mediaType: t };
    a.media.push(m);
    return ctx.send(200, m);
  });
  svc.route('DELETE', '/api/community-apps/media/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const a = st.apps.find((x) => x.media.some((m) => m.id === Number(ctx.params.id)));
    if (!a || a.userId !== u.id) return ctx.send(403, { error: 'Yetki yok' });
    a.media = a.media.filter((m) => m.id !== Number(ctx.params.id));
    return ctx.send(200, { ok: true });
  });

  // --- versions and files ---------------------------------------------------------------
  svc.route('GET', '/api/community-apps/:id/versions', (ctx) => {
    const a = find(ctx.params.id);
    return a ? ctx.send(200, a.versions.map(versionView)) : ctx.send(404, { error: 'Uygulama bulunamadı' });
  });
  svc.route('POST', '/api/community-apps/:id/versions', (ctx) => {
    const a = own(ctx);
    if (!a) return;
    const version = String(ctx.json?.version ?? '').trim();
    if (!version) return ctx.send(400, { error: 'Sürüm gerekli' });
    const v = { id: nextId(), version, changelog: ctx.json?.changelog ?? '', createdAt: new Date().toISOString(), files: [] };
    a.versions.unshift(v);
    return ctx.send(200, versionView(v));
  });
  svc.route('DELETE', '/api/community-apps/:id/versions/:versionId', (ctx) => {
    const a = own(ctx);
    if (!a) return;
    a.versions = a.versions.filter((v) => v.id !== Number(ctx.params.versionId));
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/community-apps/versions/:versionId/files', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const hit = versionOf(ctx.params.versionId);
    if (!hit || hit.a.userId !== u.id) return ctx.send(403, { error: 'Yetki yok' });
    const up = upload(ctx, 'file');
    if (!up) return;
    const f = { id: nextId(), fileName: up.file.filename, fileSize: up.file.data.length, fileType: up.fields.fileType ?? '', platform: up.fields.platform ?? '', data: up.file.data, type: up.file.type };
    hit.v.files.push(f);
    return ctx.send(200, { id: f.id });
  });
  svc.route('DELETE', '/api/community-apps/files/:fileId', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const hit = fileOf(ctx.params.fileId);
    if (!hit || hit.a.userId !== u.id) return ctx.send(403, { error: 'Yetki yok' });
    hit.v.files = hit.v.files.filter((f) => f !== hit.f);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/community-apps/files/:fileId/download', (ctx) => {
    const hit = fileOf(ctx.params.fileId);
    if (!hit) return ctx.send(404, { error: 'Dosya yok' });
    hit.a.downloadCount++;
    return ctx.send(200, hit.f.data, { 'Content-Type': hit.f.type || 'application/octet-stream' });
  });

  // --- comments -------------------------------------------------------------------------
  svc.route('GET', '/api/community-apps/:id/comments', (ctx) => {
    const a = find(ctx.params.id);
    if (!a) return ctx.send(404, { error: 'Uygulama bulunamadı' });
    const page = Math.max(1, Number(ctx.query.page) || 1);
    const list = st.comments.filter((c) => c.appId === a.id).slice((page - 1) * 20, page * 20).map((c) => commentView(c, ctx.user));
    return ctx.send(200, st.commentsForm === 'object' ? { comments: list, page } : list);
  });
  svc.route('POST', '/api/community-apps/:id/comments', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const a = find(ctx.params.id);
    const j = ctx.json || {};
    const text = String(j.comment ?? '').trim();
    if (!a || !text) return ctx.send(400, { error: 'Yorum boş' });
    if (j.rating !== undefined && !(Number.isInteger(j.rating) && j.rating >= 1 && j.rating <= 5)) return ctx.send(400, { error: 'Puan 1-5 olmalı' });
    const c = { id: nextId(), appId: a.id, username: u.name, rating: j.rating ?? null, comment: text, createdAt: new Date().toISOString(), body: j };
    st.comments.unshift(c);
    return ctx.send(200, commentView(c, u));
  });
  svc.route('DELETE', '/api/community-apps/comments/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const c = st.comments.find((x) => x.id === Number(ctx.params.id));
    if (!c || c.username !== u.name) return ctx.send(403, { error: 'Yetki yok' });
    st.comments = st.comments.filter((x) => x !== c);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/community-apps/comments/:id/like', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const c = st.comments.find((x) => x.id === Number(ctx.params.id));
    if (!c) return ctx.send(404, { error: 'Yorum yok' });
    return ctx.send(200, st.likes.toggle(u, c.id));
  });
}
