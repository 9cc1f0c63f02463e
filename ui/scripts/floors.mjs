// The interface's folders stand on floors: a file imports from its own floor
// or below. An arrow that runs back up (a floor importing one above it) ties
// the lower floor to the pages it serves; this counts the folder-level arrows
// against the order below and fails when more than BOUND run back up.
//
// A part is a top-level folder of src, a subfolder named here, or a file at
// the root of src; every part must be placed, so a new folder is placed too.
// Tests are left out: a test assembles what it checks from any floor (the
// app's router to mount a page, the fake service's controls).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FLOORS = [
  ['config.ts', 'styles'],
  // the bridge to the native side and what every page reads beside it
  ['shell'],
  ['test'],
  // the page kit and the native upload the service client sends through
  ['pagekit', 'upload'],
  ['shell/components'],
  ['session'],
  // the features; they may use one another
  ['account', 'assistant', 'community', 'database', 'gamemanager', 'mail', 'notes', 'redis', 'social', 'ssh', 'storage', 'sync', 'tools', 'voice', 'watchparty'],
  ['chrome'],
  ['router.ts', 'pages.ts', 'App.vue', 'main.ts'],
];
const BOUND = 0;

const src = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');
const floorOf = new Map(FLOORS.flatMap((parts, i) => parts.map((p) => [p, i])));
const twice = FLOORS.flat().filter((p, i, all) => all.indexOf(p) !== i);

// The declared part a path of src belongs to: its longest declared prefix.
function partOf(rel) {
  const segs = rel.split('/');
  for (let n = segs.length; n > 0; n--) {
    const p = segs.slice(0, n).join('/');
    if (floorOf.has(p)) return p;
  }
  return segs.length === 1 ? rel : segs[0];
}

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(ts|vue)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [p] : [];
  });
}

// static, type, re-export, side-effect and dynamic imports
const IMPORT_RE = /\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|\bimport\s+['"]([^'"]+)['"]/g;

const arrows = new Map();
const unplaced = new Set();
for (const file of sources(src)) {
  const from = partOf(path.relative(src, file).split(path.sep).join('/'));
  for (const m of fs.readFileSync(file, 'utf8').matchAll(IMPORT_RE)) {
    const target = m[1] ?? m[2] ?? m[3];
    if (!target.startsWith('.')) continue;
    const rel = path.relative(src, path.resolve(path.dirname(file), target)).split(path.sep).join('/');
    if (rel.startsWith('..')) continue;
    const to = partOf(rel.replace(/^(\w+)$/, '$1.ts'));
    for (const p of [from, to]) if (!floorOf.has(p)) unplaced.add(p);
    if (from === to) continue;
    const key = `${from} -> ${to}`;
    if (!arrows.has(key)) arrows.set(key, { from, to, at: [] });
    arrows.get(key).at.push(`${path.relative(src, file)}: ${target}`);
  }
}

const stale = [...floorOf.keys()].filter((p) => !fs.existsSync(path.join(src, p)));
const up = [...arrows.values()].filter((a) => floorOf.get(a.to) > floorOf.get(a.from));
const verbose = process.argv.includes('-v');
for (const a of up) {
  console.log(`floors: ${a.from} -> ${a.to} runs back up`);
  if (verbose) for (const at of a.at) console.log(`  ${at}`);
}
console.log(`floors: ${up.length} of ${arrows.size} folder-level import arrows run back up (bound ${BOUND})`);
let failed = false;
if (unplaced.size) {
  console.error(`floors: not placed on a floor: ${[...unplaced].sort().join(', ')}`);
  failed = true;
}
if (twice.length) {
  console.error(`floors: placed twice: ${twice.join(', ')}`);
  failed = true;
}
if (stale.length) {
  console.error(`floors: placed but missing: ${stale.join(', ')}`);
  failed = true;
}
if (up.length > BOUND) failed = true;
process.exit(failed ? 1 : 0);
