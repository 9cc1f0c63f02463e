// A small D-Bus peer for the window suites: connects to the test's private
// session bus, owns well-known names and answers method calls with handlers,
// so a test can stand in for a desktop service (notifications, the file
// chooser portal) and see what the application asked of it.
import net from 'node:net';

type Value = unknown;
export interface Call {
  sender: string;
  path: string;
  iface: string;
  member: string;
  args: Value[];
}
// A handler answers [signature, values], null for an empty reply, or
// NO_REPLY to leave the caller waiting, as a hung service does.
export const NO_REPLY = Symbol('no reply');
export type Handler = (c: Call) => [string, Value[]] | null | typeof NO_REPLY;
// Thrown by a handler: the caller gets this D-Bus error.
export class BusError extends Error {
  constructor(readonly errorName: string, message = '') {
    super(message);
  }
}

const align = (n: number, a: number) => (n + a - 1) & ~(a - 1);
const ALIGN: Record<string, number> = { y: 1, b: 4, n: 2, q: 2, i: 4, u: 4, x: 8, t: 8, d: 8, s: 4, o: 4, g: 1, a: 4, '(': 8, '{': 8, v: 1, h: 4 };

// Splits a signature into complete types.
function types(sig: string): string[] {
  const out: string[] = [];
  let i = 0;
  const one = (): string => {
    const c = sig[i++];
    if (c === 'a') return 'a' + one();
    if (c === '(' || c === '{') {
      const close = c === '(' ? ')' : '}';
      let s = c;
      while (sig[i] !== close) s += one();
      i++;
      return s + close;
    }
    return c;
  };
  while (i < sig.length) out.push(one());
  return out;
}

class Writer {
  buf = Buffer.alloc(256);
  len = 0;
  private room(n: number) {
    if (this.len + n <= this.buf.length) return;
    const b = Buffer.alloc(Math.max(this.buf.length * 2, this.len + n));
    this.buf.copy(b);
    this.buf = b;
  }
  pad(a: number) {
    const to = align(this.len, a);
    this.room(to - this.len);
    this.buf.fill(0, this.len, to);
    this.len = to;
  }
  u32(v: number) {
    this.pad(4);
    this.room(4);
    this.buf.writeUInt32LE(v >>> 0, this.len);
    this.len += 4;
  }
  bytes(b: Buffer) {
    this.room(b.length);
    b.copy(this.buf, this.len);
    this.len += b.length;
  }
  write(t: string, v: any) {
    switch (t[0]) {
      case 'y':
        this.room(1);
        this.buf[this.len++] = v;
        return;
      case 'b':
        return this.u32(v ? 1 : 0);
      case 'i':
        this.pad(4);
        this.room(4);
        this.buf.writeInt32LE(v, this.len);
        this.len += 4;
        return;
      case 'u':
        return this.u32(v);
      case 's':
      case 'o': {
        const b = Buffer.from(String(v));
        this.u32(b.length);
        this.bytes(Buffer.concat([b, Buffer.from([0])]));
        return;
      }
      case 'g': {
        const b = Buffer.from(String(v));
        this.write('y', b.length);
        this.bytes(Buffer.concat([b, Buffer.from([0])]));
        return;
      }
      case 'v':
        this.write('g', v[0]);
        return this.write(v[0], v[1]);
      case 'a': {
        const el = t.slice(1);
        this.u32(0);
        const at = this.len - 4;
        this.pad(ALIGN[el[0]]);
        const start = this.len;
        for (const x of v as any[]) this.write(el, x);
        this.buf.writeUInt32LE(this.len - start, at);
        return;
      }
      case '(':
      case '{': {
        this.pad(8);
        const inner = types(t.slice(1, -1));
        inner.forEach((it, k) => this.write(it, v[k]));
        return;
      }
    }
    throw new Error('cannot write D-Bus type ' + t);
  }
}

