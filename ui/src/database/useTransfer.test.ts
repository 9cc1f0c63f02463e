import { afterEach, describe, expect, it } from 'vitest';
import { computed, ref } from 'vue';
import type { ColumnInfo, Dialect, ShownResult, TableInfo } from './db';
import { flashLine, leaveShell, scriptedShell, type Script } from './fakes';
import type { Tab } from './useRowGrid';
import { useTransfer } from './useTransfer';

const files = { 'plugin:dialog|save': '/tmp/out', 'plugin:fs|write_file': null };
function start(script: Script, o: { tab?: Tab; table?: TableInfo | null; result?: ShownResult | null; dialect?: Dialect; open?: boolean; columns?: ColumnInfo[] } = {}) {
  const shell = scriptedShell({ ...files, ...script });
  const flash = flashLine();
  const did: string[] = [];
  const sessionId = ref<string | null>(o.open === false ? null : 's1');
  const selected = ref<TableInfo | null>(o.table ?? null);
  const x = useTransfer({
    session: { sessionId, sid: () => sessionId.value as string, dialect: computed(() => o.dialect ?? 'pg') },
    flash,
    view: { tab: ref(o.tab ?? 'data') },
    catalog: { refreshTables: async () => void did.push('tables'), refreshSchemas: async () => void did.push('schemas') },
    grid: { selected, loadPage: async () => void did.push('page'), columns: ref(o.columns ?? []) },
    query: { result: ref(o.result ?? null) },
  });
  // what was written, as text
  const written = () => shell.argsOf('plugin:fs|write_file').map((a) => new TextDecoder().decode(a as unknown as Uint8Array));
  return { x, shell, flash, did, written };
}
const t = { schema: 'app', name: 'people' };
const result: ShownResult = { columns: ['id', 'v'], rows: [{ id: 1, v: "it's" }, { id: 2, v: null }], affected: null, total: null, resultId: null };
afterEach(leaveShell);

