// The Redis page's modules: saved connections, the command wrappers and the
// pure rules of the page (saved record, key tree, console words, key view).
import { invoke, invokeText } from '../shell/core';
import { savedConnections } from '../ssh/connections';
import type { KeyValue, RedisBytes } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { KeyValue, RedisBytes };

// A name or a value as the server has it: its text when it is UTF-8, else its bytes (hex),
// which go back to the commands as they came, so a name the page cannot spell still opens.
export type RedisName = string | RedisBytes;

const isBytes = (n: unknown): n is RedisBytes =>
  typeof n === 'object' && n !== null && typeof (n as RedisBytes).hex === 'string';
export const asName = (v: unknown): RedisName => (isBytes(v) ? v : String(v ?? ''));
export const isBinary = (n: RedisName): n is RedisBytes => typeof n !== 'string';

export function bytesOfHex(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

// The length of the UTF-8 sequence at b[i], 0 when none is there.
function utf8At(b: Uint8Array, i: number): number {
  const c = b[i];
  if (c < 0x80) return 1;
  const n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (!n || i + n > b.length) return 0;
  const lo = c === 0xe0 ? 0xa0 : c === 0xf0 ? 0x90 : 0x80;
  const hi = c === 0xed ? 0x9f : c === 0xf4 ? 0x8f : 0xbf;
  if (b[i + 1] < lo || b[i + 1] > hi) return 0;
  for (let k = 2; k < n; k++) if (b[i + k] < 0x80 || b[i + k] > 0xbf) return 0;
  return n;
}

// What the page shows of a name: its text, or for bytes, the readable runs as text and every
// other byte (and a backslash) as \xHH, so two such names never look alike.
export function nameText(n: RedisName): string {
  if (!isBinary(n)) return n;
  const b = bytesOfHex(n.hex);
  let out = '';
  for (let i = 0; i < b.length; ) {
    const len = utf8At(b, i);
    if (len && b[i] >= 0x20 && b[i] !== 0x5c && b[i] !== 0x7f) {
      out += new TextDecoder().decode(b.subarray(i, i + len));
      i += len;
    } else {
      out += '\\x' + b[i].toString(16).padStart(2, '0');
      i += 1;
    }
  }
  return out;
}
// The name as the type map has it: its text with U+FFFD where it is not UTF-8.
export const typeKey = (n: RedisName) => (isBinary(n) ? n.text ?? nameText(n) : n);
// One name, for lists and comparisons: a text and bytes never match.
export const nameId = (n: RedisName) => (isBinary(n) ? `h:${n.hex}` : `s:${n}`);
export const sameName = (a: RedisName | null | undefined, b: RedisName | null | undefined) =>
  a != null && b != null && nameId(a) === nameId(b);
export const byteLength = (n: RedisBytes) => n.hex.length >> 1;

// Bytes as the hex field shows them, two digits a byte, a space between bytes.
export const hexText = (hex: string) => hex.replace(/(..)(?=.)/g, '$1 ');
// The field's hex back to bytes: pairs of digits, white space between them ignored; null when
// it holds anything else or an odd digit.
export function hexOfText(text: string): string | null {
  const digits = text.replace(/\s+/g, '');
  return /^(?:[0-9a-fA-F]{2})*$/.test(digits) ? digits.toLowerCase() : null;
}

export const redisConnections = savedConnections('redis');

export interface RedisSettings {
  host: string;
  port?: unknown;
  username?: string | null;
  password?: string | null;
  db?: unknown;
  cluster?: boolean;
  nodes?: unknown[];
}


const num = (v: unknown) => (typeof v === 'number' ? v : v === '' || v == null ? NaN : Number(v));
export function portOf(v: unknown): number {
  const n = num(v);
  return !Number.isFinite(n) || n === 0 ? 6379 : n;
}
export function cleanNodes(nodes: unknown[] | undefined): string[] {
  return (nodes ?? []).map((n) => String(n ?? '').trim()).filter((n) => n !== '');
}

export const redisApi = {
  connect: (sessionId: string, s: RedisSettings) =>
    invoke('redis_connect', {
      sessionId,
      host: s.host,
      port: portOf(s.port),
      username: s.username ? s.username : null,
      password: s.password ? s.password : null,
      // A stored profile's value as it is: the native side refuses one that is no integer.
      db: (s.db == null ? 0 : s.db) as number,
      cluster: !!s.cluster,
      nodes: s.cluster ? cleanNodes(s.nodes) : [],
    }),
  keys: (sessionId: string, pattern: string) => invoke('redis_keys', { sessionId, pattern }),
  types: (sessionId: string, keys: RedisName[]) => invoke('redis_types', { sessionId, keys }),
  // the answer's text, for readKeyValue
  get: (sessionId: string, key: RedisName) => invokeText('redis_get', { sessionId, key }),
  set: (sessionId: string, key: RedisName, value: RedisName, ttl?: number | null) =>
    invoke('redis_set', { sessionId, key, value, ttl: ttl ?? null }),
  del: (sessionId: string, key: RedisName) => invoke('redis_del', { sessionId, key }),
  expire: (sessionId: string, key: RedisName, ttl: number) => invoke('redis_expire', { sessionId, key, ttl }),
  command: (sessionId: string, args: RedisName[]) => invoke('redis_command', { sessionId, args }),
  close: (sessionId: string) => invoke('redis_close', { sessionId }),
};

export interface RedisForm {
  host: string;
  port: unknown;
  username: string;
  password: string;
  db: unknown;
  cluster: boolean;
  nodes: string[];
}

// connectionData of a saved record, member by member; absent members are left out.
export function connectionDataOf(f: RedisForm): Record<string, unknown> {
  const d: Record<string, unknown> = { host: f.host, port: portOf(f.port) };
  if (f.username) d.username = f.username;
  if (f.password) d.password = f.password;
  const db = num(f.db);
  d.db = Number.isFinite(db) ? db : 0;
  if (f.cluster) {
    d.cluster = true;
    const nodes = cleanNodes(f.nodes);
    if (nodes.length) d.nodes = nodes;
  }
  return d;
}
export const recordNameOf = (f: RedisForm) => `${f.host}:${f.port == null ? '' : String(f.port)}`;

export function recordSummary(d: Record<string, unknown>): string {
  const head = `${String(d.host ?? '')}:${String(d.port ?? '')} · `;
  if (d.cluster) return head + `cluster · ${1 + cleanNodes(Array.isArray(d.nodes) ? d.nodes : []).length} düğüm`;
  return head + `db ${String(d.db ?? 0)}`;
}

// The database picker's value after leaving its field.
export function dbFieldValue(v: unknown): number {
  const n = num(v);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(255, Math.trunc(n));
}

export interface KeyNode {
  name: string;
  children: KeyNode[];
  fullKey?: RedisName;
}

export function buildKeyTree(keys: readonly RedisName[]): KeyNode[] {
  const root: KeyNode = { name: '', children: [] };
  // children by name per node, so a level of many keys is not searched linearly
  const index = new Map<KeyNode, Map<string, KeyNode>>();
  for (const key of keys) {
    let node = root;
    for (const part of nameText(key).split(':')) {
      let m = index.get(node);
      if (!m) index.set(node, (m = new Map()));
      let next = m.get(part);
      if (!next) {
        next = { name: part, children: [] };
        node.children.push(next);
        m.set(part, next);
      }
      node = next;
    }
    node.fullKey = key;
  }
  return root.children;
}

export const BADGES: Record<string, string> = { string: 'str', list: 'list', set: 'set', hash: 'hash', zset: 'zset', stream: 'stream' };

// Console words: "…" or '…' runs (quotes dropped), else runs of non-blanks. No escapes.
export function splitWords(line: string): string[] {
  const out: string[] = [];
  const re = /"[^"]*"|'[^']*'|\S+/g;
  for (const m of line.trim().matchAll(re)) {
    let w = m[0];
    if (w.length >= 2 && (w[0] === '"' || w[0] === "'") && w[w.length - 1] === w[0]) w = w.slice(1, -1);
    out.push(w);
  }
  return out;
}

