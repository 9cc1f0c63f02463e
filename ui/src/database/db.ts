// The database page's rules: connect and save arguments, cell texts, row
// edits, paging, catalog mapping, quoting per dialect, the table editor's
// script, the SQL export and the native call for a result's CSV.
import { toRaw } from 'vue';
import type { CommandName } from '../shell/commands';
import { invoke, invokeRaw, type ArgsOf } from '../shell/core';
import { savedConnections } from '../ssh/connections';
import type { TableInfo, ColumnInfo, QueryResult, ShownResult } from '../shell/commands';
import { ResultRows } from './resultRows';
// The native answers' records, generated from the command table.
export type { TableInfo, ColumnInfo, QueryResult, ShownResult };

export const dbProfiles = savedConnections('database');

export type Dialect = 'mysql' | 'pg';
export const dialectOf = (dbType: string | undefined): Dialect => (dbType === 'mysql' || dbType === 'mariadb' ? 'mysql' : 'pg');

export function defaultPort(dbType: string | undefined): number {
  if (dbType === 'mysql' || dbType === 'mariadb') return 3306;
  if (dbType === 'sqlserver') return 1433;
  return 5432;
}
export function portFor(v: unknown, dbType: string | undefined): number {
  const n = typeof v === 'number' ? v : v === '' || v == null ? NaN : Number(v);
  return !Number.isFinite(n) || n === 0 ? defaultPort(dbType) : n;
}

export interface ConnParams {
  name?: string;
  dbType: string;
  host: string;
  port: unknown;
  database: string;
  username: string;
  password?: string;
}
export const missingFields = (p: ConnParams) => !p.host || !p.database || !p.username;

export function connectArgs(sessionId: string, p: ConnParams) {
  const dbType = p.dbType || 'postgresql';
  return {
    sessionId,
    dbType,
    host: p.host,
    port: portFor(p.port, dbType),
    database: p.database,
    username: p.username,
    password: p.password ? p.password : null,
  };
}
export const displayNameOf = (p: ConnParams) => p.name || `${p.database}@${p.host}`;

export function profileOf(p: ConnParams): { name: string; connectionData: Record<string, unknown> } {
  const d: Record<string, unknown> = { dbType: p.dbType, host: p.host, port: portFor(p.port, p.dbType), database: p.database, username: p.username };
  if (p.password) d.password = p.password;
  return { name: displayNameOf(p), connectionData: d };
}

// One result row: its values by column name, as the server's JSON gives them.
export type Row = Record<string, unknown>;
// Rows as an export reads them: an array, or the texts a shown result holds.
export type RowSource = readonly Row[] | ResultRows;
export const rowArray = (rows: RowSource): readonly Row[] => (rows instanceof ResultRows ? rows.all() : rows);
const rowsJson = (rows: RowSource): string => (rows instanceof ResultRows ? rows.json() : JSON.stringify(toRaw(rows)));

const isStructure = (v: unknown) => v !== null && typeof v === 'object';
// Values stay as they came: big integers and exact numerics arrive as strings
// and are shown, edited and sent back as those same digits.
export const cellText = (v: unknown): string => (v === null || v === undefined ? 'NULL' : isStructure(v) ? JSON.stringify(v) : String(v));
export const editText = (v: unknown): string => (v === null || v === undefined ? '' : isStructure(v) ? JSON.stringify(v) : String(v));
export const pkOf = (cols: ColumnInfo[], row: Record<string, unknown>) =>
  Object.fromEntries(cols.filter((c) => c.is_pk).map((c) => [c.name, row[c.name] === undefined ? null : row[c.name]]));

export function insertValues(cols: ColumnInfo[], texts: Record<string, string>): Record<string, string> | null {
  const v: Record<string, string> = {};
  for (const c of cols) if (texts[c.name]) v[c.name] = texts[c.name];
  return Object.keys(v).length ? v : null;
}
export function updateValues(cols: ColumnInfo[], texts: Record<string, string>, start: Record<string, string>): Record<string, string | null> | null {
  const v: Record<string, string | null> = {};
  for (const c of cols) {
    if (c.is_pk) continue;
    const t = texts[c.name] ?? '';
    if (t !== (start[c.name] ?? '')) v[c.name] = t === '' ? null : t;
  }
  return Object.keys(v).length ? v : null;
}
// What a row insert, update or delete reports, by the rows it touched (an
// insert a rule or trigger turned away touches none).
const COUNT_TEXTS = {
  insert: ['Satır eklenmedi — sunucu 0 satır bildirdi', 'Satır eklendi'],
  update: ['Satır bulunamadı — güncellenmedi', 'Satır güncellendi'],
  delete: ['Satır bulunamadı — silinmedi', 'Silindi'],
} as const;
export function countFlash(kind: 'insert' | 'update' | 'delete', n: unknown): { text: string; warn: boolean } {
  const none = Number(n) === 0;
  return { text: COUNT_TEXTS[kind][none ? 0 : 1], warn: none };
}

