// The database page driving the real native commands (quorin-cmd) against the
// real PostgreSQL and MariaDB of the test rig.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { until } from './lib/harness';
import { cancelJob, type Guarded, jobLabels, navigate, pageSuite, pushOutOfCache, shellPage, shot, texts } from './lib/pages';

const E = process.env;
const pgReady = !!E.QUORIN_TEST_PG_PORT && !!quorinCmd();
const myReady = !!E.QUORIN_TEST_MYSQL_PORT && !!quorinCmd();
if (!pgReady) console.warn('database: QUORIN_TEST_PG_PORT or quorin-cmd missing; real-server cases skipped');
const psql = (sql: string) =>
  execFileSync('psql', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_PG_PORT!, '-U', E.QUORIN_TEST_PG_USER!, '-d', E.QUORIN_TEST_PG_DATABASE!, '-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    encoding: 'utf8', env: { ...E, PGPASSWORD: E.QUORIN_TEST_PG_PASSWORD },
  }).trim();
const maria = (sql: string) =>
  execFileSync('mariadb', ['-h', '127.0.0.1', '-P', E.QUORIN_TEST_MYSQL_PORT!, '-u', E.QUORIN_TEST_MYSQL_USER!, `-p${E.QUORIN_TEST_MYSQL_PASSWORD}`, '-N', '-B', '-r', E.QUORIN_TEST_MYSQL_DATABASE!, '-e', sql], {
    encoding: 'utf8',
  }).trim();

let b: Guarded;
const newBridge = pageSuite((x) => (b = x));
const flash = (page: Page) => page.textContent('[data-test=flash]').catch(() => '');
const flashIs = (page: Page, t: string) => until(async () => (await flash(page)) === t, t);

async function connectPg(page: Page, database = E.QUORIN_TEST_PG_DATABASE!) {
  await page.selectOption('[data-test=f-kind]', 'postgresql');
  await page.fill('[data-test=f-host]', E.QUORIN_TEST_PG_HOST!);
  await page.fill('[data-test=f-db]', database);
  await page.fill('[data-test=f-port]', E.QUORIN_TEST_PG_PORT!);
  await page.fill('[data-test=f-user]', E.QUORIN_TEST_PG_USER!);
  await page.fill('[data-test=f-pass]', E.QUORIN_TEST_PG_PASSWORD!);
  await page.click('[data-test=f-connect]');
  await page.waitForSelector('[data-test=db-bar]');
}
async function connectMaria(page: Page) {
    await page.selectOption('[data-test=f-kind]', 'mysql');
    await page.fill('[data-test=f-host]', E.QUORIN_TEST_MYSQL_HOST!);
    await page.fill('[data-test=f-db]', E.QUORIN_TEST_MYSQL_DATABASE!);
    await page.fill('[data-test=f-port]', E.QUORIN_TEST_MYSQL_PORT!);
    await page.fill('[data-test=f-user]', E.QUORIN_TEST_MYSQL_USER!);
    await page.fill('[data-test=f-pass]', E.QUORIN_TEST_MYSQL_PASSWORD!);
    await page.click('[data-test=f-connect]');
}
const openTable = async (page: Page, name: string) => {
  await page.click(`[data-test=db-table][data-table="${name}"]`);
  await page.waitForSelector(`[data-test=grid-title]:text-is("public.${name}")`);
};
async function typeSql(page: Page, sql: string) {
  await page.click('[data-test=tab-query]');
  await page.click('[data-test=sql-editor] .cm-content');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(sql);
}

