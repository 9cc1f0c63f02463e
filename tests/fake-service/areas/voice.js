// The voice server: UDP on 127.0.0.1 (the service's --udp-port, else a free
// port, reported as "voiceUdpPort" in the ready line). It answers Auth, Join,
// Leave, Ping, Audio and MutePlayer as a real server would, relays audio
// between the members of a room, and records every datagram it receives.
//
// Control API (under /__test/voice):
//   GET    /log?type=N&min=K&timeoutMs=T  datagrams received ({at, from, type, len, hex}),
//                                         waiting until K of them (of that type) are there
//   DELETE /log
//   POST   /script {type, actions:[...]}  answers for the next packets of that type, in order:
//            {"ignore":true}               no answer
//            {"reply":["hex",...]}         these datagrams instead of the usual answer
//            {"delayMs":n}                 the usual answer, later
//   POST   /mode {type, action|null}       the same action for every packet of that type
//   POST   /send {to, hex}                 a datagram to the client of user `to` ("*": all)
//   POST   /flood {to, count, samples}      audio relayed from `count` ids nobody announced
//                                          ("forged-0", "forged-1" ...), `samples` bytes each
//   POST   /rooms {id, password, maxUsers} a room with a password
//   POST   /credentials {apiKey, apiSecret}
//   GET    /clients                        [{userId, displayName, token, room, muted}]
//   POST   /close, POST /open              close the socket (the port goes silent and
//                                          refuses) and reopen it on the same port
import dgram from 'node:dgram';
import crypto from 'node:crypto';

const T = { AUTH: 1, AUTH_REPLY: 2, JOIN: 3, LEAVE: 4, AUDIO: 5, MUTE: 8, ROOM_STATE: 10, PING: 11, PONG: 12, ERROR: 255 };

function textField(buf, start, len) {
  const end = Math.min(buf.length, start + len);
  let s = buf.subarray(start, end).toString('utf8');
  return s.replace(/\0+$/, '');
}

function fixed(text, width) {
  const out = Buffer.alloc(width);
  Buffer.from(text, 'utf8').copy(out, 0, 0, width);
  return out;
}

