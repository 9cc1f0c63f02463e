// The whole-table CSV export as the real window does it: the test build of the
// application (tests/e2e/lib/desktop.ts) on an empty page of its own scheme, the
// page's db_query through the shell's bridge (answer delivered and parsed),
// then the database page's CSV builder, against psql \copy in the same run.
// Bundled and run by bench/ui/run.sh window [rounds]; needs a built
// quorin-talvex-test and the PostgreSQL test server's variables.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Desktop, START, missing } from '../../tests/e2e/lib/desktop';

const env = process.env;
const rounds = Number(process.argv[2] || 3);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;

async function main() {
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  const psql = ['-X', '-q', '-h', env.QUORIN_TEST_PG_HOST!, '-p', env.QUORIN_TEST_PG_PORT!, '-U', env.QUORIN_TEST_PG_USER!, '-d', env.QUORIN_TEST_PG_DATABASE!];
  const penv = { ...env, PGPASSWORD: env.QUORIN_TEST_PG_PASSWORD };
  execFileSync('psql', [...psql, '-c',
    `SET client_min_messages = warning; DROP TABLE IF EXISTS bench_export; CREATE TABLE bench_export AS SELECT g AS id, 'name "' || g || '", quoted' AS name,
     E'line one\\nline ' || g AS note, g * 1.25 AS price, g % 1000 AS qty, g % 2 = 0 AS flag, now() AS created,
     jsonb_build_object('k', g) AS meta, NULL::text AS empty, ARRAY[g, g + 1] AS tags FROM generate_series(1, 100000) g`], { env: penv });
  // the page's own builder, bundled by run.sh
  const csv = readFileSync(env.QUORIN_BENCH_CSV_JS as string, 'utf8');
  const dist = mkdtempSync(path.join(os.tmpdir(), 'quorin-bench-dist-'));
  writeFileSync(path.join(dist, 'index.html'), '<!doctype html><html><body></body></html>');
  const d = new Desktop();
  await d.start();
  try {
    const app = d.launch([], { QUORIN_TEST_DIST: dist });
    const t = Date.now();
    while (!(await app.poll<boolean>('return !!window.__QUORIN_INTERNALS__'))) {
      if (Date.now() - t > START) throw new Error('the window did not load');
    }
    await app.run(`${csv}; window.__csvOf = __bench.csvOf;`);
    const conn = { sessionId: 'b', host: env.QUORIN_TEST_PG_HOST, port: Number(env.QUORIN_TEST_PG_PORT), database: env.QUORIN_TEST_PG_DATABASE, username: env.QUORIN_TEST_PG_USER, password: env.QUORIN_TEST_PG_PASSWORD };
    await app.run(`await window.__QUORIN_INTERNALS__.invoke('db_connect', ${JSON.stringify(conn)})`, 60_000);
    const got: { psql: number; page: number; answer: number; csv: number; bytes: number }[] = [];
    for (let i = 0; i < rounds; i++) {
      // alternated: psql first in even rounds, the window first in odd ones
      const viaPsql = () => {
        const t0 = performance.now();
        execFileSync('bash', ['-c', 'psql "$@" -c "\\copy bench_export to stdout csv" > /dev/null', 'psql', ...psql], { env: penv });
        return performance.now() - t0;
      };
      const viaPage = () =>
        app.run<{ answer: number; csv: number; bytes: number }>(
          `const t0 = performance.now();
           const r = await window.__QUORIN_INTERNALS__.invoke('db_query', { sessionId: 'b', sql: 'SELECT * FROM "public"."bench_export"' });
           const t1 = performance.now();
           const bytes = window.__csvOf(r.columns, r.rows).length;
           return { answer: t1 - t0, csv: performance.now() - t1, bytes };`,
          300_000,
        );
      let p = 0;
      if (i % 2 === 0) p = viaPsql();
      const w = await viaPage();
      if (i % 2 === 1) p = viaPsql();
      got.push({ psql: p, page: w.answer + w.csv, ...w });
    }
    const m = (k: 'psql' | 'page' | 'answer' | 'csv') => median(got.map((g) => g[k]));
    const ratios = got.map((g) => g.page / g.psql);
    console.log(
      `window whole-table CSV, 100,000 x 10 (median of ${rounds}): ${fmt(m('page'))} (answer delivered and parsed ${fmt(m('answer'))}, CSV ${fmt(m('csv'))}, ` +
        `${(got[0].bytes / 1048576).toFixed(1)} MiB), psql \\copy ${fmt(m('psql'))}, ratio ${median(ratios).toFixed(2)} ` +
        `(${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}; target <= 3) ${median(ratios) <= 3 ? 'ok' : 'MISSED'}; load ${os.loadavg()[0].toFixed(1)}`,
    );
  } finally {
    await d.stop();
    rmSync(dist, { recursive: true, force: true });
  }
}

await main();
