// The whole-table CSV export as the real window does it: the test build of the
// application (tests/e2e/lib/desktop.ts) on an empty page of its own scheme,
// the page's db_table_csv_keep, the save dialog (accepted from the keyboard,
// its time left out) and db_export_write to the picked path, the CSV written
// natively and never crossing the bridge; against psql \copy in the same run.
// The export of a shown result is timed in the same rounds: db_query's rows
// parsed in the page and held as its reactive state, then the page's own
// resultCsv (bundled by run.sh) naming the result the session keeps to
// db_result_csv, target < 500 ms; beside it, what sending the rows instead
// would cost: the page's JSON.stringify and carrying the text. Where the time
// goes is printed beside: the same export through quorin-cmd's pipe (the
// native side and one parse, no window), what the page's JSON.parse of an
// answer of that size would take, the CSV sent to the page as a text answer
// (db_table_csv), and the written file read back by the page
// (plugin:fs|read_text_file). Bundled and run by bench/ui/run.sh window
// [rounds]; needs a built quorin-talvex-test, xdotool and the PostgreSQL test
// server's variables.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Bridge } from '../../tests/e2e/lib/bridge';
import { Desktop, START, missing } from '../../tests/e2e/lib/desktop';
import { peakMiB, webProcess } from './procs';

const env = process.env;
// `query [rounds]`: the big read into the page instead (below).
const queryMode = process.argv[2] === 'query';
const rounds = Number(process.argv[queryMode ? 3 : 2] || 3);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
const psql = ['-X', '-q', '-h', env.QUORIN_TEST_PG_HOST!, '-p', env.QUORIN_TEST_PG_PORT!, '-U', env.QUORIN_TEST_PG_USER!, '-d', env.QUORIN_TEST_PG_DATABASE!];
const penv = { ...env, PGPASSWORD: env.QUORIN_TEST_PG_PASSWORD };

// An empty page of the application's scheme, for the window to show.
function emptyDist() {
  const dist = mkdtempSync(path.join(os.tmpdir(), 'quorin-bench-dist-'));
  writeFileSync(path.join(dist, 'index.html'), '<!doctype html><html><body></body></html>');
  return dist;
}

// The test build showing `dist`, the page's bundled code loaded (run.sh) and
// session 'b' connected to the PostgreSQL test server from the page.
async function openWindow(d: Desktop, dist: string) {
  await d.start();
  const app = d.launch([], { QUORIN_TEST_DIST: dist });
  const t = Date.now();
  while (!(await app.poll<boolean>('return !!window.__QUORIN_INTERNALS__'))) {
    if (Date.now() - t > START) throw new Error('the window did not load');
  }
  await app.run(`${readFileSync(env.QUORIN_BENCH_PAGE_JS as string, 'utf8')}; window.__bench = __bench;`);
  const conn = { sessionId: 'b', host: env.QUORIN_TEST_PG_HOST, port: Number(env.QUORIN_TEST_PG_PORT), database: env.QUORIN_TEST_PG_DATABASE, username: env.QUORIN_TEST_PG_USER, password: env.QUORIN_TEST_PG_PASSWORD };
  await app.run(`await window.__QUORIN_INTERNALS__.invoke('db_connect', ${JSON.stringify(conn)})`, 60_000);
  return { app, conn };
}