export function register(svc) {
  const st = {
    sock: null,
    port: 0,
    log: [],
    waiters: [],
    scripts: new Map(), // type -> [action]
    modes: new Map(), // type -> action
    clients: new Map(), // "addr:port" -> client
    rooms: new Map(), // id -> {password, maxUsers, members:Set(key)}
    apiKey: 'test-key',
    apiSecret: 'test-secret',
  };
  svc.state.voice = st;

  const keyOf = (rinfo) => `${rinfo.address}:${rinfo.port}`;
  const send = (buf, client) => st.sock && st.sock.send(buf, client.port, client.address);

  function roomState(id) {
    const room = st.rooms.get(id);
    const b = Buffer.alloc(71);
    b[0] = T.ROOM_STATE;
    fixed(id, 64).copy(b, 1);
    b.writeUInt16BE(room ? room.members.size : 0, 66);
    b.writeUInt16BE(room ? room.maxUsers : 0, 68);
    return b;
  }
  function broadcastRoom(id) {
    const room = st.rooms.get(id);
    if (!room) return;
    const b = roomState(id);
    for (const k of room.members) {
      const c = st.clients.get(k);
      if (c) send(b, c);
    }
  }
  function errorPacket(text) {
    return Buffer.concat([Buffer.from([T.ERROR]), Buffer.from(text, 'utf8')]);
  }
  function leaveRoom(client) {
    if (!client.room) return;
    const id = client.room;
    const room = st.rooms.get(id);
    client.room = null;
    if (room) {
      room.members.delete(client.key);
      broadcastRoom(id);
    }
  }

  // The usual answer to one datagram.
  function answer(msg, rinfo) {
    const key = keyOf(rinfo);
    const type = msg[0];
    const client = st.clients.get(key);
    switch (type) {
      case T.AUTH: {
        const apiKey = textField(msg, 1, 32);
        const apiSecret = textField(msg, 33, 64);
        const rest = msg.subarray(97);
        const z1 = rest.indexOf(0);
        const userId = rest.subarray(0, z1 < 0 ? rest.length : z1).toString('utf8');
        const after = z1 < 0 ? Buffer.alloc(0) : rest.subarray(z1 + 1);
        const z2 = after.indexOf(0);
        const displayName = after.subarray(0, z2 < 0 ? after.length : z2).toString('utf8');
        const reply = Buffer.alloc(34);
        reply[0] = T.AUTH_REPLY;
        if (apiKey !== st.apiKey) reply[1] = 1;
        else if (apiSecret !== st.apiSecret) reply[1] = 2;
        if (reply[1] !== 0) return send(reply.subarray(0, 2), rinfo);
        const token = crypto.randomBytes(12).toString('hex');
        fixed(token, 32).copy(reply, 2);
        st.clients.set(key, { key, address: rinfo.address, port: rinfo.port, userId, displayName, token, room: null, muted: new Set() });
        return send(reply, rinfo);
      }
      case T.JOIN: {
        if (!client || msg.length < 102) return;
        const id = textField(msg, 1, 64);
        const maxUsers = msg.readUInt16BE(66);
        const password = textField(msg, 70, 32);
        let room = st.rooms.get(id);
        if (room && room.password !== password) return send(errorPacket('Oda şifresi yanlış'), client);
        if (room && room.members.size >= room.maxUsers && !room.members.has(key)) return send(errorPacket('Oda dolu'), client);
        if (client.room && client.room !== id) leaveRoom(client);
        if (!room) {
          room = { password, maxUsers, members: new Set() };
          st.rooms.set(id, room);
        }
        room.members.add(key);
        client.room = id;
        return broadcastRoom(id);
      }
      case T.LEAVE:
        if (client) leaveRoom(client);
        return;
      case T.AUDIO: {
        if (!client || !client.room || msg.length < 3) return;
        const room = st.rooms.get(client.room);
        const id = Buffer.from(client.userId, 'utf8').subarray(0, 255);
        const out = Buffer.concat([Buffer.from([T.AUDIO, msg[1], msg[2], id.length]), id, msg.subarray(3)]);
        for (const k of room ? room.members : []) {
          const other = st.clients.get(k);
          if (!other || k === key || other.muted.has(client.userId)) continue;
          send(out, other);
        }
        return;
      }
      case T.MUTE: {
        if (!client || msg.length < 3) return;
        const len = msg[1];
        if (msg.length < 3 + len) return;
        const who = msg.subarray(2, 2 + len).toString('utf8');
        if (msg[2 + len]) client.muted.add(who);
        else client.muted.delete(who);
        return;
      }
      case T.PING: {
        if (msg.length < 9) return;
        const pong = Buffer.alloc(9);
        pong[0] = T.PONG;
        msg.copy(pong, 1, 1, 9);
        return send(pong, rinfo);
      }
      default:
        return;
    }
  }

  function onMessage(msg, rinfo) {
    st.log.push({ at: Date.now(), from: keyOf(rinfo), type: msg.length ? msg[0] : null, len: msg.length, hex: msg.toString('hex') });
    for (const w of [...st.waiters]) w.check();
    if (!msg.length) return;
    const queue = st.scripts.get(msg[0]);
    const action = queue && queue.length ? queue.shift() : st.modes.get(msg[0]);
    if (!action) return answer(msg, rinfo);
    if (action.ignore) return;
    const go = () => {
      if (action.reply) for (const h of action.reply) send(Buffer.from(h, 'hex'), rinfo);
      else answer(msg, rinfo);
    };
    if (action.delayMs) setTimeout(go, action.delayMs);
    else go();
  }

  function open(port) {
    return new Promise((resolve, reject) => {
      const sock = dgram.createSocket('udp4');
      sock.on('message', onMessage);
      sock.once('error', reject);
      sock.bind(port, '127.0.0.1', () => {
        st.sock = sock;
        st.port = sock.address().port;
        resolve(st.port);
      });
    });
  }

  svc.onStarted(async () => ({ voiceUdpPort: await open(Number(svc.opts.udpPort || 0)) }));
  svc.onStop(() => st.sock && st.sock.close());

  const matching = (q) => st.log.filter((e) => q.type === undefined || String(e.type) === String(q.type));
  svc.control('GET', '/voice/log', (ctx) => {
    const min = Number(ctx.query.min || 0);
    const timeout = Number(ctx.query.timeoutMs || 0);
    const done = () => ctx.send(200, matching(ctx.query));
    if (matching(ctx.query).length >= min) return done();
    return new Promise((resolve) => {
      const w = {
        check() {
          if (matching(ctx.query).length < min) return;
          clearTimeout(w.timer);
          st.waiters.splice(st.waiters.indexOf(w), 1);
          resolve(done());
        },
      };
      w.timer = setTimeout(() => {
        st.waiters.splice(st.waiters.indexOf(w), 1);
        resolve(done());
      }, timeout);
      st.waiters.push(w);
    });
  });
  svc.control('DELETE', '/voice/log', (ctx) => {
    st.log = [];
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/voice/script', (ctx) => {
    const { type, actions } = ctx.json || {};
    st.scripts.set(type, [...(st.scripts.get(type) || []), ...(actions || [])]);
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/voice/mode', (ctx) => {
    const { type, action } = ctx.json || {};
    if (action) st.modes.set(type, action);
    else st.modes.delete(type);
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/voice/send', (ctx) => {
    const { to, hex } = ctx.json || {};
    let n = 0;
    for (const c of st.clients.values())
      if (to === '*' || c.userId === to) {
        send(Buffer.from(hex, 'hex'), c);
        n++;
      }
    return ctx.send(200, { sent: n });
  });
  svc.control('POST', '/voice/flood', async (ctx) => {
    const { to, count = 0, samples = 0 } = ctx.json || {};
    const target = [...st.clients.values()].find((c) => c.userId === to);
    if (!target) return ctx.send(404, { error: 'no such client' });
    const body = Buffer.alloc(samples, 0xff);
    for (let i = 0; i < count; i++) {
      const id = Buffer.from(`forged-${i}`, 'utf8');
      send(Buffer.concat([Buffer.from([T.AUDIO, 0, 0, id.length]), id, body]), target);
      // A pause now and then, so the datagrams reach the client rather than a full socket buffer.
      if (i % 100 === 99) await new Promise((r) => setTimeout(r, 1));
    }
    return ctx.send(200, { sent: count });
  });
  svc.control('POST', '/voice/rooms', (ctx) => {
    const { id, password = '', maxUsers = 16 } = ctx.json || {};
    st.rooms.set(id, { password, maxUsers, members: new Set() });
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/voice/credentials', (ctx) => {
    Object.assign(st, ctx.json || {});
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/voice/clients', (ctx) =>
    ctx.send(
      200,
      [...st.clients.values()].map((c) => ({ userId: c.userId, displayName: c.displayName, token: c.token, room: c.room, muted: [...c.muted] })),
    ),
  );
  svc.control('POST', '/voice/close', (ctx) => {
    if (st.sock) st.sock.close();
    st.sock = null;
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/voice/open', async (ctx) => {
    if (!st.sock) await open(st.port);
    return ctx.send(200, { port: st.port });
  });
}
