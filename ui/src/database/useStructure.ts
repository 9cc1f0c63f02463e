// The dialogs and prompts that change a database's structure: a new table, the
// table editor's ALTER script, and creating, renaming and dropping schemas,
// databases and tables.
import { computed, reactive } from 'vue';
import { errorText } from '../shell/core';
import {
  MYSQL_TYPES, PG_TYPES, alterStatements, dbCall, editorRowsOf, ident, newTablePlan, newTableRows, scriptOf, type ColumnInfo,
  type EditorRow, type NewColumn, type TableInfo,
} from './db';
import type { Ask, AskText } from './dialogs';
import type { Catalog } from './useCatalog';
import type { FlashLine, SessionRef } from './useDbSession';
import type { RowGrid } from './useRowGrid';

export interface StructureDeps {
  session: SessionRef;
  flash: FlashLine;
  ask: Ask;
  askText: AskText;
  catalog: Pick<Catalog, 'schemas' | 'refreshTables' | 'refreshSchemas'>;
  grid: Pick<RowGrid, 'selected' | 'selectTable' | 'clear'>;
}

export function useStructure({ session, flash, ask, askText, catalog, grid }: StructureDeps) {
  const { sessionId, sid, dialect } = session;
  const typeOptions = computed(() => (dialect.value === 'mysql' ? MYSQL_TYPES : PG_TYPES));

  const newTable = reactive({ open: false, name: '', schema: 'public', rows: [] as NewColumn[] });
  function openNewTable() {
    const schemas = catalog.schemas.value;
    Object.assign(newTable, {
      open: true,
      name: '',
      schema: schemas.includes('public') ? 'public' : schemas[0] ?? 'public',
      rows: newTableRows(),
    });
  }
  async function createTable() {
    if (!sessionId.value) return;
    const plan = newTablePlan(newTable.name, newTable.rows);
    if ('error' in plan) return flash.show(plan.error);
    try {
      await dbCall('db_create_table', { sessionId: sid(), schema: newTable.schema, table: plan.table, columns: plan.columns });
    } catch (e) {
      return flash.show(errorText(e));
    }
    flash.show('Tablo oluşturuldu');
    newTable.open = false;
    await catalog.refreshTables();
  }

  const editor = reactive({ open: false, schema: '', oldName: '', newName: '', rows: [] as EditorRow[] });
  async function openEditor(t: TableInfo) {
    if (!sessionId.value) return;
    let cols: ColumnInfo[];
    try {
      cols = await dbCall('db_columns', { sessionId: sid(), schema: t.schema, table: t.name });
    } catch (e) {
      return flash.show(errorText(e));
    }
    Object.assign(editor, { open: true, schema: t.schema, oldName: t.name, newName: t.name, rows: editorRowsOf(cols) });
  }
  function editorRowButton(i: number) {
    const r = editor.rows[i];
    if (r.isNew) editor.rows.splice(i, 1);
    else r.drop = !r.drop;
  }
  async function saveEditor() {
    if (!sessionId.value) return;
    const st = alterStatements(dialect.value, editor.schema, editor.oldName, editor.newName, editor.rows);
    if (!st.length) {
      flash.show('Değişiklik yok');
      editor.open = false;
      return;
    }
    try {
      await dbCall('db_run_script', { sessionId: sid(), sql: scriptOf(st) });
    } catch (e) {
      return flash.show(errorText(e));
    }
    flash.show('Tablo güncellendi');
    editor.open = false;
    await catalog.refreshTables();
    const sel = grid.selected.value;
    if (sel && sel.schema === editor.schema && sel.name === editor.oldName) {
      await grid.selectTable({ schema: editor.schema, name: editor.newName.trim() || editor.oldName });
    }
  }

  async function structure(run: () => Promise<unknown>, ok: string, after: () => Promise<void>) {
    try {
      await run();
    } catch (e) {
      return flash.show(errorText(e));
    }
    flash.show(ok);
    await after();
  }
  const schemasThenTables = async () => {
    await catalog.refreshSchemas();
    await catalog.refreshTables();
  };
  const newSchema = () =>
    askText('Yeni Şema', 'şema adı', '', 'Oluştur', (n) =>
      structure(() => dbCall('db_create_schema', { sessionId: sid(), name: n.trim() }), 'Şema oluşturuldu', schemasThenTables));
  const renameSchema = (s: string) =>
    askText('Şemayı Yeniden Adlandır', 'şema adı', s, 'Kaydet', (n) =>
      n.trim() &&
      structure(
        () => dbCall('db_run_script', { sessionId: sid(), sql: `ALTER SCHEMA ${ident(dialect.value, s)} RENAME TO ${ident(dialect.value, n.trim())}` }),
        'Şema yeniden adlandırıldı',
        schemasThenTables,
      ));
  const dropSchema = (s: string) =>
    ask('Şemayı Sil', `“${s}” şeması ve İÇİNDEKİ TÜM tablolar/veriler silinecek (CASCADE). Emin misin?`, () =>
      structure(() => dbCall('db_drop_schema', { sessionId: sid(), name: s, cascade: true }), 'Şema silindi', schemasThenTables));
  const newDatabase = () =>
    askText('Yeni Veritabanı', 'veritabanı adı', '', 'Oluştur', (n) =>
      structure(() => dbCall('db_create_database', { sessionId: sid(), name: n.trim() }), 'Veritabanı oluşturuldu — kullanmak için ona yeniden bağlan', async () => {}));
  const dropTable = (t: TableInfo) =>
    ask('Tabloyu Sil', `“${t.schema}.${t.name}” tablosu ve tüm verisi silinecek. Emin misin?`, () =>
      structure(() => dbCall('db_drop_table', { sessionId: sid(), schema: t.schema, table: t.name }), 'Tablo silindi', async () => {
        const sel = grid.selected.value;
        if (sel && sel.schema === t.schema && sel.name === t.name) grid.clear();
        await catalog.refreshTables();
      }));

  return {
    typeOptions, newTable, openNewTable, createTable, editor, openEditor, editorRowButton, saveEditor, newSchema, renameSchema,
    dropSchema, newDatabase, dropTable,
  };
}
export type Structure = ReturnType<typeof useStructure>;
