// Game projects: projects with members and per-section permissions, version
// sets, error codes, warnings, maintenance, and the public game endpoints read
// with the project's key. Every answer of the member API is under `data`; a
// member without the permission a call needs gets 403 with an `error` text, so
// tests can tell the page's hiding from the service's refusal.
// Control: GET /__test/gamemanager/projects dumps the stored projects.
import crypto from 'node:crypto';

const KEYS = [
  'canViewVersions', 'canEditVersions', 'canAddVersions',
  'canViewErrors', 'canEditErrors', 'canAddErrors',
  'canViewWarnings', 'canEditWarnings', 'canAddWarnings',
  'canViewMaintenance', 'canEditMaintenance',
  'canViewLanguages', 'canEditLanguages',
  'canViewPlatforms', 'canEditPlatforms',
  'canUseApiTester',
];
const FORBIDDEN = 'Bu işlem için yetkin yok';
const newKey = () => 'gm_' + crypto.randomBytes(20).toString('hex');

export function register(svc) {
  const st = (svc.state.gamemanager = { projects: [], nextId: 1 });
  const find = (id) => st.projects.find((p) => p.id === Number(id));
  const userById = (id) => [...svc.users.values()].find((u) => u.id === Number(id)) || null;
  const avatarOf = (name) => svc.state.account?.accounts.get(name)?.avatarFileId ?? null;
  const friendIds = (u) => {
    const pairs = svc.state.friends?.pairs ?? new Set();
    return [...pairs].map((p) => p.split(':').map(Number)).filter((p) => p.includes(u.id)).map((p) => (p[0] === u.id ? p[1] : p[0]));
  };

  // What user u may do in project p: every key for the owner and an admin.
  function rights(u, p) {
    if (p.ownerId === u.id) return { owner: true, admin: true, manage: true, ...Object.fromEntries(KEYS.map((k) => [k, true])) };
    const m = p.members.find((x) => x.userId === u.id);
    if (!m) return null;
    const admin = m.role === 'admin';
    return { owner: false, admin, manage: admin || !!m.canAddMembers, ...Object.fromEntries(KEYS.map((k) => [k, admin || !!m[k]])) };
  }
  const view = (p, u) => {
    const r = rights(u, p);
    const m = p.members.find((x) => x.userId === u.id);
    return {
      id: p.id, name: p.name, description: p.description, domain: p.domain, isActive: p.isActive, isOwner: r.owner,
      role: r.owner ? 'owner' : m.role, languages: p.languages, platforms: p.platforms, apiKey: p.apiKey, createdAt: p.createdAt,
      versionCount: p.versions.length, errorCount: p.errors.length, memberCount: p.members.length,
      maintenanceEnabled: !!p.maintenance?.isEnabled,
      // a member's record carries the keys as stored; the interface widens an admin's itself
      ...Object.fromEntries(KEYS.map((k) => [k, r.owner ? true : !!m[k]])), canAddMembers: r.owner || !!m?.canAddMembers,
    };
  };
  const memberView = (m) => {
    const u = userById(m.userId);
    return { id: m.id, userId: m.userId, username: u?.name ?? '', avatarFileId: avatarOf(u?.name), role: m.role, invitedAt: m.invitedAt, ...Object.fromEntries(KEYS.map((k) => [k, !!m[k]])) };
  };
  const perms = (j) => Object.fromEntries(KEYS.map((k) => [k, j?.[k] === true]));

  // A member route: the user, the project and the rights, or an answer already sent.
  function access(ctx, need) {
    const u = ctx.requireUser();
    if (!u) return null;
    const p = find(ctx.params.id);
    const r = p && rights(u, p);
    if (!r) {
      ctx.send(403, { error: 'Bu projeye erişimin yok' });
      return null;
    }
    if (need && !r[need]) {
      ctx.send(403, { error: FORBIDDEN });
      return null;
    }
    return { u, p, r };
  }
  const ok = (ctx, data = null) => ctx.send(200, { success: true, data });
  const route = (method, path, need, fn) => svc.route(method, '/api/gamemanager/projects/:id' + path, (ctx) => {
    const a = access(ctx, need);
    if (a) return fn(ctx, a);
  });

  svc.control('GET', '/gamemanager/projects', (ctx) => ctx.send(200, st.projects));

  svc.route('GET', '/api/gamemanager/projects', (ctx) => {
    const u = ctx.requireUser();
    if (u) ok(ctx, st.projects.filter((p) => rights(u, p)).map((p) => view(p, u)));
  });
  svc.route('POST', '/api/gamemanager/projects', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const j = ctx.json || {};
    const name = String(j.name ?? '').trim();
    if (!name) return ctx.send(400, { error: 'Proje adı gerekli' });
    const p = {
      id: st.nextId++, ownerId: u.id, name, description: j.description ?? '', domain: j.domain ?? '', isActive: true,
      languages: ['tr'], platforms: ['android'], apiKey: newKey(), createdAt: new Date().toISOString(),
      members: [], versions: [], errors: [], warnings: [], maintenance: null, nextId: 1,
    };
    st.projects.push(p);
    return ok(ctx, view(p, u));
  });
  route('GET', '', null, (ctx, { u, p }) => ok(ctx, view(p, u)));
  route('PUT', '', 'admin', (ctx, { p }) => {
    const j = ctx.json || {};
    if (!String(j.name ?? '').trim()) return ctx.send(400, { error: 'Proje adı gerekli' });
    Object.assign(p, { name: String(j.name).trim(), description: j.description ?? '', domain: j.domain ?? '', isActive: j.isActive !== false });
    return ok(ctx);
  });
  route('DELETE', '', 'owner', (ctx, { p }) => {
    st.projects = st.projects.filter((x) => x !== p);
    return ok(ctx);
  });
  route('POST', '/regenerate-key', 'owner', (ctx, { p }) => {
    p.apiKey = newKey();
    return ok(ctx);
  });
  for (const [kind, need] of [['languages', 'canEditLanguages'], ['platforms', 'canEditPlatforms']]) {
    route('PUT', '/' + kind, need, (ctx, { p }) => {
      const list = ctx.json?.[kind];
      if (!Array.isArray(list) || !list.length || list.some((x) => typeof x !== 'string' || !/^[a-z0-9_-]{1,16}$/.test(x))) {
        return ctx.send(400, { error: 'Geçersiz liste' });
      }
      p[kind] = [...new Set(list)];
      return ok(ctx);
    });
  }

  // --- members --------------------------------------------------------------------
  route('GET', '/members', null, (ctx, { p }) => ok(ctx, p.members.map(memberView)));
  route('GET', '/available-friends', 'manage', (ctx, { u, p }) => {
    const q = String(ctx.query.search ?? '').toLocaleLowerCase('tr-TR');
    const taken = new Set([p.ownerId, ...p.members.map((m) => m.userId)]);
    const list = friendIds(u).filter((id) => !taken.has(id)).map(userById).filter((f) => f && (!q || f.name.toLocaleLowerCase('tr-TR').includes(q)));
    return ok(ctx, list.map((f) => ({ userId: f.id, username: f.name, avatarFileId: avatarOf(f.name) })));
  });
  route('POST', '/members', 'manage', (ctx, { p }) => {
    const j = ctx.json || {};
    const id = Number(j.userId);
    if (!userById(id) || id === p.ownerId || p.members.some((m) => m.userId === id)) return ctx.send(400, { error: 'Bu kullanıcı eklenemez' });
    p.members.push({ id: p.nextId++, userId: id, role: j.role === 'admin' ? 'admin' : 'maintainer', invitedAt: new Date().toISOString(), ...perms(j) });
    return ok(ctx);
  });
  route('PUT', '/members/:memberId', 'manage', (ctx, { p }) => {
    const m = p.members.find((x) => x.id === Number(ctx.params.memberId));
    if (!m) return ctx.send(404, { error: 'Üye bulunamadı' });
    Object.assign(m, { role: ctx.json?.role === 'admin' ? 'admin' : 'maintainer', ...perms(ctx.json) });
    return ok(ctx);
  });
  route('DELETE', '/members/:memberId', 'manage', (ctx, { p }) => {
    const n = p.members.length;
    p.members = p.members.filter((x) => x.id !== Number(ctx.params.memberId));
    return n === p.members.length ? ctx.send(404, { error: 'Üye bulunamadı' }) : ok(ctx);
  });

  // --- version sets, error codes, warnings -------------------------------------------
  const rowsOk = (rows) => Array.isArray(rows) && rows.length > 0 && rows.every((r) => r && String(r.version ?? '').trim());
  const cleanRow = (r) => ({ version: String(r.version), domain: r.domain ?? '', port: Number(r.port) || 0, isDomain: r.isDomain !== false, lang: r.lang ?? '', description: r.description ?? '' });
  route('GET', '/versions', 'canViewVersions', (ctx, { p }) => ok(ctx, p.versions));
  route('POST', '/versions', 'canAddVersions', (ctx, { p }) => {
    const j = ctx.json || {};
    if (!p.platforms.includes(j.platform)) return ctx.send(400, { error: 'Platform projede yok' });
    if (p.versions.some((v) => v.platform === j.platform)) return ctx.send(409, { error: 'Bu platformun sürümleri zaten var' });
    if (!rowsOk(j.versions)) return ctx.send(400, { error: 'Sürüm gerekli' });
    p.versions.push({ id: p.nextId++, platform: j.platform, versions: j.versions.map(cleanRow), updatedAt: new Date().toISOString() });
    return ok(ctx);
  });
  route('PUT', '/versions/:setId', 'canEditVersions', (ctx, { p }) => {
    const set = p.versions.find((v) => v.id === Number(ctx.params.setId));
    if (!set) return ctx.send(404, { error: 'Bulunamadı' });
    if (!rowsOk(ctx.json?.versions)) return ctx.send(400, { error: 'Sürüm gerekli' });
    Object.assign(set, { versions: ctx.json.versions.map(cleanRow), updatedAt: new Date().toISOString() });
    return ok(ctx);
  });
  route('DELETE', '/versions/:setId', 'canEditVersions', (ctx, { p }) => {
    p.versions = p.versions.filter((v) => v.id !== Number(ctx.params.setId));
    return ok(ctx);
  });

  const MESSAGE_KINDS = [
    { list: 'errors', cap: 'Errors', key: 'code', extra: [] },
    { list: 'warnings', cap: 'Warnings', key: 'title', extra: ['severity'] },
  ];
  for (const k of MESSAGE_KINDS) {
    const fields = [k.key, ...k.extra, 'isActive', 'messages', 'platforms', 'defaultLanguage'];
    const take = (j) => Object.fromEntries(fields.filter((f) => j[f] !== undefined).map((f) => [f, j[f]]));
    route('GET', '/' + k.list, 'canView' + k.cap, (ctx, { p }) => ok(ctx, p[k.list]));
    route('POST', '/' + k.list, 'canAdd' + k.cap, (ctx, { p }) => {
      const j = ctx.json || {};
      if (!String(j[k.key] ?? '').trim()) return ctx.send(400, { error: 'Anahtar gerekli' });
      p[k.list].push({ id: p.nextId++, isActive: true, platforms: null, messages: {}, ...take(j) });
      return ok(ctx);
    });
    route('PUT', `/${k.list}/:itemId`, 'canEdit' + k.cap, (ctx, { p }) => {
      const item = p[k.list].find((x) => x.id === Number(ctx.params.itemId));
      if (!item) return ctx.send(404, { error: 'Bulunamadı' });
      Object.assign(item, take(ctx.json || {}));
      return ok(ctx);
    });
    route('DELETE', `/${k.list}/:itemId`, 'canEdit' + k.cap, (ctx, { p }) => {
      p[k.list] = p[k.list].filter((x) => x.id !== Number(ctx.params.itemId));
      return ok(ctx);
    });
  }

  route('GET', '/maintenance', 'canViewMaintenance', (ctx, { p }) => (p.maintenance ? ok(ctx, p.maintenance) : ctx.send(404, { error: 'Bakım kaydı yok' })));
  route('PUT', '/maintenance', 'canEditMaintenance', (ctx, { p }) => {
    const j = ctx.json || {};
    p.maintenance = {
      isEnabled: !!j.isEnabled, messages: j.messages ?? {}, variables: j.variables ?? {}, defaultLanguage: j.defaultLanguage ?? p.languages[0],
      bypassIps: Array.isArray(j.bypassIps) ? j.bypassIps : [],
    };
    return ok(ctx);
  });

  // --- public game endpoints: the project's key, no session ---------------------------
  const forPlatform = (list, platform) => list.filter((x) => x.isActive && (!x.platforms || !x.platforms.length || x.platforms.includes(platform)));
  const fill = (text, vars) => String(text ?? '').replace(/\{(\w+)\}/g, (m, k) => (k in vars ? vars[k] : m));
  const message = (item, lang, vars = {}) => {
    const m = item.messages?.[lang] ?? item.messages?.[item.defaultLanguage] ?? Object.values(item.messages ?? {})[0] ?? { title: '', description: '' };
    return { title: fill(m.title, vars), description: fill(m.description, vars) };
  };
  const clientIp = (ctx) => String(ctx.req.socket.remoteAddress || '').replace(/^::ffff:/, '');
  function maintenanceOf(ctx, p, lang) {
    const m = p.maintenance;
    if (!m?.isEnabled || m.bypassIps.includes(clientIp(ctx))) return { enabled: false };
    return { enabled: true, ...message(m, lang, m.variables) };
  }
  function game(path, fn) {
    svc.route('GET', '/api/gamemanager/' + path, (ctx) => {
      const p = st.projects.find((x) => x.apiKey && x.apiKey === ctx.query.key);
      if (!p) return ctx.send(401, { success: false, error: 'Geçersiz API anahtarı' });
      if (!p.isActive) return ctx.send(403, { success: false, error: 'Proje pasif' });
      const lang = ctx.query.language || p.languages[0];
      return ctx.send(200, { success: true, data: fn(ctx, p, lang, ctx.query.platform || p.platforms[0]) });
    });
  }
  const setOf = (p, platform) => p.versions.find((v) => v.platform === platform);
  const server = (p, row) => ({ domain: row.domain || p.domain, port: row.port, isDomain: row.isDomain });
  game('check', (ctx, p, lang, platform) => {
    const row = setOf(p, platform)?.versions.find((r) => r.version === ctx.query.version);
    return { valid: !!row, server: row ? server(p, row) : null, maintenance: maintenanceOf(ctx, p, lang) };
  });
  game('config', (ctx, p, lang, platform) => ({ platform, versions: (setOf(p, platform)?.versions ?? []).map((r) => ({ ...r, ...server(p, r) })) }));
  game('errors', (ctx, p, lang, platform) => forPlatform(p.errors, platform).map((e) => ({ code: e.code, ...message(e, lang) })));
  game('warnings', (ctx, p, lang, platform) => forPlatform(p.warnings, platform).map((w) => ({ title: w.title, severity: w.severity, ...message(w, lang) })));
  game('maintenance', (ctx, p, lang) => maintenanceOf(ctx, p, lang));
}
