// The voice chat's REST side: a voice token per connection and the room list.
//   GET  /api/voicechat/web/token   {apiKey, apiSecret, userId, displayName} (the voice server's credentials)
//   GET  /api/voicechat/web/rooms   [{roomId, hasPassword, userCount, maxUsers, users}]
//   POST /api/voicechat/web/rooms   {name, maxUsers, password} -> the new room
// Control API (under /__test/voicechat):
//   POST /rooms     the whole room list (users included) as the service shows it
//   GET  /bodies    the POST bodies received
export function register(svc) {
  const st = (svc.state.voicechat = { rooms: [], bodies: [] });
  const slug = (name) => String(name).trim().toLowerCase().replace(/\s+/g, '-');

  svc.route('GET', '/api/voicechat/web/token', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const v = svc.state.voice || { apiKey: 'test-key', apiSecret: 'test-secret' };
    return ctx.send(200, { apiKey: v.apiKey, apiSecret: v.apiSecret, userId: String(u.id), displayName: u.name });
  });
  svc.route('GET', '/api/voicechat/web/rooms', (ctx) => {
    if (!ctx.requireUser()) return;
    return ctx.send(200, st.rooms);
  });
  svc.route('POST', '/api/voicechat/web/rooms', (ctx) => {
    if (!ctx.requireUser()) return;
    const b = ctx.json || {};
    st.bodies.push(b);
    const roomId = slug(b.name || '');
    if (!roomId) return ctx.send(400, { error: 'Oda adı gerekli' });
    if (st.rooms.some((r) => r.roomId === roomId)) return ctx.send(409, { error: 'Bu isimde bir oda var' });
    const room = { roomId, hasPassword: !!b.password, userCount: 0, maxUsers: Number(b.maxUsers) || 8, users: [] };
    st.rooms.push(room);
    if (svc.state.voice) svc.state.voice.rooms.set(roomId, { password: b.password || '', maxUsers: room.maxUsers, members: new Set() });
    return ctx.send(200, room);
  });

  svc.control('POST', '/voicechat/rooms', (ctx) => {
    st.rooms = Array.isArray(ctx.json) ? ctx.json : [];
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/voicechat/bodies', (ctx) => ctx.send(200, st.bodies));
}
