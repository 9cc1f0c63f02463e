// The database and Redis pages in the real desktop window (see lib/desktop.ts)
// against the real PostgreSQL and redis-server of the test rig. What a script
// in the page cannot do goes through the X server as a user would: the SQL
// editor is typed into and run with Ctrl-Enter, and the web view's own prompt
// (drawn by WebKit inside the window, the page blocked until it is answered)
// is answered from the keyboard.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge } from './lib/bridge';
import { App, Desktop, STALL, START, missing, signIn } from './lib/desktop';
import { control, until, untilMoving } from './lib/harness';

const E = process.env;
const input = ['/usr/bin/xdotool', '/usr/bin/import'].filter((f) => !existsSync(f));
if (input.length) console.warn('desktop tools suite skipped, missing: ' + input.join(', '));
const pg = !!E.QUORIN_TEST_PG_PORT;
const redis = !!E.QUORIN_TEST_REDIS_PORT;
if (!pg || !redis) console.warn('desktop tools suite: QUORIN_TEST_PG_PORT or QUORIN_TEST_REDIS_PORT unset; their cases skipped');

const psql = (sql: string) =>
  execFileSync('psql', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_PG_PORT!, '-U', E.QUORIN_TEST_PG_USER!, '-d', E.QUORIN_TEST_PG_DATABASE!, '-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    encoding: 'utf8', env: { ...E, PGPASSWORD: E.QUORIN_TEST_PG_PASSWORD },
  }).trim();
const DB = '12'; // assistant-real uses 11; files run side by side
const cli = (...args: string[]) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_REDIS_PORT!, '-n', DB, '--raw', ...args], { encoding: 'utf8' }).trim();

