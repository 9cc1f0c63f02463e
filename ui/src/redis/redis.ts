// The Redis page's modules: saved connections, the command wrappers and the
// pure rules of the page (saved record, key tree, console words, key view).
import { invoke, invokeText } from '../shell/core';
import { savedConnections } from '../ssh/connections';
import type { KeyValue } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { KeyValue };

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
  types: (sessionId: string, keys: string[]) => invoke('redis_types', { sessionId, keys }),
  // the answer's text, for readKeyValue
  get: (sessionId: string, key: string) => invokeText('redis_get', { sessionId, key }),
  set: (sessionId: string, key: string, value: string, ttl?: number | null) =>
    invoke('redis_set', { sessionId, key, value, ttl: ttl ?? null }),
  del: (sessionId: string, key: string) => invoke('redis_del', { sessionId, key }),
  expire: (sessionId: string, key: string, ttl: number) => invoke('redis_expire', { sessionId, key, ttl }),
  command: (sessionId: string, args: string[]) => invoke('redis_command', { sessionId, args }),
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
  fullKey?: string;
}

export function buildKeyTree(keys: readonly string[]): KeyNode[] {
  const root: KeyNode = { name: '', children: [] };
  // children by name per node, so a level of many keys is not searched linearly
  const index = new Map<KeyNode, Map<string, KeyNode>>();
  for (const key of keys) {
    let node = root;
    for (const part of key.split(':')) {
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

// What selecting a key puts into the view.
export function selectionOf(kv: KeyValue): { ttlField: number; text: string; view: 'plain' | 'json' } {
  const ttlField = kv.ttl > 0 ? kv.ttl : 0;
  if (kv.keyType !== 'string') return { ttlField, text: '', view: 'plain' };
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

export function sortedAfterRename(keys: readonly string[], from: string, to: string): string[] {
  return keys.map((k) => (k === from ? to : k)).sort();
}
