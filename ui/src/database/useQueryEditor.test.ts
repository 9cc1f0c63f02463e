import { afterEach, describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { flashLine, leaveShell, scriptedShell, type Script } from './fakes';
import { useQueryEditor } from './useQueryEditor';

function start(script: Script, open = true) {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const sessionId = ref<string | null>(open ? 's1' : null);
  return { q: useQueryEditor({ sessionId, sid: () => sessionId.value as string }, flash), shell, flash };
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
    expect([q.running.value, q.result.value, q.resultCount.value, flash.shown]).toEqual([false, read, '2 satır', []]);
    q.sqlText.value = 'update t set a = 1';
    await q.runQuery();
    expect([q.resultCount.value, flash.shown]).toEqual(['3 satır etkilendi', ['3 satır etkilendi']]);
    expect(shell.argsOf('db_query')).toEqual([{ sessionId: 's1', sql: 'select a from t' }, { sessionId: 's1', sql: 'update t set a = 1' }]);
  });

  it('an error replaces the last result and is cleared by the next run', async () => {
    let fail = true;
    const { q } = start({ db_query: () => (fail ? Promise.reject('syntax error at "x"') : { columns: ['a'], rows: [], affected: null, total: null, resultId: 3 }) });
    q.result.value = { columns: ['old'], rows: [], affected: null, total: null, resultId: null };
    q.sqlText.value = 'x';
    await q.runQuery();
    expect([q.result.value, q.queryError.value, q.running.value]).toEqual([null, 'syntax error at "x"', false]);
    fail = false;
    await q.runQuery();
    expect([q.queryError.value, q.resultCount.value]).toEqual(['', '0 satır']);
  });
});