const RESCAN = ['set', 'del', 'expire', 'hset', 'lpush', 'rpush', 'sadd', 'zadd', 'rename', 'flushdb', 'flushall'];
export function needsRescan(line: string): boolean {
  const l = line.trim().toLowerCase();
  return RESCAN.some((p) => l.startsWith(p));
}

export function resultText(v: unknown): string {
  if (v === null || (typeof v === 'object' && v !== undefined)) return JSON.stringify(v, null, 2);
  return String(v);
}

export const ttlText = (ttl: number) => (ttl < 0 ? '∞' : `${ttl}s`);

export function isJsonStructure(text: string): boolean {
  try {
    const v = JSON.parse(text);
    return v !== null && typeof v === 'object';
  } catch {
    return false;
  }
}

// What selecting a key puts into the view: a string that is not UTF-8 shows as its bytes.
export function selectionOf(kv: KeyValue): { ttlField: number; text: string; view: 'plain' | 'json' | 'bytes' } {
  const ttlField = kv.ttl > 0 ? kv.ttl : 0;
  if (kv.keyType !== 'string') return { ttlField, text: '', view: 'plain' };
  if (isBytes(kv.value)) return { ttlField, text: hexText(kv.value.hex), view: 'bytes' };
  const text = kv.value == null ? '' : String(kv.value);
  if (isJsonStructure(text)) return { ttlField, text: JSON.stringify(JSON.parse(text), null, 2), view: 'json' };
  return { ttlField, text, view: 'plain' };
}

