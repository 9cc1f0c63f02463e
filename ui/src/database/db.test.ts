import { describe, expect, it } from 'vitest';
import {
  alterStatements, cellText, clampPage, completionOf, connectArgs, countFlash, databasesOf, displayNameOf, editText, editorRowsOf,
  exportSource, ident, insertValues, lit, newTablePlan, newTableRows, pagerText, pkOf, profileOf, scriptOf, showPager, sqlOf, updateValues,
  type ColumnInfo, type ConnParams, type EditorRow,
} from './db';

const params = (p: Partial<ConnParams>): ConnParams => ({ dbType: 'postgresql', host: 'h', port: 5432, database: 'd', username: 'u', password: '', ...p });

describe('connect and save arguments', () => {
  it.each<[Partial<ConnParams>, number, string]>([
    [{ dbType: '' , port: '' }, 5432, 'postgresql'],
    [{ port: '0' }, 5432, 'postgresql'],
    [{ dbType: 'mysql', port: '' }, 3306, 'mysql'],
    [{ dbType: 'mariadb', port: 'abc' }, 3306, 'mariadb'],
    [{ dbType: 'sqlserver', port: '0' }, 1433, 'sqlserver'],
    [{ port: '3307' }, 3307, 'postgresql'],
  ])('%j', (p, port, dbType) => {
    const a = connectArgs('s', params(p));
    expect([a.port, a.dbType]).toEqual([port, dbType]);
  });
  it('password null when empty, kept when typed; blanks host sent; names', () => {
    expect(connectArgs('s', params({ host: '  ' }))).toEqual({ sessionId: 's', dbType: 'postgresql', host: '  ', port: 5432, database: 'd', username: 'u', password: null });
    expect(connectArgs('s', params({ password: 'p' })).password).toBe('p');
    expect(profileOf(params({ dbType: 'mysql', port: '' }))).toStrictEqual({ name: 'd@h', connectionData: { dbType: 'mysql', host: 'h', port: 3306, database: 'd', username: 'u' } });
    expect(profileOf(params({ password: 'x' })).connectionData.password).toBe('x');
    expect([displayNameOf(params({})), displayNameOf(params({ name: 'prod' }))]).toEqual(['d@h', 'prod']);
  });
});

const cols: ColumnInfo[] = [
  { name: 'id', data_type: 'bigint', nullable: false, default: null, is_pk: true },
  { name: 'name', data_type: 'text', nullable: true, default: null, is_pk: false },
  { name: 'meta', data_type: 'jsonb', nullable: true, default: "'{}'::jsonb", is_pk: false },
];

describe('cells and rows', () => {
  it.each<[unknown, string, string]>([
    [null, 'NULL', ''], [{ a: 1 }, '{"a":1}', '{"a":1}'], [[1, 'x'], '[1,"x"]', '[1,"x"]'], ['9007199254740993', '9007199254740993', '9007199254740993'],
    [true, 'true', 'true'], [1.5, '1.5', '1.5'],
  ])('%j', (v, cell, edit) => expect([cellText(v), editText(v)]).toEqual([cell, edit]));
  it('pk values as they came; a string stays a string; missing is null', () => {
    expect(pkOf(cols, { id: '9007199254740993', name: 'x' })).toStrictEqual({ id: '9007199254740993' });
    expect(pkOf(cols, { name: 'x' })).toStrictEqual({ id: null });
  });
  it('insert leaves empty fields out; update sends changed non-key columns, emptied as null', () => {
    expect(insertValues(cols, { id: '', name: 'a', meta: '' })).toEqual({ name: 'a' });
    expect(insertValues(cols, { id: '', name: '' })).toBeNull();
    const start = { id: '7', name: 'a', meta: '{"x":1}' };
    expect(updateValues(cols, { id: '8', name: '', meta: '{"x":1}' }, start)).toStrictEqual({ name: null });
    expect(updateValues(cols, { ...start }, start)).toBeNull();
  });
  it.each<['insert' | 'update' | 'delete', unknown, string, boolean]>([
    ['insert', 1, 'Satır eklendi', false], ['insert', 0, 'Satır eklenmedi — sunucu 0 satır bildirdi', true],
    ['update', 1, 'Satır güncellendi', false], ['update', 0, 'Satır bulunamadı — güncellenmedi', true],
    ['delete', 1, 'Silindi', false], ['delete', 0, 'Satır bulunamadı — silinmedi', true],
  ])('%s of %d rows', (k, n, text, warn) => expect(countFlash(k, n)).toEqual({ text, warn }));
});

