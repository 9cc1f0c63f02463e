// Prints the failed tests of a Vitest JSON report, one line each with the
// first line of the error, so the end of a CI log says what failed.
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

const file = process.argv[2];
let report;
try {
  report = JSON.parse(readFileSync(file, 'utf8'));
} catch {
  console.log(`  (no report at ${file})`);
  process.exit(0);
}
const strip = (s) => String(s).replace(/\x1b\[[0-9;]*m/g, '');
const lines = [];
for (const suite of report.testResults ?? []) {
  const failedTests = (suite.assertionResults ?? []).filter((t) => t.status === 'failed');
  if (failedTests.length === 0 && suite.status === 'failed') lines.push(`${basename(suite.name)}: ${strip(suite.message ?? '').split('\n')[0]}`);
  for (const t of failedTests) {
    const why = strip((t.failureMessages ?? [])[0] ?? '').split('\n')[0].slice(0, 200);
    lines.push(`${basename(suite.name)} > ${t.fullName}: ${why}`);
  }
}
for (const l of lines.slice(0, 30)) console.log(`  ${l}`);
