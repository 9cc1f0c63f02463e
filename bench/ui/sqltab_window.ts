// The SQL tab as the user meets it: the test build of the application on the
// interface the build made, signed in to the fake service, a PostgreSQL
// session opened through the database page's form, a statement put into the
// SQL editor and run with "Çalıştır". Timed in the page from the click until
// the tab shows the whole row count ("N satır") and its first row is drawn
// (beside it, when the first row was drawn: the first parts, before the
// whole answer), for 100,000 and 1,000,000 rows x 8 columns of bench8 (the
// table bench/ui/window.ts and bench/db/run.sh make), against
// `psql -At -o /dev/null` of the same statement, alternated. With the 1M
// rows shown: a click on the tabs answered by the next frame, and scrolling
// to the end until the last row is drawn; then the web process's peak
// against the answer's text: what the reads added to it (the peak less what
// the signed-in window held before them, some 235 MiB of its own, which no
// way of holding a result can lower) is held to the target, the whole peak
// printed beside. Bundled and run by bench/ui/run.sh
// sqltab-window [rounds]; needs a built quorin-talvex-test and ui/dist, and
// the PostgreSQL test server's variables.
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { Bridge } from '../../tests/e2e/lib/bridge';
import { STALL, missing } from '../../tests/e2e/lib/desktop';
import { untilMoving } from '../../tests/e2e/lib/harness';
import { peakMiB, webProcess } from './procs';
import { signedInWindow } from './signed_in';

const env = process.env;
const rounds = Number(process.argv[2] || 1);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
const psql = ['-X', '-q', '-h', env.QUORIN_TEST_PG_HOST!, '-p', env.QUORIN_TEST_PG_PORT!, '-U', env.QUORIN_TEST_PG_USER!, '-d', env.QUORIN_TEST_PG_DATABASE!];
const penv = { ...env, PGPASSWORD: env.QUORIN_TEST_PG_PASSWORD };
const ROWS = 1_000_000;

