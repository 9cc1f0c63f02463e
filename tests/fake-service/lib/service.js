// Routing, users and tokens, the request log and scripted faults, shared by
// every area of the fake service.
import crypto from 'node:crypto';
import http from 'node:http';

const LOG_BODY = 65536; // the most of a request body the log keeps
const EXPOSE = 'X-Auth-Reason, Retry-After, Content-Range, Content-Length, Content-Type';
const CORS_NAMES = new Set(['access-control-allow-origin', 'access-control-expose-headers', 'vary']);
// The pages that may call the service outside tests: the window's own scheme
// and the interface's dev server (`vite dev`).
const APP_ORIGINS = new Set(['talvex://localhost', 'http://localhost:5173', 'http://127.0.0.1:5173']);

export class Service {
  constructor(opts = {}) {
    this.opts = opts;
    this.routes = [];         // {method, parts, handler}
    this.shapes = new Map();  // method -> [n parts] -> {lead: Map(part 0 -> Map(part 1 -> routes)), any: routes}
    this.upgrades = [];       // {path, handler(req, socket, head, svc)}
    this.startHooks = [];     // async (server) => extra fields for the ready line
    this.stopHooks = [];
    this.log = [];            // {method, path, query, headers, body (text, first 64 KiB), at}
    this.faults = [];         // {method, path (prefix or exact), device, status, body, contentType, headers, delayMs, hold, times, drop, skip, first}
    this.held = [];           // {hold, method, path, release}: requests of a `hold` fault waiting for POST /__test/release
    this.users = new Map();   // name -> {id, name, token}
    this.tokens = new Map();  // token -> user
    this.nextUserId = 1;
    this.writes = 0;          // requests other than GET served, for the state keeper
    this.persist = () => {};  // saves the data now (set by the state keeper)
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
    // {first: true} puts a fault before those already set; {device: id}
    // limits it to the requests of that device (X-Sync-Device).
    this.control('POST', '/fault', (ctx) => {
      const f = { times: 1, ...ctx.json };
      if (f.first) this.faults.unshift(f);
      else this.faults.push(f);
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
    const h = req.headers['authorization'];
    return typeof h === 'string' && h.startsWith('Bearer ') ? this.tokens.get(h.slice(7)) || null : null;
  }

  // route('GET', '/api/sync/devices/:id/roots', handler); handler(ctx) may be async.
  route(method, pattern, handler) {
    const parts = pattern.split('/').filter(Boolean);
    const r = { method, parts, handler, names: parts.map((p) => (p.startsWith(':') ? p.slice(1) : null)) };
    this.routes.push(r);
    if (!this.shapes.has(method)) this.shapes.set(method, []);
    const byCount = this.shapes.get(method);
    const shape = (byCount[parts.length] ??= { lead: new Map(), any: [] });
    // Each list stays in the order routes were added, so the first match wins as before.
    const [a = '', b = ''] = parts;
    if (a.startsWith(':') || b.startsWith(':')) {
      shape.any.push(r);
      for (const m of shape.lead.values()) for (const list of m.values()) list.push(r);
    } else {
      if (!shape.lead.has(a)) shape.lead.set(a, new Map());
      const m = shape.lead.get(a);
      if (!m.has(b)) m.set(b, [...shape.any]);
      m.get(b).push(r);
    }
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

  // The first route added that takes the path; only routes of the same
  // method, number of parts and first two parts (unless a route has a
  // parameter there) are looked at.
  match(method, pathname) {
    let parts = (pathname.charCodeAt(0) === 47 ? pathname.slice(1) : pathname).split('/');
    if (parts.includes('')) parts = parts.filter(Boolean);
    const shape = this.shapes.get(method)?.[parts.length];
    if (!shape) return null;
    const routes = shape.lead.get(parts[0] ?? '')?.get(parts[1] ?? '') ?? shape.any;
    for (const r of routes) {
      let ok = true;
      for (let i = 0; i < parts.length; i++) {
        if (r.names[i] === null && r.parts[i] !== parts[i]) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      const params = {};
      for (let i = 0; i < parts.length; i++) if (r.names[i] !== null) params[r.names[i]] = decodeURIComponent(parts[i]);
      return { route: r, params };
    }
    return null;
  }

  takeFault(method, pathname, device) {
    const i = this.faults.findIndex(
      (f) =>
        (!f.method || f.method === method) &&
        (f.path === pathname || (f.prefix && pathname.startsWith(f.prefix))) &&
        (f.device === undefined || String(f.device) === device),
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

  // The CORS headers of every answer come from Answer.writeHead. A request
  // without a body is served at once; others once their body is in.
  handle(req, res) {
    if (!this.opts.test && !this.admits(req)) {
      req.resume();
      return res.refuse();
    }
    if (req.method === 'OPTIONS') {
      // Preflights of a page served from another origin: answered, not logged.
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || '*',
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    const h = req.headers;
    const length = h['content-length'];
    if ((length === undefined || length === '0') && h['transfer-encoding'] === undefined)
      return this.serve(req, res, [], 0);
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      chunks.push(c);
      size += c.length;
    });
    req.on('end', () => this.serve(req, res, chunks, size));
  }

  // The control API and the request log exist only for tests (opts.test):
  // a service on the user's machine lets no other process make users or read
  // what was sent.
  serve(req, res, chunks, size) {
    const target = splitTarget(req.url);
    const isControl = target.path.startsWith('/__test/');
    if (isControl && !this.opts.test) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      return res.end('{"error":"not found"}');
    }
    const entry = isControl || !this.opts.test ? null : new LogEntry(req, target, chunks, size);
    if (entry) this.log.push(entry);
    if (req.method !== 'GET' && !isControl) this.writes++;
    const ctx = new Ctx(this, req, res, target, chunks, size, entry);
    const f = isControl || !this.faults.length ? null : this.takeFault(req.method, target.path, req.headers['x-sync-device']);
    if (f) this.faulted(ctx, f);
    else this.dispatch(ctx);
  }

  async faulted(ctx, f) {
    const { req, res } = ctx;
    try {
      if (f.delayMs) await new Promise((r) => setTimeout(r, f.delayMs));
      if (f.hold) await new Promise((release) => this.held.push({ hold: f.hold, method: req.method, path: ctx.path, release }));
      if (f.drop) return req.socket.destroy();
      if (f.status) {
        res.writeHead(f.status, { 'Content-Type': f.contentType || 'application/json', ...(f.headers || {}) });
        return res.end(typeof f.body === 'string' ? f.body : JSON.stringify(f.body ?? {}));
      }
    } catch (e) {
      return this.failed(ctx, e);
    }
    this.dispatch(ctx);
  }

  // Runs the route; a handler that returns a promise is followed for its error only.
  dispatch(ctx) {
    try {
      const m = this.match(ctx.req.method, ctx.path);
      if (!m) return ctx.send(404, { error: `no route ${ctx.req.method} ${ctx.path}` });
      ctx.params = m.params;
      const r = m.route.handler(ctx);
      if (r && typeof r.then === 'function') r.then(undefined, (e) => this.failed(ctx, e));
    } catch (e) {
      this.failed(ctx, e);
    }
  }

  failed(ctx, e) {
    if (!ctx.res.headersSent) ctx.send(500, { error: String(e && e.stack ? e.stack : e) });
    else ctx.res.destroy();
  }

  // Outside tests only the application and the service's own pages are
  // answered: a page of another origin in the user's browser gets nothing it
  // could read or act on, and a name of its own rebound to 127.0.0.1 (DNS
  // rebinding) is not served either. A request
  // without an Origin comes from no page (the native side, curl). Tests leave
  // it open to any page.
  admits(req) {
    const port = req.socket.localPort;
    const host = req.headers.host?.toLowerCase();
    if (host !== `127.0.0.1:${port}` && host !== `localhost:${port}`) return false;
    const origin = req.headers.origin;
    // The service's own pages (a share link's password form, an upload box)
    // post back to where they came from.
    return origin === undefined || APP_ORIGINS.has(origin) || origin === `http://${host}`;
  }

  upgrade(req, socket, head) {
    if (!this.opts.test && !this.admits(req)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    const u = this.upgrades.find((x) => x.path === url.pathname);
    if (!u) return socket.destroy();
    u.handler(req, socket, head, this, url);
  }
}

// The answer of every request carries the CORS headers: a page served from
// another origin (the interface in a browser) may call the API. They join the
// object given to writeHead, which Node writes out as it is; set one by one
// with setHeader they cost three header checks and the slow path of writeHead
// on every answer. Headers already set, or given in a form that could repeat
// or override one, take that slow path as before.
export class Answer extends http.ServerResponse {
  // A request the service does not serve: no CORS headers, no body to read.
  refuse() {
    const text = '{"error":"forbidden"}';
    super.writeHead(403, { 'Content-Type': 'application/json', 'Content-Length': text.length, Connection: 'close' });
    return this.end(text);
  }
  // writeHead(status, {Content-Type, Content-Length, ...headers}) for Ctx.send,
  // with the checks of plainHeaders left to the extra headers only.
  writeBody(status, type, length, headers) {
    if (this._header || this.getHeaderNames().length !== 0 || (headers && !plainHeaders(headers, true)))
      return this.writeHead(status, Object.assign({ 'Content-Type': type, 'Content-Length': length }, headers));
    const all = {
      'Access-Control-Allow-Origin': this.req.headers.origin || '*',
      'Access-Control-Expose-Headers': EXPOSE,
      Vary: 'Origin',
      'Content-Type': type,
      'Content-Length': length,
    };
    return super.writeHead(status, headers ? Object.assign(all, headers) : all);
  }
  writeHead(status, reason, obj) {
    if (typeof reason !== 'string') {
      obj = reason;
      reason = undefined;
    }
    const origin = this.req.headers.origin || '*';
    if (!this._header && this.getHeaderNames().length === 0 && (obj == null || plainHeaders(obj))) {
      const all = { 'Access-Control-Allow-Origin': origin, 'Access-Control-Expose-Headers': EXPOSE, Vary: 'Origin' };
      if (obj) for (const k of Object.keys(obj)) all[k] = obj[k];
      return super.writeHead(status, reason, all);
    }
    if (!this._header) {
      if (!this.hasHeader('access-control-allow-origin')) this.setHeader('Access-Control-Allow-Origin', origin);
      if (!this.hasHeader('access-control-expose-headers')) this.setHeader('Access-Control-Expose-Headers', EXPOSE);
      if (!this.hasHeader('vary')) this.setHeader('Vary', 'Origin');
    }
    return super.writeHead(status, reason, obj);
  }
}

// A header object whose names differ from each other and from the CORS
// names (and, with `body`, from Content-Type and Content-Length) even
// ignoring case, and are not empty.
function plainHeaders(obj, body = false) {
  if (Array.isArray(obj)) return false;
  const keys = Object.keys(obj);
  const seen = [];
  for (const k of keys) {
    const l = k.toLowerCase();
    if (l === '' || CORS_NAMES.has(l) || seen.includes(l)) return false;
    if (body && (l === 'content-type' || l === 'content-length')) return false;
    seen.push(l);
  }
  return true;
}

// A request target as {path, search}. A plain one (only characters the URL
// parser keeps as they are, no dot segments, not "//host") is split by hand;
// any other goes through URL, so that both give the same path and query.
const PLAIN_TARGET = /^\/(?!\/)[\w\-.~!$&'()*+,;=:@%/]*(?:\?[\w\-.~!$&'()*+,;=:@%/?]*)?$/;
const DOT_SEGMENT = /\/(?:\.|%2e){1,2}(?:[/?]|$)/i;
export function splitTarget(raw) {
  if (PLAIN_TARGET.test(raw) && ((!raw.includes('/.') && !raw.includes('%')) || !DOT_SEGMENT.test(raw))) {
    const q = raw.indexOf('?');
    return q < 0 ? { path: raw, search: '' } : { path: raw.slice(0, q), search: raw.slice(q + 1) };
  }
  const url = new URL(raw, 'http://127.0.0.1');
  return { path: url.pathname, search: url.search.slice(1) };
}
// The '?' keeps a query that starts with '?' as URL reads it: the
// constructor drops one leading '?'.
const queryOf = (search) => (search === '' ? {} : Object.fromEntries(new URLSearchParams('?' + search)));

// A request log entry. Its query and body text are made when first read (the
// log is mostly read as a whole, if at all): decoding 64 KiB of binary as
// UTF-8 costs more than storing the block it came with. A body up to LOG_BODY
// is kept as the chunks it came in until then; a route that hands the chunks
// away takes them with ctx.takeChunks(), which copies them here first.
class LogEntry {
  constructor(req, target, chunks, size) {
    this.method = req.method;
    this.path = target.path;
    this._search = target.search;
    this._query = undefined;
    this.headers = req.headers;
    this._chunks = size <= LOG_BODY ? chunks : null;
    this._head = size <= LOG_BODY ? undefined : firstBytes(chunks, LOG_BODY);
    this._shared = false;
    this._text = undefined;
    this.size = size;
    this.at = Date.now();
  }
  get query() {
    return (this._query ??= queryOf(this._search));
  }
  set query(v) {
    this._query = v;
  }
  head() {
    if (this._head === undefined) {
      const c = this._chunks;
      this._shared = c.length === 1;
      this._head = this._shared ? c[0] : Buffer.concat(c, this.size);
      this._chunks = null;
    }
    return this._head;
  }
  // A copy of the body of its own, before its chunks go elsewhere.
  own() {
    const h = this.head();
    if (this._shared) {
      this._head = Buffer.from(h);
      this._shared = false;
    }
  }
  get body() {
    return (this._text ??= this.head().toString('utf8'));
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

// The request body is `chunks` (`size` bytes); `raw` joins them on first
// use. A route may take the chunks instead and skip the copy of a large body;
// one that hands them to a worker takes them with takeChunks().
export class Ctx {
  constructor(svc, req, res, target, chunks, size, entry = null) {
    this.svc = svc;
    this.req = req;
    this.res = res;
    this.path = target.path;
    this._search = target.search;
    this._query = undefined;
    this._url = undefined;
    this.chunks = chunks;
    this.size = size;
    this._entry = entry;
    this._raw = undefined;
    this.params = {};
    this._json = undefined;
  }
  get url() {
    return (this._url ??= new URL(this.req.url, 'http://127.0.0.1'));
  }
  get query() {
    return (this._query ??= queryOf(this._search));
  }
  set query(v) {
    this._query = v;
  }
  takeChunks() {
    this._entry?.own();
    return this.chunks;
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
  send(status, body, headers) {
    if (Buffer.isBuffer(body)) {
      this.res.writeBody(status, 'application/octet-stream', body.length, headers);
      return this.res.end(body);
    }
    const isText = typeof body === 'string';
    const text = isText ? body : JSON.stringify(body);
    this.res.writeBody(status, isText ? 'text/plain; charset=utf-8' : 'application/json', Buffer.byteLength(text), headers);
    return this.res.end(text);
  }
}
