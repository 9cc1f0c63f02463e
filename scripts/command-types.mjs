#!/usr/bin/env node
// The interface's command types from the JSON of the native command table and
// the shell's plug-in commands, and the failure codes (both written by
// quorin-command-table):
// node scripts/command-types.mjs TABLE.json CODES.json > OUT.ts
import { readFileSync } from 'node:fs';

// Records by name, in the order first met; one name is one shape. A field the
// native reader may go without is optional in a record some argument holds.
const records = new Map();

function tsType(t, arg) {
  if (typeof t === 'string') {
    const plain = { string: 'string', integer: 'number', number: 'number', boolean: 'boolean', null: 'null',
      object: 'Record<string, unknown>', any: 'unknown' };
    if (!(t in plain)) throw new Error(`unknown type ${JSON.stringify(t)}`);
    return plain[t];
  }
  if ('array' in t) {
    const inner = tsType(t.array, arg);
    return /^[\w.]+$/.test(inner) ? `${inner}[]` : `Array<${inner}>`;
  }
  if ('map' in t) return `Record<string, ${tsType(t.map, arg)}>`;
  if ('nullable' in t) return `${tsType(t.nullable, arg)} | null`;
  if ('tuple' in t) return `[${t.tuple.map((e) => tsType(e, arg)).join(', ')}]`;
  if ('union' in t) return t.union.map((e) => tsType(e, arg)).join(' | ');
  if ('record' in t) {
    const seen = records.get(t.record);
    if (seen && JSON.stringify(seen.fields) !== JSON.stringify(t.fields))
      throw new Error(`two records named ${t.record} with different fields`);
    if (!seen) records.set(t.record, { fields: t.fields, arg: false });
    const entry = records.get(t.record);
    if (arg && !entry.arg) {
      entry.arg = true;
      // an argument's records are arguments too, wherever else they appear
      for (const f of t.fields) tsType(f.type, true);
    } else if (!seen) {
      for (const f of t.fields) tsType(f.type, arg);
    }
    return t.record;
  }
  throw new Error(`unknown type ${JSON.stringify(t)}`);
}

function recordText(r) {
  return r.fields.map((f) => `  ${f.name}${r.arg && f.optional ? '?' : ''}: ${tsType(f.type, r.arg)};`);
}

function argsType(args) {
  if (args.length === 0) return 'Record<string, never>';
  const fields = args.map((a) =>
    (a.optional ? `${a.name}?: ${tsType(a.type, true)} | null` : `${a.name}: ${tsType(a.type, true)}`));
  return `{ ${fields.join('; ')} }`;
}

const path = process.argv[2];
const codesPath = process.argv[3];
if (!path || !codesPath) {
  process.stderr.write('usage: command-types.mjs TABLE.json CODES.json\n');
  process.exit(2);
}
const table = JSON.parse(readFileSync(path, 'utf8'));
const codes = JSON.parse(readFileSync(codesPath, 'utf8'));
// A plug-in command's name ("plugin:fs|stat") is quoted.
const key = (name) => (/^[A-Za-z_]\w*$/.test(name) ? name : JSON.stringify(name));
const args = table.map((c) => `  ${key(c.name)}: ${argsType(c.args)};`);
const results = table.map((c) => `  ${key(c.name)}: ${tsType(c.result, false)};`);
const out = [
  '// Generated from the native command table and the shell\'s plug-in rows by',
  '// scripts/command-types.mjs; do not edit.',
  '// After changing a command row: cmake --build build --target command_types (the',
  '// command_types_current test fails until this file matches the table).',
  '',
  '// The records of the arguments and answers, as the native side reads and writes them.',
  ...[...records].flatMap(([name, r]) => [`export interface ${name} {`, ...recordText(r), '}', '']),
  '// The arguments of each command; an optional one may be left out or null.',
  'export interface CommandArgs {',
  ...args,
  '}',
  '',
  '// What each command answers.',
  'export interface CommandResults {',
  ...results,
  '}',
  '',
  'export type CommandName = keyof CommandArgs;',
  '',
  '// The shell\'s plug-in commands ("plugin:fs|stat") among them.',
  'export type PluginCommandName = Extract<CommandName, `plugin:${string}`>;',
  '',
  '// The kind of a failed command, beside its text (core::Code).',
  `export type ErrorCode = ${codes.map((c) => JSON.stringify(c)).join(' | ')};`,
  '',
];
process.stdout.write(out.join('\n'));
