// Watch-together rooms: REST under /api/watchparty/rooms, memberships keyed by
// their session token (header X-WP-Token), the hub /hubs/watchparty with its
// negotiation. The files and their previews are the storage area's; a member
// token may stream the room's current file there.
// Control API (under /__test/watchparty and /__test/hub/watchparty):
//   POST /watchparty/clock {skewMs}   the service clock runs skewMs ahead of this machine's
//   GET  /watchparty/rooms            every room with its members
//   GET  /watchparty/previews         the preview requests (streamId, token kind)
//   hub: push, drop, refuse, connections, invocations (see lib/signalr.js)
import crypto from 'node:crypto';
import { Hub } from '../lib/signalr.js';

export function register(svc) {
  const st = (svc.state.watchparty = { rooms: new Map(), members: new Map(), messages: new Map(), skewMs: 0, previews: [], next: 1 });
  const now = () => Date.now() + st.skewMs;
  // files come from the storage area (its sample tree), by item id
  const fileById = (id) => svc.state.storage.findFile(id);
  const view = (r) => ({
    id: r.id, shortCode: r.shortCode, name: r.name, isActive: r.isActive, createdAt: r.createdAt,
    currentFileId: r.currentFileId, currentFileStreamId: r.currentFileStreamId, currentFileName: r.currentFileName,
    currentFileContentType: r.currentFileContentType, currentFolderId: r.currentFolderId,
    playbackPlaying: r.playbackPlaying, playbackTime: r.playbackTime, playbackRate: r.playbackRate,
    playbackUpdatedAtMs: r.playbackUpdatedAtMs, playbackUpdatedAt: new Date(r.playbackUpdatedAtMs).toISOString(), serverNowMs: now(),
  });
  const memberView = (m) => ({ id: m.id, name: m.name, isGuest: m.isGuest, status: m.status, role: m.role, canControl: m.canControl });
  const roomOf = (id) => st.rooms.get(String(id));
  const tokenOf = (ctx) => ctx.header('X-WP-Token') || '';
  // The membership of the request for a room, or an answer refusing it.
  function member(ctx, room, { approved = false, host = false, control = false } = {}) {
    const m = st.members.get(tokenOf(ctx));
    if (!m || m.roomId !== room.id) return void ctx.send(401, { error: 'Üyelik geçersiz' });
    if (approved && m.status !== 'approved') return void ctx.send(403, { error: 'Onay bekleniyor' });
    if (host && m.role !== 'host') return void ctx.send(403, { error: 'Yalnız oda sahibi' });
    if (control && !(m.role === 'host' || m.canControl)) return void ctx.send(403, { error: 'Kontrol yetkin yok' });
    return m;
  }

  const hub = new Hub(svc, '/hubs/watchparty', {
    onInvoke(conn, target, args) {
      if (target === 'JoinRoom') {
        conn.roomId = String(args[0]);
        conn.memberToken = String(args[1] || '');
        return null;
      }
      throw new Error('unknown method ' + target);
    },
  });
  hub.controls('watchparty');
  const toRoom = (roomId, target, args) => {
    for (const c of hub.conns) if (c.roomId === roomId) hub.send(c, { type: 1, target, arguments: args });
  };
  const toMember = (m, target, args) => {
    for (const c of hub.conns) if (c.roomId === m.roomId && c.memberToken === m.token) hub.send(c, { type: 1, target, arguments: args });
  };
  svc.route('POST', '/hubs/watchparty/negotiate', (ctx) =>
    ctx.send(200, {
      connectionId: crypto.randomBytes(8).toString('hex'),
      connectionToken: crypto.randomBytes(8).toString('hex'),
      negotiateVersion: 1,
      availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text'] }],
    }),
  );

  svc.route('GET', '/api/watchparty/rooms/mine', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    return ctx.send(200, [...st.rooms.values()].filter((r) => r.ownerId === u.id && r.isActive).map(view));
  });
  svc.route('POST', '/api/watchparty/rooms', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const b = ctx.json || {};
    const id = String(st.next++);
    const code = crypto.randomBytes(3).toString('hex').toUpperCase().replace(/[^A-Z0-9]/g, 'X');
    const r = {
      id, shortCode: code, name: b.name || '', isActive: true, createdAt: new Date(now()).toISOString(), ownerId: u.id, ownerName: u.name,
      requireApproval: b.requireApproval !== false, currentFileId: null, currentFileStreamId: null, currentFileName: null,
      currentFileContentType: null, currentFolderId: null, playbackPlaying: false, playbackTime: 0, playbackRate: 1, playbackUpdatedAtMs: now(),
    };
    st.rooms.set(id, r);
    st.messages.set(id, []);
    return ctx.send(200, view(r));
  });
  svc.route('DELETE', '/api/watchparty/rooms/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const r = roomOf(ctx.params.id);
    if (!r || r.ownerId !== u.id) return ctx.send(404, { error: 'Oda bulunamadı' });
    r.isActive = false;
    toRoom(r.id, 'RoomClosed', []);
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/watchparty/rooms/by-code/:code', (ctx) => {
    const r = [...st.rooms.values()].find((x) => x.shortCode === ctx.params.code);
    return r ? ctx.send(200, view(r)) : ctx.send(404, { error: 'Oda bulunamadı' });
  });
  svc.route('POST', '/api/watchparty/rooms/by-code/:code/join', (ctx) => {
    const r = [...st.rooms.values()].find((x) => x.shortCode === ctx.params.code);
    if (!r || !r.isActive) return ctx.send(404, { error: 'Oda bulunamadı' });
    const answer = (m) => ctx.send(200, { sessionToken: m.token, memberId: m.id, status: m.status, role: m.role, room: view(r) });
    const held = st.members.get(tokenOf(ctx));
    const u = ctx.user;
    if (held && held.roomId === r.id) {
      if (held.status === 'rejected' || held.status === 'kicked') {
        held.status = r.requireApproval ? 'pending' : 'approved';
        toRoom(r.id, 'MemberStatusChanged', [{ id: held.id, status: held.status }]);
      }
      return answer(held);
    }
    let m = u ? [...st.members.values()].find((x) => x.roomId === r.id && x.userId === u.id) : null;
    if (!m) {
      const name = String(ctx.json?.guestName || '').trim();
      if (!u && !name) return ctx.send(400, { error: 'Misafir ismi gerekli' });
      const host = !!u && u.id === r.ownerId;
      m = {
        id: st.next++, roomId: r.id, token: crypto.randomBytes(16).toString('hex'), userId: u ? u.id : null, name: u ? u.name : name,
        isGuest: !u, role: host ? 'host' : 'viewer', status: host || !r.requireApproval ? 'approved' : 'pending', canControl: host,
      };
      st.members.set(m.token, m);
      toRoom(r.id, 'MemberJoined', [memberView(m)]);
    } else if (m.status === 'rejected' || m.status === 'kicked') {
      m.status = r.requireApproval ? 'pending' : 'approved';
      toRoom(r.id, 'MemberStatusChanged', [{ id: m.id, status: m.status }]);
    }
    return answer(m);
  });
  svc.route('GET', '/api/watchparty/rooms/:id/me', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    const m = member(ctx, r);
    if (!m) return;
    return ctx.send(200, { memberId: m.id, status: m.status, role: m.role, canControl: m.canControl, sessionToken: m.token });
  });
  svc.route('GET', '/api/watchparty/rooms/:id/members', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    if (!member(ctx, r)) return;
    return ctx.send(200, [...st.members.values()].filter((m) => m.roomId === r.id).map(memberView));
  });
  svc.route('GET', '/api/watchparty/rooms/:id/messages', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    if (!member(ctx, r, { approved: true })) return;
    return ctx.send(200, st.messages.get(r.id));
  });
  svc.route('POST', '/api/watchparty/rooms/:id/members/:memberId/status', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    if (!member(ctx, r, { host: true })) return;
    const m = [...st.members.values()].find((x) => x.roomId === r.id && String(x.id) === ctx.params.memberId);
    const status = ctx.query.status;
    if (!m || !['pending', 'approved', 'rejected', 'kicked'].includes(status)) return ctx.send(400, { error: 'Geçersiz istek' });
    m.status = status;
    toRoom(r.id, 'MemberStatusChanged', [{ id: m.id, status }]);
    toMember(m, 'YourStatusChanged', [{ status }]);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/watchparty/rooms/:id/members/:memberId/permission', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    if (!member(ctx, r, { host: true })) return;
    const m = [...st.members.values()].find((x) => x.roomId === r.id && String(x.id) === ctx.params.memberId);
    if (!m) return ctx.send(400, { error: 'Geçersiz istek' });
    m.canControl = ctx.query.canControl === 'true';
    toRoom(r.id, 'MemberPermissionChanged', [{ id: m.id, canControl: m.canControl }]);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/watchparty/rooms/:id/file', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    if (!member(ctx, r, { host: true })) return;
    const f = fileById(ctx.json?.fileId);
    if (!f) return ctx.send(400, { error: 'Dosya bulunamadı' });
    Object.assign(r, {
      currentFileId: f.id, currentFileStreamId: f.streamId, currentFileName: f.name, currentFileContentType: f.contentType,
      currentFolderId: ctx.json?.folderId ?? null, playbackPlaying: false, playbackTime: 0, playbackUpdatedAtMs: now(),
    });
    toRoom(r.id, 'FileChanged', [{ fileId: f.id, fileStreamId: f.streamId, fileName: f.name, contentType: f.contentType, folderId: r.currentFolderId }]);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/watchparty/rooms/:id/playback', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    const m = member(ctx, r, { approved: true, control: true });
    if (!m) return;
    const b = ctx.json || {};
    const action = b.playing !== r.playbackPlaying ? (b.playing ? 'oynattı' : 'durdurdu') : Number(b.rate) !== r.playbackRate ? 'hızı değiştirdi' : 'sardı';
    Object.assign(r, { playbackPlaying: !!b.playing, playbackTime: Number(b.time) || 0, playbackRate: Number(b.rate) || 1, playbackUpdatedAtMs: now() });
    toRoom(r.id, 'PlaybackChanged', [{ playing: r.playbackPlaying, time: r.playbackTime, rate: r.playbackRate, serverTime: r.playbackUpdatedAtMs, actorName: m.name, action, actorId: m.id }]);
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/watchparty/rooms/:id/chat', (ctx) => {
    const r = roomOf(ctx.params.id);
    if (!r) return ctx.send(404, { error: 'Oda bulunamadı' });
    const m = member(ctx, r, { approved: true });
    if (!m) return;
    const msg = { id: st.next++, memberName: m.name, message: String(ctx.json?.message ?? ''), isHost: m.role === 'host' };
    st.messages.get(r.id).push(msg);
    toRoom(r.id, 'ChatMessage', [msg]);
    return ctx.send(200, msg);
  });

  // The storage area's preview route asks whether a membership may stream a file.
  st.memberStreams = (wpToken, streamId) => {
    const m = st.members.get(wpToken);
    return !!(m && m.status === 'approved' && roomOf(m.roomId)?.currentFileStreamId === streamId);
  };

  svc.control('POST', '/watchparty/clock', (ctx) => {
    st.skewMs = Number(ctx.json?.skewMs) || 0;
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/watchparty/rooms', (ctx) =>
    ctx.send(200, [...st.rooms.values()].map((r) => ({ ...view(r), members: [...st.members.values()].filter((m) => m.roomId === r.id).map(memberView) }))),
  );
  svc.control('GET', '/watchparty/previews', (ctx) => ctx.send(200, st.previews));
}