async function main() {
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  execFileSync('psql', [...psql, '-c',
    `SET client_min_messages = warning; DROP TABLE IF EXISTS bench_export; CREATE TABLE bench_export AS SELECT g AS id, 'name "' || g || '", quoted' AS name,
     E'line one\\nline ' || g AS note, g * 1.25 AS price, g % 1000 AS qty, g % 2 = 0 AS flag, now() AS created,
     jsonb_build_object('k', g) AS meta, NULL::text AS empty, ARRAY[g, g + 1] AS tags FROM generate_series(1, 100000) g`], { env: penv });
  const d = new Desktop();
  const dist = emptyDist();
  try {
    const { app, conn } = await openWindow(d, dist);
    const bridge = new Bridge();
    const cmd = await bridge.useRunner();
    await cmd.invoke('db_connect', conn);
    const saved = path.join(d.home, 'bench-export.csv');
    // The GTK save dialog accepted with the name it proposes.
    const accept = async () => {
      for (const t1 = Date.now() + START; Date.now() < t1; await new Promise((r) => setTimeout(r, 20))) {
        let win = '';
        try {
          win = d.xdo('search', '--onlyvisible', '--name', '^Kaydet$').split('\n')[0];
        } catch {
          continue;
        }
        if (!win) continue;
        d.xdo('windowfocus', '--sync', win);
        d.xdo('key', '--window', win, 'Return');
        return;
      }
      throw new Error('no save dialog');
    };
    const got: { psql: number; page: number; rows: number; csv: number; stringify: number; carry: number; bytes: number; cmd: number; parse: number; text: number; back: number; keep: number }[] = [];
    for (let i = 0; i < rounds; i++) {
      // alternated: psql first in even rounds (counting make bench's), the window first in odd ones
      const viaPsql = () => {
        const t0 = performance.now();
        execFileSync('bash', ['-c', 'psql "$@" -c "\\copy bench_export to stdout csv" > /dev/null', 'psql', ...psql], { env: penv });
        return performance.now() - t0;
      };
      // The page's export: the CSV kept natively, the save dialog (accepted
      // from the keyboard; the user's time in it not counted), the native write.
      const viaPage = async () => {
        const file = path.join(d.home, `bench-export-${i}.csv`);
        const done = app.run<{ page: number; keep: number; bytes: number; back: number; text: number }>(
          `const q = window.__QUORIN_INTERNALS__;
           const t0 = performance.now();
           const exportId = await q.invoke('db_table_csv_keep', { sessionId: 'b', schema: 'public', table: 'bench_export' });
           const t1 = performance.now();
           const path = await q.invoke('plugin:dialog|save', { options: { defaultPath: ${JSON.stringify(file)} } });
           const t2 = performance.now();
           await q.invoke('db_export_write', { exportId, path });
           const t3 = performance.now();
           const again = await q.invoke('plugin:fs|read_text_file', { path });
           const t4 = performance.now();
           // the text answer the page was sent before, for the bridge's share
           await q.invoke('db_table_csv', { sessionId: 'b', schema: 'public', table: 'bench_export' });
           return { page: t1 - t0 + (t3 - t2), keep: t1 - t0, bytes: again.length, back: t4 - t3, text: performance.now() - t4 };`,
          300_000,
        );
        await accept();
        const w = await done;
        rmSync(saved, { force: true });
        renameSync(file, saved);
        return w;
      };
      const viaRows = () =>
        app.run<{ rows: number; csv: number; stringify: number; carry: number; bytes: number }>(
          `const t0 = performance.now();
           const r = await window.__QUORIN_INTERNALS__.invoke('db_query', { sessionId: 'b', sql: 'SELECT * FROM "public"."bench_export"' });
           const t1 = performance.now();
           const shown = window.__bench.ref(r).value;
           const text = await window.__bench.resultCsv(shown.columns, shown.rows, { sessionId: 'b', resultId: shown.resultId });
           const csv = performance.now() - t1;
           const t2 = performance.now();
           const json = JSON.stringify(r.columns) + '\\n' + JSON.stringify(r.rows);
           const t3 = performance.now();
           // the same text carried but refused at its first byte: the bridge's part
           await window.__QUORIN_INTERNALS__.invoke('db_result_csv', 'x' + json.slice(1), {}).catch(() => {});
           const t4 = performance.now();
           return { rows: t1 - t0, csv, stringify: t3 - t2, carry: t4 - t3, bytes: text.length };`,
          300_000,
        );
      let p = 0;
      const psqlFirst = (i + Number(env.BENCH_ROUND || 0)) % 2 === 0;
      if (psqlFirst) p = viaPsql();
      const w = await viaPage();
      if (!psqlFirst) p = viaPsql();
      const before = await viaRows();
      if (before.bytes !== w.bytes) throw new Error(`the two ways made ${w.bytes} and ${before.bytes} characters`);
      const t0 = performance.now();
      const viaCmd = (await cmd.invoke('db_table_csv', { sessionId: 'b', schema: 'public', table: 'bench_export' })) as string;
      const c = performance.now() - t0;
      if (viaCmd.length !== w.bytes) throw new Error(`quorin-cmd made ${viaCmd.length} characters, the window ${w.bytes}`);
      if (readFileSync(saved, 'utf8') !== viaCmd) throw new Error('the file written for the page is not the CSV quorin-cmd answers');
      const parse = await app.run<number>(
        `const s = JSON.stringify({ ok: true, result: 'x,"y"\\n'.repeat(${Math.ceil(w.bytes / 7)}) });
         const t0 = performance.now();
         JSON.parse(s);
         return performance.now() - t0;`,
        300_000,
      );
      got.push({ psql: p, page: w.page, rows: before.rows, csv: before.csv, stringify: before.stringify, carry: before.carry, bytes: w.bytes, cmd: c, parse, text: w.text, back: w.back, keep: w.keep });
    }
    await bridge.close();
    const m = (k: 'psql' | 'page' | 'rows' | 'csv' | 'stringify' | 'carry' | 'cmd' | 'parse' | 'text' | 'back' | 'keep') => median(got.map((g) => g[k]));
    const ratios = got.map((g) => g.page / g.psql);
    console.log(
      `window whole-table CSV, 100,000 x 10 (median of ${rounds}): ${fmt(m('page'))} (db_table_csv_keep ${fmt(m('keep'))} and db_export_write to the picked path, ${(got[0].bytes / 1048576).toFixed(1)} MiB; ` +
        `the rows read by db_query: ${fmt(m('rows'))}), psql \\copy ${fmt(m('psql'))}, ratio ${median(ratios).toFixed(2)} ` +
        `(${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}; target <= 1.5) ${median(ratios) <= 1.5 ? 'ok' : 'MISSED'}; load ${os.loadavg()[0].toFixed(1)}`,
    );
    console.log(
      `window shown-result CSV, 100,000 x 10 (median of ${rounds}): ${fmt(m('csv'))} (the page's resultCsv over its reactive result, through db_result_csv; ` +
        `the rows sent instead would cost JSON.stringify ${fmt(m('stringify'))} and carrying the text to the native side ${fmt(m('carry'))}; target < 500 ms) ${m('csv') < 500 ? 'ok' : 'MISSED'}; load ${os.loadavg()[0].toFixed(1)}`,
    );
    console.log(
      `  of which: through quorin-cmd's pipe (no window) ${fmt(m('cmd'))}, ratio ${median(got.map((g) => g.cmd / g.psql)).toFixed(2)}; ` +
        `the page's JSON.parse of an answer that size ${fmt(m('parse'))}; the CSV sent to the page instead (db_table_csv's text answer) ${fmt(m('text'))}, ` +
        `and the saved file read back as one text answer ${fmt(m('back'))}`,
    );
  } finally {
    await d.stop();
    rmSync(dist, { recursive: true, force: true });
  }
}