class Reader {
  constructor(readonly buf: Buffer, public at = 0) {}
  pad(a: number) {
    this.at = align(this.at, a);
  }
  read(t: string): any {
    switch (t[0]) {
      case 'y':
        return this.buf[this.at++];
      case 'b':
        return this.u32() !== 0;
      case 'n':
        this.pad(2);
        return this.buf.readInt16LE((this.at += 2) - 2);
      case 'q':
        this.pad(2);
        return this.buf.readUInt16LE((this.at += 2) - 2);
      case 'i':
        this.pad(4);
        return this.buf.readInt32LE((this.at += 4) - 4);
      case 'u':
      case 'h':
        return this.u32();
      case 'x':
      case 't':
      case 'd':
        this.pad(8);
        this.at += 8;
        return t === 'd' ? this.buf.readDoubleLE(this.at - 8) : this.buf.readBigUInt64LE(this.at - 8);
      case 's':
      case 'o': {
        const n = this.u32();
        const s = this.buf.toString('utf8', this.at, this.at + n);
        this.at += n + 1;
        return s;
      }
      case 'g': {
        const n = this.buf[this.at++];
        const s = this.buf.toString('utf8', this.at, this.at + n);
        this.at += n + 1;
        return s;
      }
      case 'v': {
        const sig = this.read('g');
        return this.read(sig);
      }
      case 'a': {
        const n = this.u32();
        const el = t.slice(1);
        this.pad(ALIGN[el[0]]);
        const end = this.at + n;
        const out: any[] = [];
        while (this.at < end) out.push(this.read(el));
        // a{..} reads as an object of its entries
        return el[0] === '{' ? Object.fromEntries(out) : out;
      }
      case '(':
      case '{':
        this.pad(8);
        return types(t.slice(1, -1)).map((it) => this.read(it));
    }
    throw new Error('cannot read D-Bus type ' + t);
  }
  u32() {
    this.pad(4);
    return this.buf.readUInt32LE((this.at += 4) - 4);
  }
}

interface Message {
  type: number;
  serial: number;
  fields: Record<number, any>;
  body: Value[];
}

export class BusPeer {
  name = '';
  calls: Call[] = [];
  private sock!: net.Socket;
  private serial = 1;
  private pending = new Map<number, (m: Message) => void>();
  private handlers = new Map<string, Handler>();
  private inbox = Buffer.alloc(0);

