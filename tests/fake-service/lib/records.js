// The keys of the native side's records, as its generated page types name
// them (ui/src/shell/commands.d.ts, kept current by the build's own test), so
// that a record the service stores and hands back keeps every field the
// device sent, also one added after this file was written.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../ui/src/shell/commands.d.ts');
let text = null;

export function recordKeys(name) {
  text ??= fs.readFileSync(TYPES, 'utf8');
  const body = new RegExp(`^export interface ${name} \\{\\n([^}]*)^\\}`, 'm').exec(text);
  if (!body) throw new Error(`no record ${name} in ${TYPES}`);
  return [...body[1].matchAll(/^ {2}(\w+)\??:/gm)].map((m) => m[1]);
}

// `r` with the keys of record `name` alone, in their order.
export function shapeOf(name) {
  const keys = recordKeys(name);
  return (r) => Object.fromEntries(keys.map((k) => [k, r[k]]));
}
