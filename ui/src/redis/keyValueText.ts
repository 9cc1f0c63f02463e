// A key's value read from its answer's JSON text. A hash comes as an object
// whose fields must keep the server's order, which a parse into an object
// would not (fields like "10" and "2" would go first, in numeric order); and
// a hundred thousand of them are read a slice at a time, the page answering
// clicks between the slices.
import type { KeyValue } from './redis';

// A hash's fields and their values, in the server's order.
export interface HashRows {
  fields: string[];
  values: string[];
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
// Work done in one go before the page is given a turn.
const SLICE_MS = 8;

const turn = () => new Promise<void>((r) => setTimeout(r, 0));
const textOf = (raw: string) => (raw.includes('\\') ? (JSON.parse(`"${raw}"`) as string) : raw);

// The hash object at text[at] (its '{'), or null when it is not an object of texts.
async function readHash(text: string, at: number, still: () => boolean): Promise<HashRows | null> {
  const fields: string[] = [];
  const values: string[] = [];
  let p = at + 1;
  if (text[p] === '}') return { fields, values };
  let began = performance.now();
  for (;;) {
    STRING.lastIndex = p;
    const f = STRING.exec(text);
    if (!f || text[STRING.lastIndex] !== ':') return null;
    STRING.lastIndex += 1;
    const v = STRING.exec(text);
    if (!v) return null;
    fields.push(textOf(f[1]));
    values.push(textOf(v[1]));
    p = STRING.lastIndex + 1;
    const next = text[STRING.lastIndex];
    if (next === '}') return { fields, values };
    if (next !== ',') return null;
    if ((fields.length & 1023) === 0 && performance.now() - began > SLICE_MS) {
      await turn();
      if (!still()) return null;
      began = performance.now();
    }
  }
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
      return { kv: { keyType, ttl, value: JSON.parse(text.slice(at, -1)) }, rows: null };
    }
  }
  // Any other form: parsed whole (a hash's fields then in the parse's order).
  const kv = JSON.parse(text) as KeyValue;
  if (kv.keyType !== 'hash' || !kv.value || typeof kv.value !== 'object') return { kv, rows: null };
  const h = kv.value as Record<string, string>;
  const fields = Object.keys(h);
  return { kv: { ...kv, value: null }, rows: { fields, values: fields.map((f) => h[f]) } };
}
