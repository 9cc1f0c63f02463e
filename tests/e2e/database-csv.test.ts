// The page's two ways to a CSV, both native, byte for byte: a whole table
// (db_table_csv) and a shown result (db_result_csv of the rows of db_query's
// answer for the same table, as the page parsed them and sends them back), on
// the real PostgreSQL and MariaDB of the test rig, over tables of awkward types.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ShownResult } from '../../ui/src/database/db';
import { Bridge, quorinCmd, type Runner } from './lib/bridge';

const E = process.env;
const pgReady = !!E.QUORIN_TEST_PG_PORT && !!quorinCmd();
const myReady = !!E.QUORIN_TEST_MYSQL_PORT && !!quorinCmd();
const psql = (sql: string) =>
  execFileSync('psql', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_PG_PORT!, '-U', E.QUORIN_TEST_PG_USER!, '-d', E.QUORIN_TEST_PG_DATABASE!, '-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    env: { ...E, PGPASSWORD: E.QUORIN_TEST_PG_PASSWORD },
  });
const maria = (sql: string) =>
  execFileSync('mariadb', ['--no-defaults', '-h', '127.0.0.1', '-P', E.QUORIN_TEST_MYSQL_PORT!, '-u', E.QUORIN_TEST_MYSQL_USER!, `-p${E.QUORIN_TEST_MYSQL_PASSWORD}`, E.QUORIN_TEST_MYSQL_DATABASE!, '-e', sql]);

async function session(connect: Record<string, unknown>) {
  const bridge = new Bridge();
  const runner = await bridge.useRunner();
  await runner.invoke('db_connect', { sessionId: 's', ...connect });
  return { bridge, runner };
}

// The page's two ways to the same file must agree.
async function sameAsThePage(runner: Runner, schema: string, table: string, quote: (s: string) => string) {
  const a = (await runner.invoke('db_query', { sessionId: 's', sql: `SELECT * FROM ${quote(schema)}.${quote(table)}` })) as ShownResult;
  const native = await runner.invoke('db_table_csv', { sessionId: 's', schema, table });
  // the page's raw body: the columns' line, then the rows as it stringifies them
  const body = Buffer.from(JSON.stringify(a.columns) + '\n' + JSON.stringify(a.rows)).toString('base64');
  expect(native, table).toBe(await runner.invoke('db_result_csv', { raw_b64: body, headers: {} }));
  // the rows the session kept of that answer, named by its id, give the same bytes
  const head = Buffer.from(JSON.stringify(a.columns) + '\n').toString('base64');
  if (a.columns.length) expect(typeof a.resultId, table).toBe('number');
  if (a.resultId != null) {
    expect(native, `${table}, kept`).toBe(await runner.invoke('db_result_csv', { raw_b64: head, headers: { sessionid: 's', resultid: String(a.resultId) } }));
  }
  return native as string;
}

