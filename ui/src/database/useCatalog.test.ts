import { afterEach, describe, expect, it } from 'vitest';
import { computed, ref } from 'vue';
import { COMPLETION_SQL, DB_LIST_SQL, type Dialect, type QueryResult } from './db';
import { flashLine, leaveShell, scriptedShell, settle, type Script } from './fakes';
import { useCatalog } from './useCatalog';

const rows = (columns: string[], r: Record<string, unknown>[]): QueryResult => ({ columns, rows: r, affected: null, total: null });
function start(script: Script, dialect: Dialect = 'pg', open = true) {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const sessionId = ref<string | null>(open ? 's1' : null);
  const c = useCatalog({ sessionId, sid: () => sessionId.value as string, dialect: computed(() => dialect) }, flash);
  return { c, shell, flash };
}
const query = (sql: string) => (a: Record<string, unknown>) => {
  if (a.sql === COMPLETION_SQL) return { ...rows([], [{ table_schema: 'public', table_name: 't', column_name: 'a' }]), resultId: null };
  if (a.sql === sql) return { ...rows(['datname'], [{ datname: 'one' }, { SCHEMA_NAME: 'two' }]), resultId: null };
  throw new Error('unexpected ' + String(a.sql));
};

afterEach(leaveShell);

describe('the catalog', () => {
  it('without a session nothing is asked', async () => {
    const { c, shell } = start({}, 'pg', false);
    await Promise.all([c.readAll(), c.refreshCompletion()]);
    expect(shell.calls).toEqual([]);
  });

  it.each<Dialect>(['pg', 'mysql'])('reads tables, then their completion, schemas and databases beside (%s)', async (d) => {
    const { c, shell } = start({ db_tables: [{ schema: 'public', name: 't' }], db_schemas: ['public', 'app'], db_query: query(DB_LIST_SQL[d]) }, d);
    await c.readAll();
    await settle();
    expect(shell.names()).toEqual(['db_tables', 'db_query', 'db_schemas', 'db_query']);
    expect(shell.calls.every((x) => x.args.sessionId === 's1')).toBe(true);
    expect([c.tables.value, c.schemas.value, c.databases.value, c.completion.value]).toEqual([
      [{ schema: 'public', name: 't' }], ['public', 'app'], ['one', 'two'], { t: ['a'], 'public.t': ['a'] },
    ]);
  });

  it('failures: tables flashed, schemas back to public, no databases, the old completion kept', async () => {
    const { c, flash } = start({ db_tables: () => Promise.reject('yetki yok'), db_schemas: () => Promise.reject('x'), db_query: () => Promise.reject('x') });
    c.schemas.value = ['a'];
    c.databases.value = ['b'];
    c.completion.value = { t: ['c'] };
    await c.readAll();
    await c.refreshCompletion();
    await settle();
    expect([flash.shown, c.schemas.value, c.databases.value, c.completion.value]).toEqual([['yetki yok'], ['public'], [], { t: ['c'] }]);
  });
});