// Pixels (RGB) that differ between two captures of the same window.
function changed(a: Buffer, b: Buffer): number {
  let n = 0;
  for (let i = 0; i + 2 < a.length && i + 2 < b.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

describe.skipIf(missing.length > 0 || input.length > 0 || (!pg && !redis))('database and Redis pages in the desktop window', () => {
  let d: Desktop;
  let app: App;
  const WAIT = 60_000; // a real server round trip through the window on a loaded machine
  const textIs = (sel: string, want: string) => untilMoving(async () => (await app.text(sel)) === want, app.progress, `${sel} reads ${want}`, STALL);
  const texts = (sel: string) => app.run<string[]>(`return [...document.querySelectorAll(${JSON.stringify(sel)})].map((e) => e.textContent.trim())`);
  const jobs = () => app.run<string[]>(`return [...document.querySelectorAll('[data-test=job-group] .job__btn')].map((e) => e.getAttribute('aria-label'))`);

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    app = d.launch([]);
    let seen: string | null = null;
    try {
      await untilMoving(async () => (seen = await app.path()) === '/home', app.progress, 'the window showing the home page', START);
    } catch (e) {
      throw new Error(`${(e as Error).message} (at ${seen}); the application said:\n${app.lines.slice(-40).join('\n')}`);
    }
    await control('POST', '/account', { username: 'araclar' });
    await signIn(app, 'araclar');
  }, START + 2 * 60_000);
  afterAll(async () => {
    await d?.stop();
    if (pg) psql('SET client_min_messages TO warning; DROP TABLE IF EXISTS win_items');
    if (redis) cli('FLUSHDB');
  });

  it.skipIf(!pg)('connects to PostgreSQL, opens a table and runs a query typed into the SQL editor', async () => {
    psql(`SET client_min_messages TO warning; DROP TABLE IF EXISTS win_items; CREATE TABLE win_items (id int PRIMARY KEY, name text);
      INSERT INTO win_items VALUES (1, 'bir'), (2, 'iki'), (3, 'üç');`);
    await app.push('/server/database');
    await app.fill('[data-test=f-host]', E.QUORIN_TEST_PG_HOST!);
    await app.fill('[data-test=f-db]', E.QUORIN_TEST_PG_DATABASE!);
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_PG_PORT!);
    await app.fill('[data-test=f-user]', E.QUORIN_TEST_PG_USER!);
    await app.fill('[data-test=f-pass]', E.QUORIN_TEST_PG_PASSWORD!);
    await app.click('[data-test=f-connect]');
    await untilMoving(() => app.poll(`return !!document.querySelector('[data-test=db-bar]')`), app.progress, 'connected', STALL);
    expect(await jobs()).toEqual([`Veritabanı: ${E.QUORIN_TEST_PG_DATABASE}@${E.QUORIN_TEST_PG_HOST}`]);

    await app.click('[data-test=db-table][data-table=win_items]');
    await textIs('[data-test=grid-title]', 'public.win_items');
    await untilMoving(async () => (await texts('[data-test=grid] [data-test=cell][data-col=name]')).length === 3, app.progress, 'the rows', STALL);
    expect((await texts('[data-test=grid] [data-test=cell][data-col=name]')).sort()).toEqual(['bir', 'iki', 'üç']);

    await app.click('[data-test=tab-query]');
    d.focus(app);
    await app.run(`document.querySelector('[data-test=sql-editor] .cm-content').focus()`);
    const sql = 'SELECT id, name FROM win_items WHERE id > 1 ORDER BY id DESC';
    const editor = () => app.run<string>(`return [...document.querySelectorAll('[data-test=sql-editor] .cm-line')].map((e) => e.textContent).join('\\n')`);
    // Typed a few words at a time, each waited for in the editor before the
    // next: on a loaded machine the window can fall behind a long burst of keys.
    const words = sql.split(/(?<= )/);
    let typed = '';
    for (let i = 0; i < words.length; i += 3) {
      const chunk = words.slice(i, i + 3).join('');
      d.xdo('type', '--delay', '20', chunk);
      typed += chunk;
      const want = typed;
      await untilMoving(async () => (await editor()) === want, app.progress, 'the typed statement in the editor', STALL).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await editor())}`);
      });
    }
    d.xdo('key', 'ctrl+Return');
    await textIs('[data-test=result-count]', '2 satır');
    expect(await texts('[data-test=result-grid] thead th')).toEqual(['id', 'name']);
    expect(await texts('[data-test=result-grid] tbody td')).toEqual(['3', 'üç', '2', 'iki']);
  }, 5 * 60_000);

  it.skipIf(!pg)('the SQL editor left focused rests: the idle window uses next to nothing', async () => {
    // After the first case: the query tab showing. Measured before its caret
    // rested: 21.5 % of a core; with nothing focused 0.3 %.
    const win = d.focus(app);
    const width = Number(d.xdo('getwindowgeometry', '--shell', win).match(/WIDTH=(\d+)/)![1]);
    await app.run(`document.querySelector('[data-test=sql-editor] .cm-content').focus()`);
    expect(await app.run<boolean>(`return document.activeElement === document.querySelector('[data-test=sql-editor] .cm-content')`)).toBe(true);
    const r = await app.run<{ x: number; y: number; w: number; h: number }>(
      `const r = document.querySelector('[data-test=sql-editor]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }`,
    );
    // Whether the editor changes over two blinks, seen in captures 300 ms apart.
    const blinks = async () => {
      const first = d.pixels(win);
      for (let i = 0; i < 8; i++) {
        await new Promise((done) => setTimeout(done, 300));
        const now = d.pixels(win);
        for (let y = Math.floor(r.y); y < r.y + r.h; y++)
          for (let x = Math.floor(r.x); x < r.x + r.w; x++) {
            const p = (y * width + x) * 3;
            if (first[p] !== now[p] || first[p + 1] !== now[p + 1] || first[p + 2] !== now[p + 2]) return true;
          }
      }
      return false;
    };
    d.xdo('key', 'End');
    expect(await blinks(), 'the caret blinks after a key').toBe(true);
    await new Promise((done) => setTimeout(done, 11_000)); // GTK's blink time-out, and a little
    expect(await blinks(), 'the caret still blinks when left alone').toBe(false);
    const share = await app.webCpu(10_000);
    expect(share, `${(share * 100).toFixed(1)} % of a core`).toBeLessThan(0.04);
  }, 3 * 60_000);

  // The save dialog as the user meets it: found by its title, answered from
  // the keyboard. `typed` replaces the proposed name (a full path), else the
  // proposal is accepted.
  async function answerSave(typed?: string) {
    const win = await d.dialog(app, '^Kaydet$');
    d.xdo('windowfocus', '--sync', win);
    if (typed !== undefined) {
      d.xdo('key', '--window', win, 'ctrl+a');
      d.xdo('type', '--window', win, '--delay', '20', typed);
    }
    d.xdo('key', '--window', win, 'Return');
    await untilMoving(() => !d.shown('^Kaydet$'), app.progress, 'the save dialog closed', STALL);
  }
  const written = (file: string) => untilMoving(() => existsSync(file) && statSync(file).size > 0, app.progress, 'written: ' + file, STALL);

  it.skipIf(!pg)('the page saves where the user picks, a folder outside the home folder too; the dialog opens at home', async () => {
    // After the first case: connected, win_items selected, the query tab showing its result.
    const outside = path.join(d.dir, 'disk'); // beside the home folder, not under it
    mkdirSync(outside, { recursive: true });
    // The shown result, with the name proposed: saved at home (this home has no Documents folder).
    await app.click('[data-test=export-csv]');
    await answerSave();
    const atHome = path.join(d.home, 'sorgu.csv');
    await written(atHome);
    expect(readFileSync(atHome, 'utf8').split(/\r?\n/).filter(Boolean)).toEqual(['id,name', '3,üç', '2,iki']);
    // The same through the page's own write, to a path typed in the dialog outside home.
    await app.click('[data-test=export-csv]');
    await answerSave(path.join(outside, 'sonuc.csv'));
    await written(path.join(outside, 'sonuc.csv'));
    expect(readFileSync(path.join(outside, 'sonuc.csv'), 'utf8')).toBe(readFileSync(atHome, 'utf8'));
    // The whole table, written natively, outside home.
    await app.click('[data-test=tab-data]');
    await app.click('[data-test=export-csv]');
    await answerSave(path.join(outside, 'tablo.csv'));
    await written(path.join(outside, 'tablo.csv'));
    expect(readFileSync(path.join(outside, 'tablo.csv'), 'utf8').split(/\r?\n/).filter(Boolean).sort()).toEqual(['1,bir', '2,iki', '3,üç', 'id,name']);
    // A path the dialog did not answer stays refused: the grant went with the write.
    const unpicked = await app.run<string>(
      `return await window.__QUORIN_INTERNALS__.invoke('plugin:fs|write_file', { path: ${JSON.stringify(path.join(outside, 'sonuc.csv'))}, data: [120] }).then(() => 'written', (e) => e.code)`,
    );
    expect(unpicked).toBe('denied');
    expect(readFileSync(path.join(outside, 'sonuc.csv'), 'utf8')).toBe(readFileSync(atHome, 'utf8'));
  }, 5 * 60_000);

  it.skipIf(!pg)('a result of 100,000 rows is drawn by window: its first rows, then its last once scrolled to the end', async () => {
    // After the cases above: connected, the query tab showing. The statement
    // is put into the editor's document (typing is the first case's), then run.
    const sql = "SELECT g AS n, 'satır ' || g AS t FROM generate_series(1, 100000) g";
    await app.run(`const cm = document.querySelector('[data-test=sql-editor] .cm-content').cmTile.root.view;
      cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: ${JSON.stringify(sql)} } });`);
    await app.click('[data-test=tab-query]');
    await app.click('[data-test=run-query]');
    await textIs('[data-test=result-count]', '100000 satır');
    const drawn = () =>
      app.run<{ rows: number; first: string[]; last: string[]; height: number }>(
        `const rows = [...document.querySelectorAll('[data-test=result-grid] tbody tr[data-line]')];
         const cells = (r) => (r ? [...r.querySelectorAll('td')].map((c) => c.textContent.trim() + '|' + c.title) : []);
         return { rows: rows.length, first: cells(rows[0]), last: cells(rows[rows.length - 1]), height: document.querySelector('[data-test=result-grid]').offsetHeight };`,
      );
    const top = await drawn();
    expect(top.first).toEqual(['1|1', 'satır 1|satır 1']);
    expect(top.rows).toBeLessThan(200);
    // the table stands for every row: as tall as 100,000 drawn rows would be
    expect(top.height).toBeGreaterThan(100_000 * 15);
    await app.run(`const el = document.querySelector('[data-test=result-scroll]'); el.scrollTop = el.scrollHeight;`);
    await untilMoving(async () => (await drawn()).last[0] === '100000|100000', app.progress, 'the last row drawn', STALL);
    const end = await drawn();
    expect(end.last).toEqual(['100000|100000', 'satır 100000|satır 100000']);
    expect(end.rows).toBeLessThan(200);
    // the last row is in view, not only drawn
    const seen = await app.run<boolean>(
      `const el = document.querySelector('[data-test=result-scroll]');
       const rows = el.querySelectorAll('tbody tr[data-line]');
       const last = rows[rows.length - 1].getBoundingClientRect();
       const box = el.getBoundingClientRect();
       return last.bottom <= box.bottom + 1 && last.top >= box.top;`,
    );
    expect(seen).toBe(true);
  }, 5 * 60_000);

  // The open dialog as the user meets it: the window's other shown window
  // (its title, "SQL dosyası", has a letter outside Latin-1, which xdotool's
  // name search does not see), the file's full path typed into its location
  // bar and "Aç" clicked.
  async function answerOpen(main: string, file: string) {
    const others = () => {
      try {
        return d.xdo('search', '--onlyvisible', '--pid', String(app.child.pid)).split('\n').filter((w) => w && w !== main);
      } catch {
        return [];
      }
    };
    let win = '';
    await untilMoving(() => !!(win = others()[0] ?? ''), app.progress, 'the open dialog', STALL);
    // Typed through the X server to the focused dialog: GTK's location bar
    // takes no keys sent to a window directly.
    d.xdo('windowfocus', '--sync', win);
    d.xdo('key', 'ctrl+l');
    d.xdo('type', '--delay', '20', file);
    await new Promise((r) => setTimeout(r, 1000)); // the location bar's completion settles
    // its "Aç" button, at the bottom right
    const geo = Object.fromEntries(d.xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    d.xdo('mousemove', '--window', win, String(Number(geo.WIDTH) - 45), String(Number(geo.HEIGHT) - 23), 'click', '1');
    await untilMoving(() => !others().includes(win), app.progress, 'the open dialog closed', STALL).catch((e) => {
      throw new Error(`${(e as Error).message}; shown: ${others().map((w) => d.xdo('getwindowname', w)).join(' | ')}`);
    });
  }

  it.skipIf(!pg)('a file picked in the open dialog outside the home folder is read, once: an SQL import, a key, an archive', async () => {
    // After the first cases: connected, win_items there with ids 1 to 3.
    const outside = path.join(d.dir, 'disk');
    mkdirSync(outside, { recursive: true });
    const script = path.join(outside, 'ekle.sql');
    writeFileSync(script, "INSERT INTO win_items VALUES (4, 'dört');\n");
    const main = d.focus(app);
    await app.click('[data-test=import-sql]');
    await answerOpen(main, script);
    await untilMoving(() => psql('SELECT count(*) FROM win_items') === '4', app.progress, 'the imported row', STALL);
    // The grant went with the read: the same path named by the page is refused.
    const again = await app.run<string>(
      `return await window.__QUORIN_INTERNALS__.invoke('plugin:fs|read_text_file', { path: ${JSON.stringify(script)} }).then(() => 'read', (e) => e.code)`,
    );
    expect(again).toBe('denied');
    // Read natively: a private key and an archive, each picked outside home.
    const key = path.join(outside, 'id_dis');
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
    rmSync(key + '.pub'); // no second completion of the typed name
    const tar = path.join(outside, 'paket.tar');
    execFileSync('tar', ['-cf', tar, '-C', outside, 'ekle.sql']);
    const pickThen = async (file: string, then: string) => {
      const done = app.run<string>(
        `const q = window.__QUORIN_INTERNALS__;
         const p = await q.invoke('plugin:dialog|open', { options: { title: 'Anahtar ya da arşiv' } });
         return await ${then}.then((r) => JSON.stringify(r), (e) => 'failed: ' + e.message);`,
        STALL,
      );
      await answerOpen(main, file);
      return done;
    };
    expect(await pickThen(key, `q.invoke('ssh_read_key_file', { path: p })`)).toContain('BEGIN OPENSSH PRIVATE KEY');
    expect(await pickThen(tar, `q.invoke('archive_list', { path: p }).then((l) => l.map((e) => e.name))`)).toBe('["ekle.sql"]');
    psql('DELETE FROM win_items WHERE id = 4');
  }, 5 * 60_000);

  it.skipIf(!pg)('a text answer reaches the page as the runner gives it, whatever it holds', async () => {
    // Both write the same CSV; only the way it crosses differs: a string value
    // in the window, a JSON line from the runner.
    psql(`SET client_min_messages TO warning; DROP TABLE IF EXISTS win_text; CREATE TABLE win_text (id int, t text);
      INSERT INTO win_text VALUES (1, E'quote " comma , line\\nfeed tab\\t back\\\\slash'), (2, 'üç İ ğ'),
        (3, E'emoji \\U0001F600 sep \\u2028 bell \\u0007'), (4, ''), (5, NULL), (6, repeat('uzun satır, ', 20000));`);
    const conn = { sessionId: 'win-text', host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    const args = { sessionId: 'win-text', schema: 'public', table: 'win_text' };
    const inWindow = await app.run<string>(
      `const q = window.__QUORIN_INTERNALS__;
       await q.invoke('db_connect', ${JSON.stringify(conn)});
       return await q.invoke('db_table_csv', ${JSON.stringify(args)});`,
      WAIT,
    );
    const bridge = new Bridge();
    try {
      const runner = await bridge.useRunner();
      await runner.invoke('db_connect', conn);
      const viaRunner = (await runner.invoke('db_table_csv', args)) as string;
      expect(viaRunner).toContain('\u{1F600}');
      expect(inWindow.length).toBe(viaRunner.length);
      expect(inWindow === viaRunner).toBe(true);
    } finally {
      await bridge.close();
      psql('SET client_min_messages TO warning; DROP TABLE IF EXISTS win_text');
    }
  }, 3 * 60_000);

  it.skipIf(!pg)('a query answer of several parts reaches the page as the runner gives it, whatever it holds', async () => {
    // Its JSON text crosses in parts of whole rows, each parsed as it comes:
    // characters of every width and escapes stand at the parts' ends
    // somewhere in 3 MB of rows, and the last row alone is longer than a part.
    psql(`SET client_min_messages TO warning; DROP TABLE IF EXISTS win_rows; CREATE TABLE win_rows AS
      SELECT g AS id, repeat(substr(E'aü€\U0001F600', 1 + g % 4, 1), g % 7) || E' "q" \\ \n\t\u0001 \u2028' AS t,
        CASE WHEN g % 5 = 0 THEN NULL ELSE g * 1.5 END AS n, 9007199254740993 + g AS big, (g % 2 = 0) AS f,
        jsonb_build_object('k', g, 's', 'ğ') AS j, 1e300 * g AS e, 'NaN'::float8 AS nan
      FROM generate_series(1, 20000) g;
      INSERT INTO win_rows (id, t) VALUES (20001, repeat(E'ü€\U0001F600 "', 150000));`);
    const conn = { sessionId: 'win-rows', host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    const args = { sessionId: 'win-rows', sql: 'SELECT * FROM win_rows ORDER BY id' };
    const inWindow = await app.run<string>(
      `const q = window.__QUORIN_INTERNALS__;
       await q.invoke('db_connect', ${JSON.stringify(conn)});
       const r = await q.invoke('db_query', ${JSON.stringify(args)});
       return JSON.stringify({ ...r, resultId: typeof r.resultId });`,
      WAIT,
    );
    const bridge = new Bridge();
    try {
      const runner = await bridge.useRunner();
      await runner.invoke('db_connect', conn);
      const viaRunner = (await runner.invoke('db_query', args)) as { rows: unknown[]; resultId: unknown };
      expect(viaRunner.rows.length).toBe(20001);
      const want = JSON.stringify({ ...viaRunner, resultId: typeof viaRunner.resultId });
      expect(want.length).toBeGreaterThan(4 << 20);
      expect(inWindow.length).toBe(want.length);
      expect(inWindow === want).toBe(true);
    } finally {
      await bridge.close();
      psql('SET client_min_messages TO warning; DROP TABLE IF EXISTS win_rows');
    }
  }, 3 * 60_000);

  it.skipIf(!pg)('a query that fails after its rows went out rejects the page with the runner\'s failure; the session reads on', async () => {
    // Rows cross while the read goes on: a server error part way and the
    // result cap come after parts of rows reached the page.
    const conn = { sessionId: 'win-late', host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    const reads = [
      'SELECT CASE WHEN g < 200000 THEN g ELSE 1 / (g - 200000) END AS v FROM generate_series(1, 300000) g',
      "SELECT g, repeat('x', 8000000) AS pad FROM generate_series(1, 40) g",
    ];
    const inWindow = await app.run<string[]>(
      `const q = window.__QUORIN_INTERNALS__;
       await q.invoke('db_connect', ${JSON.stringify(conn)});
       const out = [];
       for (const sql of ${JSON.stringify(reads)})
         out.push(await q.invoke('db_query', { sessionId: 'win-late', sql }).then((r) => 'resolved: ' + r.rows.length, (e) => e.code + ': ' + e.message));
       out.push(JSON.stringify((await q.invoke('db_query', { sessionId: 'win-late', sql: 'SELECT 7 AS n' })).rows));
       return out;`,
      5 * WAIT,
    );
    const bridge = new Bridge();
    try {
      const runner = await bridge.useRunner();
      await runner.invoke('db_connect', conn);
      const want: string[] = [];
      for (const sql of reads)
        want.push(await runner.invoke('db_query', { sessionId: 'win-late', sql }).then(() => 'resolved', (e: { code: string; message: string }) => e.code + ': ' + e.message));
      expect(want[0]).toBe('other: error returned from database: division by zero');
      expect(want[1]).toBe('other: Sonuç çok büyük (en çok 256 MB)');
      expect(inWindow).toEqual([...want, '[{"n":7}]']);
    } finally {
      await bridge.close();
    }
  }, 5 * 60_000);

  it.skipIf(!pg)('twenty streamed reads at once all reach the page whole, their first parts before their answers', async () => {
    // More reads streaming at once (a session each: a session reads on three
    // connections) than the whole texts a page may leave unread: a stream the
    // page is reading is never dropped as one of them.
    const conn = { host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    const sql = "SELECT g, 'rad ' || g AS t FROM generate_series(1, 150000) g";
    const got = await app.run<string[]>(
      `const q = window.__QUORIN_INTERNALS__;
       const ids = Array.from({ length: 20 }, (_, i) => 'win-many-' + i);
       await Promise.all(ids.map((sessionId) => q.invoke('db_connect', { ...${JSON.stringify(conn)}, sessionId })));
       const one = async (sessionId) => {
         let early = 0;
         const r = await q.invokeParts('db_query', { sessionId, sql: ${JSON.stringify(sql)} }, (rows, head) => {
           if (!early) early = head.columns.join() + ' ' + rows[0].g;
         });
         return early + ': ' + r.rows.length + ' ' + r.rows[149999].t;
       };
       const out = await Promise.all(ids.map((id) => one(id).catch((e) => e.code + ': ' + e.message)));
       await Promise.all(ids.map((sessionId) => q.invoke('db_close', { sessionId })));
       return out;`,
      5 * WAIT,
    );
    expect(got).toEqual(Array(20).fill('g,t 1: 150000 rad 150000'));
  }, 5 * 60_000);

  it.skipIf(!pg)('a whole table is written natively only to the path picked in the save dialog, once', async () => {
    psql(`SET client_min_messages TO warning; DROP TABLE IF EXISTS win_save; CREATE TABLE win_save (id int, t text);
      INSERT INTO win_save VALUES (1, E'quote " comma , line\\nfeed'), (2, 'üç İ ğ'), (3, NULL);`);
    const conn = { sessionId: 'win-save', host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    const args = { sessionId: 'win-save', schema: 'public', table: 'win_save' };
    const picked = path.join(d.home, 'win-save.csv');
    const elsewhere = path.join(d.home, 'elsewhere.csv');
    const failure = (f: string) => `const e = await (${f}).then(() => null, (e) => e); if (!e) return 'written'; return e.code + ': ' + e.message;`;
    // The page as the database page runs it: kept natively, the dialog, the write.
    const outcome = app.run<string[]>(
      `const q = window.__QUORIN_INTERNALS__;
       await q.invoke('db_connect', ${JSON.stringify(conn)});
       const exportId = await q.invoke('db_table_csv_keep', ${JSON.stringify(args)});
       const unpicked = await (async () => { ${failure(`q.invoke('db_export_write', { exportId, path: ${JSON.stringify(elsewhere)} })`)} })();
       const path = await q.invoke('plugin:dialog|save', { options: { defaultPath: ${JSON.stringify(picked)} } });
       const first = await (async () => { ${failure(`q.invoke('db_export_write', { exportId, path })`)} })();
       const again = await (async () => { ${failure(`q.invoke('db_table_csv_keep', ${JSON.stringify(args)}).then((id) => q.invoke('db_export_write', { exportId: id, path }))`)} })();
       return [unpicked, path, first, again];`,
      WAIT,
    );
    // The user accepts the proposed name in the GTK save dialog.
    const win = await d.dialog(app, '^Kaydet$');
    d.xdo('windowfocus', '--sync', win);
    d.xdo('key', '--window', win, 'Return');
    const bridge = new Bridge();
    try {
      expect(await outcome).toEqual([
        `denied: cannot write ${elsewhere}: the path was not picked in the save dialog`,
        picked,
        'written',
        `denied: cannot write ${picked}: the path was not picked in the save dialog`,
      ]);
      const runner = await bridge.useRunner();
      await runner.invoke('db_connect', conn);
      // byte for byte the text the page was given before
      expect(readFileSync(picked, 'utf8')).toBe(await runner.invoke('db_table_csv', args));
      expect(existsSync(elsewhere)).toBe(false);
    } finally {
      await bridge.close();
      psql('SET client_min_messages TO warning; DROP TABLE IF EXISTS win_save');
    }
  }, 3 * 60_000);

  it.skipIf(!redis)('connects to redis-server and renames a key through the web view prompt, answered from the keyboard', async () => {
    cli('FLUSHDB');
    cli('SET', 'win:k', 'değer');
    await app.push('/server/redis');
    await app.fill('[data-test=f-host]', '127.0.0.1');
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_REDIS_PORT!);
    await app.fill('[data-test=f-db]', DB);
    await app.click('[data-test=f-connect]');
    await app.click('[data-test=tree-folder][data-name=win]');
    await app.click('[data-test=tree-leaf][data-key="win:k"]');
    await textIs('[data-test=key-name]', 'win:k');
    expect(await jobs()).toContain(`Redis: 127.0.0.1:${E.QUORIN_TEST_REDIS_PORT}`);
    // An open session with nothing in flight: its ring stands still (a
    // turning one repaints the window every frame).
    await untilMoving(() => app.poll<boolean>(`return !document.querySelector('[data-test=job-arc].ring__spin')`), app.progress, 'the rings at rest', STALL);

    // The page at rest, so that what changes next is the prompt: while it is
    // open the page can neither paint nor answer a script.
    const win = d.focus(app);
    let before = d.pixels(win);
    await until(() => {
      const now = d.pixels(win);
      const still = changed(before, now) < 2_000;
      before = now;
      return still;
    }, 'the page at rest', WAIT);
    let answered = false;
    // This script returns only once the prompt is answered.
    const clicked = app.run(`document.querySelector('[data-test=key-rename]').click(); return location.pathname`, 3 * WAIT).then(
      (v) => ((answered = true), v),
      (e: Error) => e.message,
    );
    await until(() => changed(before, d.pixels(win)) > 10_000, 'the prompt drawn in the window', WAIT);
    expect(answered).toBe(false);
    // The prompt's field holds the old name: select it, type over it, press Enter.
    d.xdo('key', 'ctrl+a');
    d.xdo('type', '--delay', '20', 'win:yeni');
    d.xdo('key', 'Return');
    expect(await clicked).toBe('/server/redis');

    await untilMoving(() => cli('EXISTS', 'win:yeni') === '1', app.progress, 'RENAME on the server', STALL);
    expect(cli('GET', 'win:yeni')).toBe('değer');
    expect(cli('EXISTS', 'win:k')).toBe('0');
    // the flash comes with RENAME's answer and lasts 2.8 s; the key view follows after its reads
    await textIs('[data-test=flash]', 'Yeniden adlandırıldı');
    await textIs('[data-test=key-name]', 'win:yeni');
  }, 5 * 60_000);

  // Last: it reloads the page.
  it.skipIf(!pg)('an answer the page leaves while its rows come ends its read; the session runs the next query', async () => {
    const conn = { sessionId: 'win-left', host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD };
    // a join streams its rows (a single series is made whole before its first row)
    const endless = "SELECT a, b, repeat('y', 200) AS pad FROM generate_series(1, 20001) a, generate_series(1, 20001) b";
    const running = () =>
      Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%generate_series(1, 20001) b%' AND pid <> pg_backend_pid()`));
    await app.run(
      `const q = window.__QUORIN_INTERNALS__;
       await q.invoke('db_connect', ${JSON.stringify(conn)});
       window.__left = q.invoke('db_query', { sessionId: 'win-left', sql: ${JSON.stringify(endless)} }).catch(() => null);
       return true;`,
      WAIT,
    );
    await until(() => running() === 1, 'the read running', WAIT);
    void app.run('window.__reloaded = true; location.reload(); return true').catch(() => null);
    await app.until(`return document.readyState === 'complete' && !window.__reloaded && !!window.__QUORIN_INTERNALS__`, 'the page reloaded');
    await until(() => running() === 0, 'the left read ended on the server', WAIT);
    expect(
      await app.run(`return (await window.__QUORIN_INTERNALS__.invoke('db_query', { sessionId: 'win-left', sql: 'SELECT 8 AS n' })).rows`, WAIT),
    ).toEqual([{ n: 8 }]);
  }, 3 * 60_000);
});