describe.skipIf(!pgReady)('whole-table CSV on PostgreSQL', () => {
  let s: Awaited<ReturnType<typeof session>>;
  const q = (n: string) => '"' + n.replaceAll('"', '""') + '"';
  beforeAll(async () => {
    psql(`SET client_min_messages = warning; DROP TABLE IF EXISTS csv_types, csv_json, csv_empty, "csv ""odd"", names"; DROP TYPE IF EXISTS csv_mood, csv_pair;
      CREATE TYPE csv_mood AS ENUM ('ok', 'a,b');
      CREATE TYPE csv_pair AS (x int, y text);
      CREATE TABLE csv_types (i2 smallint, i4 int, i8 bigint, num numeric, f4 real, f8 double precision, m money, b boolean,
        t text, vc varchar(20), ch char(5), by bytea, d date, tm time, ts timestamp, tz timestamptz, iv interval, u uuid,
        ia int[], ta text[], na numeric[], m2 int[][], e csv_mood, p csv_pair, ip inet, r int4range, pt point, tv tsvector);
      INSERT INTO csv_types VALUES
        (-32768, 2147483647, 9223372036854775807, 12345678901234567890.123456789, 0.1, 0.1, 12.5, true,
         E'say "hi", a\\nb\\rc\\td\\\\e', 'ünï,cödé', 'ab', '\\x00ff2c22', '2024-02-29', '23:59:59.5', '2024-01-02 03:04:05.678',
         '2024-01-02 03:04:05+02', '1 year 2 mons -3 days 04:05:06', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
         '{1,NULL,3}', '{"a,b","q\\"x",NULL,""}', '{1.50,2e-3,NaN}', '{{1,2},{3,4}}', 'a,b', ROW(1, 'x,"y"'), '10.0.0.1/8', '[1,5)', '(1.5,-2)', 'a:1 b:2'),
        (NULL, -1, -9223372036854775808, 'NaN', 'Infinity', '-0', -0.5, false,
         E'\\u00e9\\u20ac\\U0001F600 \\x01\\x1f\\x7f', '', NULL, '', '-infinity', '00:00', 'infinity', NULL, '0', NULL,
         '{}', '{}', '{}', NULL, 'ok', ROW(NULL, NULL), NULL, 'empty', NULL, ''),
        (0, 0, 9007199254740993, 1e-20, 1e21, 1e21, 0, NULL, 'plain', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
        (1, 2, 3, 100.000, 1e-7, 1.7976931348623157e308, NULL, NULL, '"', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
         NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      CREATE TABLE csv_json (id int, j json, jb jsonb);
      INSERT INTO csv_json VALUES
        (1, '{"b": 1, "2": 2, "10": 3, "a": {"1": [1.0, 1e2, -0, 9007199254740993, 1E400]}, "b": "again"}',
            '{"b": 1, "2": 2, "10": 3, "a": {"1": [1.0, 1e2, -0, 9007199254740993]}}'),
        (2, '[ "a,b" , "say \\"x\\"", "line\\nfeed", "\\u00e9\\ud83d\\ude00", null, true, {} ]', '"just a string, quoted"'),
        (3, '12.50', '-0.0'), (4, 'null', 'null'), (5, NULL, '{"01": 1, "4294967295": 2, "4294967294": 3, "": 4}');
      CREATE TABLE csv_empty (a int, b text);
      DROP TABLE IF EXISTS csv_plain, csv_none_cols; DROP DOMAIN IF EXISTS csv_pos, csv_word;
      CREATE DOMAIN csv_pos AS int CHECK (VALUE > 0);
      CREATE DOMAIN csv_word AS text;
      CREATE TABLE csv_plain (i2 smallint, i4 int, i8 bigint, num numeric, f4 real, f8 double precision, b boolean,
        t text, vc varchar, ch char(3), nm name, u uuid, dp csv_pos, dw csv_word, d date, ts timestamp, tz timestamptz);
      INSERT INTO csv_plain VALUES
        (32767, -2147483648, -9007199254740993, 125000.00, '-Infinity', '-0', true, E'tab\\there, back\\\\slash\\\\N \\\\x41',
         E'\\b\\f\\x0b', 'a"', 'na,me', '00000000-0000-0000-0000-000000000000', 1, 'a,"b"', '0044-03-15 BC', '0044-03-15 01:02:03.5 BC',
         '1800-01-01 00:00+05:53:28'),
        (-1, 2147483647, 9007199254740991, '-Infinity', 'NaN', 5e-324, false, repeat('long, "text"' || E'\\n', 20000),
         repeat('x', 5000), '', '', NULL, NULL, '', '12345-01-01', '12345-06-07 08:09:10', '2024-01-02 03:04:05.123456-09:30'),
        (NULL, NULL, 1234567890123456, 0.000001, 1e-7, 0.1, NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, 'infinity', '-infinity', 'infinity'),
        (0, 0, -0, -0.0000001, 3.4028235e38, 123456789012345.6, NULL, E'\\\\', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
        (0, 0, 0, 0.1000000000000000055511151231257827, 1.17549435e-38, 1e-6, NULL, 'é€😀,', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
        (0, 0, 9007199254740992, 12345678901234567890123456789.5, 16777217, 1e-7, NULL, 'ok', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
      CREATE TABLE csv_none_cols ();
      INSERT INTO csv_none_cols DEFAULT VALUES; INSERT INTO csv_none_cols DEFAULT VALUES;
      CREATE TABLE "csv ""odd"", names" ("a,b" int, "q""" text, "n
l" text, "é" text);
      INSERT INTO "csv ""odd"", names" VALUES (1, 'x', 'y', 'z');`);
    s = await session({ host: E.QUORIN_TEST_PG_HOST, port: Number(E.QUORIN_TEST_PG_PORT), database: E.QUORIN_TEST_PG_DATABASE, username: E.QUORIN_TEST_PG_USER, password: E.QUORIN_TEST_PG_PASSWORD });
  });
  afterAll(async () => {
    await s?.bridge.close();
  });

  it.each(['csv_types', 'csv_json', 'csv_empty', 'csv "odd", names', 'csv_plain', 'csv_none_cols'])('%s', async (table) => {
    await sameAsThePage(s.runner, 'public', table, q);
  });
  it('a few cells as the page has always written them', async () => {
    const csv = await sameAsThePage(s.runner, 'public', 'csv_json', q);
    expect(csv.split('\n')[1]).toBe('1,"{""2"":2,""10"":3,""b"":""again"",""a"":{""1"":[1,100,0,""9007199254740993"",""1E400""]}}","{""2"":2,""10"":3,""a"":{""1"":[1,100,0,""9007199254740993""]},""b"":1}"');
  });
  it('a missing table fails as db_query does', async () => {
    const err = (p: Promise<unknown>) => p.then(() => 'ok', (e) => String(e));
    const native = await err(s.runner.invoke('db_table_csv', { sessionId: 's', schema: 'public', table: 'csv_none' }));
    expect(native).toContain('csv_none');
    expect(native).toBe(await err(s.runner.invoke('db_query', { sessionId: 's', sql: 'SELECT * FROM "public"."csv_none"' })));
    expect(await err(s.runner.invoke('db_table_csv', { sessionId: 'nobody', schema: 'public', table: 'csv_json' }))).not.toBe('ok');
  });
});

