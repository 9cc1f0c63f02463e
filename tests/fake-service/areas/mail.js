// Mail through the service, with no mail server behind it: the managed
// mailbox, saved external accounts, server-side sessions, folders and messages
// in memory, sends recorded. Control (under /__test/mail/): POST /message
// {username, account, folder?, message} stores a message, POST /expire
// {username} ends the user's sessions (their calls then fail with an
// "Oturum" text), POST /fail {username, account, times} makes connects fail,
// POST /account {username, email} saves an external account, POST /mailbox
// {username, canCreate?} sets up the mailbox answer, GET /sent/:username
// lists the recorded sends.
import crypto from 'node:crypto';

const FOLDERS = [
  { name: 'INBOX', isInbox: true },
  { name: 'Sent', isSent: true },
  { name: 'Drafts', isDrafts: true },
  { name: 'Junk', isSpam: true },
  { name: 'Trash', isTrash: true },
];

export function register(svc) {
  const st = (svc.state.mail = { users: new Map(), boxes: new Map(), sessions: new Map(), nextId: 1, nextUid: 100 });
  const of = (name) => {
    if (!st.users.has(name)) st.users.set(name, { mailbox: null, canCreate: true, accounts: [], sent: [], fail: new Map() });
    return st.users.get(name);
  };
  const box = (email) => {
    const k = email.toLowerCase();
    if (!st.boxes.has(k)) st.boxes.set(k, Object.fromEntries([...FOLDERS.map((f) => f.name), 'Arşiv', 'Faturalar'].map((n) => [n, []])));
    return st.boxes.get(k);
  };
  const user = (ctx) => {
    const u = ctx.requireUser();
    return u ? { u, d: of(u.name) } : null;
  };
  function openSession(u, a) {
    const s = { id: crypto.randomBytes(6).toString('hex'), user: u.name, accountId: a.id, email: a.email, expired: false };
    st.sessions.set(s.id, s);
    return s;
  }
  function session(ctx) {
    const x = user(ctx);
    if (!x) return null;
    const s = st.sessions.get(ctx.params.sessionId);
    if (!s || s.user !== x.u.name) {
      ctx.send(404, { error: 'Oturum bulunamadı' });
      return null;
    }
    if (s.expired) {
      ctx.send(410, { error: 'Oturum süresi doldu' });
      return null;
    }
    return { ...x, s, b: box(s.email) };
  }
  function managedAccount(u, d) {
    if (!d.mailbox) return null;
    let a = d.accounts.find((x) => x.isManaged);
    if (!a) {
      a = { id: st.nextId++, email: d.mailbox.address, isManaged: true };
      d.accounts.unshift(a);
    }
    return a;
  }
  const summary = (m) => {
    const { htmlBody, textBody, attachments, ...s } = m;
    return s;
  };
  function makeMailbox(u, d) {
    d.mailbox = {
      address: `${u.name}@posta.test`, username: u.name, usedBytes: 1536 * 1024, quotaBytes: 1024 * 1024 * 1024, locked: false,
      imap: { host: 'imap.posta.test', port: 993, security: 'SSL/TLS' }, smtp: { host: 'smtp.posta.test', port: 465, security: 'SSL/TLS' },
    };
    managedAccount(u, d);
  }

  // --- control --------------------------------------------------------------------
  svc.control('POST', '/mail/mailbox', (ctx) => {
    const j = ctx.json || {};
    const u = svc.makeUser(j.username);
    const d = of(j.username);
    if (j.create) makeMailbox(u, d);
    if ('canCreate' in j) d.canCreate = j.canCreate;
    if (j.error) d.error = j.error;
    return ctx.send(200, d.mailbox);
  });
  svc.control('POST', '/mail/account', (ctx) => {
    const d = of(ctx.json.username);
    const a = { id: st.nextId++, email: ctx.json.email, isManaged: false };
    d.accounts.push(a);
    return ctx.send(200, a);
  });
  svc.control('POST', '/mail/message', (ctx) => {
    const j = ctx.json || {};
    const b = box(j.account);
    const uid = String(st.nextUid++);
    const m = {
      uniqueId: uid, id: uid, messageId: j.message?.messageId ?? `<${uid}@posta.test>`, from: { name: 'Gönderen', email: 'gonderen@dis.test' },
      subject: '', date: new Date().toISOString(), isRead: false, hasAttachments: false, htmlBody: null, textBody: '', attachments: [], ...j.message,
    };
    b[j.folder || 'INBOX'].unshift(m);
    return ctx.send(200, m);
  });
  svc.control('POST', '/mail/expire', (ctx) => {
    for (const s of st.sessions.values()) if (s.user === ctx.json.username) s.expired = true;
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/mail/fail', (ctx) => {
    of(ctx.json.username).fail.set(ctx.json.account.toLowerCase(), ctx.json.times === undefined ? 1 : Number(ctx.json.times));
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/mail/sent/:username', (ctx) => ctx.send(200, of(ctx.params.username).sent));
  svc.control('GET', '/mail/sessions/:username', (ctx) => ctx.send(200, [...st.sessions.values()].filter((s) => s.user === ctx.params.username)));

  // --- mailbox --------------------------------------------------------------------
  svc.route('GET', '/api/mailbox', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    if (x.d.mailbox) return ctx.send(200, { exists: true, mailbox: x.d.mailbox });
    const out = { exists: false };
    if (x.d.canCreate !== undefined && x.d.canCreate !== null) out.canCreate = x.d.canCreate;
    if (x.d.error) out.error = x.d.error;
    return ctx.send(200, out);
  });
  svc.route('POST', '/api/mailbox', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    if (x.d.canCreate === false) return ctx.send(403, { error: 'Posta kutusu açılamaz' });
    if (!x.d.mailbox) makeMailbox(x.u, x.d);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/mailbox/reset-password', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    if (!x.d.mailbox) return ctx.send(404, { error: 'Posta kutusu yok' });
    return ctx.send(200, { password: crypto.randomBytes(9).toString('base64url') });
  });

  // --- accounts and sessions ------------------------------------------------------------
  svc.route('GET', '/api/mail/sessions', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    return ctx.send(200, [...st.sessions.values()].filter((s) => s.user === x.u.name && !s.expired).map((s) => ({ id: s.id, email: s.email })));
  });
  svc.route('GET', '/api/mail/saved-accounts', (ctx) => {
    const x = user(ctx);
    if (x) ctx.send(200, x.d.accounts.map(({ id, email, isManaged }) => ({ id, email, isManaged })));
  });
  const failing = (d, email) => {
    const n = d.fail.get(email.toLowerCase()) || 0;
    if (n <= 0) return false;
    d.fail.set(email.toLowerCase(), n - 1);
    return true;
  };
  svc.route('POST', '/api/mail/connect', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    const j = ctx.json || {};
    if (!j.host || !j.username || !j.password) return ctx.send(400, { error: 'Eksik bilgi' });
    const email = j.email || j.username;
    if (failing(x.d, email)) return ctx.send(502, { error: 'Sunucuya bağlanılamadı' });
    let a = x.d.accounts.find((y) => y.email.toLowerCase() === email.toLowerCase());
    if (!a) {
      a = { id: st.nextId++, email, isManaged: false, config: j };
      x.d.accounts.push(a);
    }
    const s = openSession(x.u, a);
    return ctx.send(200, { id: s.id, email: s.email });
  });
  svc.route('POST', '/api/mail/connect-saved/:accountId', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    const a = x.d.accounts.find((y) => y.id === Number(ctx.params.accountId));
    if (!a) return ctx.send(404, { error: 'Hesap bulunamadı' });
    if (failing(x.d, a.email)) return ctx.send(502, { error: 'Sunucuya bağlanılamadı' });
    const s = openSession(x.u, a);
    return ctx.send(200, { id: s.id, email: s.email });
  });
  svc.route('DELETE', '/api/mail/saved-accounts/:accountId', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    const a = x.d.accounts.find((y) => y.id === Number(ctx.params.accountId));
    if (!a) return ctx.send(404, { error: 'Hesap bulunamadı' });
    if (a.isManaged) return ctx.send(400, { error: 'Yönetilen posta kutusu' });
    x.d.accounts = x.d.accounts.filter((y) => y !== a);
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/mail/disconnect/:sessionId', (ctx) => {
    const x = user(ctx);
    if (!x) return;
    const s = st.sessions.get(ctx.params.sessionId);
    if (s && s.user === x.u.name) st.sessions.delete(s.id);
    return ctx.send(200, { ok: true });
  });

  // --- folders and messages ------------------------------------------------------------
  svc.route('GET', '/api/mail/folders/:sessionId', (ctx) => {
    const x = session(ctx);
    if (!x) return;
    return ctx.send(200, Object.entries(x.b).map(([name, list]) => ({
      ...(FOLDERS.find((f) => f.name === name) || { name }), unreadCount: list.filter((m) => !m.isRead).length, totalCount: list.length,
    })));
  });
  svc.route('GET', '/api/mail/messages/:sessionId', (ctx) => {
    const x = session(ctx);
    if (!x) return;
    const list = x.b[ctx.query.folder];
    if (!list) return ctx.send(404, { error: 'Klasör yok' });
    const size = Math.max(1, Number(ctx.query.pageSize) || 50);
    const page = Math.max(1, Number(ctx.query.page) || 1);
    return ctx.send(200, { messages: list.slice((page - 1) * size, page * size).map(summary), totalCount: list.length, unreadCount: list.filter((m) => !m.isRead).length });
  });
  const find = (ctx, x) => (x.b[ctx.params.folder] || []).find((m) => m.uniqueId === ctx.params.uniqueId);
  svc.route('GET', '/api/mail/message/:sessionId/:folder/:uniqueId', (ctx) => {
    const x = session(ctx);
    if (!x) return;
    const m = find(ctx, x);
    if (!m) return ctx.send(404, { error: 'Mesaj bulunamadı' });
    m.isRead = true;
    return ctx.send(200, m);
  });
  svc.route('DELETE', '/api/mail/message/:sessionId/:folder/:uniqueId', (ctx) => {
    const x = session(ctx);
    if (!x) return;
    const list = x.b[ctx.params.folder] || [];
    const i = list.findIndex((m) => m.uniqueId === ctx.params.uniqueId);
    if (i < 0) return ctx.send(404, { error: 'Mesaj bulunamadı' });
    list.splice(i, 1);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/mail/send/:sessionId', (ctx) => {
    const x = session(ctx);
    if (!x) return;
    const j = ctx.json || {};
    if (!j.to || !j.subject) return ctx.send(400, { error: 'Alıcı ve konu gerekli' });
    x.d.sent.push({ from: x.s.email, keys: Object.keys(j), ...j });
    // as a mail server does: the sent message is kept in the sender's sent folder, read
    const uid = String(st.nextUid++);
    x.b.Sent.unshift({
      uniqueId: uid, id: uid, messageId: `<${uid}@posta.test>`, from: { name: '', email: x.s.email }, to: j.to, cc: j.cc || '',
      subject: j.subject, date: new Date().toISOString(), isRead: true, hasAttachments: false,
      htmlBody: j.isHtml ? j.body : null, textBody: j.isHtml ? '' : j.body || '', attachments: [],
    });
    return ctx.send(200, { ok: true });
  });
}