describe('export and import', () => {
  it('nothing without a session; nothing to export is said', async () => {
    const closed = start({}, { open: false, table: t });
    await closed.x.exportAs('csv');
    await closed.x.importSql();
    expect(closed.shell.calls).toEqual([]);
    for (const o of [{ tab: 'data' as const }, { tab: 'query' as const, table: t }, { tab: 'query' as const, result: { ...result, columns: [], affected: 2 } }]) {
      const { x, flash, shell } = start({}, o);
      await x.exportAs('csv');
      expect([flash.shown, shell.calls]).toEqual([['Aktarılacak veri yok'], []]);
    }
  });

  it('the shown table: its CSV made and written natively, its INSERT lines from a read of it', async () => {
    const { x, shell, flash, written } = start({ db_table_csv_keep: 3, db_export_write: null, db_query: result }, { table: t, result });
    await x.exportAs('csv');
    await x.exportAs('sql');
    // the CSV is kept natively before the dialog and written there to the path it answered
    expect(shell.names()).toEqual(['db_table_csv_keep', 'plugin:dialog|save', 'db_export_write', 'db_query', 'plugin:dialog|save', 'plugin:fs|write_file']);
    expect(shell.argsOf('db_table_csv_keep')).toEqual([{ sessionId: 's1', schema: 'app', table: 'people' }]);
    expect(shell.argsOf('db_export_write')).toEqual([{ exportId: 3, path: '/tmp/out' }]);
    expect(shell.argsOf('db_query')).toEqual([{ sessionId: 's1', sql: 'SELECT * FROM "app"."people"' }]);
    expect(shell.argsOf('plugin:dialog|save').map((a) => a.options)).toEqual([{ defaultPath: 'people.csv' }, { defaultPath: 'people.sql' }]);
    expect(written()).toEqual([`INSERT INTO "app"."people" ("id", "v") VALUES (1, 'it''s');\nINSERT INTO "app"."people" ("id", "v") VALUES (2, NULL);`]);
    expect(flash.shown).toEqual(['Dışa aktarıldı', 'Dışa aktarıldı']);
  });

  it("a MySQL table's binary cells go into its INSERT lines as the bytes they show", async () => {
    const bytes: ShownResult = { columns: ['id', 'b'], rows: [{ id: 1, b: '\\x00ff' }], affected: null, total: null, resultId: null };
    const columns: ColumnInfo[] = [
      { name: 'id', data_type: 'int', nullable: false, default: null, is_pk: true },
      { name: 'b', data_type: 'blob', nullable: true, default: null, is_pk: false },
    ];
    const { x, written } = start({ db_query: bytes }, { table: t, result: bytes, dialect: 'mysql', columns });
    await x.exportAs('sql');
    expect(written()).toEqual(["INSERT INTO `app`.`people` (`id`, `b`) VALUES (1, X'00ff');"]);
  });

  it('the query result: its CSV made natively from its rows, INSERT lines into public.sorgu', async () => {
    const { x, shell, written } = start({ db_result_csv: 'id,v\n1,it\'s\n2,' }, { tab: 'query', table: t, result, dialect: 'mysql' });
    await x.exportAs('csv');
    await x.exportAs('sql');
    // the raw body: the columns' line, then the rows as JSON.stringify writes them
    expect(shell.argsOf('db_result_csv')).toEqual(['["id","v"]\n[{"id":1,"v":"it\'s"},{"id":2,"v":null}]']);
    expect(shell.argsOf('plugin:dialog|save').map((a) => a.options)).toEqual([{ defaultPath: 'sorgu.csv' }, { defaultPath: 'sorgu.sql' }]);
    expect(written()).toEqual(["id,v\n1,it's\n2,", "INSERT INTO `public`.`sorgu` (`id`, `v`) VALUES (1, 'it''s');\nINSERT INTO `public`.`sorgu` (`id`, `v`) VALUES (2, NULL);"]);
  });

  it('a result its session keeps is named, not sent; once let go its rows are sent', async () => {
    const kept = { ...result, resultId: 7 };
    const gone = Object.assign(new Error('Gösterilen sonuç artık tutulmuyor'), { code: 'not_found' });
    const answers: unknown[] = ['id,v\n1,it\'s\n2,', gone, 'id,v\n1,it\'s\n2,', Object.assign(new Error('refused'), { code: 'other' })];
    const { x, shell, flash, written } = start({ db_result_csv: () => { const a = answers.shift(); return a instanceof Error ? Promise.reject(a) : (a as string); } }, { tab: 'query', result: kept });
    await x.exportAs('csv');
    await x.exportAs('csv');
    await x.exportAs('csv');
    const named = { cmd: 'db_result_csv', args: '["id","v"]\n', headers: { sessionid: 's1', resultid: '7' } };
    const sent = { cmd: 'db_result_csv', args: '["id","v"]\n[{"id":1,"v":"it\'s"},{"id":2,"v":null}]', headers: {} };
    // kept: one call; let go: the rows follow; any other failure is the export's
    expect(shell.calls.filter((c) => c.cmd === 'db_result_csv')).toEqual([named, named, sent, named]);
    expect([written(), flash.shown]).toEqual([["id,v\n1,it's\n2,", "id,v\n1,it's\n2,"], ['Dışa aktarıldı', 'Dışa aktarıldı', 'refused']]);
  });

  it('a failed read asks for no file; a cancelled dialog writes none; a failed write is said', async () => {
    const a = start({ db_table_csv_keep: () => Promise.reject('permission denied for table people') }, { table: t });
    await a.x.exportAs('csv');
    expect([a.flash.shown, a.shell.names()]).toEqual([['permission denied for table people'], ['db_table_csv_keep']]);
    // a whole table's kept CSV is let go on cancel; its native write's failure is said
    const kept = start({ db_table_csv_keep: 4, db_export_write: null, 'plugin:dialog|save': null }, { table: t });
    await kept.x.exportAs('csv');
    expect([kept.flash.shown, kept.shell.argsOf('db_export_write')]).toEqual([[], [{ exportId: 4, path: null }]]);
    const full = start({ db_table_csv_keep: 5, db_export_write: () => Promise.reject('cannot write /tmp/out: No space left on device') }, { table: t });
    await full.x.exportAs('csv');
    expect([full.flash.shown, full.shell.names()]).toEqual([['Kaydedilemedi: cannot write /tmp/out: No space left on device'], ['db_table_csv_keep', 'plugin:dialog|save', 'db_export_write']]);
    const b = start({ db_result_csv: 'x', 'plugin:dialog|save': null }, { tab: 'query', result });
    await b.x.exportAs('csv');
    expect([b.flash.shown, b.shell.names()]).toEqual([[], ['db_result_csv', 'plugin:dialog|save']]);
    const c = start({ db_result_csv: 'x', 'plugin:fs|write_file': () => Promise.reject('disk full') }, { tab: 'query', result });
    await c.x.exportAs('csv');
    expect(c.flash.shown).toEqual(['Kaydedilemedi: disk full']);
  });

  it('a long export is written in 1 MiB parts through one open file, which a failed part still closes', async () => {
    const long = 'id,ü\n' + '1,€😀\n'.repeat(300_000); // 2.9 MiB in UTF-8: three parts
    const parts = { 'plugin:fs|open': 5, 'plugin:fs|write': 1 << 20, 'plugin:resources|close': null };
    const ok = start({ db_result_csv: long, ...parts }, { tab: 'query', result });
    await ok.x.exportAs('csv');
    expect(ok.shell.names()).toEqual(['db_result_csv', 'plugin:dialog|save', 'plugin:fs|open', ...Array(3).fill('plugin:fs|write'), 'plugin:resources|close']);
    expect(ok.shell.argsOf('plugin:fs|open')).toEqual([{ path: '/tmp/out', options: { write: true, create: true, truncate: true } }]);
    const sent = ok.shell.calls.filter((c) => c.cmd === 'plugin:fs|write');
    expect(sent.map((c) => [(c.args as unknown as Uint8Array).length <= 1 << 20, c.headers])).toEqual(Array(3).fill([true, { rid: '5' }]));
    const joined = new Uint8Array(sent.reduce((n, c) => n + (c.args as unknown as Uint8Array).length, 0));
    sent.reduce((at, c) => (joined.set(c.args as unknown as Uint8Array, at), at + (c.args as unknown as Uint8Array).length), 0);
    expect([new TextDecoder().decode(joined) === long, ok.shell.argsOf('plugin:resources|close'), ok.flash.shown]).toEqual([true, [{ rid: 5 }], ['Dışa aktarıldı']]);
    const failed = start({ db_result_csv: long, ...parts, 'plugin:fs|write': () => Promise.reject('disk full') }, { tab: 'query', result });
    await failed.x.exportAs('csv');
    expect([failed.shell.names().slice(2), failed.flash.shown]).toEqual([['plugin:fs|open', 'plugin:fs|write', 'plugin:resources|close'], ['Kaydedilemedi: disk full']]);
  });

  it('imports an SQL file as one script, then reads the catalog and the shown page again', async () => {
    const pick = { 'plugin:dialog|open': '/tmp/in.sql', 'plugin:fs|read_text_file': 'INSERT 1; INSERT 2;' };
    const { x, shell, flash, did } = start({ ...pick, db_run_script: 2 }, { table: t });
    await x.importSql();
    expect(shell.argsOf('plugin:dialog|open').map((a) => a.options)).toEqual([{ title: 'SQL dosyası', multiple: false, directory: false, filters: [{ name: 'SQL', extensions: ['sql'] }] }]);
    expect(shell.argsOf('db_run_script')).toEqual([{ sessionId: 's1', sql: 'INSERT 1; INSERT 2;' }]);
    expect([flash.shown, did]).toEqual([['İçe aktarıldı (2 satır etkilendi)'], ['tables', 'schemas', 'page']]);
    const none = start({ 'plugin:dialog|open': null });
    await none.x.importSql();
    expect([none.shell.names(), none.did]).toEqual([['plugin:dialog|open'], []]);
    const bad = start({ ...pick, db_run_script: () => Promise.reject('syntax error') });
    await bad.x.importSql();
    expect([bad.flash.shown, bad.did]).toEqual([['syntax error'], []]);
  });
});