// A 1,000,000-row x 8-column read (bench8, the table bench/db/run.sh makes)
// into the real window's page, as the SQL tab runs it: db_query through the
// bridge, the answer parsed by the page and held as its reactive state (the
// last round's dropped first, as the tab clears it), against `psql -At` of the
// same statement, alternated; then the peak memory of the window's main and
// web processes, which saw nothing else (a window of their own), against the
// answer's size. Beside it, the same request through quorin-cmd's pipe (the
// native side and one read of the line, no window).
async function query() {
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  const sql = 'SELECT * FROM bench8';
  const rowCount = 1_000_000;
  const rowsThere = () => {
    try {
      return execFileSync('psql', [...psql, '-Atc', 'SELECT count(*) FROM bench8'], { env: penv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    } catch {
      return ''; // no such table yet
    }
  };
  if (rowsThere() !== String(rowCount)) {
    execFileSync('psql', [...psql, '-c',
      `SET client_min_messages = warning; DROP TABLE IF EXISTS bench8; CREATE TABLE bench8 AS SELECT g AS id, g * 2 AS a, g % 7 AS b, 'name ' || g AS c, g * 0.5 AS d, 'x' AS e, g % 2 = 0 AS f, g + 1 AS h FROM generate_series(1, ${rowCount}) g`], { env: penv });
  }
  const d = new Desktop();
  const dist = emptyDist();
  try {
    const { app, conn } = await openWindow(d, dist);
    const main = app.child.pid!;
    const web = webProcess(main);
    const before = { main: peakMiB(main), web: peakMiB(web) };
    const bridge = new Bridge();
    const cmd = await bridge.useRunner();
    await cmd.invoke('db_connect', conn);
    const got: { psql: number; page: number; cmd: number; rows: number; load: number }[] = [];
    let bytes = 0;
    for (let i = 0; i < rounds; i++) {
      const viaPsql = () => {
        const t0 = performance.now();
        execFileSync('bash', ['-c', 'psql "$@" > /dev/null', 'psql', ...psql, '-At', '-c', sql], { env: penv });
        return performance.now() - t0;
      };
      const viaPage = () =>
        app.run<{ ms: number; rows: number }>(
          `window.__shown = null;
           const t0 = performance.now();
           const r = await window.__QUORIN_INTERNALS__.invoke('db_query', { sessionId: 'b', sql: ${JSON.stringify(sql)} });
           window.__shown = window.__bench.ref(r);
           const rows = window.__shown.value.rows.length;
           return { ms: performance.now() - t0, rows };`,
          300_000,
        );
      const load = os.loadavg()[0];
      let p = 0;
      const psqlFirst = (i + Number(env.BENCH_ROUND || 0)) % 2 === 0;
      if (psqlFirst) p = viaPsql();
      const w = await viaPage();
      if (!psqlFirst) p = viaPsql();
      if (w.rows !== rowCount) throw new Error(`the page holds ${w.rows} rows`);
      const t0 = performance.now();
      const viaCmd = (await cmd.invoke('db_query', { sessionId: 'b', sql })) as { rows: unknown[] };
      const c = performance.now() - t0;
      if (viaCmd.rows.length !== rowCount) throw new Error(`quorin-cmd answered ${viaCmd.rows.length} rows`);
      bytes = JSON.stringify(viaCmd).length;
      got.push({ psql: p, page: w.ms, cmd: c, rows: w.rows, load });
    }
    await bridge.close();
    const m = (k: 'psql' | 'page' | 'cmd') => median(got.map((g) => g[k]));
    const ratios = got.map((g) => g.page / g.psql);
    const peaks = { main: peakMiB(main), web: peakMiB(web) };
    console.log(
      `window db_query of 1,000,000 x 8 rows (median of ${rounds}): ${fmt(m('page'))} (an answer of ${(bytes / 1048576).toFixed(1)} MiB, parsed by the page and held as its reactive state), ` +
        `psql -At ${fmt(m('psql'))}, ratio ${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}; target <= 1.5) ` +
        `${median(ratios) <= 1.5 ? 'ok' : 'MISSED'}; load ${median(got.map((g) => g.load)).toFixed(1)}`,
    );
    console.log(
      `window db_query peak memory: main process ${peaks.main.toFixed(0)} MiB (target <= 270) ${peaks.main <= 270 ? 'ok' : 'MISSED'}, ` +
        `web process ${peaks.web.toFixed(0)} MiB (target <= 600) ${peaks.web <= 600 ? 'ok' : 'MISSED'}; before the reads ${before.main.toFixed(0)} and ${before.web.toFixed(0)} MiB`,
    );
    console.log(`  of which: through quorin-cmd's pipe (no window) ${fmt(m('cmd'))}, ratio ${median(got.map((g) => g.cmd / g.psql)).toFixed(2)}`);
  } finally {
    await d.stop();
    rmSync(dist, { recursive: true, force: true });
  }
}

await (queryMode ? query() : main());
