// The "SQL" tab: the editor's text, running it, and its last result or error.
import { computed, ref, shallowRef, triggerRef } from 'vue';
import { errorText, invokeParts } from '../shell/core';
import { ONE_STATEMENT, statementCount, type Row, type ShownResult } from './db';
import type { FlashLine, SessionRef } from './useDbSession';

export function useQueryEditor(session: Pick<SessionRef, 'sessionId' | 'sid' | 'dialect'>, flash: FlashLine) {
  const { sessionId, sid, dialect } = session;
  const sqlText = ref('');
  // Held as plain data: a result of a million rows is never made reactive row by row.
  const result = shallowRef<ShownResult | null>(null);
  const queryError = ref('');
  const running = ref(false);

  async function runQuery() {
    if (!sessionId.value || !sqlText.value.trim()) return;
    running.value = true;
    queryError.value = '';
    result.value = null;
    try {
      // The rows shown as their parts arrive, the first screen before the whole answer is in.
      let coming: ShownResult | null = null;
      const r = await invokeParts('db_query', { sessionId: sid(), sql: sqlText.value }, (rows, head) => {
        if (!coming) result.value = coming = { ...head, rows: [] };
        for (const row of rows) coming.rows.push(row as Row);
        triggerRef(result);
      });
      result.value = r;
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
  const resultCount = computed(() => (result.value ? (result.value.affected != null ? `${result.value.affected} satır etkilendi` : `${result.value.rows.length} satır`) : ''));

  return { sqlText, result, queryError, running, runQuery, resultCount };
}

export type QueryEditor = ReturnType<typeof useQueryEditor>;