export type NewKeyType = 'string' | 'list' | 'set' | 'hash' | 'zset';
export interface NewKeyDraft {
  name: string;
  type: NewKeyType;
  value: string;
  ttl: number;
  items: string[];
  hash: { f: string; v: string }[];
  zset: { m: string; s: number }[];
}

export type NewKeyPlan =
  | { error: string }
  | { set: { key: string; value: string; ttl: number | null } }
  | { commands: string[][] };

export function newKeyPlan(d: NewKeyDraft): NewKeyPlan {
  const name = d.name.trim();
  if (!name) return { error: 'Anahtar adı gerekli' };
  const ttl = Number(d.ttl) || 0;
  if (d.type === 'string') return { set: { key: name, value: d.value, ttl: ttl > 0 ? ttl : null } };
  let first: string[];
  if (d.type === 'list' || d.type === 'set') {
    const rows = d.items.filter((x) => x !== '');
    if (!rows.length) return { error: 'En az bir öğe gir' };
    first = [d.type === 'list' ? 'RPUSH' : 'SADD', name, ...rows];
  } else if (d.type === 'hash') {
    const rows = d.hash.filter((r) => r.f.trim() !== '');
    if (!rows.length) return { error: 'En az bir alan gir' };
    first = ['HSET', name, ...rows.flatMap((r) => [r.f, r.v])];
  } else {
    const rows = d.zset.filter((r) => r.m.trim() !== '');
    if (!rows.length) return { error: 'En az bir üye gir' };
    first = ['ZADD', name, ...rows.flatMap((r) => [String(Number(r.s) || 0), r.m])];
  }
  const commands = [first];
  if (ttl > 0) commands.push(['EXPIRE', name, String(ttl)]);
  return { commands };
}

export function sortedAfterRename(keys: readonly RedisName[], from: RedisName, to: string): RedisName[] {
  const texts = new Map<RedisName, string>();
  for (const k of keys) texts.set(k, nameText(k));
  const renamed = keys.map((k) => (sameName(k, from) ? to : k));
  // the default text order, of what each name shows
  return renamed.sort((a, b) => {
    const x = texts.get(a) ?? nameText(a), y = texts.get(b) ?? nameText(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
}
