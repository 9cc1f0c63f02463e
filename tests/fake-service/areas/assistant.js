// The service's assistant under /api/ai and the one-file upload it shares with
// quick share:
//   POST   /api/ai/agent                      answers from the user's script, in order; without a
//                                             script the demo assistant's (lib/demo-assistant.js);
//                                             every body is recorded
//   GET    /api/ai/conversations              [{id, title, updatedAt, messageCount}], newest first
//   GET    /api/ai/conversations/:id          {id, title, messages:[{role, content, createdAt}]}
//   PATCH  /api/ai/conversations/:id          {title} -> {ok:true}
//   DELETE /api/ai/conversations/:id
//   GET    /api/ai/tasks                      the user's tasks
//   PUT    /api/ai/tasks/:id                  merges {enabled, title, ...} -> the task
//   POST   /api/ai/tasks/:id/run              409 {error} while the task runs, else {ok:true} and it runs
//   DELETE /api/ai/tasks/:id
//   GET    /api/ai/tasks/:id/runs?limit=N     newest first, at most N (20)
//   GET    /api/ai/pending-actions            every action, resolved ones included
//   POST   /api/ai/pending-actions/:id/approve | /reject   {ok:true}; 409 when already resolved
//   POST   /api/files/upload[?uploadId=U]     multipart "file" -> {id, fileName, contentType, size,
//                                             downloadUrl, deleteUrl, deleteToken}
// Control API (under /__test/assistant):
//   POST   /script        {user, answers:[{status?, body?, retryAfter?, delayMs?}]} appended to the user's script
//   GET    /bodies        every /ai/agent request {user, body, at}
//   POST   /conversations {user, title, updatedAt?, messages?} -> {id}
//   POST   /tasks         {user, ...task} -> {id};  POST /runs {user, taskId, ...run} -> {id}
//   POST   /actions       {user, ...action} -> {id}
//   POST   /running       {user, taskId, running} marks a task as running (or not)
//   GET    /state?user=   the user's conversations, tasks, runs and actions
//   GET    /uploads       stored uploads without their bytes
//   DELETE /              forgets everything
import crypto from 'node:crypto';
import { demoAssistant } from '../lib/demo-assistant.js';
import { formOf } from '../lib/multipart.js';

