// Routing, users and tokens, the request log and scripted faults, shared by
// every area of the fake service.
import crypto from 'node:crypto';

const LOG_BODY = 65536; // the most of a request body the log keeps

export class Service {
  constructor(opts = {}) {
    this.opts = opts;
    this.routes = [];         // {method, parts, handler}
    this.upgrades = [];       // {path, handler(req, socket, head, svc)}
    this.startHooks = [];     // async (server) => extra fields for the ready line
    this.stopHooks = [];
    this.log = [];            // {method, path, query, headers, body (text, first 64 KiB), at}
    this.faults = [];         // {method, path (prefix or exact), status, body, contentType, headers, delayMs, hold, times, drop, skip}
    this.held = [];           // {hold, method, path, release}: requests of a `hold` fault waiting for POST /__test/release
    this.users = new Map();   // name -> {id, name, token}
    this.tokens = new Map();  // token -> user
    this.nextUserId = 1;
    this.state = {};          // areas keep their data under their own key
    this.control('POST', '/users', (ctx) => {
      const name = String(ctx.json?.name ?? `user${this.nextUserId}`);
      const user = this.makeUser(name);
      return ctx.send(200, { token: user.token, id: user.id, name: user.name });
    });
    this.control('GET', '/log', (ctx) => ctx.send(200, this.log));
    this.control('DELETE', '/log', (ctx) => {
      this.log = [];
      return ctx.send(200, { ok: true });
    });
    this.control('POST', '/fault', (ctx) => {
      this.faults.push({ times: 1, ...ctx.json });
      return ctx.send(200, { ok: true });
    });
    this.control('DELETE', '/fault', (ctx) => {
      this.faults = [];
      return ctx.send(200, { ok: true });
    });
    // A fault with `hold: NAME` keeps its requests until released by that name.
    this.control('GET', '/held', (ctx) => ctx.send(200, this.held.map(({ hold, method, path }) => ({ hold, method, path }))));
    this.control('POST', '/release', (ctx) => {
      const name = ctx.json?.hold;
      const go = this.held.filter((h) => h.hold === name);
      this.held = this.held.filter((h) => h.hold !== name);
      for (const h of go) h.release();
      return ctx.send(200, { released: go.length });
    });
  }

  makeUser(name) {
    let user = this.users.get(name);
    if (!user) {
      user = { id: this.nextUserId++, name, token: crypto.randomBytes(18).toString('hex') };
      this.users.set(name, user);
      this.tokens.set(user.token, user);
    }
    return user;
  }

  // The user of a request's "Authorization: Bearer <token>", or null.
  userOf(req) {
    const h = req.headers['authorization'] || '';
    const m = /^Bearer (.*)$/.exec(h);
    return m ? this.tokens.get(m[1]) || null : null;
  }

  // route('GET', '/api/sync/devices/:id/roots', handler); handler(ctx) may be async.
  route(method, pattern, handler) {
    this.routes.push({ method, parts: pattern.split('/').filter(Boolean), handler });
  }
  control(method, pattern, handler) {
    this.route(method, '/__test' + pattern, handler);
  }
  onUpgrade(path, handler) {
    this.upgrades.push({ path, handler });
  }
  onStarted(hook) {
    this.startHooks.push(hook);
  }
  onStop(hook) {
    this.stopHooks.push(hook);
  }

  async started(server) {
    const extra = {};
    for (const h of this.startHooks) Object.assign(extra, (await h(server)) || {});
    return extra;
  }
  stop() {
    for (const h of this.stopHooks) h();
  }

  match(method, pathname) {
    const parts = pathname.split('/').filter(Boolean);
    for (const r of this.routes) {
      if (r.method !== method || r.parts.length !== parts.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < parts.length; i++) {
        const p = r.parts[i];
        if (p.startsWith(':')) params[p.slice(1)] = decodeURIComponent(parts[i]);
        else if (p !== parts[i]) {
          ok = false;
          break;
        }
      }
      if (ok) return { route: r, params };
    }
    return null;
  }

