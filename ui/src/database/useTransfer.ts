// The tab bar's export and import: the shown table or query result written as
// CSV or INSERT lines to a file the user picks, and an SQL file run as a script.
import { errorText } from '../shell/core';
import { pickFiles, pickSavePath, readTextFile, saveFailure, writeTextFile } from '../pagekit/files';
import type { Ref } from 'vue';
import { dbCall, exportSource, ident, isBinaryColumn, resultCsv, rowArray, sqlOf, type ExportSource, type ShownResult } from './db';
import type { Catalog } from './useCatalog';
import type { FlashLine, SessionRef } from './useDbSession';
import type { PageView, RowGrid } from './useRowGrid';
import type { TabResult } from './useQueryEditor';

export interface TransferDeps {
  session: SessionRef;
  flash: FlashLine;
  view: Pick<PageView, 'tab'>;
  catalog: Pick<Catalog, 'refreshTables' | 'refreshSchemas'>;
  grid: Pick<RowGrid, 'selected' | 'loadPage' | 'columns'>;
  query: { result: Readonly<Ref<TabResult | ShownResult | null>> };
}

export function useTransfer({ session, flash, view, catalog, grid, query }: TransferDeps) {
  const { sessionId, sid, dialect } = session;

  // A whole table's CSV is read again natively and kept there, then written
  // natively to the path picked in the save dialog: its megabytes never cross
  // the bridge, and the page cannot have it written anywhere else.
  async function exportTableCsv(t: { schema: string; name: string }) {
    let exportId: number;
    try {
      exportId = await dbCall('db_table_csv_keep', { sessionId: sid(), schema: t.schema, table: t.name });
    } catch (e) {
      return flash.show(errorText(e));
    }
    try {
      const path = await pickSavePath({ defaultPath: `${t.name}.csv` });
      if (!path) return void dbCall('db_export_write', { exportId, path: null }).catch(() => {});
      await dbCall('db_export_write', { exportId, path }).catch((e) => Promise.reject(saveFailure(e, path)));
      flash.show('Dışa aktarıldı');
    } catch (e) {
      flash.show(errorText(e));
    }
  }
  // The file's base name and text; a failing read is thrown.
  async function exportText(kind: 'csv' | 'sql', src: Exclude<ExportSource, { error: string }>): Promise<[string, string]> {
    if ('read' in src) {
      const t = src.read;
      const r = await dbCall('db_query', { sessionId: sid(), sql: `SELECT * FROM ${ident(dialect.value, t.schema)}.${ident(dialect.value, t.name)}` });
      const bytes = new Set(grid.columns.value.filter((c) => isBinaryColumn(dialect.value, c)).map((c) => c.name));
      return [t.name, sqlOf(dialect.value, t.schema, t.name, r.columns, r.rows, bytes)];
    }
    return [src.base, kind === 'csv' ? await resultCsv(src.columns, src.rows, { sessionId: sid(), resultId: src.resultId }) : sqlOf(dialect.value, src.schema, src.table, src.columns, rowArray(src.rows))];
  }
  async function exportAs(kind: 'csv' | 'sql') {
    if (!sessionId.value) return;
    const src = exportSource(view.tab.value, grid.selected.value, query.result.value);
    if ('error' in src) return flash.show(src.error);
    if (kind === 'csv' && 'read' in src) return exportTableCsv(src.read);
    let base: string;
    let text: string;
    try {
      [base, text] = await exportText(kind, src);
    } catch (e) {
      return flash.show(errorText(e));
    }
    try {
      const path = await pickSavePath({ defaultPath: `${base}.${kind}` });
      if (!path) return;
      await writeTextFile(path, text);
      flash.show('Dışa aktarıldı');
    } catch (e) {
      flash.show(errorText(e));
    }
  }
  async function importSql() {
    if (!sessionId.value) return;
    try {
      const [path] = await pickFiles({ title: 'SQL dosyası', multiple: false, filters: [{ name: 'SQL', extensions: ['sql'] }] });
      if (!path) return;
      const n = await dbCall('db_run_script', { sessionId: sid(), sql: await readTextFile(path) });
      flash.show(`İçe aktarıldı (${n} satır etkilendi)`);
    } catch (e) {
      return flash.show(errorText(e));
    }
    await catalog.refreshTables();
    await catalog.refreshSchemas();
    if (grid.selected.value) await grid.loadPage();
  }

  return { exportAs, importSql };
}
export type Transfer = ReturnType<typeof useTransfer>;