function table() {
  let have = '';
  try {
    have = execFileSync('psql', [...psql, '-Atc', 'SELECT count(*) FROM bench8'], { env: penv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    // no such table yet
  }
  if (have === String(ROWS)) return;
  execFileSync('psql', [...psql, '-c',
    `SET client_min_messages = warning; DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 AS SELECT g AS id, g * 2 AS a, g % 7 AS b, 'name ' || g AS c, g * 0.5 AS d, 'x' AS e, g % 2 = 0 AS f, g + 1 AS h FROM generate_series(1, ${ROWS}) g`], { env: penv });
}

// The statement run from the SQL tab: ms until the count and the first row are shown, and until the first row was.
const RUN = `
  const cm = document.querySelector('[data-test=sql-editor] .cm-content').cmTile.root.view;
  cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: SQL } });
  await new Promise((r) => setTimeout(r, 100));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const t0 = performance.now();
  document.querySelector('[data-test=run-query]').click();
  let first = 0;
  for (;;) {
    await frame();
    const cell = document.querySelector('[data-test=result-grid] tbody tr[data-line] td');
    if (cell && !first) first = performance.now() - t0;
    if (cell && document.querySelector('[data-test=result-count]').textContent.trim() === WANT) break;
    const e = document.querySelector('[data-test=query-error]');
    if (e) throw new Error(e.textContent);
  }
  return { shown: performance.now() - t0, first };`;

// With a result shown: the tabs clicked (each answered by the next frame), then the scroll to the end.
const USE = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let click = 0;
  for (const tab of ['tab-data', 'tab-query']) {
    const t = performance.now();
    document.querySelector('[data-test=' + tab + ']').click();
    await frame();
    click = Math.max(click, performance.now() - t);
  }
  const el = document.querySelector('[data-test=result-scroll]');
  const t = performance.now();
  el.scrollTop = el.scrollHeight;
  for (;;) {
    await new Promise((r) => requestAnimationFrame(() => r()));
    const rows = el.querySelectorAll('tbody tr[data-line]');
    if (rows.length && rows[rows.length - 1].dataset.index === String(LAST)) break;
  }
  return { click, scroll: performance.now() - t };`;

async function main() {
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  table();
  const { app, stop } = await signedInWindow('sorgu');
  try {
    await app.push('/server/database');
    const fields = { 'f-host': env.QUORIN_TEST_PG_HOST!, 'f-db': env.QUORIN_TEST_PG_DATABASE!, 'f-port': env.QUORIN_TEST_PG_PORT!, 'f-user': env.QUORIN_TEST_PG_USER!, 'f-pass': env.QUORIN_TEST_PG_PASSWORD! };
    for (const [k, v] of Object.entries(fields)) await app.fill(`[data-test=${k}]`, v);
    await app.click('[data-test=f-connect]');
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=db-bar]')`), app.progress, 'connected', STALL);
    await app.click('[data-test=tab-query]');
    const web = webProcess(app.child.pid!);
    const before = peakMiB(web);
    const bridge = new Bridge();
    const cmd = await bridge.useRunner();
    await cmd.invoke('db_connect', { sessionId: 'b', host: env.QUORIN_TEST_PG_HOST, port: Number(env.QUORIN_TEST_PG_PORT), database: env.QUORIN_TEST_PG_DATABASE, username: env.QUORIN_TEST_PG_USER, password: env.QUORIN_TEST_PG_PASSWORD });
    for (const n of [100_000, ROWS]) {
      const sql = n === ROWS ? 'SELECT * FROM bench8' : `SELECT * FROM bench8 ORDER BY id LIMIT ${n}`;
      const got: { psql: number; shown: number; first: number; load: number; click: number; scroll: number }[] = [];
      for (let i = 0; i < rounds; i++) {
        const viaPsql = () => {
          const t0 = performance.now();
          execFileSync('psql', [...psql, '-At', '-o', '/dev/null', '-c', sql], { env: penv });
          return performance.now() - t0;
        };
        const load = os.loadavg()[0];
        let p = 0;
        const psqlFirst = (i + Number(env.BENCH_ROUND || 0)) % 2 === 0;
        if (psqlFirst) p = viaPsql();
        const w = await app.run<{ shown: number; first: number }>(`const SQL = ${JSON.stringify(sql)}; const WANT = ${JSON.stringify(`${n} satır`)};` + RUN, 300_000);
        if (!psqlFirst) p = viaPsql();
        const u = await app.run<{ click: number; scroll: number }>(`const LAST = ${n - 1};` + USE, 300_000);
        got.push({ psql: p, shown: w.shown, first: w.first, load, ...u });
      }
      const m = (k: 'psql' | 'shown' | 'first' | 'click' | 'scroll') => median(got.map((g) => g[k]));
      const ratios = got.map((g) => g.shown / g.psql);
      const label = n.toLocaleString('en');
      console.log(
        `sql tab ${label} x 8 rows shown (median of ${rounds}): ${fmt(m('shown'))} (count and first row; the first row drawn at ${fmt(m('first'))}), ` +
          `psql -At ${fmt(m('psql'))}, ratio ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}; target <= 1.5) ` +
          `${median(ratios) <= 1.5 ? 'ok' : 'MISSED'}; load ${median(got.map((g) => g.load)).toFixed(1)}`,
      );
      console.log(
        `sql tab ${label} rows in use: click ${fmt(m('click'))} (target <= 100) ${m('click') <= 100 ? 'ok' : 'MISSED'}, ` +
          `scroll to the last row ${fmt(m('scroll'))} (target <= 200) ${m('scroll') <= 200 ? 'ok' : 'MISSED'}`,
      );
      if (n === ROWS) {
        const text = JSON.stringify(await cmd.invoke('db_query', { sessionId: 'b', sql })).length / 1048576;
        const peak = peakMiB(web);
        const added = (peak - before) / text;
        console.log(
          `sql tab ${label} rows web process peak: ${(peak - before).toFixed(0)} MiB over the ${before.toFixed(0)} MiB before the reads, ` +
            `${added.toFixed(2)}x the answer's ${text.toFixed(1)} MiB of text (target <= 3) ${added <= 3 ? 'ok' : 'MISSED'}; ` +
            `the whole peak ${peak.toFixed(0)} MiB, ${(peak / text).toFixed(2)}x (${rounds} reads of each size)`,
        );
      }
    }
    await bridge.close();
  } finally {
    await stop();
  }
}

await main();