export const PAGE_SIZE = 100;
export const pageCount = (total: number) => Math.max(1, Math.ceil(total / PAGE_SIZE));
export const clampPage = (p: number, total: number) => Math.min(pageCount(total), Math.max(1, Math.trunc(p) || 1));
export const pagerText = (page: number, total: number) => `${(page - 1) * PAGE_SIZE + 1}–${Math.min(page * PAGE_SIZE, total)} / ${total}`;
export const showPager = (total: number) => total > PAGE_SIZE;

export const DB_LIST_SQL = {
  mysql: "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('information_schema','mysql','performance_schema','sys') ORDER BY schema_name",
  pg: 'SELECT datname FROM pg_database WHERE datistemplate=false ORDER BY datname',
};
export const COMPLETION_SQL =
  "SELECT table_schema, table_name, column_name FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog','information_schema') ORDER BY table_schema, table_name, ordinal_position";

const pick = (row: Row | null, key: string) => {
  if (!row || typeof row !== 'object') return undefined;
  if (key in row) return row[key];
  // MySQL may answer catalog column names in upper case
  return row[key.toUpperCase()];
};
export function databasesOf(r: QueryResult): string[] {
  return r.rows.map((row) => {
    const d = pick(row, 'datname');
    return String(d == null ? pick(row, 'schema_name') : d);
  });
}
export function completionOf(r: QueryResult): Record<string, string[]> {
  const m: Record<string, string[]> = {};
  const add = (k: string, c: string) => (m[k] ??= []).push(c);
  for (const row of r.rows) {
    const s = String(pick(row, 'table_schema'));
    const t = String(pick(row, 'table_name'));
    const c = String(pick(row, 'column_name'));
    add(t, c);
    add(`${s}.${t}`, c);
  }
  return m;
}

// A MySQL column of bytes (shown as hex, as PostgreSQL shows bytea): its text
// written back would be stored as those characters, not the bytes.
export const isBinaryColumn = (d: Dialect, c: ColumnInfo) => d === 'mysql' && /^(tiny|medium|long)?blob$|^(var)?binary$/i.test(c.data_type);

// How many statements a text holds: the pieces between semicolons outside
// strings, quoted names, dollar quotes and comments that hold more than blanks
// and comments. In MySQL a backslash escapes the next character of a string
// and "#" starts a comment.
export function statementCount(d: Dialect, sql: string): number {
  let count = 0;
  let filled = false;
  let i = 0;
  const skipTo = (end: string, from: number, escapes: boolean) => {
    let k = from;
    while (k < sql.length) {
      if (escapes && sql[k] === '\\') k += 2;
      else if (sql.startsWith(end, k)) {
        // a doubled quote is one quote inside
        if (end.length === 1 && sql[k + 1] === end) k += 2;
        else return k + end.length;
      } else k++;
    }
    return k;
  };
  while (i < sql.length) {
    const c = sql[i];
    const dollar = d === 'pg' && c === '$' ? /^\$[A-Za-z_]*\$/.exec(sql.slice(i)) : null;
    if (c === '-' && sql[i + 1] === '-') i = skipTo('\n', i + 2, false);
    else if (c === '#' && d === 'mysql') i = skipTo('\n', i + 1, false);
    else if (c === '/' && sql[i + 1] === '*') i = skipTo('*/', i + 2, false);
    else if (c === "'" || c === '"' || c === '`') {
      filled = true;
      i = skipTo(c, i + 1, d === 'mysql' && c !== '`');
    } else if (dollar) {
      filled = true;
      i = skipTo(dollar[0], i + dollar[0].length, false);
    } else if (c === ';') {
      if (filled) count++;
      filled = false;
      i++;
    } else {
      if (!/\s/.test(c)) filled = true;
      i++;
    }
  }
  return count + (filled ? 1 : 0);
}
// The SQL tab's answer to a text of several statements.
export const ONE_STATEMENT = 'SQL sekmesi tek bir ifade çalıştırır. Birden çok ifadeyi “İçe Aktar” ile bir SQL dosyası olarak çalıştır.';

