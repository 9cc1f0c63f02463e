// The account pages: profile, picture, password and e-mail changes, deletion,
// signed-in sessions, the activity log, two-factor set-up with real TOTP codes
// and the month's usage. Builds on the account area's accounts and tokens.
// Control: POST /__test/profile/sessions {username, sessions:[...]} adds
// sessions, /activity {username, entries} seeds the log, /usage {username,
// month?, usage} stores a usage record, GET /__test/profile/:username reads
// the account back, GET /__test/totp/:username answers the current code.
import crypto from 'node:crypto';
import { formOf } from '../lib/multipart.js';
import { newSecret, totp, totpValid } from '../lib/totp.js';

export function register(svc) {
  const acc = svc.state.account;
  const st = (svc.state.profile = {
    avatars: new Map(),    // fileId -> {data, type}
    extraSessions: new Map(), // username -> [session records without a token]
    closed: new Set(),     // tokens of sessions ended here
    frozenTokens: new Set(),
    activity: new Map(),   // username -> [{action, ipAddress, createdAt}]
    usage: new Map(),      // username -> {default?, [month]: record}
    pendingSecret: new Map(), // username -> secret of a set-up not yet enabled
    recovery: new Map(),   // username -> [codes]
    nextFile: 1,
    nextSession: 1000,
    sessionIds: new Map(), // token -> id
  });

  acc.checkCode = (a, code) => {
    if (a.totpSecret && totpValid(a.totpSecret, code)) return true;
    const codes = st.recovery.get(a.username) || [];
    const i = codes.indexOf(String(code));
    if (i < 0) return false;
    codes.splice(i, 1);
    return true;
  };

  const tokenOf = (ctx) => /^Bearer (.*)$/.exec(ctx.header('authorization') || '')?.[1] ?? null;
  function me(ctx) {
    const u = ctx.user;
    const a = u && acc.accounts.get(u.name);
    if (!a) {
      ctx.send(401, { error: 'Oturum geçersiz' });
      return null;
    }
    return a;
  }
  const log = (a, action, ctx) => {
    if (!st.activity.has(a.username)) st.activity.set(a.username, []);
    st.activity.get(a.username).unshift({ action, ipAddress: ctx.req.socket.remoteAddress || '127.0.0.1', createdAt: new Date().toISOString() });
  };
  const sessionId = (token) => {
    if (!st.sessionIds.has(token)) st.sessionIds.set(token, st.nextSession++);
    return st.sessionIds.get(token);
  };
  function sessionsOf(a, current) {
    const own = [...acc.sessions.entries()]
      .filter(([t, n]) => n === a.username && !st.closed.has(t))
      .map(([t]) => {
        const info = acc.sessionInfo.get(t) || {};
        return {
          id: sessionId(t), deviceName: info.deviceName ?? null, platform: info.platform ?? null, isCurrent: t === current,
          isFrozen: st.frozenTokens.has(t), online: true, lastSeenAt: info.at ?? new Date().toISOString(), ip: '127.0.0.1',
          userAgent: null, syncDevice: null, token: t,
        };
      });
    return [...own, ...(st.extraSessions.get(a.username) || [])];
  }
  const strip = ({ token, ...rest }) => rest;

  // --- control ------------------------------------------------------------------
  svc.control('POST', '/profile/sessions', (ctx) => {
    const j = ctx.json || {};
    const list = st.extraSessions.get(j.username) || [];
    for (const s of j.sessions || []) list.push({ id: st.nextSession++, isCurrent: false, isFrozen: false, online: false, ...s });
    st.extraSessions.set(j.username, list);
    return ctx.send(200, list);
  });
  svc.control('POST', '/profile/activity', (ctx) => {
    st.activity.set(ctx.json.username, [...(ctx.json.entries || [])]);
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/profile/usage', (ctx) => {
    const j = ctx.json || {};
    const rec = st.usage.get(j.username) || {};
    rec[j.month || 'default'] = j.usage;
    st.usage.set(j.username, rec);
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/profile/:username', (ctx) => {
    const a = acc.accounts.get(ctx.params.username);
    if (!a) return ctx.send(404, { error: 'no account' });
    return ctx.send(200, { ...a, deleted: !!a.deleted, recoveryCodes: st.recovery.get(a.username) || [] });
  });
  svc.control('GET', '/totp/:username', (ctx) => {
    const a = acc.accounts.get(ctx.params.username);
    const secret = a?.totpSecret || st.pendingSecret.get(ctx.params.username);
    return secret ? ctx.send(200, { code: totp(secret), secret }) : ctx.send(404, { error: 'no secret' });
  });

  // --- profile ------------------------------------------------------------------
  svc.route('PUT', '/api/auth/profile', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (typeof j.username === 'string' && j.username !== a.username) {
      if (j.username.trim().length < 3) return ctx.send(400, { error: 'Kullanıcı adı en az 3 karakter' });
      if (acc.accounts.has(j.username)) return ctx.send(409, { error: 'Bu kullanıcı adı alınmış' });
      const old = a.username;
      const user = svc.users.get(old);
      acc.accounts.delete(a.username);
      svc.users.delete(a.username);
      a.username = j.username;
      user.name = j.username;
      acc.accounts.set(a.username, a);
      svc.users.set(a.username, user);
      for (const [t, n] of acc.sessions) if (n === old) acc.sessions.set(t, a.username);
    }
    for (const k of ['bio', 'isProfilePublic', 'allowGroupInvites', 'allowWorkspaceInvites']) if (k in j) a[k] = j[k];
    log(a, 'profile_update', ctx);
    return ctx.send(200, { ok: true });
  });

  svc.route('GET', '/api/auth/profile/:username', (ctx) => {
    const want = ctx.params.username.toLocaleLowerCase('tr-TR');
    const a = [...acc.accounts.values()].find((x) => x.username.toLocaleLowerCase('tr-TR') === want);
    if (!a || a.deleted || a.isProfilePublic === false) return ctx.send(404, { error: 'Profil bulunamadı' });
    return ctx.send(200, {
      id: a.id, username: a.username, avatarFileId: a.avatarFileId, badge: a.badge, bio: a.bio ?? null,
      createdAt: a.createdAt, lastLoginAt: a.lastLoginAt, ...(a.showEmail ? { email: a.email } : {}),
    });
  });

  svc.route('GET', '/api/auth/activity', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const page = Math.max(1, Number(ctx.query.page) || 1);
    const size = Math.max(1, Number(ctx.query.pageSize) || 30);
    const list = st.activity.get(a.username) || [];
    return ctx.send(200, list.slice((page - 1) * size, page * size));
  });

  // --- picture ------------------------------------------------------------------
  svc.route('POST', '/api/auth/avatar', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const form = formOf(ctx);
    const f = form?.files.file;
    if (!f) return ctx.send(400, { error: 'Dosya yok' });
    if (!/^image\/(png|jpeg|gif|webp)$/i.test(f.type)) return ctx.send(400, { error: 'Desteklenmeyen tür' });
    const id = crypto.randomUUID();
    st.avatars.set(id, { data: f.data, type: f.type, name: f.filename });
    a.avatarFileId = id;
    log(a, 'avatar_upload', ctx);
    return ctx.send(200, { avatarFileId: id });
  });
  svc.route('DELETE', '/api/auth/avatar', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    a.avatarFileId = null;
    log(a, 'avatar_delete', ctx);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/auth/avatar/:fileId', (ctx) => {
    const f = st.avatars.get(ctx.params.fileId);
    if (!f) return ctx.send(404, { error: 'Bulunamadı' });
    return ctx.send(200, f.data, { 'Content-Type': f.type });
  });
  svc.control('GET', '/avatar/:fileId', (ctx) => {
    const f = st.avatars.get(ctx.params.fileId);
    return f ? ctx.send(200, { size: f.data.length, type: f.type, sha256: crypto.createHash('sha256').update(f.data).digest('hex') }) : ctx.send(404, {});
  });

  // --- password, e-mail, deletion ---------------------------------------------------
  svc.route('POST', '/api/auth/change-password', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (j.currentPassword !== a.password) return ctx.send(400, { error: 'Mevcut şifre hatalı' });
    a.password = String(j.newPassword);
    log(a, 'password_change', ctx);
    return ctx.send(200, { ok: true });
  });
  svc.route('PUT', '/api/auth/email', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (j.password !== a.password) return ctx.send(400, { error: 'Şifre hatalı' });
    if (a.emailNeedsVerification) {
      a.pendingEmail = j.newEmail;
      return ctx.send(200, { requiresVerification: true });
    }
    a.email = String(j.newEmail);
    log(a, 'email_change', ctx);
    return ctx.send(200, { requiresVerification: false });
  });
  svc.control('POST', '/profile/email-verification', (ctx) => {
    const a = acc.accounts.get(ctx.json?.username);
    if (a) a.emailNeedsVerification = !!ctx.json?.on;
    return ctx.send(200, { ok: !!a });
  });
  svc.route('POST', '/api/auth/delete-account', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (j.password !== a.password) return ctx.send(400, { error: 'Şifre hatalı' });
    if (a.twoFactor && !acc.checkCode(a, j.code)) return ctx.send(400, { error: 'Kod hatalı' });
    a.deleted = true;
    a.deleteRequest = j;
    log(a, 'account_delete', ctx);
    return ctx.send(200, { ok: true });
  });

  // --- sessions -------------------------------------------------------------------
  svc.route('GET', '/api/auth/sessions', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    return ctx.send(200, sessionsOf(a, tokenOf(ctx)).map(strip));
  });
  function findSession(ctx, a) {
    const id = Number(ctx.params.id);
    const list = sessionsOf(a, tokenOf(ctx));
    return list.find((s) => s.id === id) || null;
  }
  const act = (what, fn) => (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const s = findSession(ctx, a);
    if (!s) return ctx.send(404, { error: 'Oturum bulunamadı' });
    if (s.isCurrent) return ctx.send(400, { error: 'Kendi oturumun' });
    fn(a, s);
    log(a, what, ctx);
    return ctx.send(200, { ok: true });
  };
  const end = (a, s) => {
    if (s.token) {
      st.closed.add(s.token);
      svc.tokens.delete(s.token);
    } else st.extraSessions.set(a.username, (st.extraSessions.get(a.username) || []).filter((x) => x.id !== s.id));
  };
  const setFrozen = (on) => (a, s) => {
    if (s.token) on ? st.frozenTokens.add(s.token) : st.frozenTokens.delete(s.token);
    else s.isFrozen = on;
  };
  svc.route('POST', '/api/auth/sessions/revoke-others', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    for (const s of sessionsOf(a, tokenOf(ctx))) if (!s.isCurrent) end(a, s);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/auth/sessions/:id/revoke', act('session_revoke', end));
  svc.route('POST', '/api/auth/sessions/:id/freeze', act('session_freeze', setFrozen(true)));
  svc.route('POST', '/api/auth/sessions/:id/unfreeze', act('session_unfreeze', setFrozen(false)));
  svc.route('DELETE', '/api/auth/sessions/:id', act('session_delete', end));

  // --- two-factor -----------------------------------------------------------------
  const newCodes = () => Array.from({ length: 8 }, () => crypto.randomBytes(4).toString('hex'));
  svc.route('GET', '/api/auth/2fa', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    return ctx.send(200, { enabled: !!a.twoFactor, recoveryCodesLeft: a.twoFactor ? (st.recovery.get(a.username) || []).length : 0 });
  });
  svc.route('POST', '/api/auth/2fa/setup', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    if (a.twoFactor) return ctx.send(400, { error: 'Zaten açık' });
    const secret = newSecret();
    st.pendingSecret.set(a.username, secret);
    const issuer = 'Quorin';
    const label = encodeURIComponent(`${issuer}:${a.email}`);
    return ctx.send(200, {
      secret, issuer, account: a.email,
      otpauthUrl: `otpauth://totp/${label}?secret=${secret}&issuer=${encodeURIComponent(issuer)}&algorithm=SHA1&digits=6&period=30`,
    });
  });
  svc.route('POST', '/api/auth/2fa/enable', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const secret = st.pendingSecret.get(a.username);
    if (!secret) return ctx.send(400, { error: 'Önce kurulumu başlat' });
    if (!totpValid(secret, ctx.json?.code)) return ctx.send(400, { error: 'Kod hatalı' });
    st.pendingSecret.delete(a.username);
    a.totpSecret = secret;
    a.twoFactor = true;
    const codes = newCodes();
    st.recovery.set(a.username, [...codes]);
    log(a, '2fa_enable', ctx);
    return ctx.send(200, { recoveryCodes: codes });
  });
  svc.route('POST', '/api/auth/2fa/disable', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    const j = ctx.json || {};
    if (j.password !== a.password) return ctx.send(400, { error: 'Şifre hatalı' });
    if (!a.twoFactor || !acc.checkCode(a, j.code)) return ctx.send(400, { error: 'Kod hatalı' });
    a.twoFactor = false;
    a.totpSecret = null;
    st.recovery.delete(a.username);
    log(a, '2fa_disable', ctx);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/auth/2fa/recovery-codes', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    if (!a.twoFactor || !totpValid(a.totpSecret, ctx.json?.code)) return ctx.send(400, { error: 'Kod hatalı' });
    const codes = newCodes();
    st.recovery.set(a.username, [...codes]);
    log(a, '2fa_recovery_regen', ctx);
    return ctx.send(200, { recoveryCodes: codes });
  });

  // --- usage ----------------------------------------------------------------------
  svc.route('GET', '/api/usage', (ctx) => {
    const a = me(ctx);
    if (!a) return;
    if (ctx.query.month !== undefined && !/^\d{4}-\d{2}$/.test(ctx.query.month)) return ctx.send(400, { error: 'Geçersiz ay' });
    const rec = st.usage.get(a.username) || {};
    const u = (ctx.query.month && rec[ctx.query.month]) || rec.default || {
      storage: { bytes: 0, files: 0, quotaMb: 0, trashFiles: 0, trashBytes: 0 },
      sync: { storedBytes: 0, devices: 0, files: 0, logicalBytes: 0, versions: 0, historyBytes: 0, uniqueBlocks: 0 },
      month: { from: '', to: '', uploads: { count: 0, bytes: 0 }, downloads: { count: 0, bytes: 0 }, sync: { commits: 0, bytes: 0 }, transferBytes: 0 },
      shares: { activeLinks: 0, linkDownloads: 0, guestFiles: 0, guestBytes: 0, friendSyncShares: 0 },
      clipboard: { items: 0, bytes: 0 },
    };
    return ctx.send(200, u);
  });
}
