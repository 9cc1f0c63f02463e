import { afterEach, describe, expect, it } from 'vitest';
import { computed, ref } from 'vue';
import type { ColumnInfo, Dialect, TableInfo } from './db';
import { flashLine, leaveShell, scriptedShell, type Script } from './fakes';
import { useStructure } from './useStructure';

function start(script: Script, dialect: Dialect = 'pg', schemas = ['public', 'app']) {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const did: string[] = [];
  const asked: { title: string; message: string; action: () => void }[] = [];
  const prompts: { args: string[]; action: (v: string) => void }[] = [];
  const sessionId = ref<string | null>('s1');
  const selected = ref<TableInfo | null>(null);
  const s = useStructure({
    session: { sessionId, sid: () => sessionId.value as string, dialect: computed(() => dialect) },
    flash,
    ask: (title, message, action) => void asked.push({ title, message, action }),
    askText: (title, placeholder, initial, ok, action) => void prompts.push({ args: [title, placeholder, initial, ok], action }),
    catalog: { schemas: ref(schemas), refreshTables: async () => void did.push('tables'), refreshSchemas: async () => void did.push('schemas') },
    grid: { selected, selectTable: async (t) => void did.push(`select ${t.schema}.${t.name}`), clear: () => void did.push('clear') },
  });
  return { s, shell, flash, did, asked, prompts, selected, sessionId };
}
const cols: ColumnInfo[] = [
  { name: 'id', data_type: 'integer', nullable: false, default: null, is_pk: true },
  { name: 'note', data_type: 'text', nullable: true, default: null, is_pk: false },
];
afterEach(leaveShell);

describe('the structure dialogs', () => {
  it('the type list follows the dialect; a new table starts in public, else the first schema', () => {
    expect(start({}, 'mysql').s.typeOptions.value).toContain('int auto_increment');
    const { s } = start({}, 'pg', ['app', 'z']);
    expect(s.typeOptions.value).toContain('jsonb');
    s.openNewTable();
    expect([s.newTable.open, s.newTable.schema, s.newTable.rows.length]).toEqual([true, 'app', 2]);
    const other = start({});
    other.s.openNewTable();
    expect(other.s.newTable.schema).toBe('public');
  });

  it('creates a table from its named rows; a refusal keeps the dialog', async () => {
    const { s, shell, flash, did } = start({ db_create_table: () => Promise.reject('already exists') });
    s.openNewTable();
    await s.createTable();
    s.newTable.name = ' users ';
    await s.createTable();
    expect([flash.shown, s.newTable.open, did]).toEqual([['Tablo adı gerekli', 'already exists'], true, []]);
    shell.script.db_create_table = null;
    await s.createTable();
    expect(shell.argsOf('db_create_table').at(-1)).toEqual({ sessionId: 's1', schema: 'public', table: 'users', columns: [{ name: 'id', dataType: 'serial', nullable: false, default: '', isPk: true }] });
    expect([flash.shown[2], s.newTable.open, did]).toEqual(['Tablo oluşturuldu', false, ['tables']]);
  });

  it('the table editor runs its ALTER script and shows the renamed table', async () => {
    const { s, shell, flash, did, selected } = start({ db_columns: cols, db_run_script: 0 });
    await s.openEditor({ schema: 'public', name: 't' });
    expect([s.editor.open, s.editor.newName, s.editor.rows.map((r) => r.name)]).toEqual([true, 't', ['id', 'note']]);
    await s.saveEditor();
    expect([flash.shown, s.editor.open, shell.names()]).toEqual([['Değişiklik yok'], false, ['db_columns']]);
    await s.openEditor({ schema: 'public', name: 't' });
    s.editor.rows.push({ name: 'x', type: 'int', nullable: true, default: '', isPk: false, isNew: true });
    s.editorRowButton(2);
    s.editorRowButton(1);
    s.editor.newName = 't2';
    selected.value = { schema: 'public', name: 't' };
    await s.saveEditor();
    expect(shell.argsOf('db_run_script')).toEqual([{ sessionId: 's1', sql: 'ALTER TABLE "public"."t" DROP COLUMN "note";\nALTER TABLE "public"."t" RENAME TO "t2";' }]);
    expect([flash.shown[1], did]).toEqual(['Tablo güncellendi', ['tables', 'select public.t2']]);
    s.editorRowButton(1);
    expect(s.editor.rows[1].drop).toBe(false);
  });

  it('a failing read or script is flashed and changes nothing', async () => {
    const { s, flash, did } = start({ db_columns: () => Promise.reject('no table'), db_run_script: () => Promise.reject('denied') });
    await s.openEditor({ schema: 'public', name: 't' });
    expect([s.editor.open, flash.shown]).toEqual([false, ['no table']]);
    Object.assign(s.editor, { open: true, schema: 'public', oldName: 't', newName: 'u', rows: [] });
    await s.saveEditor();
    expect([s.editor.open, flash.shown[1], did]).toEqual([true, 'denied', []]);
  });

  it('schemas and databases through the prompt and the confirmation', async () => {
    const { s, shell, flash, did, asked, prompts } = start({ db_create_schema: null, db_run_script: 0, db_drop_schema: null, db_create_database: null }, 'mysql');
    s.newSchema();
    s.renameSchema('a`b');
    s.newDatabase();
    s.dropSchema('old');
    expect(prompts.map((p) => p.args)).toEqual([
      ['Yeni Şema', 'şema adı', '', 'Oluştur'], ['Şemayı Yeniden Adlandır', 'şema adı', 'a`b', 'Kaydet'], ['Yeni Veritabanı', 'veritabanı adı', '', 'Oluştur'],
    ]);
    expect(asked.map((a) => [a.title, a.message])).toEqual([['Şemayı Sil', '“old” şeması ve İÇİNDEKİ TÜM tablolar/veriler silinecek (CASCADE). Emin misin?']]);
    await prompts[0].action(' yeni ');
    await prompts[1].action('  ');
    await prompts[1].action(' c ');
    await prompts[2].action(' shop ');
    await asked[0].action();
    expect(shell.calls).toEqual([
      { cmd: 'db_create_schema', args: { sessionId: 's1', name: 'yeni' } },
      { cmd: 'db_run_script', args: { sessionId: 's1', sql: 'ALTER SCHEMA `a``b` RENAME TO `c`' } },
      { cmd: 'db_create_database', args: { sessionId: 's1', name: 'shop' } },
      { cmd: 'db_drop_schema', args: { sessionId: 's1', name: 'old', cascade: true } },
    ]);
    expect(flash.shown).toEqual(['Şema oluşturuldu', 'Şema yeniden adlandırıldı', 'Veritabanı oluşturuldu — kullanmak için ona yeniden bağlan', 'Şema silindi']);
    expect(did).toEqual(['schemas', 'tables', 'schemas', 'tables', 'schemas', 'tables']);
  });

  it('dropping the shown table clears the grid; a refusal is flashed', async () => {
    const { s, shell, flash, did, asked, selected } = start({ db_drop_table: null });
    selected.value = { schema: 'public', name: 't' };
    s.dropTable({ schema: 'app', name: 't' });
    s.dropTable({ schema: 'public', name: 't' });
    expect(asked[1].message).toBe('“public.t” tablosu ve tüm verisi silinecek. Emin misin?');
    await asked[0].action();
    await asked[1].action();
    shell.script.db_drop_table = () => Promise.reject('in use');
    await asked[1].action();
    expect([flash.shown, did]).toEqual([['Tablo silindi', 'Tablo silindi', 'in use'], ['tables', 'clear', 'tables']]);
  });
});
