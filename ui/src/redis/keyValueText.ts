// A key's value read from its answer's JSON text. A hash comes as an object
// whose fields must keep the server's order, which a parse into an object
// would not (fields like "10" and "2" would go first, in numeric order); and
// a hundred thousand of them are read a slice at a time, the page answering
// clicks between the slices. A field or value that is not UTF-8 comes as its bytes; a hash
// with such a field comes as an array of [field, value] pairs.
import { asName, type KeyValue, type RedisName } from './redis';

// A hash's fields and their values, in the server's order.
export interface HashRows {
  fields: RedisName[];
  values: RedisName[];
}

export interface ReadKeyValue {
  kv: KeyValue;
  // for a hash (its value in kv is then null)
  rows: HashRows | null;
}

// The answer as the native side writes it: the type, the time to live, then the value.
const HEAD = /\{"keyType":("[^"\\]*(?:\\.[^"\\]*)*"),"ttl":(-?\d+),"value":/y;
// a run of plain characters at a time, not one alternative per character
const STRING = /"([^"\\]*(?:\\.[^"\\]*)*)"/y;
// a value's bytes, as the native side writes them
const BYTES = /\{"text":"[^"\\]*(?:\\.[^"\\]*)*","hex":"([0-9a-f]*)"\}/y;
// Work done in one go before the page is given a turn.
const SLICE_MS = 8;

const turn = () => new Promise<void>((r) => setTimeout(r, 0));
const textOf = (raw: string) => (raw.includes('\\') ? (JSON.parse(`"${raw}"`) as string) : raw);

// The hash object at text[at] (its '{'), or null when it is not an object of texts.
async function readHash(text: string, at: number, still: () => boolean): Promise<HashRows | null> {
  const fields: RedisName[] = [];
  const values: RedisName[] = [];
  let p = at + 1;
  if (text[p] === '}') return { fields, values };
  let began = performance.now();
  for (;;) {
    STRING.lastIndex = p;
    const f = STRING.exec(text);
    if (!f || text[STRING.lastIndex] !== ':') return null;
    const at = STRING.lastIndex + 1;
    let end: number;
    if (text[at] === '{') {
      BYTES.lastIndex = at;
      const b = BYTES.exec(text);
      if (!b) return null;
      values.push({ hex: b[1] });
      end = BYTES.lastIndex;
    } else {
      STRING.lastIndex = at;
      const v = STRING.exec(text);
      if (!v) return null;
      values.push(textOf(v[1]));
      end = STRING.lastIndex;
    }
    fields.push(textOf(f[1]));
    p = end + 1;
    const next = text[end];
    if (next === '}') return { fields, values };
    if (next !== ',') return null;
    if ((fields.length & 1023) === 0 && performance.now() - began > SLICE_MS) {
      await turn();
      if (!still()) return null;
      began = performance.now();
    }
  }
}

// A hash written as [field, value] pairs (some field is not UTF-8).
function pairRows(pairs: unknown[]): HashRows {
  const rows: HashRows = { fields: [], values: [] };
  for (const p of pairs as unknown[][]) {
    rows.fields.push(asName(p[0]));
    rows.values.push(asName(p[1]));
  }
  return rows;
}

// The value of the answer `text`; null when `still` turned false meanwhile.
export async function readKeyValue(text: string, still: () => boolean = () => true): Promise<ReadKeyValue | null> {
  HEAD.lastIndex = 0;
  const head = HEAD.exec(text);
  if (head && text.endsWith('}')) {
    const keyType = JSON.parse(head[1]) as string;
    const ttl = Number(head[2]);
    const at = HEAD.lastIndex;
    if (keyType === 'hash' && text[at] === '{') {
      const rows = await readHash(text, at, still);
      if (!still()) return null;
      if (rows) return { kv: { keyType, ttl, value: null }, rows };
    } else {
      const value: unknown = JSON.parse(text.slice(at, -1));
      if (keyType === 'hash' && Array.isArray(value)) return { kv: { keyType, ttl, value: null }, rows: pairRows(value) };
      return { kv: { keyType, ttl, value }, rows: null };
    }
  }
  // Any other form: parsed whole (a hash's fields then in the parse's order).
  const kv = JSON.parse(text) as KeyValue;
  if (kv.keyType !== 'hash' || !kv.value || typeof kv.value !== 'object') return { kv, rows: null };
  if (Array.isArray(kv.value)) return { kv: { ...kv, value: null }, rows: pairRows(kv.value) };
  const h = kv.value as Record<string, unknown>;
  const fields = Object.keys(h);
  return { kv: { ...kv, value: null }, rows: { fields, values: fields.map((f) => asName(h[f])) } };
}
