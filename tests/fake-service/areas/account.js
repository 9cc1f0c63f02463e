// Accounts and sign-in: login with two-factor and trusted devices, registration,
// e-mail and IP verification, forgotten passwords, the current user and frozen
// sessions. Control: POST /__test/account makes an account, POST
// /__test/account/freeze freezes or thaws its sessions.
import crypto from 'node:crypto';

const mask = (email) => email.replace(/^(.).*(@.*)$/, '$1***$2');
const rand = () => crypto.randomBytes(16).toString('hex');

export function register(svc) {
  const st = (svc.state.account = {
    accounts: new Map(),   // username -> account
    pending: new Map(),    // pendingToken -> username
    trust: new Map(),      // trustToken -> username
    sessions: new Map(),   // session token -> username
    sessionInfo: new Map(), // session token -> {deviceName, platform, at} of the sign-in
    registration: true,
    // two-factor codes of an account with an authenticator secret; the profile area sets it
    checkCode: () => false,
  });

  function account(name, opts = {}) {
    const user = svc.makeUser(name);
    const a = {
      id: user.id, username: name, password: opts.password ?? 'secret123', email: opts.email ?? `${name}@example.test`,
      isAdmin: !!opts.isAdmin, badge: opts.badge ?? 'none', twoFactor: !!opts.twoFactor, code: opts.code ?? '123456',
      verifyEmail: !!opts.verifyEmail, verifyIp: !!opts.verifyIp, frozen: null, avatarFileId: opts.avatarFileId ?? null,
      // the profile page's fields; an absent one stays out of /me
      bio: opts.bio, isProfilePublic: opts.isProfilePublic, allowGroupInvites: opts.allowGroupInvites,
      allowWorkspaceInvites: opts.allowWorkspaceInvites, createdAt: opts.createdAt ?? new Date().toISOString(),
      lastLoginAt: opts.lastLoginAt ?? null, totpSecret: null,
    };
    st.accounts.set(name, a);
    return a;
  }
  st.account = account;
  st.session = session;
  const byId = (id) => [...st.accounts.values()].find((a) => a.id === Number(id));
  const brief = (a) => ({ id: a.id, username: a.username, isAdmin: a.isAdmin, badge: a.badge, email: a.email });
  function session(a, dev = {}) {
    a.lastLoginAt = new Date().toISOString();
    const token = rand();
    st.sessions.set(token, a.username);
    st.sessionInfo.set(token, { deviceName: dev.deviceName ?? null, platform: dev.platform ?? null, at: a.lastLoginAt });
    svc.tokens.set(token, svc.users.get(a.username));
    return { token, user: brief(a) };
  }
  const pend = (a) => {
    const t = rand();
    st.pending.set(t, a.username);
    return t;
  };

  svc.control('POST', '/account', (ctx) => {
    const j = ctx.json || {};
    const a = account(String(j.username), j);
    return ctx.send(200, { id: a.id, username: a.username });
  });
  svc.control('POST', '/account/freeze', (ctx) => {
    const a = st.accounts.get(String(ctx.json?.username));
    if (!a) return ctx.send(404, { error: 'no account' });
    a.frozen = ctx.json?.reason ?? null;
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/account/trust', (ctx) => ctx.send(200, [...st.trust.keys()]));

  svc.route('POST', '/api/auth/login', (ctx) => {
    const j = ctx.json || {};
    const a = st.accounts.get(String(j.username));
    if (!a || a.password !== j.password) return ctx.send(401, { error: 'Kullanıcı adı veya şifre hatalı' });
    if (a.verifyEmail) return ctx.send(200, { requiresEmailVerification: true, pendingUserId: a.id, maskedEmail: mask(a.email) });
    if (a.verifyIp) return ctx.send(200, { requiresIpVerification: true, pendingUserId: a.id, maskedEmail: mask(a.email) });
    const trusted = j.trustToken && st.trust.get(j.trustToken) === a.username;
    if (a.twoFactor && !trusted) return ctx.send(200, { requiresTwoFactor: true, pendingToken: pend(a) });
    return ctx.send(200, session(a, j));
  });

  svc.route('POST', '/api/auth/2fa/verify', (ctx) => {
    const j = ctx.json || {};
    const name = st.pending.get(j.pendingToken);
    if (!name) return ctx.send(401, { error: 'Oturum süresi doldu' });
    st.pending.delete(j.pendingToken);
    const a = st.accounts.get(name);
    const codeOk = a.totpSecret ? st.checkCode(a, j.code) : j.code === a.code;
    if (!codeOk) return ctx.send(401, { error: 'Kod hatalı', pendingToken: pend(a) });
    const out = session(a, j);
    if (j.trustDevice) {
      out.trustToken = rand();
      st.trust.set(out.trustToken, a.username);
    }
    return ctx.send(200, out);
  });

  svc.route('POST', '/api/auth/register', (ctx) => {
    const j = ctx.json || {};
    if (!st.registration) return ctx.send(403, { error: 'Kayıt kapalı' });
    if (st.accounts.has(String(j.username))) return ctx.send(409, { error: 'Bu kullanıcı adı alınmış' });
    const a = account(String(j.username), { password: j.password, email: j.email, verifyEmail: true });
    return ctx.send(200, { requiresEmailVerification: true, pendingUserId: a.id, maskedEmail: mask(a.email) });
  });

  for (const kind of ['email', 'ip']) {
    svc.route('POST', `/api/auth/verify-${kind}`, (ctx) => {
      const j = ctx.json || {};
      const a = byId(j.userId);
      if (!a || j.code !== a.code) return ctx.send(400, { error: 'Kod hatalı veya süresi doldu, yeni kod iste' });
      if (kind === 'email') a.verifyEmail = false;
      else a.verifyIp = false;
      if (a.twoFactor) return ctx.send(200, { requiresTwoFactor: true, pendingToken: pend(a) });
      return ctx.send(200, session(a));
    });
  }

  svc.route('POST', '/api/auth/resend-email-verification', (ctx) =>
    byId(ctx.json?.userId) ? ctx.send(200, { ok: true }) : ctx.send(404, { error: 'Kullanıcı bulunamadı' }),
  );
  svc.route('POST', '/api/auth/forgot-password', (ctx) => {
    const email = String(ctx.json?.email || '');
    const a = [...st.accounts.values()].find((x) => x.email === email);
    return ctx.send(200, a ? { maskedEmail: mask(a.email) } : {});
  });
  svc.route('GET', '/api/auth/register-status', (ctx) => ctx.send(200, { enabled: st.registration }));

  svc.route('GET', '/api/auth/me', (ctx) => {
    const u = ctx.user;
    const a = u && st.accounts.get(u.name);
    if (!a) return ctx.send(401, { error: 'Oturum geçersiz' });
    if (a.frozen) return ctx.send(401, { error: 'Unauthorized' }, { 'X-Auth-Reason': a.frozen });
    const { bio, isProfilePublic, allowGroupInvites, allowWorkspaceInvites, createdAt, lastLoginAt } = a;
    return ctx.send(200, {
      ...brief(a), avatarFileId: a.avatarFileId, twoFactorEnabled: a.twoFactor,
      bio, isProfilePublic, allowGroupInvites, allowWorkspaceInvites, createdAt, lastLoginAt,
    });
  });
}
