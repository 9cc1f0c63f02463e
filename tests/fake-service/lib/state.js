// The service's data kept in a folder across runs (--state DIR): one JSON file,
// written atomically once requests have changed something (at most every
// SAVE_MS), before an area answers what must survive a crash (svc.persist),
// and on exit, read back at start. Maps, sets, buffers, dates and
// objects reached twice (a user in two maps, a node in two indexes) come back
// as they were; functions and live objects (hubs, sockets, timers) are not
// kept, their areas make them anew.
import fs from 'node:fs';
import path from 'node:path';
import { Likes } from './likes.js';

const FILE = 'state.json';
const FORMAT = 1;
const SAVE_MS = 2000;
// Areas whose data lives only while their clients are connected.
const LIVE_AREAS = new Set(['voice', 'watchparty']);
// Fields that describe this process, not the data: the new process keeps its
// own. The sync area's small blocks are files in the state folder as well.
const OWN_FIELDS = { sync: new Set(['blockDir', 'writing', 'writingBytes', 'smallBlocks']) };
// Classes whose instances are data; any other class instance is a live object.
const DATA_CLASSES = { Likes };

const isPlain = (v) => {
  const p = Object.getPrototypeOf(v);
  return p === Object.prototype || p === null;
};

function encoder() {
  const ids = new Map();
  const SKIP = Symbol('skip');
  const enc = (v) => {
    if (typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint') return SKIP;
    if (v === null || typeof v !== 'object') return v;
    if (ids.has(v)) return { $r: ids.get(v) };
    const id = ids.size;
    if (Array.isArray(v)) {
      ids.set(v, id);
      return { $a: id, v: v.map((x) => { const e = enc(x); return e === SKIP ? null : e; }) };
    }
    if (v instanceof Uint8Array) {
      ids.set(v, id);
      return { $b: id, v: Buffer.from(v.buffer, v.byteOffset, v.length).toString('base64') };
    }
    if (v instanceof Date) {
      ids.set(v, id);
      return { $d: id, v: v.toISOString() };
    }
    if (v instanceof Map) {
      ids.set(v, id);
      const pairs = [];
      for (const [k, x] of v) {
        const ek = enc(k);
        const ex = enc(x);
        if (ek !== SKIP && ex !== SKIP) pairs.push([ek, ex]);
      }
      return { $m: id, v: pairs };
    }
    if (v instanceof Set) {
      ids.set(v, id);
      return { $s: id, v: [...v].map(enc).filter((e) => e !== SKIP) };
    }
    const cls = Object.keys(DATA_CLASSES).find((n) => v instanceof DATA_CLASSES[n]);
    if (!cls && !isPlain(v)) return SKIP;
    ids.set(v, id);
    const fields = {};
    for (const k of Object.keys(v)) {
      const e = enc(v[k]);
      if (e !== SKIP) fields[k] = e;
    }
    return cls ? { $c: id, n: cls, v: fields } : { $o: id, v: fields };
  };
  return (v) => {
    const e = enc(v);
    return e === SKIP ? undefined : e;
  };
}

function decoder() {
  const seen = [];
  const dec = (e) => {
    if (e === null || typeof e !== 'object') return e;
    if ('$r' in e) {
      if (!(e.$r in seen)) throw new Error(`reference ${e.$r} before its object`);
      return seen[e.$r];
    }
    if ('$b' in e) return (seen[e.$b] = Buffer.from(e.v, 'base64'));
    if ('$d' in e) return (seen[e.$d] = new Date(e.v));
    if ('$a' in e) {
      const out = (seen[e.$a] = []);
      for (const x of e.v) out.push(dec(x));
      return out;
    }
    if ('$m' in e) {
      const out = (seen[e.$m] = new Map());
      for (const [k, x] of e.v) out.set(dec(k), dec(x));
      return out;
    }
    if ('$s' in e) {
      const out = (seen[e.$s] = new Set());
      for (const x of e.v) out.add(dec(x));
      return out;
    }
    if ('$o' in e || '$c' in e) {
      const cls = '$c' in e ? DATA_CLASSES[e.n] : null;
      if ('$c' in e && !cls) throw new Error(`unknown class ${e.n}`);
      const out = (seen[e.$o ?? e.$c] = cls ? Object.create(cls.prototype) : {});
      for (const [k, x] of Object.entries(e.v)) out[k] = dec(x);
      return out;
    }
    throw new Error('unknown record ' + JSON.stringify(Object.keys(e)));
  };
  return dec;
}

function snapshot(svc) {
  const areas = {};
  for (const [name, st] of Object.entries(svc.state)) {
    if (LIVE_AREAS.has(name) || !st || typeof st !== 'object' || !isPlain(st)) continue;
    const own = OWN_FIELDS[name];
    areas[name] = own ? Object.fromEntries(Object.entries(st).filter(([k]) => !own.has(k))) : st;
  }
  const enc = encoder();
  return { format: FORMAT, data: enc({ users: svc.users, tokens: svc.tokens, nextUserId: svc.nextUserId, areas }) };
}

// Puts the data into the running areas in place: their routes hold on to
// their state objects, so each field is set on the object that is there.
function apply(svc, data) {
  svc.users = data.users;
  svc.tokens = data.tokens;
  svc.nextUserId = data.nextUserId;
  for (const [name, fields] of Object.entries(data.areas)) {
    const st = svc.state[name];
    if (!st || typeof st !== 'object') continue; // an area no longer there
    for (const [k, v] of Object.entries(fields)) if (typeof st[k] !== 'function') st[k] = v;
  }
  // A block whose file is missing (the service was killed while writing it)
  // is lost: the sync engine is asked for it again.
  const S = svc.state.sync;
  if (S?.blocks && S.blockDir) {
    for (const h of S.blocks) {
      if (!S.smallBlocks?.has(h) && !fs.existsSync(path.join(S.blockDir, h))) {
        S.blocks.delete(h);
        S.blockSizes?.delete(h);
      }
    }
  }
}

function writeAtomic(file, text) {
  const tmp = `${file}.tmp-${process.pid}`;
  const fd = fs.openSync(tmp, 'w', 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
  const dir = fs.openSync(path.dirname(file), 'r');
  try {
    fs.fsyncSync(dir);
  } finally {
    fs.closeSync(dir);
  }
}

export class StateKeeper {
  constructor(svc, dir) {
    this.svc = svc;
    this.dir = dir;
    this.file = path.join(dir, FILE);
    this.savedWrites = -1;
    this.timer = null;
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  }

  // True when a kept state was read. A file that cannot be read is moved
  // aside (never dropped) and the service starts as if there were none.
  load() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') return false;
      throw e;
    }
    try {
      const snap = JSON.parse(text);
      if (snap?.format !== FORMAT) throw new Error(`format ${snap?.format}, expected ${FORMAT}`);
      const data = decoder()(snap.data);
      if (!(data?.users instanceof Map && data.tokens instanceof Map && Number.isInteger(data.nextUserId) && data.areas && typeof data.areas === 'object'))
        throw new Error('not a saved state');
      apply(this.svc, data);
    } catch (e) {
      const aside = `${this.file}.broken-${new Date().toISOString().replace(/[:.]/g, '-')}`;
      fs.renameSync(this.file, aside);
      process.stderr.write(`local service: state file ${this.file} cannot be read (${e.message}); moved aside to ${aside}\n`);
      return false;
    }
    this.savedWrites = this.svc.writes;
    return true;
  }

  save() {
    writeAtomic(this.file, JSON.stringify(snapshot(this.svc)));
    this.savedWrites = this.svc.writes;
  }

  // Saves now when nothing is on disk yet, then whenever requests changed
  // something, and once more when the service stops.
  start() {
    this.svc.persist = () => this.save();
    if (this.savedWrites !== this.svc.writes) this.save();
    this.timer = setInterval(() => {
      if (this.svc.writes === this.savedWrites) return;
      try {
        this.save();
      } catch (e) {
        process.stderr.write(`local service: cannot save ${this.file}: ${e.message}\n`);
      }
    }, SAVE_MS);
    this.timer.unref();
    this.svc.onStop(() => {
      clearInterval(this.timer);
      this.save();
    });
  }
}