  // `address` as in DBUS_SESSION_BUS_ADDRESS ("unix:path=..." or "unix:abstract=...").
  async connect(address: string) {
    const path = /unix:path=([^,;]+)/.exec(address)?.[1];
    const abstract = /unix:abstract=([^,;]+)/.exec(address)?.[1];
    if (!path && !abstract) throw new Error('unsupported bus address ' + address);
    this.sock = net.createConnection(path ?? '\0' + abstract);
    await new Promise<void>((ok, fail) => this.sock.once('connect', ok).once('error', fail));
    const uid = Buffer.from(String(process.getuid!())).toString('hex');
    this.sock.write(Buffer.concat([Buffer.from([0]), Buffer.from(`AUTH EXTERNAL ${uid}\r\n`)]));
    const line: string = await new Promise((ok, fail) => {
      let got = '';
      const on = (d: Buffer) => {
        got += d.toString('latin1');
        if (!got.includes('\r\n')) return;
        this.sock.off('data', on);
        got.startsWith('OK ') ? ok(got) : fail(new Error('bus refused the login: ' + got));
      };
      this.sock.on('data', on);
    });
    void line;
    this.sock.write('BEGIN\r\n');
    this.sock.on('data', (d) => this.take(d));
    this.sock.on('error', () => {});
    this.name = (await this.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'Hello'))[0] as string;
  }

  // Owns `name` (fails when someone else has it) and answers calls to it; the
  // handler named "*" takes the members no other handler names.
  async own(name: string, handlers: Record<string, Handler>) {
    for (const [member, h] of Object.entries(handlers)) this.handlers.set(member, h);
    const [r] = await this.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName', 'su', [name, 4]);
    if (r !== 1) throw new Error(`could not own ${name} (${r})`);
  }

  call(dest: string, path: string, iface: string, member: string, sig = '', args: Value[] = []): Promise<Value[]> {
    const serial = this.serial++;
    const done = new Promise<Message>((ok) => this.pending.set(serial, ok));
    this.send(1, serial, { 1: ['o', path], 2: ['s', iface], 3: ['s', member], 6: ['s', dest] }, sig, args);
    return done.then((m) => {
      if (m.type === 3) throw new Error(`${member}: ${m.fields[4]} ${m.body[0] ?? ''}`);
      return m.body;
    });
  }

  // A signal to one peer, as services send answers to a request they made.
  signal(dest: string, path: string, iface: string, member: string, sig: string, args: Value[]) {
    this.send(4, this.serial++, { 1: ['o', path], 2: ['s', iface], 3: ['s', member], 6: ['s', dest] }, sig, args);
  }

  close() {
    this.sock?.destroy();
  }

  private send(type: number, serial: number, fields: Record<number, [string, Value]>, sig: string, args: Value[]) {
    const body = new Writer();
    types(sig).forEach((t, k) => body.write(t, args[k]));
    if (sig) fields[8] = ['g', sig];
    const head = new Writer();
    head.write('y', 'l'.charCodeAt(0));
    head.write('y', type);
    head.write('y', 0);
    head.write('y', 1);
    head.u32(body.len);
    head.u32(serial);
    head.write('a(yv)', Object.entries(fields).map(([code, v]) => [Number(code), v]));
    head.pad(8);
    this.sock.write(Buffer.concat([head.buf.subarray(0, head.len), body.buf.subarray(0, body.len)]));
  }

  private take(d: Buffer) {
    this.inbox = Buffer.concat([this.inbox, d]);
    while (this.inbox.length >= 16) {
      const bodyLen = this.inbox.readUInt32LE(4);
      const fieldsLen = this.inbox.readUInt32LE(12);
      const total = align(16 + fieldsLen, 8) + bodyLen;
      if (this.inbox.length < total) return;
      const msg = this.inbox.subarray(0, total);
      this.inbox = this.inbox.subarray(total);
      const r = new Reader(msg, 12);
      const fields: Record<number, any> = {};
      for (const [code, v] of r.read('a(yv)') as [number, any][]) fields[code] = v;
      r.pad(8);
      const body = fields[8] ? types(fields[8]).map((t) => r.read(t)) : [];
      this.dispatch({ type: msg[1], serial: msg.readUInt32LE(8), fields, body });
    }
  }

  private dispatch(m: Message) {
    if (m.type === 2 || m.type === 3) {
      this.pending.get(m.fields[5])?.(m);
      this.pending.delete(m.fields[5]);
      return;
    }
    if (m.type !== 1) return;
    const c: Call = { sender: m.fields[7], path: m.fields[1], iface: m.fields[2], member: m.fields[3], args: m.body };
    this.calls.push(c);
    const h = this.handlers.get(c.member) ?? this.handlers.get('*');
    const to = { 5: ['u', m.serial] as [string, Value], 6: ['s', c.sender] as [string, Value] };
    if (!h) {
      this.send(3, this.serial++, { ...to, 4: ['s', 'org.freedesktop.DBus.Error.UnknownMethod'] }, 's', ['no ' + c.member]);
      return;
    }
    let answer: ReturnType<Handler>;
    try {
      answer = h(c);
    } catch (e) {
      if (!(e instanceof BusError)) throw e;
      this.send(3, this.serial++, { ...to, 4: ['s', e.errorName] }, 's', [e.message]);
      return;
    }
    if (answer === NO_REPLY) return;
    const [sig, vals] = answer ?? ['', []];
    this.send(2, this.serial++, to, sig, vals);
  }
}

// Request objects of the portal: where its answer to `sender`'s request with `token` is signalled.
export const portalRequestPath = (sender: string, token: string) =>
  `/org/freedesktop/portal/desktop/request/${sender.slice(1).replace(/\./g, '_')}/${token}`;