describe.skipIf(!pgReady)('database page against PostgreSQL', () => {
  let bridge: Bridge;
  let page: Page;
  beforeAll(async () => {
    psql(`DROP TABLE IF EXISTS big, nokey, keys, crafted, crafted_copy, made CASCADE; DROP SCHEMA IF EXISTS s2, s3 CASCADE;
      CREATE TABLE big (id serial PRIMARY KEY, name text, note text DEFAULT 'varsayılan');
      INSERT INTO big (name) SELECT 'row ' || g FROM generate_series(1, 250) g;
      CREATE TABLE nokey (a int, b text); INSERT INTO nokey VALUES (1, 'x');
      CREATE TABLE keys (id bigint PRIMARY KEY, v text); INSERT INTO keys VALUES (9007199254740992, 'a'), (9007199254740993, 'b');
      CREATE TABLE crafted (id int PRIMARY KEY, t text, j jsonb);
      INSERT INTO crafted VALUES (1, 'a,b "q"' || E'\\n' || 'line', '{"k": "v\\\\n''"}'), (2, E'back\\\\slash', NULL), (3, E'\\\\''); DROP TABLE t; --', '[1,2]');`);
    bridge = newBridge();
    await bridge.useRunner();
    page = await shellPage(b, bridge, '/server/database');
    await connectPg(page);
  });
  afterAll(async () => {
    await page?.close();
  });

  it('connects: tables, schemas, databases, the activity; the grid pages 250 rows; a table without a key', async () => {
    await page.waitForSelector('[data-test=db-table][data-table=big]');
    expect(await jobLabels(page)).toEqual([`Veritabanı: ${E.QUORIN_TEST_PG_DATABASE}@${E.QUORIN_TEST_PG_HOST}`]);
    await page.waitForSelector('[data-test=db-switch]');
    expect(await page.$$eval('[data-test=db-switch] option', (o) => o.map((x) => x.textContent))).toContain(E.QUORIN_TEST_PG_DATABASE);
    expect(await page.locator('[data-test=schema-chip][data-schema=public] [data-test=schema-drop]').count()).toBe(0);
    await openTable(page, 'big');
    expect(await page.textContent('[data-test=pager-text]')).toBe('1–100 / 250');
    await page.click('[data-test=page-next]');
    await until(async () => (await page.textContent('[data-test=pager-text]')) === '101–200 / 250', 'page 2');
    await page.click('[data-test=page-next]');
    await until(async () => (await page.textContent('[data-test=pager-text]')) === '201–250 / 250', 'page 3');
    expect(await page.isDisabled('[data-test=page-next]')).toBe(true);

    await openTable(page, 'nokey');
    // the title shows at once; the key test follows the table's columns once they are read
    await until(() => page.isDisabled('[data-test=row-new]'), 'no key: "Satır" disabled');
    expect(await page.getAttribute('[data-test=row-new]', 'title')).toBe('PK yok — eklenemez');
    const before = bridge.calls.length;
    // said beside the grid, in the data tab, not in the left column's flash
    await page.click('[data-test=row-edit]');
    await page.waitForSelector('[data-test=db-main] [data-test=grid-note]:has-text("Bu tabloda birincil anahtar yok — düzenlenemez")');
    await page.click('[data-test=row-delete]');
    await page.waitForSelector('[data-test=db-main] [data-test=grid-note]:has-text("Birincil anahtar yok — silinemez")');
    expect(bridge.calls.slice(before).filter((c) => c.cmd.startsWith('db_'))).toEqual([]);
  });

  it('rows: insert with defaults, edit to NULL, delete; big keys exact (F4); a missed key warns (F5)', async () => {
    await openTable(page, 'big');
    await page.click('[data-test=row-new]');
    await page.fill('[data-test=row-field][data-col=name]', 'yeni');
    await page.click('[data-test=row-save]');
    await flashIs(page, 'Satır eklendi');
    expect(psql("SELECT note FROM big WHERE name='yeni'")).toBe('varsayılan');
    const rowOf = (id: string) => page.locator(`[data-test=grid-row]:has([data-test=cell][data-col=id]:text-is("${id}"))`);
    await rowOf('5').locator('[data-test=row-edit]').click();
    await page.fill('[data-test=row-field][data-col=note]', '');
    await page.click('[data-test=row-save]');
    await flashIs(page, 'Satır güncellendi');
    expect(psql('SELECT note IS NULL FROM big WHERE id=5')).toBe('t');
    await shot(page, 'database-grid');
    await rowOf('6').locator('[data-test=row-delete]').click();
    await page.click('[data-test=confirm-ok]');
    await flashIs(page, 'Silindi');
    expect(psql('SELECT count(*) FROM big WHERE id IN (5, 6)')).toBe('1');

    await openTable(page, 'keys');
    await page.waitForSelector('[data-test=grid-row] [data-test=cell][data-col=id]:text-is("9007199254740993")');
    expect(await texts(page, '[data-test=cell][data-col=id]')).toEqual(['9007199254740992', '9007199254740993']);
    await page.locator('[data-test=grid-row]').nth(1).locator('[data-test=row-edit]').click();
    await page.fill('[data-test=row-field][data-col=v]', 'B2');
    await shot(page, 'database-edit-row');
    await page.click('[data-test=row-save]');
    await flashIs(page, 'Satır güncellendi');
    expect(psql('SELECT id || v FROM keys ORDER BY id')).toBe('9007199254740992a\n9007199254740993B2');

    psql('DELETE FROM keys WHERE id=9007199254740992');
    await page.locator('[data-test=grid-row]').nth(0).locator('[data-test=row-edit]').click();
    await page.fill('[data-test=row-field][data-col=v]', 'yazdım');
    await page.click('[data-test=row-save]');
    await flashIs(page, 'Satır bulunamadı — güncellenmedi');
    expect(await page.getAttribute('[data-test=flash]', 'data-kind')).toBe('err');
    expect(await page.inputValue('[data-test=row-field][data-col=v]')).toBe('yazdım');
    await page.click('[data-test=row-dialog]', { position: { x: 5, y: 400 } });
  });

  it('SQL tab: Ctrl-Enter, affected rows, a result grid, errors in the box, completion of columns', async () => {
    await typeSql(page, "UPDATE big SET name = name WHERE id <= 10");
    await page.keyboard.press('Control+Enter');
    await flashIs(page, '9 satır etkilendi');
    expect(await page.textContent('[data-test=result-count]')).toBe('9 satır etkilendi');
    await typeSql(page, 'SELECT id, name FROM big ORDER BY id LIMIT 3');
    await page.click('[data-test=run-query]');
    await until(async () => (await page.textContent('[data-test=result-count]')) === '3 satır', 'select');
    expect(await page.locator('[data-test=result-grid] tbody tr').count()).toBe(3);
    await typeSql(page, 'SELEC 1;\nSELECT 2');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('[data-test=query-error]');
    expect(await page.textContent('[data-test=query-error]')).toMatch(/SELEC/);
    await typeSql(page, 'SELECT 1;\nSELECT 2;\nSELECT 3');
    await page.keyboard.press('Control+Enter');
    await until(async () => ((await page.textContent('[data-test=query-error]')) ?? '').startsWith('SQL sekmesi tek bir ifade çalıştırır.'), 'one statement');
    expect(await page.textContent('[data-test=query-error]')).toContain('“İçe Aktar”');
    await typeSql(page, 'SELECT * FROM big WHERE big.');
    await page.waitForSelector('.cm-tooltip-autocomplete');
    expect(await texts(page, '.cm-tooltip-autocomplete li')).toEqual(expect.arrayContaining(['id', 'name', 'note']));
    await shot(page, 'database-sql');
    await page.keyboard.press('Escape');
    // another page and back keeps the session and the SQL text
    await navigate(page, '/home');
    await page.waitForSelector('[data-test=home]');
    await navigate(page, '/server/database');
    await page.waitForSelector('[data-test=sql-editor]');
    expect(await page.textContent('[data-test=sql-editor] .cm-content')).toBe('SELECT * FROM big WHERE big.');
    expect(bridge.callsOf('db_close')).toEqual([]);
  });

  it('structure: a new table through the dialog, an editor save, schemas, a database, dropping', async () => {
    await page.click('[data-test=tab-data]');
    await page.click('[data-test=new-table]');
    await page.fill('[data-test=nt-name]', 'made');
    await page.locator('[data-test=nt-col-name]').nth(1).fill('title');
    await page.locator('[data-test=nt-row]').nth(1).locator('.tsel__input').first().fill('varchar(1');
    await page.click('.tsel__list >> text=varchar(100)');
    await shot(page, 'database-new-table');
    await page.click('[data-test=nt-create]');
    await flashIs(page, 'Tablo oluşturuldu');
    expect(psql("SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name='made'")).toBe(
      'id:integer,title:character varying',
    );
    await page.hover('[data-test=db-table][data-table=made]');
    await page.click('[data-test=db-table][data-table=made] [data-test=table-edit]');
    await page.waitForSelector('[data-test=editor-dialog]');
    await page.locator('[data-test=ed-col-name]').nth(1).fill('headline');
    await page.click('[data-test=ed-add]');
    await page.locator('[data-test=ed-col-name]').nth(2).fill('n');
    await page.locator('[data-test=ed-row]').nth(2).locator('.tsel__input').first().fill('integer');
    await page.locator('[data-test=ed-row]').nth(0).locator('[data-test=ed-row-btn]').click();
    await shot(page, 'database-table-editor');
    await page.click('[data-test=ed-save]');
    await flashIs(page, 'Tablo güncellendi');
    expect(psql("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name='made'")).toBe('headline,n');

    await page.click('[data-test=new-schema]');
    await page.fill('[data-test=input-dialog] input', 's2');
    await page.press('[data-test=input-dialog] input', 'Enter');
    await page.waitForSelector('[data-test=schema-chip][data-schema=s2]');
    await page.click('[data-test=schema-chip][data-schema=s2] [data-test=schema-rename]');
    await page.fill('[data-test=input-dialog] input', 's3');
    await page.press('[data-test=input-dialog] input', 'Enter');
    await page.waitForSelector('[data-test=schema-chip][data-schema=s3]');
    await page.click('[data-test=schema-chip][data-schema=s3] [data-test=schema-drop]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“s3” şeması ve İÇİNDEKİ TÜM tablolar/veriler silinecek (CASCADE). Emin misin?');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('[data-test=schema-chip][data-schema=s3]', { state: 'detached' });
    psql('SELECT 1');
    const dbName = 'made_' + Date.now().toString(36);
    await page.click('[data-test=new-database]');
    await page.fill('[data-test=input-dialog] input', dbName);
    await page.press('[data-test=input-dialog] input', 'Enter');
    await flashIs(page, 'Veritabanı oluşturuldu — kullanmak için ona yeniden bağlan');
    psql(`DROP DATABASE "${dbName}"`);
    await openTable(page, 'made');
    await page.hover('[data-test=db-table][data-table=made]');
    await page.click('[data-test=db-table][data-table=made] [data-test=table-drop]');
    await page.click('[data-test=confirm-ok]');
    await flashIs(page, 'Tablo silindi');
    await page.waitForSelector('text=Soldan bir tablo seç.');
  });

  it('exports CSV and SQL through the save dialog; the SQL imports back into an empty copy unchanged', async () => {
    await openTable(page, 'crafted');
    const csv = path.join(bridge.dir, 'crafted.csv');
    const sqlFile = path.join(bridge.dir, 'crafted.sql');
    bridge.dialogAnswer(csv);
    await page.click('[data-test=export-csv]');
    await flashIs(page, 'Dışa aktarıldı');
    expect(bridge.dialogs.at(-1)).toEqual({ kind: 'save', options: { defaultPath: 'crafted.csv' } });
    expect(readFileSync(csv, 'utf8')).toBe('id,t,j\n1,"a,b ""q""\nline","{""k"":""v\\\\n\'""}"\n2,back\\slash,\n3,\\\'); DROP TABLE t; --,"[1,2]"');
    // the whole table's CSV is made and written natively, not from db_query's rows
    expect(bridge.callsOf('db_table_csv_keep').at(-1)!.args).toEqual({ sessionId: expect.any(String), schema: 'public', table: 'crafted' });
    expect(bridge.callsOf('db_export_write').at(-1)!.args).toEqual({ exportId: expect.any(Number), path: csv });
    // as in the window, the picked path is used up and no other is written
    const again = (p: string) =>
      page.evaluate((p) => (window as any).__QUORIN_INTERNALS__.invoke('db_export_write', { exportId: 1, path: p }).then(() => 'written', (e: any) => `${e.code}: ${e.message}`), p);
    for (const p of [csv, path.join(bridge.dir, 'other.csv')]) expect(await again(p)).toBe(`denied: cannot write ${p}: the path was not picked in the save dialog`);
    // a query's result: the same bytes, made natively from the rows the page shows
    await typeSql(page, 'SELECT * FROM crafted ORDER BY id');
    await page.click('[data-test=run-query]');
    await page.waitForSelector('[data-test=result-count]:text-is("3 satır")');
    const shown = path.join(bridge.dir, 'sorgu.csv');
    bridge.dialogAnswer(shown);
    await page.click('[data-test=export-csv]');
    await until(() => existsSync(shown), 'result CSV written');
    expect(bridge.dialogs.at(-1)).toEqual({ kind: 'save', options: { defaultPath: 'sorgu.csv' } });
    expect(readFileSync(shown, 'utf8')).toBe(readFileSync(csv, 'utf8'));
    // its columns' line first, then the rows it shows, as a raw text
    expect(Buffer.from(bridge.callsOf('db_result_csv').at(-1)!.args.raw_b64, 'base64').toString().split('\n')[0]).toBe('["id","t","j"]');
    await openTable(page, 'crafted');
    bridge.dialogAnswer(sqlFile);
    await page.click('[data-test=export-sql]');
    await until(() => existsSync(sqlFile), 'SQL file written');
    const sql = readFileSync(sqlFile, 'utf8').replaceAll('"crafted"', '"crafted_copy"');
    writeFileSync(sqlFile, sql);
    psql('CREATE TABLE crafted_copy (LIKE crafted)');
    bridge.dialogAnswer(sqlFile);
    await page.click('[data-test=import-sql]');
    await flashIs(page, 'İçe aktarıldı (3 satır etkilendi)');
    expect(bridge.dialogs.at(-1)!.options.filters).toEqual([{ name: 'SQL', extensions: ['sql'] }]);
    expect(psql('SELECT count(*) FROM (SELECT * FROM crafted EXCEPT SELECT * FROM crafted_copy) d')).toBe('0');
    expect(psql('SELECT count(*) FROM crafted_copy')).toBe('3');
  });

  it('the side rail closes; pushing the page out of the cache and signing out close once', async () => {
    await cancelJob(page, `Veritabanı: ${E.QUORIN_TEST_PG_DATABASE}@${E.QUORIN_TEST_PG_HOST}`);
    await page.waitForSelector('[data-test=f-host]');
    expect(bridge.callsOf('db_close').length).toBe(1);
    await connectPg(page);
    const second = bridge.callsOf('db_connect').at(-1)!.args.sessionId;
    await pushOutOfCache(page);
    await until(() => bridge.callsOf('db_close').length === 2, 'close on drop');
    expect(bridge.callsOf('db_close')[1].args).toEqual({ sessionId: second });
    await until(async () => (await jobLabels(page)).length === 0, 'entry gone');
    await navigate(page, '/server/database');
    await connectPg(page);
    await page.click('[data-test=sign-out]');
    await until(() => bridge.callsOf('db_close').length === 3, 'close on sign-out');
    await until(async () => (await jobLabels(page)).length === 0, 'entry gone');
  });
});