describe('pager and catalog', () => {
  it('pages of 250 rows, exactly 100 has none, numbers clamp', () => {
    expect([1, 2, 3].map((p) => pagerText(p, 250))).toEqual(['1–100 / 250', '101–200 / 250', '201–250 / 250']);
    expect([showPager(100), showPager(101)]).toEqual([false, true]);
    expect([clampPage(0, 250), clampPage(9, 250), clampPage(2, 0)]).toEqual([1, 3, 1]);
  });
  it('database lists and the completion map', () => {
    expect(databasesOf({ columns: ['datname'], rows: [{ datname: 'a' }, { datname: 'b' }], affected: null, total: null })).toEqual(['a', 'b']);
    expect(databasesOf({ columns: ['schema_name'], rows: [{ SCHEMA_NAME: 'm' }, { schema_name: 'n' }], affected: null, total: null })).toEqual(['m', 'n']);
    const rows = [
      { table_schema: 'public', table_name: 't', column_name: 'a' },
      { table_schema: 'other', table_name: 't', column_name: 'b' },
      { table_schema: 'public', table_name: 'u', column_name: 'c' },
    ];
    expect(completionOf({ columns: [], rows, affected: null, total: null })).toEqual({ t: ['a', 'b'], 'public.t': ['a'], 'other.t': ['b'], u: ['c'], 'public.u': ['c'] });
  });
});

describe('table editor', () => {
  const base = (): EditorRow[] => editorRowsOf([
    { name: 'a', data_type: 'text', nullable: true, default: "'x'", is_pk: false },
    { name: 'b', data_type: 'integer', nullable: true, default: null, is_pk: false },
  ]);
  it.each<['pg' | 'mysql', (r: EditorRow[]) => string, string[]]>([
    ['pg', (r) => { r[0].name = 'a2'; r[0].type = 'varchar(10)'; return 't'; }, [
      'ALTER TABLE "public"."t" ALTER COLUMN "a" TYPE varchar(10) USING "a"::varchar(10)', 'ALTER TABLE "public"."t" RENAME COLUMN "a" TO "a2"']],
    ['pg', (r) => { r.push({ name: 'n', type: 'int', nullable: true, default: '', isPk: false, isNew: true }); r.pop(); return 't'; }, []],
    ['pg', (r) => { r[1].drop = true; r.push({ name: 'b', type: 'text', nullable: false, default: "''", isPk: false, isNew: true }); return 't'; }, [
      'ALTER TABLE "public"."t" DROP COLUMN "b"', `ALTER TABLE "public"."t" ADD COLUMN "b" text NOT NULL DEFAULT ''`]],
    ['pg', () => ' t2 ', ['ALTER TABLE "public"."t" RENAME TO "t2"']],
    ['pg', (r) => { r[0].default = ''; r[1].nullable = false; return 't'; }, [
      'ALTER TABLE "public"."t" ALTER COLUMN "a" DROP DEFAULT', 'ALTER TABLE "public"."t" ALTER COLUMN "b" SET NOT NULL']],
    ['pg', (r) => { r[0].type = '  '; return 't'; }, []],
    ['pg', (r) => { r[0].name = 'a"b'; return 't'; }, ['ALTER TABLE "public"."t" RENAME COLUMN "a" TO "a""b"']],
    ['mysql', (r) => { r[0].name = 'a`b'; return 't'; }, ['ALTER TABLE `public`.`t` RENAME COLUMN `a` TO `a``b`']],
  ])('%s', (d, change, out) => {
    const rows = base();
    const name = change(rows);
    expect(alterStatements(d, 'public', 't', name, rows)).toEqual(out);
  });
  it('one statement is joined with the final ";"', () => expect(scriptOf(['A', 'B'])).toBe('A;\nB;'));
  it('a new table whose second row is empty keeps the id column alone', () => {
    expect(newTablePlan(' users ', newTableRows())).toEqual({ table: 'users', columns: [newTableRows()[0]] });
    expect(newTablePlan(' ', newTableRows())).toEqual({ error: 'Tablo adı gerekli' });
    expect(newTablePlan('x', [{ name: ' ', dataType: 'int', nullable: true, default: '', isPk: false }])).toEqual({ error: 'En az bir kolon gir' });
  });
});