export function register(svc) {
  const fresh = () => ({ users: new Map(), bodies: [], uploads: [], nextId: 1 });
  let S = fresh();
  svc.state.assistant = S;
  const demo = demoAssistant(svc);

  const of = (name) => {
    if (!S.users.has(name)) S.users.set(name, { script: [], conversations: [], tasks: [], runs: [], actions: [] });
    return S.users.get(name);
  };
  const id = () => S.nextId++;
  const now = () => new Date().toISOString();
  const find = (list, key) => list.find((x) => String(x.id) === String(key));
  const summary = (c) => ({ id: c.id, title: c.title, updatedAt: c.updatedAt, messageCount: c.messages.length });
  const user = (ctx) => ctx.requireUser();

  svc.route('POST', '/api/ai/agent', async (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const body = ctx.json || {};
    S.bodies.push({ user: u.name, body, at: Date.now() });
    const me = of(u.name);
    const step = me.script.shift() || { body: demo.answer(u, body, ctx.header('host')) };
    if (step.delayMs) await new Promise((r) => setTimeout(r, step.delayMs));
    if (ctx.req.socket.destroyed) return;
    const status = step.status ?? 200;
    const headers = step.retryAfter != null ? { 'Retry-After': String(step.retryAfter) } : {};
    if (status !== 200) return ctx.send(status, step.body ?? {}, headers);
    if (step.body === null) return ctx.send(200, '', headers);
    // the conversation the exchange belongs to, made on its first message
    let conv = body.conversationId != null ? find(me.conversations, body.conversationId) : null;
    if (!conv) {
      conv = { id: id(), title: typeof body.message === 'string' ? body.message.slice(0, 40) : '', updatedAt: now(), messages: [] };
      me.conversations.push(conv);
    }
    if (typeof body.message === 'string' && body.message) conv.messages.push({ role: 'user', content: body.message, createdAt: now() });
    const answer = { conversationId: conv.id, ...step.body };
    if (answer.status !== 'continue' && typeof answer.message === 'string') conv.messages.push({ role: 'assistant', content: answer.message, createdAt: now() });
    conv.updatedAt = now();
    return ctx.send(200, answer, headers);
  });

  svc.route('GET', '/api/ai/conversations', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const list = [...of(u.name).conversations].sort((a, b) => String(b.updatedAt).localeCompare(String(a.updatedAt)));
    return ctx.send(200, list.map(summary));
  });
  svc.route('GET', '/api/ai/conversations/:id', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const c = find(of(u.name).conversations, ctx.params.id);
    return c ? ctx.send(200, { id: c.id, title: c.title, messages: c.messages }) : ctx.send(404, { error: 'Konuşma bulunamadı' });
  });
  svc.route('PATCH', '/api/ai/conversations/:id', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const c = find(of(u.name).conversations, ctx.params.id);
    if (!c) return ctx.send(404, { error: 'Konuşma bulunamadı' });
    if (typeof ctx.json?.title !== 'string' || !ctx.json.title.trim()) return ctx.send(400, { error: 'Başlık gerekli' });
    c.title = ctx.json.title;
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/ai/conversations/:id', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const me = of(u.name);
    const c = find(me.conversations, ctx.params.id);
    if (!c) return ctx.send(404, { error: 'Konuşma bulunamadı' });
    me.conversations = me.conversations.filter((x) => x !== c);
    return ctx.send(200, { ok: true });
  });

  // ------------------------------------------------------------- tasks

  svc.route('GET', '/api/ai/tasks', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    return ctx.send(200, of(u.name).tasks);
  });
  svc.route('PUT', '/api/ai/tasks/:id', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const t = find(of(u.name).tasks, ctx.params.id);
    if (!t) return ctx.send(404, { error: 'Görev bulunamadı' });
    const b = ctx.json || {};
    for (const k of ['enabled', 'title']) if (k in b) t[k] = b[k];
    return ctx.send(200, t);
  });
  svc.route('POST', '/api/ai/tasks/:id/run', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const me = of(u.name);
    const t = find(me.tasks, ctx.params.id);
    if (!t) return ctx.send(404, { error: 'Görev bulunamadı' });
    if (t.lastStatus === 'running') return ctx.send(409, { error: 'task_running' });
    t.lastStatus = 'running';
    me.runs.unshift({ id: id(), taskId: t.id, status: 'running', startedAt: now(), pendingCount: 0, trigger: 'manual', conversationId: t.conversationId ?? null });
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/ai/tasks/:id', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const me = of(u.name);
    const t = find(me.tasks, ctx.params.id);
    if (!t) return ctx.send(404, { error: 'Görev bulunamadı' });
    me.tasks = me.tasks.filter((x) => x !== t);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/ai/tasks/:id/runs', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const limit = Math.max(1, Math.min(100, Number(ctx.query.limit) || 20));
    return ctx.send(200, of(u.name).runs.filter((r) => String(r.taskId) === ctx.params.id).slice(0, limit));
  });
  svc.route('GET', '/api/ai/pending-actions', (ctx) => {
    const u = user(ctx);
    if (!u) return;
    return ctx.send(200, of(u.name).actions);
  });
  for (const verb of ['approve', 'reject']) {
    svc.route('POST', `/api/ai/pending-actions/:id/${verb}`, (ctx) => {
      const u = user(ctx);
      if (!u) return;
      const a = find(of(u.name).actions, ctx.params.id);
      if (!a) return ctx.send(404, { error: 'İşlem bulunamadı' });
      if (a.status !== 'pending') return ctx.send(409, { error: 'Bu işlem zaten yanıtlandı' });
      a.status = verb === 'approve' ? 'approved' : 'rejected';
      a.resolvedAt = now();
      return ctx.send(200, { ok: true });
    });
  }

  // ------------------------------------------------------------- uploads

  const uploadHandler = (ctx) => {
    const u = user(ctx);
    if (!u) return;
    const form = formOf(ctx);
    const f = form?.files.file;
    if (!f) return ctx.send(400, { error: 'Dosya yok' });
    const up = {
      id: id(),
      owner: u.name,
      uploadId: ctx.query.uploadId ?? null,
      fileName: f.filename,
      contentType: f.type,
      size: f.data.length,
      sha256: crypto.createHash('sha256').update(f.data).digest('hex'),
      deleteToken: crypto.randomBytes(8).toString('hex'),
    };
    S.uploads.push(up);
    return ctx.send(200, {
      id: up.id,
      fileName: up.fileName,
      contentType: up.contentType,
      size: up.size,
      downloadUrl: `/d/${up.id}`,
      deleteUrl: `/api/files/${up.id}?token=${up.deleteToken}`,
      deleteToken: up.deleteToken,
    });
  };
  // the storage area's quick share hands over uploads that were not started there
  svc.state.assistantUpload = uploadHandler;
  svc.onStarted(() => {
    if (!svc.match('POST', '/api/files/upload')) svc.route('POST', '/api/files/upload', uploadHandler);
  });

  // ------------------------------------------------------------- control

  const add = (list, rec) => {
    const r = { id: id(), ...rec };
    delete r.user;
    list.push(r);
    return r;
  };
  svc.control('POST', '/assistant/script', (ctx) => {
    const b = ctx.json || {};
    of(String(b.user)).script.push(...(Array.isArray(b.answers) ? b.answers : []));
    return ctx.send(200, { ok: true, queued: of(String(b.user)).script.length });
  });
  svc.control('GET', '/assistant/bodies', (ctx) => ctx.send(200, S.bodies));
  svc.control('POST', '/assistant/conversations', (ctx) => {
    const b = ctx.json || {};
    const c = add(of(String(b.user)).conversations, { title: b.title ?? '', updatedAt: b.updatedAt ?? now(), messages: b.messages ?? [] });
    return ctx.send(200, { id: c.id });
  });
  svc.control('POST', '/assistant/tasks', (ctx) => {
    const b = ctx.json || {};
    const t = add(of(String(b.user)).tasks, { enabled: true, lastStatus: null, schedule: { kind: 'cron' }, ...b });
    return ctx.send(200, { id: t.id });
  });
  svc.control('POST', '/assistant/runs', (ctx) => {
    const b = ctx.json || {};
    const me = of(String(b.user));
    const r = { id: id(), status: 'ok', startedAt: now(), pendingCount: 0, ...b };
    delete r.user;
    me.runs.unshift(r);
    return ctx.send(200, { id: r.id });
  });
  svc.control('POST', '/assistant/actions', (ctx) => {
    const b = ctx.json || {};
    const a = add(of(String(b.user)).actions, { status: 'pending', resolvedAt: null, createdAt: now(), preview: {}, ...b });
    return ctx.send(200, { id: a.id });
  });
  svc.control('POST', '/assistant/running', (ctx) => {
    const b = ctx.json || {};
    const t = find(of(String(b.user)).tasks, b.taskId);
    if (!t) return ctx.send(404, { error: 'no task' });
    t.lastStatus = b.running ? 'running' : 'ok';
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/assistant/state', (ctx) => {
    const { script, ...rest } = of(String(ctx.query.user));
    return ctx.send(200, { ...rest, scriptLeft: script.length });
  });
  svc.control('GET', '/assistant/uploads', (ctx) => ctx.send(200, S.uploads));
  svc.control('DELETE', '/assistant', (ctx) => {
    S = fresh();
    svc.state.assistant = S;
    return ctx.send(200, { ok: true });
  });
}