describe.skipIf(!myReady)('database page against MariaDB', () => {
  it('database list, MySQL types, backticks; a crafted cell comes back as text in every quoting mode (F15)', async () => {
    maria(`DROP TABLE IF EXISTS m, m_copy; CREATE TABLE m (id int PRIMARY KEY, t text, b blob);
      INSERT INTO m VALUES (1, 'O''Brien', x'00ff1b'), (2, '\\\\''); DROP TABLE t; --', NULL), (3, 'x\\\\', x'');`);
    const bridge = newBridge();
    await bridge.useRunner();
    const page = await shellPage(b, bridge, '/server/database');
    await connectMaria(page);
    await page.waitForSelector('[data-test=db-switch]');
    expect(bridge.calls.some((c) => c.cmd === 'db_query' && /information_schema\.schemata/.test(c.args.sql))).toBe(true);
    await page.click(`[data-test=db-table][data-table=m]`);
    await page.waitForSelector('[data-test=grid]');
    // bytes are shown as bytea is, and the edit dialog does not write their text back
    expect(await page.textContent('[data-test=grid-row] [data-test=cell][data-col=b]')).toBe('\\x00ff1b');
    await page.click('[data-test=row-edit]');
    expect(await page.isDisabled('[data-test=row-field][data-col=b]')).toBe(true);
    await page.click('[data-test=row-dialog]', { position: { x: 5, y: 400 } });
    await page.waitForSelector('[data-test=row-dialog]', { state: 'detached' });
    const file = path.join(bridge.dir, 'm.sql');
    bridge.dialogAnswer(file);
    await page.click('[data-test=export-sql]');
    await flashIs(page, 'Dışa aktarıldı');
    const text = readFileSync(file, 'utf8');
    expect(text.split('\n')[0]).toBe(`INSERT INTO \`${E.QUORIN_TEST_MYSQL_DATABASE}\`.\`m\` (\`id\`, \`t\`, \`b\`) VALUES (1, 'O''Brien', X'00ff1b');`);
    const copy = text.replaceAll('`m`', '`m_copy`');
    for (const mode of ['', 'ANSI_QUOTES', 'NO_BACKSLASH_ESCAPES']) {
      maria('DROP TABLE IF EXISTS m_copy; CREATE TABLE m_copy LIKE m');
      // the mode in the script itself: a script runs on one connection
      writeFileSync(file, `SET SESSION sql_mode = '${mode}';\n` + copy);
      bridge.dialogAnswer(file);
      await page.click('[data-test=import-sql]');
      await until(() => maria('SELECT count(*) FROM m_copy') === '3', 'imported in mode ' + mode);
      expect(maria("SELECT count(*) FROM information_schema.tables WHERE table_name IN ('m','m_copy') AND table_schema=DATABASE()")).toBe('2');
      const rows = maria('SELECT t FROM m_copy ORDER BY id').split('\n');
      if (mode === 'NO_BACKSLASH_ESCAPES') expect(rows[1]).toBe("\\\\'); DROP TABLE t; --");
      else expect(maria('SELECT count(*) FROM m JOIN m_copy USING (id) WHERE m.t = m_copy.t')).toBe('3');
      expect(maria('SELECT count(*) FROM m JOIN m_copy USING (id) WHERE m.b <=> m_copy.b')).toBe('3');
      expect(rows.length).toBe(3);
    }
    await page.close();
  });

  it('big keys exact (F4); an editor save that only renames works, a type change fails with the server text', async () => {
    maria(`DROP TABLE IF EXISTS mk, med; CREATE TABLE mk (id bigint PRIMARY KEY, v text); INSERT INTO mk VALUES (9007199254740992, 'a'), (9007199254740993, 'b');
      CREATE TABLE med (id int PRIMARY KEY, t text); INSERT INTO med VALUES (1, 'x');`);
    const bridge = newBridge();
    await bridge.useRunner();
    const page = await shellPage(b, bridge, '/server/database');
    await connectMaria(page);
    await page.waitForSelector('[data-test=db-table][data-table=mk]');
    await page.click('[data-test=db-table][data-table=mk]');
    await page.waitForSelector('[data-test=grid-row] [data-test=cell][data-col=id]:text-is("9007199254740993")');
    expect(await texts(page, '[data-test=cell][data-col=id]')).toEqual(['9007199254740992', '9007199254740993']);
    await page.locator('[data-test=grid-row]').nth(1).locator('[data-test=row-edit]').click();
    await page.fill('[data-test=row-field][data-col=v]', 'B2');
    await page.click('[data-test=row-save]');
    // exactly that row, or (where the server would match both) refused with nothing changed
    await until(async () => ['Satır güncellendi', 'Birden fazla satır etkilenecekti; işlem geri alındı'].includes((await flash(page)) ?? ''), 'F4 answer');
    const after = maria('SELECT CONCAT(id, v) FROM mk ORDER BY id');
    if ((await flash(page)) === 'Satır güncellendi') expect(after).toBe('9007199254740992a\n9007199254740993B2');
    else expect(after).toBe('9007199254740992a\n9007199254740993b');

    const cols = () => maria("SELECT GROUP_CONCAT(CONCAT(column_name, ':', data_type) ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name='med' AND table_schema=DATABASE()");
    const editor = async () => {
      await page.hover('[data-test=db-table][data-table=med]');
      await page.click('[data-test=db-table][data-table=med] [data-test=table-edit]');
      await page.waitForSelector('[data-test=editor-dialog]');
    };
    await editor();
    await page.locator('[data-test=ed-col-name]').nth(1).fill('body');
    await page.click('[data-test=ed-save]');
    await flashIs(page, 'Tablo güncellendi');
    expect(cols()).toBe('id:int,body:text');
    await editor();
    await page.locator('[data-test=ed-row]').nth(1).locator('.tsel__input').first().fill('varchar(20)');
    await page.click('[data-test=ed-save]');
    await until(async () => /SQL syntax/.test((await flash(page)) ?? ''), 'server text');
    expect(cols()).toBe('id:int,body:text');
    await page.close();
  });
});
