// The database page's state and its calls: saved connections, the session, schemas and tables,
// rows, the query editor and the table editor.
import { computed, onBeforeUnmount, onMounted, reactive, ref, watch } from 'vue';
import { errorText, isShell } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import { useAuthStore } from '../session/auth';
import { pickFiles, pickSavePath, readTextFile, writeTextFile } from '../pagekit/files';
import { useFlash } from '../pagekit/flash';
import { useNarrow } from '../pagekit/narrow';
import { setHostColor } from '../ssh/hostColors';
import type { SavedConnection } from '../ssh/connections';
import {
  COMPLETION_SQL, DB_LIST_SQL, MYSQL_TYPES, PAGE_SIZE, PG_TYPES, alterStatements, clampPage, completionOf,
  connectArgs, countFlash, databasesOf, dbCall, dbProfiles, defaultPort, dialectOf, displayNameOf, editText,
  editorRowsOf, exportSource, ident, insertValues, missingFields, newTablePlan, newTableRows, pageCount, pkOf,
  profileOf, resultCsv, scriptOf, sqlOf, updateValues, type ColumnInfo, type ConnParams, type EditorRow, type NewColumn,
  type QueryResult, type Row, type TableInfo,
} from './db';

export function useDatabasePage() {
  const JOB = 'db-session';
  const auth = useAuthStore();
  const jobs = useJobsStore();
  const inApp = isShell();
  const narrow = useNarrow();
  const flash = useFlash(2800);

  const saved = ref<SavedConnection[]>([]);
  const sessionId = ref<string | null>(null);
  const connected = ref(false);
  const listMode = ref(true);
  const connecting = ref(false);
  const display = ref('');
  const connHost = ref('');
  const form = reactive<ConnParams>({ name: '', dbType: 'postgresql', host: '', port: 5432, database: '', username: '', password: '' });
  const params = ref<ConnParams | null>(null);
  const tables = ref<TableInfo[]>([]);
  const schemas = ref<string[]>(['public']);
  const databases = ref<string[]>([]);
  const selected = ref<TableInfo | null>(null);
  const columns = ref<ColumnInfo[]>([]);
  const rows = ref<Row[]>([]);
  const total = ref(0);
  const page = ref(1);
  const loading = ref(false);
  const tab = ref<'data' | 'query'>('data');
  const sqlText = ref('');
  const completion = ref<Record<string, string[]>>({});
  const result = ref<QueryResult | null>(null);
  const queryError = ref('');
  const running = ref(false);
  const palette = ref<string | null>(null);

  const dialect = computed(() => dialectOf(params.value?.dbType));
  const sid = () => sessionId.value as string;

  function loadProfiles() {
    void dbProfiles.list().then((r) => (saved.value = r.ok && Array.isArray(r.data) ? r.data : []));
  }
  onMounted(() => {
    if (auth.isAuthenticated) loadProfiles();
  });
  const flat = (c: SavedConnection): ConnParams => ({ name: c.name, ...(c.connectionData as Omit<ConnParams, 'name'>) });
  const hostOf = (c: SavedConnection) => String(c.connectionData?.host ?? '');

  // A. connecting, B. disconnecting
  async function connect(p: ConnParams) {
    if (!inApp) return flash.show('Veritabanı sadece masaüstünde');
    if (missingFields(p)) return flash.show('Host, veritabanı ve kullanıcı gerekli');
    connecting.value = true;
    const id = crypto.randomUUID();
    try {
      await dbCall('db_connect', connectArgs(id, p));
      sessionId.value = id;
      connected.value = true;
      params.value = { ...p };
      display.value = displayNameOf(p);
      jobs.start({ id: JOB, label: `Veritabanı: ${display.value}`, path: '/server/database', icon: 'pi pi-database', cancel: disconnect });
      connHost.value = p.host;
      await refreshTables();
      void refreshSchemas();
      void refreshDatabases();
    } catch (e) {
      flash.show(errorText(e));
    } finally {
      connecting.value = false;
    }
  }
  async function disconnect() {
    const id = sessionId.value;
    sessionId.value = null;
    if (id) await dbCall('db_close', { sessionId: id }).catch(() => {});
    connected.value = false;
    listMode.value = true;
    jobs.finish(JOB);
    tables.value = [];
    columns.value = [];
    rows.value = [];
    selected.value = null;
    result.value = null;
  }
  // The session ends with the page (dropped from the page cache) and at sign-out.
  onBeforeUnmount(() => {
    const id = sessionId.value;
    if (!id) return;
    sessionId.value = null;
    dbCall('db_close', { sessionId: id }).catch(() => {});
    jobs.finish(JOB);
  });
  watch(
    () => auth.isAuthenticated,
    (on) => {
      if (!on && sessionId.value) void disconnect();
    },
  );
  function changeKind() {
    form.port = defaultPort(form.dbType);
  }

  // C. profiles
  async function saveProfile() {
    if (missingFields(form)) return flash.show('Host, veritabanı ve kullanıcı gerekli');
    const p = profileOf(form);
    const r = await dbProfiles.save(p.name, p.connectionData);
    if (r.ok) {
      flash.show('Bağlantı kaydedildi');
      loadProfiles();
    } else flash.show('Kaydedilemedi');
  }
  const confirm = reactive({ open: false, title: '', message: '', action: null as null | (() => void) });
  function ask(title: string, message: string, action: () => void) {
    Object.assign(confirm, { open: true, title, message, action });
  }
  function askRemoveProfile(c: SavedConnection) {
    ask('Bağlantıyı Sil', `“${c.name || hostOf(c)}” silinsin mi?`, async () => {
      const r = await dbProfiles.remove(c.id);
      if (r.ok) {
        flash.show('Silindi');
        loadProfiles();
      } else flash.show('Silinemedi');
    });
  }
  function pick(host: string, c: string) {
    setHostColor(host, c);
    palette.value = null;
  }

  // D. catalog
  async function refreshTables() {
    if (!sessionId.value) return;
    try {
      tables.value = await dbCall<TableInfo[]>('db_tables', { sessionId: sid() });
      void refreshCompletion();
    } catch (e) {
      flash.show(errorText(e));
    }
  }
  async function refreshSchemas() {
    if (!sessionId.value) return;
    try {
      schemas.value = await dbCall<string[]>('db_schemas', { sessionId: sid() });
    } catch {
      schemas.value = ['public'];
    }
  }
  async function refreshDatabases() {
    if (!sessionId.value) return;
    try {
      databases.value = databasesOf(await dbCall<QueryResult>('db_query', { sessionId: sid(), sql: DB_LIST_SQL[dialect.value] }));
    } catch {
      databases.value = [];
    }
  }
  async function refreshCompletion() {
    if (!sessionId.value) return;
    try {
      completion.value = completionOf(await dbCall<QueryResult>('db_query', { sessionId: sid(), sql: COMPLETION_SQL }));
    } catch {
      // the old map stays
    }
  }

  // F. grid
  async function selectTable(t: TableInfo) {
    listMode.value = false;
    selected.value = t;
    page.value = 1;
    tab.value = 'data';
    if (!sessionId.value) return;
    loading.value = true;
    try {
      columns.value = await dbCall<ColumnInfo[]>('db_columns', { sessionId: sid(), schema: t.schema, table: t.name });
      await loadPage();
    } catch (e) {
      flash.show(errorText(e));
    } finally {
      loading.value = false;
    }
  }
  async function loadPage() {
    const t = selected.value;
    if (!sessionId.value || !t) return;
    loading.value = true;
    try {
      const r = await dbCall<QueryResult>('db_table_rows', { sessionId: sid(), schema: t.schema, table: t.name, limit: PAGE_SIZE, offset: (page.value - 1) * PAGE_SIZE });
      rows.value = r.rows;
      total.value = r.total == null ? r.rows.length : Number(r.total);
    } catch (e) {
      flash.show(errorText(e));
    } finally {
      loading.value = false;
    }
  }
  function goPage(p: number) {
    page.value = clampPage(p, total.value);
    void loadPage();
  }
  const hasPk = computed(() => columns.value.some((c) => c.is_pk));

  // G. rows
  const rowDlg = reactive({ open: false, edit: false, texts: {} as Record<string, string>, start: {} as Record<string, string>, pk: {} as Record<string, unknown> });
  function newRow() {
    Object.assign(rowDlg, { open: true, edit: false, texts: Object.fromEntries(columns.value.map((c) => [c.name, ''])), start: {}, pk: {} });
  }
  function editRow(row: Record<string, unknown>) {
    if (!hasPk.value) return flash.show('Bu tabloda birincil anahtar yok — düzenlenemez');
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
        await dbCall('db_insert', { ...base, values });
        flash.show('Satır eklendi');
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
    if (!hasPk.value) return flash.show('Birincil anahtar yok — silinemez');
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
  const placeholderOf = (c: ColumnInfo) => (c.default ? `varsayılan: ${c.default}` : c.nullable ? 'NULL' : '');

  // H. database switch
  async function switchDb(name: string) {
    const p = params.value;
    if (!p || name === p.database) return;
    await disconnect();
    await connect({ ...p, name: '', database: name });
  }

  // I. SQL tab
  async function runQuery() {
    if (!sessionId.value || !sqlText.value.trim()) return;
    running.value = true;
    queryError.value = '';
    result.value = null;
    try {
      const r = await dbCall<QueryResult>('db_query', { sessionId: sid(), sql: sqlText.value });
      result.value = r;
      if (r.affected != null) flash.show(`${r.affected} satır etkilendi`);
    } catch (e) {
      queryError.value = errorText(e);
    } finally {
      running.value = false;
    }
  }

  // 6.109: structure
  const typeOptions = computed(() => (dialect.value === 'mysql' ? MYSQL_TYPES : PG_TYPES));
  const newTable = reactive({ open: false, name: '', schema: 'public', rows: [] as NewColumn[] });
  function openNewTable() {
    Object.assign(newTable, {
      open: true,
      name: '',
      schema: schemas.value.includes('public') ? 'public' : schemas.value[0] ?? 'public',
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
    await refreshTables();
  }
  const editor = reactive({ open: false, schema: '', oldName: '', newName: '', rows: [] as EditorRow[] });
  async function openEditor(t: TableInfo) {
    if (!sessionId.value) return;
    let cols: ColumnInfo[];
    try {
      cols = await dbCall<ColumnInfo[]>('db_columns', { sessionId: sid(), schema: t.schema, table: t.name });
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
    await refreshTables();
    const sel = selected.value;
    if (sel && sel.schema === editor.schema && sel.name === editor.oldName) {
      await selectTable({ schema: editor.schema, name: editor.newName.trim() || editor.oldName });
    }
  }
  const prompt = reactive({ open: false, title: '', placeholder: '', initial: '', ok: 'Oluştur', action: null as null | ((v: string) => void) });
  function askText(title: string, placeholder: string, initial: string, ok: string, action: (v: string) => void) {
    Object.assign(prompt, { open: true, title, placeholder, initial, ok, action });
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
    await refreshSchemas();
    await refreshTables();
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
        if (selected.value && selected.value.schema === t.schema && selected.value.name === t.name) {
          selected.value = null;
          columns.value = [];
          rows.value = [];
        }
        await refreshTables();
      }));

  // export and import
  async function exportAs(kind: 'csv' | 'sql') {
    if (!sessionId.value) return;
    const src = exportSource(tab.value, selected.value, result.value);
    if ('error' in src) return flash.show(src.error);
    let base: string;
    let text: string;
    try {
      if ('read' in src && kind === 'csv') {
        // The whole table is read again natively, its rows never parsed into the page.
        const t = src.read;
        text = await dbCall<string>('db_table_csv', { sessionId: sid(), schema: t.schema, table: t.name });
        base = t.name;
      } else {
        let data: { base: string; schema: string; table: string; columns: string[]; rows: Row[] };
        if ('read' in src) {
          const t = src.read;
          const r = await dbCall<QueryResult>('db_query', { sessionId: sid(), sql: `SELECT * FROM ${ident(dialect.value, t.schema)}.${ident(dialect.value, t.name)}` });
          data = { base: t.name, schema: t.schema, table: t.name, columns: r.columns, rows: r.rows };
        } else data = src;
        text = kind === 'csv' ? await resultCsv(data.columns, data.rows) : sqlOf(dialect.value, data.schema, data.table, data.columns, data.rows);
        base = data.base;
      }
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
    await refreshTables();
    await refreshSchemas();
    if (selected.value) await loadPage();
  }

  const showLeft = computed(() => !narrow.value || listMode.value);
  const showMain = computed(() => !narrow.value || !listMode.value);
  const resultCount = computed(() => (result.value ? (result.value.affected != null ? `${result.value.affected} satır etkilendi` : `${result.value.rows.length} satır`) : ''));
  void pageCount;

  return {
    auth, inApp, narrow, flash, saved, connected, listMode, connecting, display, connHost, form, params,
    tables, schemas, databases, selected, columns, rows, total, page, loading, tab, sqlText, completion,
    result, queryError, running, palette, flat, hostOf, connect, disconnect, changeKind, saveProfile,
    confirm, askRemoveProfile, pick, selectTable, loadPage, goPage, hasPk, rowDlg, newRow, editRow, saveRow,
    deleteRow, placeholderOf, switchDb, runQuery, typeOptions, newTable, openNewTable, createTable, editor,
    openEditor, editorRowButton, saveEditor, prompt, newSchema, renameSchema, dropSchema, newDatabase,
    dropTable, exportAs, importSql, showLeft, showMain, resultCount,
  };
}