export function ident(d: Dialect, name: string): string {
  return d === 'mysql' ? '`' + name.replace(/`/g, '``') + '`' : '"' + name.replace(/"/g, '""') + '"';
}
function textLit(d: Dialect, s: string): string {
  if (d === 'mysql') return "'" + s.replace(/\\/g, '\\\\').replace(/'/g, "''") + "'";
  if (s.includes('\\')) return "E'" + s.replace(/\\/g, '\\\\').replace(/'/g, "''") + "'";
  return "'" + s.replace(/'/g, "''") + "'";
}
export function lit(d: Dialect, v: unknown): string {
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : textLit(d, String(v));
  if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
  if (isStructure(v)) return textLit(d, JSON.stringify(v));
  return textLit(d, String(v));
}

// A result the page shows as CSV, made natively (the one CSV writer of every
// export; a whole table's is db_table_csv_keep, written natively). A result
// its session still keeps (`kept`: the session and db_query's resultId) is named, its rows not sent;
// else, or once the session has let it go, the JSON text of its rows is the
// raw payload, after its columns' line, so its megabytes are neither escaped
// into a message nor parsed out of one; the rows are read past the page's
// reactive wrapping, which would cost a trap per cell.
export async function resultCsv(columns: string[], rows: RowSource, kept?: { sessionId: string; resultId: number | null }): Promise<string> {
  const head = JSON.stringify(toRaw(columns)) + '\n';
  if (kept && kept.resultId != null) {
    try {
      return await invokeRaw('db_result_csv', head, { sessionid: kept.sessionId, resultid: String(kept.resultId) });
    } catch (e) {
      if ((e as { code?: unknown } | null)?.code !== 'not_found') throw e;
    }
  }
  return await invokeRaw('db_result_csv', head + rowsJson(rows), {});
}
// `bytes`: MySQL columns of bytes, whose hex text goes back as a hex literal (X'…').
export function sqlOf(d: Dialect, schema: string, table: string, columns: string[], rows: readonly Row[], bytes: ReadonlySet<string> = new Set()): string {
  const head = `INSERT INTO ${ident(d, schema)}.${ident(d, table)} (${columns.map((c) => ident(d, c)).join(', ')}) VALUES (`;
  const value = (c: string, v: unknown) => {
    const hex = bytes.has(c) && typeof v === 'string' ? /^\\x((?:[0-9a-f]{2})*)$/i.exec(v) : null;
    return hex ? `X'${hex[1]}'` : lit(d, v);
  };
  return rows.map((r) => head + columns.map((c) => value(c, r?.[c])).join(', ') + ');').join('\n');
}

export interface EditorRow {
  name: string;
  type: string;
  nullable: boolean;
  default: string;
  isPk: boolean;
  isNew?: boolean;
  drop?: boolean;
  old?: { name: string; type: string; nullable: boolean; default: string };
}
export function editorRowsOf(cols: ColumnInfo[]): EditorRow[] {
  return cols.map((c) => {
    const base = { name: c.name, type: c.data_type, nullable: c.nullable, default: c.default ?? '' };
    return { ...base, isPk: c.is_pk, old: { ...base } };
  });
}

// The table editor's script, in the order type/null/default, drops, renames, adds, table rename.
export function alterStatements(d: Dialect, schema: string, oldName: string, newName: string, rows: EditorRow[]): string[] {
  const T = `${ident(d, schema)}.${ident(d, oldName)}`;
  const q = (n: string) => ident(d, n);
  const out: string[] = [];
  const existing = rows.filter((r) => !r.isNew && r.old);
  for (const r of existing) {
    if (r.drop) continue;
    const o = r.old!;
    const col = q(o.name);
    if (r.type.trim() !== '' && r.type !== o.type) out.push(`ALTER TABLE ${T} ALTER COLUMN ${col} TYPE ${r.type} USING ${col}::${r.type}`);
    if (r.nullable !== o.nullable) out.push(`ALTER TABLE ${T} ALTER COLUMN ${col} ${r.nullable ? 'DROP NOT NULL' : 'SET NOT NULL'}`);
    if (r.default !== o.default) {
      out.push(r.default.trim() !== '' ? `ALTER TABLE ${T} ALTER COLUMN ${col} SET DEFAULT ${r.default}` : `ALTER TABLE ${T} ALTER COLUMN ${col} DROP DEFAULT`);
    }
  }
  for (const r of existing) if (r.drop) out.push(`ALTER TABLE ${T} DROP COLUMN ${q(r.old!.name)}`);
  for (const r of existing) {
    if (!r.drop && r.name.trim() !== '' && r.name !== r.old!.name) out.push(`ALTER TABLE ${T} RENAME COLUMN ${q(r.old!.name)} TO ${q(r.name)}`);
  }
  for (const r of rows) {
    if (!r.isNew || r.name.trim() === '' || r.type.trim() === '') continue;
    let s = `ALTER TABLE ${T} ADD COLUMN ${q(r.name)} ${r.type}`;
    if (!r.nullable) s += ' NOT NULL';
    if (r.default.trim() !== '') s += ` DEFAULT ${r.default}`;
    out.push(s);
  }
  const nn = newName.trim();
  if (nn !== '' && nn !== oldName) out.push(`ALTER TABLE ${T} RENAME TO ${q(nn)}`);
  return out;
}
export const scriptOf = (statements: string[]) => statements.join(';\n') + ';';

export interface NewColumn {
  name: string;
  dataType: string;
  nullable: boolean;
  default: string;
  isPk: boolean;
}
export const newTableRows = (): NewColumn[] => [
  { name: 'id', dataType: 'serial', nullable: false, default: '', isPk: true },
  { name: '', dataType: '', nullable: true, default: '', isPk: false },
];
export function newTablePlan(name: string, rows: NewColumn[]): { error: string } | { table: string; columns: NewColumn[] } {
  if (!name.trim()) return { error: 'Tablo adı gerekli' };
  const columns = rows.filter((r) => r.name.trim() !== '');
  if (!columns.length) return { error: 'En az bir kolon gir' };
  return { table: name.trim(), columns };
}

type Shown = { base: string; schema: string; table: string; columns: string[]; rows: RowSource; resultId: number | null };
export type ExportSource = { error: string } | Shown | { read: TableInfo };
type ResultOf = Omit<QueryResult, 'rows'> & { rows: RowSource; resultId?: number | null };
export function exportSource(tab: 'data' | 'query', selected: TableInfo | null, result: ResultOf | null): ExportSource {
  if (tab === 'data' && selected) return { read: selected };
  if (result && result.columns.length) {
    return { base: 'sorgu', schema: 'public', table: 'sorgu', columns: result.columns, rows: result.rows, resultId: result.resultId ?? null };
  }
  return { error: 'Aktarılacak veri yok' };
}

export const PG_TYPES = [
  'smallint', 'integer', 'bigint', 'decimal', 'numeric', 'numeric(10,2)', 'real', 'double precision', 'money', 'smallserial', 'serial', 'bigserial',
  'text', 'varchar', 'varchar(50)', 'varchar(100)', 'varchar(255)', 'char(1)', 'citext', 'boolean', 'date', 'time', 'timetz', 'timestamp',
  'timestamptz', 'interval', 'uuid', 'json', 'jsonb', 'xml', 'bytea', 'inet', 'cidr', 'macaddr', 'text[]', 'integer[]', 'uuid[]', 'jsonb[]',
  'bit', 'varbit', 'tsvector', 'point',
];
export const MYSQL_TYPES = [
  'int', 'int auto_increment', 'bigint', 'tinyint', 'smallint', 'mediumint', 'decimal(10,2)', 'float', 'double', 'boolean', 'varchar(255)',
  'varchar(100)', 'text', 'mediumtext', 'longtext', 'char(1)', 'date', 'datetime', 'timestamp', 'time', 'year', 'json', 'blob', 'longblob', 'enum(...)',
];
export const DEFAULT_SUGGESTIONS = ['gen_random_uuid()', 'now()', 'CURRENT_TIMESTAMP', 'CURRENT_DATE', 'CURRENT_TIME', 'true', 'false', '0', "''", 'null'];

export const dbCall = <K extends CommandName>(cmd: K, ...args: ArgsOf<K>) => invoke(cmd, ...args);
