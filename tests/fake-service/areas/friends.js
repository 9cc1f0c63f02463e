// Friends, friend requests and direct chat, with the hub pushes they cause.
// Control: POST /__test/friends/befriend {a, b} makes two users friends,
// POST /__test/chat/seed {from, to, count, text?} stores a history, GET
// /__test/chat/messages lists every stored message.
import crypto from 'node:crypto';
import { formOf } from '../lib/multipart.js';

export function register(svc) {
  const st = (svc.state.friends = { requests: [], pairs: new Set(), messages: [], files: new Map(), nextReq: 1, nextMsg: 1 });
  const hub = () => svc.state.notifications.hub;
  const acc = () => svc.state.account.accounts;

  const userById = (id) => [...svc.users.values()].find((u) => u.id === Number(id)) || null;
  const info = (u) => {
    const a = acc().get(u.name);
    return { avatarFileId: a?.avatarFileId ?? null, badge: a?.badge ?? 'none', bio: a?.bio ?? null };
  };
  const key = (x, y) => (x < y ? `${x}:${y}` : `${y}:${x}`);
  const areFriends = (x, y) => st.pairs.has(key(x, y));
  const online = (u) => hub().connections().some((c) => c.user === u.name);
  const push = (u, target, payload) => hub().push(u.name, target, [payload]);
  const friendIdsOf = (u) => [...st.pairs].map((p) => p.split(':').map(Number)).filter((p) => p.includes(u.id)).map((p) => (p[0] === u.id ? p[1] : p[0]));
  const unreadFrom = (me, other) => st.messages.filter((m) => !m.deleted && m.senderId === other && m.receiverId === me && !m.isRead).length;
  function view(m, me) {
    const sender = userById(m.senderId);
    return {
      id: m.id, senderId: m.senderId, receiverId: m.receiverId, senderUsername: sender?.name ?? '', isMine: m.senderId === me.id,
      isRead: m.isRead, messageType: m.messageType, content: m.content ?? null, fileId: m.fileId ?? null, fileName: m.fileName ?? null,
      fileSize: m.fileSize ?? null, createdAt: m.createdAt,
    };
  }
  function deliver(m, sender, receiver) {
    push(receiver, 'ReceiveChatMessage', view(m, receiver));
    push(sender, 'ReceiveChatMessage', view(m, sender));
  }
  function store(sender, receiver, fields) {
    const m = { id: st.nextMsg++, senderId: sender.id, receiverId: receiver.id, isRead: false, createdAt: new Date().toISOString(), ...fields };
    st.messages.push(m);
    return m;
  }

  // --- control ------------------------------------------------------------------
  svc.control('POST', '/friends/befriend', (ctx) => {
    const a = svc.users.get(ctx.json?.a);
    const b = svc.users.get(ctx.json?.b);
    if (!a || !b) return ctx.send(404, { error: 'no user' });
    st.pairs.add(key(a.id, b.id));
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/chat/seed', (ctx) => {
    const j = ctx.json || {};
    const from = svc.users.get(j.from);
    const to = svc.users.get(j.to);
    const n = Number(j.count) || 1;
    const start = Date.now() - n * 60_000;
    for (let i = 0; i < n; i++) {
      store(i % 2 ? to : from, i % 2 ? from : to, {
        messageType: 'text', content: `${j.text ?? 'mesaj'} ${i + 1}`, isRead: true, createdAt: new Date(start + i * 60_000).toISOString(),
      });
    }
    return ctx.send(200, { ok: true, last: st.nextMsg - 1 });
  });
  svc.control('GET', '/chat/messages', (ctx) => ctx.send(200, st.messages.map((m) => ({ ...m, data: undefined }))));

  // --- friends --------------------------------------------------------------------
  svc.route('GET', '/api/friends', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const friends = friendIdsOf(me).map((id) => {
      const u = userById(id);
      return { id: Number(key(me.id, id).replace(':', '')), friendId: id, username: u.name, ...info(u), isOnline: online(u), unreadCount: unreadFrom(me.id, id) };
    });
    return ctx.send(200, { friends });
  });
  svc.route('GET', '/api/friends/requests/incoming', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const requests = st.requests.filter((r) => r.receiverId === me.id).map((r) => {
      const s = userById(r.senderId);
      const i = info(s);
      return { id: r.id, senderId: s.id, senderUsername: s.name, senderAvatarFileId: i.avatarFileId, senderBadge: i.badge, createdAt: r.createdAt };
    });
    return ctx.send(200, { requests });
  });
  svc.route('GET', '/api/friends/requests/outgoing', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const requests = st.requests.filter((r) => r.senderId === me.id).map((r) => {
      const u = userById(r.receiverId);
      return { id: r.id, receiverUsername: u.name, receiverAvatarFileId: info(u).avatarFileId, createdAt: r.createdAt };
    });
    return ctx.send(200, { requests });
  });
  function statusOf(me, other) {
    if (areFriends(me.id, other.id)) return { status: 'friends', requestId: null };
    const sent = st.requests.find((r) => r.senderId === me.id && r.receiverId === other.id);
    if (sent) return { status: 'pending_sent', requestId: sent.id };
    const got = st.requests.find((r) => r.senderId === other.id && r.receiverId === me.id);
    if (got) return { status: 'pending_received', requestId: got.id };
    return { status: 'none', requestId: null };
  }
  svc.route('GET', '/api/friends/search', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const q = String(ctx.query.q || '').toLocaleLowerCase('tr-TR');
    if (q.trim().length < 2) return ctx.send(400, { error: 'En az 2 karakter' });
    const users = [...svc.users.values()]
      .filter((u) => u.id !== me.id && u.name.toLocaleLowerCase('tr-TR').includes(q) && !acc().get(u.name)?.deleted)
      .map((u) => {
        const s = statusOf(me, u);
        return { id: u.id, username: u.name, ...info(u), friendshipStatus: s.status, requestId: s.requestId };
      });
    return ctx.send(200, { users });
  });
  svc.route('GET', '/api/friends/status/:userId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.params.userId);
    if (!other) return ctx.send(404, { error: 'Kullanıcı bulunamadı' });
    return ctx.send(200, statusOf(me, other));
  });
  svc.route('POST', '/api/friends/requests', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.json?.userId);
    if (!other || other.id === me.id) return ctx.send(400, { error: 'Geçersiz kullanıcı' });
    if (statusOf(me, other).status !== 'none') return ctx.send(409, { error: 'Zaten istek var ya da arkadaşsınız' });
    const r = { id: st.nextReq++, senderId: me.id, receiverId: other.id, createdAt: new Date().toISOString() };
    st.requests.push(r);
    const i = info(me);
    push(other, 'ReceiveFriendRequest', { requestId: r.id, senderId: me.id, senderUsername: me.name, senderAvatarFileId: i.avatarFileId, senderBadge: i.badge, timestamp: r.createdAt });
    return ctx.send(200, { requestId: r.id });
  });
  const takeRequest = (ctx, me, side) => {
    const id = Number(ctx.params.id);
    const i = st.requests.findIndex((r) => r.id === id && r[side] === me.id);
    if (i < 0) return null;
    return st.requests.splice(i, 1)[0];
  };
  svc.route('POST', '/api/friends/requests/:id/accept', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const r = takeRequest(ctx, me, 'receiverId');
    if (!r) return ctx.send(404, { error: 'İstek bulunamadı' });
    st.pairs.add(key(r.senderId, r.receiverId));
    push(userById(r.senderId), 'FriendRequestAccepted', { friendUsername: me.name, timestamp: new Date().toISOString() });
    return ctx.send(200, { ok: true });
  });
  svc.route('POST', '/api/friends/requests/:id/reject', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const r = takeRequest(ctx, me, 'receiverId');
    if (!r) return ctx.send(404, { error: 'İstek bulunamadı' });
    hub().push(userById(r.senderId).name, 'FriendRequestRejected', []);
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/friends/requests/:id', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    if (!takeRequest(ctx, me, 'senderId')) return ctx.send(404, { error: 'İstek bulunamadı' });
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/friends/:friendId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.params.friendId);
    if (!other || !areFriends(me.id, other.id)) return ctx.send(404, { error: 'Arkadaş değil' });
    st.pairs.delete(key(me.id, other.id));
    push(other, 'FriendRemoved', { removedByUserId: me.id });
    return ctx.send(200, { ok: true });
  });

  // --- chat -----------------------------------------------------------------------
  const between = (x, y) => st.messages.filter((m) => !m.deleted && ((m.senderId === x && m.receiverId === y) || (m.senderId === y && m.receiverId === x)));
  svc.route('GET', '/api/chat/conversations', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const peers = new Set();
    for (const m of st.messages) if (!m.deleted && (m.senderId === me.id || m.receiverId === me.id)) peers.add(m.senderId === me.id ? m.receiverId : m.senderId);
    const conversations = [...peers]
      .map((id) => {
        const u = userById(id);
        const list = between(me.id, id);
        const i = info(u);
        return {
          friendId: id, friendUsername: u.name, friendAvatarFileId: i.avatarFileId, friendBadge: i.badge, isOnline: online(u),
          lastMessage: list.length ? view(list[list.length - 1], me) : null, unreadCount: unreadFrom(me.id, id),
        };
      })
      .sort((a, b) => (b.lastMessage?.id ?? 0) - (a.lastMessage?.id ?? 0));
    return ctx.send(200, { conversations });
  });
  svc.route('GET', '/api/chat/messages/:friendId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = Number(ctx.params.friendId);
    const limit = Math.max(1, Math.min(200, Number(ctx.query.limit) || 50));
    const before = ctx.query.beforeId ? Number(ctx.query.beforeId) : Infinity;
    const list = between(me.id, other).filter((m) => m.id < before);
    // newest first, as the service pages them
    const page = list.slice(-limit).reverse();
    return ctx.send(200, { messages: page.map((m) => view(m, me)) });
  });
  function canChat(me, other) {
    return other && other.id !== me.id && areFriends(me.id, other.id);
  }
  svc.route('POST', '/api/chat/messages', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.json?.receiverId);
    if (!canChat(me, other)) return ctx.send(403, { error: 'Yalnız arkadaşlarına yazabilirsin' });
    const content = String(ctx.json?.content ?? '');
    if (!content.trim()) return ctx.send(400, { error: 'Boş mesaj' });
    const m = store(me, other, { messageType: 'text', content });
    deliver(m, me, other);
    return ctx.send(200, { message: view(m, me) });
  });
  svc.route('POST', '/api/chat/messages/file', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const form = formOf(ctx);
    const other = userById(form?.fields.receiverId);
    const f = form?.files.file;
    if (!canChat(me, other)) return ctx.send(403, { error: 'Yalnız arkadaşlarına yazabilirsin' });
    if (!f) return ctx.send(400, { error: 'Dosya yok' });
    if (f.data.length > 52_428_800) return ctx.send(413, { error: 'Dosya çok büyük' });
    const fileId = crypto.randomUUID();
    st.files.set(fileId, { data: f.data, type: f.type, name: f.filename, owner: [me.id, other.id] });
    const m = store(me, other, { messageType: /^image\//i.test(f.type) ? 'image' : 'file', fileId, fileName: f.filename, fileSize: f.data.length });
    deliver(m, me, other);
    return ctx.send(200, { message: view(m, me) });
  });
  svc.route('POST', '/api/chat/read/:friendId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.params.friendId);
    if (!other) return ctx.send(404, { error: 'Kullanıcı bulunamadı' });
    let n = 0;
    for (const m of st.messages) {
      if (m.senderId === other.id && m.receiverId === me.id && !m.isRead) {
        m.isRead = true;
        n++;
      }
    }
    if (n) push(other, 'MessagesRead', { readByUserId: me.id });
    return ctx.send(200, { ok: true, read: n });
  });
  svc.route('POST', '/api/chat/typing/:friendId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const other = userById(ctx.params.friendId);
    if (!canChat(me, other)) return ctx.send(403, { error: 'Arkadaş değil' });
    push(other, 'UserTyping', { userId: me.id });
    return ctx.send(200, { ok: true });
  });
  svc.route('DELETE', '/api/chat/messages/:id', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const m = st.messages.find((x) => x.id === Number(ctx.params.id) && !x.deleted);
    if (!m || m.senderId !== me.id) return ctx.send(404, { error: 'Mesaj bulunamadı' });
    m.deleted = true;
    return ctx.send(200, { ok: true });
  });
  svc.route('GET', '/api/chat/file/:fileId', (ctx) => {
    const me = ctx.requireUser();
    if (!me) return;
    const f = st.files.get(ctx.params.fileId);
    if (!f || !f.owner.includes(me.id)) return ctx.send(404, { error: 'Dosya bulunamadı' });
    return ctx.send(200, f.data, { 'Content-Type': f.type });
  });
}
