import { afterEach, describe, expect, it } from 'vitest';
import { computed, ref } from 'vue';
import { ONE_STATEMENT, statementCount, type Dialect } from './db';
import { inParts } from '../test/shell';
import { flashLine, leaveShell, scriptedShell, settle, type Script } from './fakes';
import { ResultRows } from './resultRows';
import { useQueryEditor, type TabResult } from './useQueryEditor';

// The tab's result with its rows as objects.
const shown = (r: TabResult | null) => r && { ...r, rows: r.rows.all() };

function start(script: Script, open = true, dialect: Dialect = 'pg') {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const sessionId = ref<string | null>(open ? 's1' : null);
  return { q: useQueryEditor({ sessionId, sid: () => sessionId.value as string, dialect: computed(() => dialect) }, flash), shell, flash };
}
afterEach(leaveShell);

describe('the query editor', () => {
  it('runs nothing without a session or text', async () => {
    for (const [open, sql] of [[false, 'select 1'], [true, '  \n ']] as const) {
      const { q, shell } = start({}, open);
      q.sqlText.value = sql;
      await q.runQuery();
      expect(shell.calls).toEqual([]);
    }
  });

  it('shows a read with its row count, a write with what it touched', async () => {
    const read = { columns: ['a'], rows: [{ a: 1 }, { a: 2 }], affected: null, total: null, resultId: null };
    const { q, shell, flash } = start({ db_query: (a) => (String(a.sql).startsWith('select') ? read : { columns: [], rows: [], affected: 3, total: null, resultId: null }) });
    expect(q.resultCount.value).toBe('');
    q.sqlText.value = 'select a from t';
    const going = q.runQuery();
    expect(q.running.value).toBe(true);
    await going;
    expect([q.running.value, shown(q.result.value), q.resultCount.value, flash.shown]).toEqual([false, read, '2 satır', []]);
    q.sqlText.value = 'update t set a = 1';
    await q.runQuery();
    expect([q.resultCount.value, flash.shown]).toEqual(['3 satır etkilendi', ['3 satır etkilendi']]);
    expect(shell.argsOf('db_query')).toEqual([{ sessionId: 's1', sql: 'select a from t' }, { sessionId: 's1', sql: 'update t set a = 1' }]);
  });

  it('shows the rows of an answer in parts as they come, and the whole answer once in; a late failure clears them', async () => {
    let end!: (ok: boolean) => void;
    const head = { columns: ['a'], affected: null, total: null, resultId: 9 };
    const { q } = start({
      db_query: () => {
        const done = new Promise<boolean>((r) => (end = r)).then((ok) => (ok ? undefined : Promise.reject('error returned from database: division by zero')));
        return inParts('rows', head, [[{ a: 1 }, { a: 2 }], [{ a: 3 }]], done);
      },
    });
    for (const ok of [true, false]) {
      q.sqlText.value = 'select a from t';
      const going = q.runQuery();
      await settle();
      expect([q.running.value, q.result.value?.rows.all(), q.resultCount.value]).toEqual([true, [{ a: 1 }, { a: 2 }, { a: 3 }], '3 satır']);
      end(ok);
      await going;
      expect([q.running.value, shown(q.result.value), q.queryError.value]).toEqual(
        ok ? [false, { ...head, rows: [{ a: 1 }, { a: 2 }, { a: 3 }] }, ''] : [false, null, 'error returned from database: division by zero'],
      );
    }
  });

  it('an error replaces the last result and is cleared by the next run', async () => {
    let fail = true;
    const { q } = start({ db_query: () => (fail ? Promise.reject('syntax error at "x"') : { columns: ['a'], rows: [], affected: null, total: null, resultId: 3 }) });
    q.result.value = { columns: ['old'], rows: new ResultRows(), affected: null, total: null, resultId: null };
    q.sqlText.value = 'x';
    await q.runQuery();
    expect([q.result.value, q.queryError.value, q.running.value]).toEqual([null, 'syntax error at "x"', false]);
    fail = false;
    await q.runQuery();
    expect([q.queryError.value, q.resultCount.value]).toEqual(['', '0 satır']);
  });

  it('a closed session leaves no error or answer of its own, only the text', async () => {
    const { q } = start({ db_query: () => Promise.reject('relation "t" does not exist') });
    q.sqlText.value = 'select * from t';
    await q.runQuery();
    expect(q.queryError.value).toBe('relation "t" does not exist');
    q.forgetAnswer();
    expect([q.result.value, q.queryError.value, q.resultCount.value, q.sqlText.value]).toEqual([null, '', '', 'select * from t']);
  });

  it('a text of several statements that fails is answered in Turkish, pointing to the import', async () => {
    const refusal = 'error returned from database: cannot insert multiple commands into a prepared statement';
    for (const d of ['pg', 'mysql'] as const) {
      const { q } = start({ db_query: () => Promise.reject(refusal) }, true, d);
      q.sqlText.value = 'insert into t values (1); insert into t values (2);\ninsert into t values (3)';
      await q.runQuery();
      expect(q.queryError.value).toBe(`${ONE_STATEMENT}\n${refusal}`);
      expect(ONE_STATEMENT).toContain('“İçe Aktar”');
      q.sqlText.value = 'select 1;';
      await q.runQuery();
      expect(q.queryError.value).toBe(refusal);
    }
  });

  it('counts statements outside strings, quoted names, dollar quotes and comments', () => {
    const cases: [Dialect, string, number][] = [
      ['pg', 'select 1', 1],
      ['pg', 'select 1;  ;\n', 1],
      ['pg', "select ';' , \"a;b\" from t", 1],
      ['pg', 'select 1; -- two; three\n', 1],
      ['pg', 'select 1 /* ; */; select 2', 2],
      ['pg', "select 'it''s;'; select 2", 2],
      ['pg', 'create function f() returns int as $$ begin; return 1; end $$ language plpgsql', 1],
      ['pg', 'do $body$ begin perform 1; end $body$; select 1', 2],
      ['mysql', "select 'a\\';b'", 1],
      ['mysql', 'select `a;b`; # x; y\nselect 2', 2],
      ['mysql', 'select 1; select 2; select 3', 3],
      ['pg', '  ', 0],
    ];
    for (const [d, sql, n] of cases) expect([d, sql, statementCount(d, sql)]).toEqual([d, sql, n]);
  });
});
