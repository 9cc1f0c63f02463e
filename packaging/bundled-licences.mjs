// Writes the package's copyright file: packaging/copyright, then a paragraph
// for the window executable naming every npm package its embedded interface
// bundles (the production packages of ui/package-lock.json, each with the
// licence its installed package.json declares), then the text of each of
// those licences from packaging/licenses/.
//
//   node bundled-licences.mjs UI_DIR COPYRIGHT LICENSES_DIR > copyright
//
// Fails, naming the package, on a package that is not installed or declares
// no licence, and on a licence with no text in LICENSES_DIR.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const [uiDir, base, licensesDir] = process.argv.slice(2);
if (!licensesDir) {
  process.stderr.write('usage: bundled-licences.mjs UI_DIR COPYRIGHT LICENSES_DIR\n');
  process.exit(2);
}
const fail = (why) => {
  process.stderr.write(`bundled-licences: ${why}\n`);
  process.exit(1);
};

// The copyright lines of a package's licence file ("Copyright (c) 2014 Name").
function holders(dir) {
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.|-|$)/i.test(f));
  if (!file) return [];
  return readFileSync(path.join(dir, file), 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => /^(copyright\b|\(c\)|©)/i.test(l) && !/^copyright (notice|holder|owner|and|law|interest)/i.test(l) && /\d{4}/.test(l));
}

// The lock file's production packages; an optional one for another platform
// is not installed, and is not bundled either.
const lock = JSON.parse(readFileSync(path.join(uiDir, 'package-lock.json'), 'utf8'));
const bundled = [];
for (const [where, entry] of Object.entries(lock.packages ?? {})) {
  if (!where.startsWith('node_modules/') || entry.dev || entry.devOptional || entry.link) continue;
  const manifest = path.join(uiDir, where, 'package.json');
  if (!existsSync(manifest)) {
    if (entry.optional) continue;
    fail(`${where} is in the lock file but not installed: run npm ci in ${uiDir}`);
  }
  const pkg = JSON.parse(readFileSync(manifest, 'utf8'));
  const name = where.slice(where.lastIndexOf('node_modules/') + 'node_modules/'.length);
  if (pkg.version !== entry.version) fail(`${name} is installed at ${pkg.version}, the lock file says ${entry.version}: run npm ci in ${uiDir}`);
  const spdx = typeof pkg.license === 'string' ? pkg.license : pkg.licenses?.map((l) => l.type).join(' OR ');
  if (!spdx) fail(`${name} ${pkg.version} declares no licence`);
  // The copyright format's expression: lower-case operators, no parentheses
  // (no bundled package mixes "and" with "or").
  const licence = spdx.replace(/[()]/g, '').replace(/\s+OR\s+/g, ' or ').replace(/\s+AND\s+/g, ' and ').trim();
  bundled.push({ name, version: pkg.version, licence, holders: holders(path.join(uiDir, where)) });
}
bundled.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

const names = [...new Set(bundled.flatMap((p) => p.licence.split(/ or | and /)))].sort();
// One expression for the executable: a choice the copyright format's way,
// "A or B," before the licences that all apply.
const expressions = [...new Set(bundled.map((p) => p.licence))];
const choices = expressions.filter((e) => e.includes(' or ')).sort();
const all = ['LicenseRef-proprietary', ...[...new Set(expressions.filter((e) => !e.includes(' or ')).flatMap((e) => e.split(' and ')))].sort()];
const licenceField = [...choices.map((c) => c + ','), all.join(' and ')].join(' and ');
const holderLines = [...new Set(bundled.flatMap((p) => p.holders))].sort();
const out = [readFileSync(base, 'utf8').trimEnd(), ''];
if (bundled.length) {
  out.push(
    'Files: usr/bin/quorin-talvex',
    'Copyright: 2026 Quorin',
    ...holderLines.map((l) => ' ' + l),
    ' and the other authors of the npm packages named below',
    `License: ${licenceField}`,
    'Comment: The window executable embeds the web interface, which bundles',
    ' these npm packages (name, version, licence):',
    ...bundled.map((p) => ` ${p.name} ${p.version}, ${p.licence}`),
    '',
  );
  for (const n of names) {
    const file = path.join(licensesDir, n);
    if (!existsSync(file)) fail(`no text for the licence ${n} of ${bundled.filter((p) => p.licence.split(/ or | and /).includes(n)).map((p) => p.name).join(', ')}: add ${file}`);
    const text = readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => ' ' + l);
    out.push(`License: ${n}`, ...text, '');
  }
}
process.stdout.write(out.join('\n').trimEnd() + '\n');