  takeFault(method, pathname) {
    const i = this.faults.findIndex(
      (f) => (!f.method || f.method === method) && (f.path === pathname || (f.prefix && pathname.startsWith(f.prefix))),
    );
    if (i < 0) return null;
    const f = this.faults[i];
    if (f.skip > 0) {
      f.skip--; // let that many matching requests through first
      return null;
    }
    if (--f.times <= 0) this.faults.splice(i, 1);
    return f;
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    // A page served from another origin (the interface in a browser) may call
    // the API; preflights are answered here and not logged.
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
    res.setHeader('Access-Control-Expose-Headers', 'X-Auth-Reason, Retry-After, Content-Range, Content-Length, Content-Type');
    res.setHeader('Vary', 'Origin');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || '*',
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    const chunks = [];
    let size = 0;
    for await (const c of req) {
      chunks.push(c);
      size += c.length;
    }
    const isControl = url.pathname.startsWith('/__test/');
    if (!isControl) this.log.push(new LogEntry(req, url, chunks, size));
    const ctx = new Ctx(this, req, res, url, chunks);
    try {
      if (!isControl) {
        const f = this.takeFault(req.method, url.pathname);
        if (f) {
          if (f.delayMs) await new Promise((r) => setTimeout(r, f.delayMs));
          if (f.hold) await new Promise((release) => this.held.push({ hold: f.hold, method: req.method, path: url.pathname, release }));
          if (f.drop) return req.socket.destroy();
          if (f.status) {
            res.writeHead(f.status, { 'Content-Type': f.contentType || 'application/json', ...(f.headers || {}) });
            return res.end(typeof f.body === 'string' ? f.body : JSON.stringify(f.body ?? {}));
          }
        }
      }
      const m = this.match(req.method, url.pathname);
      if (!m) return ctx.send(404, { error: `no route ${req.method} ${url.pathname}` });
      ctx.params = m.params;
      await m.route.handler(ctx);
    } catch (e) {
      if (!res.headersSent) ctx.send(500, { error: String(e && e.stack ? e.stack : e) });
      else res.destroy();
    }
  }

  upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const u = this.upgrades.find((x) => x.path === url.pathname);
    if (!u) return socket.destroy();
    u.handler(req, socket, head, this, url);
  }
}

// A request log entry. The body text is made when first read (the log is
// mostly read as a whole, if at all): decoding 64 KiB of binary as UTF-8 costs
// more than storing the block it came with.
class LogEntry {
  constructor(req, url, chunks, size) {
    this.method = req.method;
    this.path = url.pathname;
    this.query = Object.fromEntries(url.searchParams);
    this.headers = req.headers;
    // A copy: the chunks may be handed over to a worker by the route.
    this._head = size <= LOG_BODY && chunks.length === 1 ? Buffer.from(chunks[0]) : firstBytes(chunks, LOG_BODY);
    this._text = undefined;
    this.size = size;
    this.at = Date.now();
  }
  get body() {
    return (this._text ??= this._head.toString('utf8'));
  }
  set body(v) {
    this._text = v;
  }
  toJSON() {
    const { method, path, query, headers, body, size, at } = this;
    return { method, path, query, headers, body, size, at };
  }
}

function firstBytes(chunks, n) {
  const take = [];
  let got = 0;
  for (const c of chunks) {
    if (got >= n) break;
    take.push(c);
    got += c.length;
  }
  return Buffer.concat(take).subarray(0, n);
}

// `body` is the request body as one buffer or as the chunks it came in.
// `raw` joins chunks on first use; a route may take `chunks` and `size`
// instead and skip the copy of a large body.
export class Ctx {
  constructor(svc, req, res, url, body) {
    this.svc = svc;
    this.req = req;
    this.res = res;
    this.url = url;
    this.query = Object.fromEntries(url.searchParams);
    this.chunks = Buffer.isBuffer(body) ? [body] : body;
    this.size = this.chunks.reduce((n, c) => n + c.length, 0);
    this._raw = undefined;
    this.params = {};
    this._json = undefined;
  }
  get raw() {
    if (this._raw === undefined)
      this._raw = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks, this.size);
    return this._raw;
  }
  set raw(v) {
    this._raw = v;
  }
  get json() {
    if (this._json === undefined) {
      try {
        this._json = this.raw.length ? JSON.parse(this.raw.toString('utf8')) : null;
      } catch {
        this._json = null;
      }
    }
    return this._json;
  }
  get user() {
    return this.svc.userOf(this.req);
  }
  header(name) {
    return this.req.headers[name.toLowerCase()];
  }
  // Answers 401 and returns null unless the request carries a known session token.
  requireUser() {
    const u = this.user;
    if (!u) this.send(401, { error: 'Oturum geçersiz' });
    return u;
  }
  send(status, body, headers = {}) {
    if (Buffer.isBuffer(body)) {
      this.res.writeHead(status, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length, ...headers });
      return this.res.end(body);
    }
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    this.res.writeHead(status, {
      'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
      'Content-Length': Buffer.byteLength(text),
      ...headers,
    });
    return this.res.end(text);
  }
}
