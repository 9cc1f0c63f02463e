#!/usr/bin/env node
// The interface's command types from the native command table's JSON
// (written by quorin-command-table): node scripts/command-types.mjs TABLE.json > OUT.ts
import { readFileSync } from 'node:fs';

function tsType(t) {
  if (t === null || t === undefined) return 'unknown';
  if (typeof t === 'string') {
    const plain = { string: 'string', integer: 'number', number: 'number', boolean: 'boolean', null: 'null',
      object: 'Record<string, unknown>', any: 'unknown' };
    if (!(t in plain)) throw new Error(`unknown type ${JSON.stringify(t)}`);
    return plain[t];
  }
  if ('array' in t) {
    const inner = tsType(t.array);
    return /^[\w.]+$/.test(inner) ? `${inner}[]` : `Array<${inner}>`;
  }
  if ('map' in t) return `Record<string, ${tsType(t.map)}>`;
  throw new Error(`unknown type ${JSON.stringify(t)}`);
}

function argsType(args) {
  if (args.length === 0) return 'Record<string, never>';
  const fields = args.map((a) => (a.optional ? `${a.name}?: ${tsType(a.type)} | null` : `${a.name}: ${tsType(a.type)}`));
  return `{ ${fields.join('; ')} }`;
}

const path = process.argv[2];
if (!path) {
  process.stderr.write('usage: command-types.mjs TABLE.json\n');
  process.exit(2);
}
const table = JSON.parse(readFileSync(path, 'utf8'));
const out = [
  '// Generated from the native command table by scripts/command-types.mjs; do not edit.',
  '// After changing a command row: cmake --build build --target command_types (the',
  '// command_types_current test fails until this file matches the table).',
  '',
  '// The arguments of each command; an optional one may be left out or null.',
  'export interface CommandArgs {',
  ...table.map((c) => `  ${c.name}: ${argsType(c.args)};`),
  '}',
  '',
  '// What each command answers, where the native routine declares it.',
  'export interface CommandResults {',
  ...table.map((c) => `  ${c.name}: ${tsType(c.result)};`),
  '}',
  '',
  'export type CommandName = keyof CommandArgs;',
  '',
];
process.stdout.write(out.join('\n'));
