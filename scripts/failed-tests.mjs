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
let shown = 0;
for (const suite of report.testResults ?? []) {
  const failedTests = (suite.assertionResults ?? []).filter((t) => t.status === 'failed');
  if (failedTests.length === 0 && suite.status === 'failed') {
    console.log(`  ${basename(suite.name)}: ${strip(suite.message ?? '').split('\n')[0]}`);
    shown++;
  }
  for (const t of failedTests) {
    if (shown++ >= 30) break;
    const why = strip((t.failureMessages ?? [])[0] ?? '').split('\n')[0].slice(0, 200);
    console.log(`  ${basename(suite.name)} > ${t.fullName}: ${why}`);
  }
}
