// The "Veri" tab: the selected table's columns and one page of its rows, the
// pager, and the row dialog that inserts, updates and deletes by primary key.
import { computed, reactive, ref, type Ref } from 'vue';
import { errorText } from '../shell/core';
import {
  PAGE_SIZE, clampPage, countFlash, dbCall, editText, insertValues, isBinaryColumn, pkOf, updateValues, type ColumnInfo,
  type Row, type TableInfo,
} from './db';
import type { Ask } from './dialogs';
import type { FlashLine, SessionRef } from './useDbSession';

export type Tab = 'data' | 'query';
// The page's panes: on a narrow window the list or the work area, and the tab shown.
export interface PageView {
  listMode: Ref<boolean>;
  tab: Ref<Tab>;
}

export function useRowGrid(session: SessionRef, flash: FlashLine, ask: Ask, view: PageView) {
  const { sessionId, sid } = session;
  const selected = ref<TableInfo | null>(null);
  const columns = ref<ColumnInfo[]>([]);
  const rows = ref<Row[]>([]);
  const total = ref(0);
  const page = ref(1);
  const loading = ref(false);
  // A refusal about the grid itself (no primary key): shown beside it until the next action there.
  const gridNote = ref('');

  async function selectTable(t: TableInfo) {
    gridNote.value = '';
    view.listMode.value = false;
    selected.value = t;
    page.value = 1;
    view.tab.value = 'data';
    if (!sessionId.value) return;
    loading.value = true;
    // The first page is asked for beside the columns, not after them: opening a
    // table then waits for the slower of the two instead of both in turn. It is
    // shown only once the columns are, and not at all when they fail.
    const cols = dbCall('db_columns', { sessionId: sid(), schema: t.schema, table: t.name });
    const first = readPage(t);
    first.catch(() => {});
    try {
      columns.value = await cols;
    } catch (e) {
      flash.show(errorText(e));
      loading.value = false;
      return;
    }
    await showPage(first);
  }
  const readPage = (t: TableInfo) =>
    dbCall('db_table_rows', { sessionId: sid(), schema: t.schema, table: t.name, limit: PAGE_SIZE, offset: (page.value - 1) * PAGE_SIZE });
  async function showPage(read: ReturnType<typeof readPage>) {
    loading.value = true;
    try {
      const r = await read;
      rows.value = r.rows;
      total.value = r.total == null ? r.rows.length : Number(r.total);
    } catch (e) {
      flash.show(errorText(e));
    } finally {
      loading.value = false;
    }
  }
  async function loadPage() {
    gridNote.value = '';
    const t = selected.value;
    if (!sessionId.value || !t) return;
    await showPage(readPage(t));
  }
  function goPage(p: number) {
    page.value = clampPage(p, total.value);
    void loadPage();
  }
  const hasPk = computed(() => columns.value.some((c) => c.is_pk));
  // The selected table is gone (closed session, dropped table).
  function clear() {
    selected.value = null;
    columns.value = [];
    rows.value = [];
  }

  const rowDlg = reactive({ open: false, edit: false, texts: {} as Record<string, string>, start: {} as Record<string, string>, pk: {} as Record<string, unknown> });
  function newRow() {
    gridNote.value = '';
    Object.assign(rowDlg, { open: true, edit: false, texts: Object.fromEntries(columns.value.map((c) => [c.name, ''])), start: {}, pk: {} });
  }
  function editRow(row: Record<string, unknown>) {
    gridNote.value = hasPk.value ? '' : 'Bu tabloda birincil anahtar yok — düzenlenemez';
    if (!hasPk.value) return;
    const start = Object.fromEntries(columns.value.map((c) => [c.name, editText(row[c.name])]));
    Object.assign(rowDlg, { open: true, edit: true, texts: { ...start }, start, pk: pkOf(columns.value, row) });
  }
  async function saveRow() {
    const t = selected.value;
    if (!sessionId.value || !t) return;
    const base = { sessionId: sid(), schema: t.schema, table: t.name };
    try {
      if (!rowDlg.edit) {
        const values = insertValues(columns.value, rowDlg.texts);
        if (!values) return flash.show('En az bir alan gir');
        const f = countFlash('insert', await dbCall('db_insert', { ...base, values }));
        flash.show(f.text, f.warn ? 'err' : 'ok');
        if (f.warn) return void loadPage();
      } else {
        const values = updateValues(columns.value, rowDlg.texts, rowDlg.start);
        if (!values) {
          flash.show('Değişiklik yok');
          rowDlg.open = false;
          return;
        }
        const n = await dbCall('db_update', { ...base, pk: rowDlg.pk, values });
        const f = countFlash('update', n);
        flash.show(f.text, f.warn ? 'err' : 'ok');
        // a missed key keeps what the user typed; the page behind it is read again
        if (f.warn) return void loadPage();
      }
    } catch (e) {
      return flash.show(errorText(e));
    }
    rowDlg.open = false;
    await loadPage();
  }
  function deleteRow(row: Record<string, unknown>) {
    gridNote.value = hasPk.value ? '' : 'Birincil anahtar yok — silinemez';
    if (!hasPk.value) return;
    const t = selected.value!;
    const pk = pkOf(columns.value, row);
    ask('Satırı Sil', 'Bu satır silinsin mi?', async () => {
      if (!sessionId.value) return;
      try {
        const n = await dbCall('db_delete', { sessionId: sid(), schema: t.schema, table: t.name, pk });
        const f = countFlash('delete', n);
        flash.show(f.text, f.warn ? 'err' : 'ok');
        await loadPage();
      } catch (e) {
        flash.show(errorText(e));
      }
    });
  }
  // In the edit dialog: the key, and MySQL bytes, whose hex text cannot go back as it is.
  const lockedOf = (c: ColumnInfo) => rowDlg.edit && (c.is_pk || isBinaryColumn(session.dialect.value, c));
  const placeholderOf = (c: ColumnInfo) => (c.default ? `varsayılan: ${c.default}` : c.nullable ? 'NULL' : '');

  return {
    selected, columns, rows, total, page, loading, gridNote, selectTable, loadPage, goPage, hasPk, clear, rowDlg, newRow, editRow, saveRow,
    deleteRow, placeholderOf, lockedOf,
  };
}

export type RowGrid = ReturnType<typeof useRowGrid>;
