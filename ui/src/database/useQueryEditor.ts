// The "SQL" tab: the editor's text, running it, and its last result or error.
import { computed, ref } from 'vue';
import { errorText } from '../shell/core';
import { ONE_STATEMENT, dbCall, statementCount, type ShownResult } from './db';
import type { FlashLine, SessionRef } from './useDbSession';

export function useQueryEditor(session: Pick<SessionRef, 'sessionId' | 'sid' | 'dialect'>, flash: FlashLine) {
  const { sessionId, sid, dialect } = session;
  const sqlText = ref('');
  const result = ref<ShownResult | null>(null);
  const queryError = ref('');
  const running = ref(false);

  async function runQuery() {
    if (!sessionId.value || !sqlText.value.trim()) return;
    running.value = true;
    queryError.value = '';
    result.value = null;
    try {
      const r = await dbCall('db_query', { sessionId: sid(), sql: sqlText.value });
      result.value = r;
      if (r.affected != null) flash.show(`${r.affected} satır etkilendi`);
    } catch (e) {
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
