// The "SQL" tab: the editor's text, running it, and its last result or error.
import { computed, ref, shallowRef, triggerRef } from 'vue';
import { errorText, invokePartTexts } from '../shell/core';
import { ONE_STATEMENT, statementCount, type ShownResult } from './db';
import { ResultRows } from './resultRows';
import type { FlashLine, SessionRef } from './useDbSession';

// A result as the tab holds it: its rows as the texts they came in.
export type TabResult = Omit<ShownResult, 'rows'> & { rows: ResultRows };

export function useQueryEditor(session: Pick<SessionRef, 'sessionId' | 'sid' | 'dialect'>, flash: FlashLine) {
  const { sessionId, sid, dialect } = session;
  const sqlText = ref('');
  // Held as plain data: a result of a million rows is never made reactive row by row.
  const result = shallowRef<TabResult | null>(null);
  const queryError = ref('');
  const running = ref(false);

  async function runQuery() {
    if (!sessionId.value || !sqlText.value.trim()) return;
    running.value = true;
    queryError.value = '';
    result.value = null;
    try {
      // The rows shown as their parts arrive, the first screen before the whole answer is in.
      let coming: ResultRows | null = null;
      const r = await invokePartTexts('db_query', { sessionId: sid(), sql: sqlText.value }, (text, head) => {
        if (!coming) result.value = { ...head, rows: (coming = new ResultRows()) };
        coming.addText(text);
        triggerRef(result);
      });
      // the rows came in parts (the answer's array left empty), or whole
      result.value = { ...r, rows: coming ?? ResultRows.of(r.rows) };
      if (r.affected != null) flash.show(`${r.affected} satır etkilendi`);
    } catch (e) {
      result.value = null; // the rows shown so far are not the answer
      // One prepared statement holds one statement: the server's refusal of more
      // says nothing of the kind, so the tab says it, and where scripts run.
      const several = statementCount(dialect.value, sqlText.value) > 1;
      queryError.value = several ? `${ONE_STATEMENT}\n${errorText(e)}` : errorText(e);
    } finally {
      running.value = false;
    }
  }
  // A closed session takes its answer and its error along; the text stays to run on the next one.
  function forgetAnswer() {
    result.value = null;
    queryError.value = '';
  }
  const resultCount = computed(() => (result.value ? (result.value.affected != null ? `${result.value.affected} satır etkilendi` : `${result.value.rows.length} satır`) : ''));

  return { sqlText, result, queryError, running, runQuery, resultCount, forgetAnswer };
}

export type QueryEditor = ReturnType<typeof useQueryEditor>;
