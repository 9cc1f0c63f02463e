// What the page lists of the open session: its tables, schemas and databases,
// and the query editor's completion map of table and column names.
import { ref } from 'vue';
import { errorText } from '../shell/core';
import { COMPLETION_SQL, DB_LIST_SQL, completionOf, databasesOf, dbCall, type TableInfo } from './db';
import type { FlashLine, SessionRef } from './useDbSession';

export function useCatalog(session: SessionRef, flash: FlashLine) {
  const { sessionId, sid, dialect } = session;
  const tables = ref<TableInfo[]>([]);
  const schemas = ref<string[]>(['public']);
  const databases = ref<string[]>([]);
  const completion = ref<Record<string, string[]>>({});

  async function refreshTables() {
    if (!sessionId.value) return;
    try {
      tables.value = await dbCall('db_tables', { sessionId: sid() });
      void refreshCompletion();
    } catch (e) {
      flash.show(errorText(e));
    }
  }
  async function refreshSchemas() {
    if (!sessionId.value) return;
    try {
      schemas.value = await dbCall('db_schemas', { sessionId: sid() });
    } catch {
      schemas.value = ['public'];
    }
  }
  async function refreshDatabases() {
    if (!sessionId.value) return;
    try {
      databases.value = databasesOf(await dbCall('db_query', { sessionId: sid(), sql: DB_LIST_SQL[dialect.value] }));
    } catch {
      databases.value = [];
    }
  }
  async function refreshCompletion() {
    if (!sessionId.value) return;
    try {
      completion.value = completionOf(await dbCall('db_query', { sessionId: sid(), sql: COMPLETION_SQL }));
    } catch {
      // the old map stays
    }
  }
  // A session just opened: its tables first, the rest beside.
  async function readAll() {
    await refreshTables();
    void refreshSchemas();
    void refreshDatabases();
  }

  return { tables, schemas, databases, completion, refreshTables, refreshSchemas, refreshDatabases, refreshCompletion, readAll };
}

export type Catalog = ReturnType<typeof useCatalog>;