describe('quoting and literals per dialect', () => {
  it.each<[unknown, string, string]>([
    ["O'Brien", "'O''Brien'", "'O''Brien'"],
    ['x\\', "E'x\\\\'", "'x\\\\'"],
    ["a\\'b'); DROP TABLE t; --", "E'a\\\\''b''); DROP TABLE t; --'", "'a\\\\''b''); DROP TABLE t; --'"],
    [{ k: 'l\ni"\'' }, `E'{"k":"l\\\\ni\\\\"''"}'`, `'{"k":"l\\\\ni\\\\"''"}'`],
    [null, 'NULL', 'NULL'], [true, 'TRUE', 'TRUE'], [false, 'FALSE', 'FALSE'], [12.5, '12.5', '12.5'], ['9007199254740993', "'9007199254740993'", "'9007199254740993'"],
  ])('%j', (v, pg, my) => expect([lit('pg', v), lit('mysql', v)]).toEqual([pg, my]));
  it('identifiers', () => expect([ident('pg', 'a"b'), ident('mysql', 'a`b')]).toEqual(['"a""b"', '`a``b`']));
});

describe('exports', () => {
  it('SQL lines per dialect; no rows is an empty file', () => {
    expect(sqlOf('pg', 'public', 't', ['id', 'v'], [{ id: 1, v: "it's" }, { id: 2, v: null }])).toBe(
      `INSERT INTO "public"."t" ("id", "v") VALUES (1, 'it''s');\nINSERT INTO "public"."t" ("id", "v") VALUES (2, NULL);`,
    );
    expect(sqlOf('mysql', 'db', 't', ['v'], [{ v: 'a\\b' }])).toBe("INSERT INTO `db`.`t` (`v`) VALUES ('a\\\\b');");
    expect(sqlOf('pg', 's', 't', ['a'], [])).toBe('');
    // MySQL bytes shown as hex go back as the bytes; a text that only looks like hex stays text
    expect(sqlOf('mysql', 'db', 't', ['b', 'v'], [{ b: '\\xff00', v: '\\xff00' }, { b: null, v: 'x' }], new Set(['b']))).toBe(
      "INSERT INTO `db`.`t` (`b`, `v`) VALUES (X'ff00', '\\\\xff00');\nINSERT INTO `db`.`t` (`b`, `v`) VALUES (NULL, 'x');",
    );
  });
  it('the export source', () => {
    const t = { schema: 's', name: 't' };
    const r = { columns: ['x'], rows: [{ x: 1 }], affected: null, total: null };
    expect(exportSource('data', t, r)).toEqual({ read: t });
    expect(exportSource('query', t, r)).toEqual({ base: 'sorgu', schema: 'public', table: 'sorgu', columns: ['x'], rows: [{ x: 1 }], resultId: null });
    expect(exportSource('query', t, { ...r, resultId: 4 })).toMatchObject({ columns: ['x'], resultId: 4 });
    expect(exportSource('query', null, { columns: [], rows: [], affected: 3, total: null })).toEqual({ error: 'Aktarılacak veri yok' });
  });
});