describe.skipIf(!myReady)('whole-table CSV on MariaDB', () => {
  let s: Awaited<ReturnType<typeof session>>;
  const q = (n: string) => '`' + n.replaceAll('`', '``') + '`';
  beforeAll(async () => {
    maria(`DROP TABLE IF EXISTS csv_types, csv_empty;
      CREATE TABLE csv_types (i INT, u BIGINT UNSIGNED, bi BIGINT, de DECIMAL(32,10), db DOUBLE, fl FLOAT, bt BIT(8), bo BOOL,
        t TEXT, vc VARCHAR(20), bl BLOB, vb VARBINARY(8), d DATE, dt DATETIME(6), tm TIME, y YEAR, j JSON, e ENUM('ok','a,b'), st SET('x','y'));
      INSERT INTO csv_types VALUES
        (-2147483648, 18446744073709551615, -9223372036854775808, 1234567890123456789012.0123456789, 0.1, 0.1, b'10100101', 1,
         'say "hi", a\\nb\\rc\\td\\\\e', 'ünï,cödé', X'00ff2c22', X'e282ac', '2024-02-29', '2024-01-02 03:04:05.678', '-838:59:59', 2024,
         '{"b": 1, "2": 2, "a": [1.0, 1e2, 9007199254740993, "x,\\\\"y\\\\""]}', 'a,b', 'x,y'),
        (NULL, 0, 9007199254740993, -0.5, 1e21, -0, NULL, 0, '', '', '', '', NULL, NULL, NULL, NULL, '[]', 'ok', ''),
        (1, 2, 3, 100, 1e-7, 1.5e30, NULL, NULL, '"', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'null', NULL, NULL);
      CREATE TABLE csv_empty (a INT, b TEXT);`);
    s = await session({ dbType: 'mysql', host: E.QUORIN_TEST_MYSQL_HOST, port: Number(E.QUORIN_TEST_MYSQL_PORT), database: E.QUORIN_TEST_MYSQL_DATABASE, username: E.QUORIN_TEST_MYSQL_USER, password: E.QUORIN_TEST_MYSQL_PASSWORD });
  });
  afterAll(async () => {
    await s?.bridge.close();
  });

  it.each(['csv_types', 'csv_empty'])('%s', async (table) => {
    await sameAsThePage(s.runner, E.QUORIN_TEST_MYSQL_DATABASE!, table, q);
  });
});
