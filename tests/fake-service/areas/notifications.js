// Stored notifications (REST) and the notifications hub "/hubs/notifications".
// Control: POST /__test/notifications stores one for a user and, with push,
// announces it over the hub; /__test/hub/notifications/* pushes any method.
import { Hub } from '../lib/signalr.js';

export function register(svc) {
  const st = (svc.state.notifications = { byUser: new Map(), nextId: 1, agentDevices: new Map() });
  const listOf = (name) => {
    if (!st.byUser.has(name)) st.byUser.set(name, []);
    return st.byUser.get(name);
  };

  const hub = new Hub(svc, '/hubs/notifications', {
    onInvoke(conn, target, args) {
      if (target === 'RegisterAgentDevice') {
        const [deviceId, deviceKey] = args;
        const sync = svc.state.sync?.devices?.get(Number(deviceId));
        const known = st.agentDevices.get(Number(deviceId)) ?? (sync && sync.status === 'active' && sync.userId === conn.user?.id ? sync.key : undefined);
        if (!conn.user || known !== deviceKey) throw new Error('device_revoked_or_unknown');
        return null;
      }
      throw new Error(`Unknown hub method '${target}'`);
    },
  });
  hub.controls('notifications');
  svc.state.notifications.hub = hub;

  // {deviceId, deviceKey}: a device the hub accepts in RegisterAgentDevice.
  svc.control('POST', '/agent-device', (ctx) => {
    st.agentDevices.set(Number(ctx.json?.deviceId), String(ctx.json?.deviceKey));
    return ctx.send(200, { ok: true });
  });

  // Stores a notification for a user and, with push, announces it: for the
  // areas whose events the user is told of (a file left in an upload box).
  st.add = (user, j, push) => {
    const n = {
      id: st.nextId++, type: j.type ?? 'info', title: j.title ?? '', message: j.message ?? '',
      createdAt: j.createdAt ?? new Date().toISOString(), readAt: j.readAt ?? null,
    };
    listOf(String(user)).unshift(n);
    const sent = push ? hub.push(String(user), 'ReceiveNotification', [{ id: n.id, type: n.type, title: n.title, message: n.message, timestamp: n.createdAt }]) : 0;
    return { id: n.id, sent };
  };
  svc.control('POST', '/notifications', (ctx) => {
    const j = ctx.json || {};
    return ctx.send(200, st.add(j.user, j, j.push));
  });

  svc.route('GET', '/api/notifications', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const list = listOf(u.name);
    const limit = Math.max(1, Math.min(100, Number(ctx.query.limit) || 50));
    const before = ctx.query.before ? Number(ctx.query.before) : Infinity;
    const older = list.filter((n) => n.id < before);
    const page = older.slice(0, limit);
    const more = older.length > page.length;
    return ctx.send(200, {
      items: page,
      unreadCount: list.filter((n) => !n.readAt).length,
      nextBefore: more ? String(page[page.length - 1].id) : null,
    });
  });
  svc.route('POST', '/api/notifications/read-all', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    for (const n of listOf(u.name)) n.readAt ??= new Date().toISOString();
    return ctx.send(200, {});
  });
  svc.route('POST', '/api/notifications/:id/read', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const n = listOf(u.name).find((x) => String(x.id) === ctx.params.id);
    if (!n) return ctx.send(404, { error: 'Bildirim bulunamadı' });
    n.readAt ??= new Date().toISOString();
    return ctx.send(200, {});
  });
  svc.route('DELETE', '/api/notifications/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const list = listOf(u.name);
    const i = list.findIndex((x) => String(x.id) === ctx.params.id);
    if (i < 0) return ctx.send(404, { error: 'Bildirim bulunamadı' });
    list.splice(i, 1);
    return ctx.send(200, {});
  });
  svc.route('DELETE', '/api/notifications', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    st.byUser.set(u.name, []);
    return ctx.send(200, {});
  });
}
