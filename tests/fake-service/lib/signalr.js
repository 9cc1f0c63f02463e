// A SignalR hub endpoint over WebSocket with the JSON hub protocol: handshake,
// invocations both ways, completions, pings and close messages, each record
// ended by 0x1E. Clients connect without negotiation (?access_token= in the URL).
import { WebSocketServer } from 'ws';

const RS = '\x1e';
export const MessageType = { Invocation: 1, StreamItem: 2, Completion: 3, Ping: 6, Close: 7 };

export class Hub {
  // opts.onInvoke(conn, target, args) -> result (or throws an Error whose message is sent back)
  constructor(svc, path, opts = {}) {
    this.svc = svc;
    this.path = path;
    this.opts = opts;
    this.conns = new Set();
    this.invocations = [];          // {user, target, arguments, at}
    this.handshakes = 0;
    this.pingMs = opts.pingMs ?? 15000;
    this.wss = new WebSocketServer({ noServer: true });
    svc.onUpgrade(path, (req, socket, head, _svc, url) => {
      this.upgrades = (this.upgrades || 0) + 1;
      if (this.refuse) {
        const status = this.refuse;
        socket.end(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, url));
    });
    svc.onStop(() => this.closeAll());
  }

  accept(ws, url) {
    const token = url.searchParams.get('access_token');
    const user = token ? this.svc.tokens.get(token) || null : null;
    const conn = { ws, user, token, handshaken: false, at: Date.now() };
    this.conns.add(conn);
    let buf = '';
    ws.on('message', (data) => {
      buf += data.toString('utf8');
      let i;
      while ((i = buf.indexOf(RS)) >= 0) {
        const rec = buf.slice(0, i);
        buf = buf.slice(i + 1);
        this.onRecord(conn, rec);
      }
    });
    const ping = setInterval(() => this.send(conn, { type: MessageType.Ping }), this.pingMs);
    ws.on('close', () => {
      clearInterval(ping);
      this.conns.delete(conn);
    });
    ws.on('error', () => {});
  }

  onRecord(conn, rec) {
    let msg;
    try {
      msg = JSON.parse(rec);
    } catch {
      return conn.ws.close();
    }
    if (!conn.handshaken) {
      if (msg.protocol !== 'json') {
        conn.ws.send(JSON.stringify({ error: `protocol ${msg.protocol} not supported` }) + RS);
        return conn.ws.close();
      }
      conn.handshaken = true;
      this.handshakes++;
      conn.ws.send('{}' + RS);
      // a flapping hub: every connection is cut once its handshake is answered
      if (this.flap) setImmediate(() => conn.ws.terminate());
      return;
    }
    if (msg.type === MessageType.Invocation) return this.onInvocation(conn, msg);
    if (msg.type === MessageType.Close) return conn.ws.close();
  }

  async onInvocation(conn, msg) {
    this.invocations.push({ user: conn.user?.name ?? null, target: msg.target, arguments: msg.arguments || [], at: Date.now() });
    let reply;
    try {
      const result = this.opts.onInvoke ? await this.opts.onInvoke(conn, msg.target, msg.arguments || []) : null;
      reply = { type: MessageType.Completion, invocationId: msg.invocationId, result: result ?? null };
    } catch (e) {
      reply = { type: MessageType.Completion, invocationId: msg.invocationId, error: String(e && e.message ? e.message : e) };
    }
    if (msg.invocationId !== undefined) this.send(conn, reply);
  }

  send(conn, msg) {
    if (conn.handshaken && conn.ws.readyState === conn.ws.OPEN) conn.ws.send(JSON.stringify(msg) + RS);
  }

  // Calls a client method on every connection of `userName` (every connection
  // when undefined, anonymous ones when null). Returns how many were reached.
  push(userName, target, args = []) {
    let n = 0;
    for (const c of this.conns) {
      if (userName !== undefined && (c.user?.name ?? null) !== userName) continue;
      if (!c.handshaken) continue;
      this.send(c, { type: MessageType.Invocation, target, arguments: args });
      n++;
    }
    return n;
  }

  // Ends connections: `close` sends a close message (allowReconnect as given);
  // otherwise the socket is cut, as a lost network does.
  drop(userName, { close = false, allowReconnect = false } = {}) {
    let n = 0;
    for (const c of [...this.conns]) {
      if (userName !== undefined && (c.user?.name ?? null) !== userName) continue;
      if (close) {
        this.send(c, { type: MessageType.Close, allowReconnect });
        c.ws.close();
      } else {
        c.ws.terminate();
      }
      n++;
    }
    return n;
  }

  connections() {
    return [...this.conns].filter((c) => c.handshaken).map((c) => ({ user: c.user?.name ?? null, at: c.at }));
  }

  closeAll() {
    for (const c of this.conns) c.ws.terminate();
    this.wss.close();
  }

  // Control routes under /__test/hub/<name>/.
  controls(name) {
    const base = `/hub/${name}`;
    const svc = this.svc;
    svc.control('POST', `${base}/push`, (ctx) => {
      const j = ctx.json || {};
      return ctx.send(200, { sent: this.push(j.user, j.target, j.args || []) });
    });
    svc.control('GET', `${base}/connections`, (ctx) => ctx.send(200, this.connections()));
    // WebSocket upgrade attempts (refused ones too) and completed handshakes.
    svc.control('GET', `${base}/stats`, (ctx) => ctx.send(200, { upgrades: this.upgrades || 0, handshakes: this.handshakes }));
    svc.control('GET', `${base}/invocations`, (ctx) => ctx.send(200, this.invocations));
    svc.control('DELETE', `${base}/invocations`, (ctx) => {
      this.invocations = [];
      return ctx.send(200, { ok: true });
    });
    svc.control('POST', `${base}/drop`, (ctx) => {
      const j = ctx.json || {};
      return ctx.send(200, { dropped: this.drop(j.user, j) });
    });
    // {on: true} cuts every connection right after its handshake until {on: false}.
    svc.control('POST', `${base}/flap`, (ctx) => {
      this.flap = !!ctx.json?.on;
      return ctx.send(200, { ok: true });
    });
    // {status: 503} refuses new WebSocket upgrades until {status: 0}.
    svc.control('POST', `${base}/refuse`, (ctx) => {
      this.refuse = Number(ctx.json?.status) || 0;
      return ctx.send(200, { ok: true });
    });
  }
}
