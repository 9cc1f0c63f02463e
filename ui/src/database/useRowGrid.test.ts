import { afterEach, describe, expect, it } from 'vitest';
import { computed, ref } from 'vue';
import type { ColumnInfo } from './db';
import { flashLine, leaveShell, scriptedShell, type Script } from './fakes';
import { useRowGrid, type Tab } from './useRowGrid';

const cols: ColumnInfo[] = [
  { name: 'id', data_type: 'bigint', nullable: false, default: null, is_pk: true },
  { name: 'name', data_type: 'text', nullable: true, default: null, is_pk: false },
  { name: 'at', data_type: 'timestamp', nullable: false, default: 'now()', is_pk: false },
];
const page = (n: number, total: number | null = 250) => ({ columns: ['id', 'name'], rows: Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `r${i}` })), affected: null, total });

function start(script: Script, open = true, dialect: 'pg' | 'mysql' = 'pg') {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const asked: { title: string; message: string; action: () => void }[] = [];
  const sessionId = ref<string | null>(open ? 's1' : null);
  const view = { listMode: ref(true), tab: ref<Tab>('query') };
  const g = useRowGrid({ sessionId, sid: () => sessionId.value as string, dialect: computed(() => dialect) }, flash, (title, message, action) => void asked.push({ title, message, action }), view);
  return { g, shell, flash, asked, view };
}
const t = { schema: 'public', name: 'people' };
afterEach(leaveShell);

describe('the row grid', () => {
  it('selecting a table shows its data tab, columns and first page', async () => {
    const { g, shell, view } = start({ db_columns: cols, db_table_rows: page(100) });
    g.page.value = 3;
    const going = g.selectTable(t);
    expect([view.listMode.value, view.tab.value, g.page.value, g.loading.value]).toEqual([false, 'data', 1, true]);
    await going;
    expect(shell.calls).toEqual([
      { cmd: 'db_columns', args: { sessionId: 's1', schema: 'public', table: 'people' } },
      { cmd: 'db_table_rows', args: { sessionId: 's1', schema: 'public', table: 'people', limit: 100, offset: 0 } },
    ]);
    expect([g.columns.value, g.rows.value.length, g.total.value, g.hasPk.value, g.loading.value]).toEqual([cols, 100, 250, true, false]);
  });

  it('pages are clamped to the total; a page without a total counts its rows', async () => {
    const { g, shell } = start({ db_columns: cols, db_table_rows: (a) => (a.offset === 0 ? page(100) : page(50)) });
    await g.selectTable(t);
    g.goPage(9);
    await new Promise((r) => setTimeout(r, 0));
    expect([g.page.value, shell.argsOf('db_table_rows').at(-1)?.offset]).toEqual([3, 200]);
    shell.script.db_table_rows = page(7, null);
    g.goPage(0);
    await new Promise((r) => setTimeout(r, 0));
    expect([g.page.value, g.total.value]).toEqual([1, 7]);
  });

  it('without a session a selection reads nothing; a failed read is flashed', async () => {
    const closed = start({}, false);
    await closed.g.selectTable(t);
    expect([closed.shell.calls, closed.g.selected.value]).toEqual([[], t]);
    // the first page, asked for beside the columns, is not shown when they fail
    const { g, flash } = start({ db_columns: () => Promise.reject('relation "people" does not exist'), db_table_rows: () => Promise.reject('relation "people" does not exist') });
    g.rows.value = [{ id: 1 }];
    await g.selectTable(t);
    expect([flash.shown, g.loading.value, g.rows.value]).toEqual([['relation "people" does not exist'], false, [{ id: 1 }]]);
    const late = start({ db_columns: () => Promise.reject('permission denied'), db_table_rows: page(3) });
    await late.g.selectTable(t);
    expect([late.flash.shown, late.g.rows.value]).toEqual([['permission denied'], []]);
  });

  it('inserts the filled fields only', async () => {
    const { g, shell, flash } = start({ db_columns: cols, db_table_rows: page(1), db_insert: 1 });
    await g.selectTable(t);
    g.newRow();
    expect([g.rowDlg.open, g.rowDlg.edit, g.rowDlg.texts]).toEqual([true, false, { id: '', name: '', at: '' }]);
    await g.saveRow();
    expect([flash.shown, g.rowDlg.open]).toEqual([['En az bir alan gir'], true]);
    g.rowDlg.texts.name = 'Ayşe';
    await g.saveRow();
    expect(shell.argsOf('db_insert')).toEqual([{ sessionId: 's1', schema: 'public', table: 'people', values: { name: 'Ayşe' } }]);
    expect([flash.shown[1], g.rowDlg.open, shell.names().at(-1)]).toEqual(['Satır eklendi', false, 'db_table_rows']);
    // a rule or trigger that turns the row away: the server counts none
    shell.script.db_insert = 0;
    g.newRow();
    g.rowDlg.texts.name = 'Ali';
    await g.saveRow();
    expect([flash.shown[2], g.rowDlg.open, shell.names().at(-1)]).toEqual(['err: Satır eklenmedi — sunucu 0 satır bildirdi', true, 'db_table_rows']);
  });

  it('updates changed columns by key; a missed key keeps the dialog open', async () => {
    const { g, shell, flash } = start({ db_columns: cols, db_table_rows: page(1), db_update: 0 });
    await g.selectTable(t);
    g.editRow({ id: '9007199254740993', name: 'a', at: null });
    expect([g.rowDlg.edit, g.rowDlg.texts, g.rowDlg.pk]).toEqual([true, { id: '9007199254740993', name: 'a', at: '' }, { id: '9007199254740993' }]);
    await g.saveRow();
    expect([flash.shown, g.rowDlg.open]).toEqual([['Değişiklik yok'], false]);
    g.editRow({ id: 7, name: 'a', at: null });
    g.rowDlg.texts.name = '';
    await g.saveRow();
    expect(shell.argsOf('db_update')).toEqual([{ sessionId: 's1', schema: 'public', table: 'people', pk: { id: 7 }, values: { name: null } }]);
    expect([flash.shown[1], g.rowDlg.open, shell.names().at(-1)]).toEqual(['err: Satır bulunamadı — güncellenmedi', true, 'db_table_rows']);
    shell.script.db_update = 1;
    await g.saveRow();
    expect([flash.shown[2], g.rowDlg.open]).toEqual(['Satır güncellendi', false]);
    shell.script.db_update = () => Promise.reject('value too long');
    g.editRow({ id: 7, name: 'a', at: null });
    g.rowDlg.texts.name = 'b';
    await g.saveRow();
    expect([flash.shown[3], g.rowDlg.open]).toEqual(['value too long', true]);
  });

  it('deletes by key once confirmed; a table without a key is neither edited nor deleted', async () => {
    const { g, shell, flash, asked } = start({ db_columns: cols, db_table_rows: page(1), db_delete: 1 });
    await g.selectTable(t);
    g.deleteRow({ id: 4, name: 'x' });
    expect(asked.map((a) => [a.title, a.message])).toEqual([['Satırı Sil', 'Bu satır silinsin mi?']]);
    await asked[0].action();
    expect([shell.argsOf('db_delete'), flash.shown]).toEqual([[{ sessionId: 's1', schema: 'public', table: 'people', pk: { id: 4 } }], ['Silindi']]);
    shell.script.db_delete = 0;
    await asked[0].action();
    expect(flash.shown[1]).toBe('err: Satır bulunamadı — silinmedi');
    g.columns.value = cols.map((c) => ({ ...c, is_pk: false }));
    g.editRow({ id: 1 });
    g.deleteRow({ id: 1 });
    expect([flash.shown.slice(2), g.gridNote.value, asked.length, g.hasPk.value]).toEqual([[], 'Birincil anahtar yok — silinemez', 1, false]);
  });

  it('placeholders and clearing', async () => {
    const { g } = start({ db_columns: cols, db_table_rows: page(2) });
    expect(cols.map(g.placeholderOf)).toEqual(['', 'NULL', 'varsayılan: now()']);
    await g.selectTable(t);
    g.clear();
    expect([g.selected.value, g.columns.value, g.rows.value]).toEqual([null, [], []]);
  });

  it('a table without primary key says so beside the grid, not in the flash, until the next action there', async () => {
    const noKey = cols.map((c) => ({ ...c, is_pk: false }));
    const { g, shell, flash, asked } = start({ db_columns: noKey, db_table_rows: page(2) });
    await g.selectTable(t);
    const before = shell.calls.length;
    g.editRow(g.rows.value[0]);
    expect([g.gridNote.value, g.rowDlg.open]).toEqual(['Bu tabloda birincil anahtar yok — düzenlenemez', false]);
    g.deleteRow(g.rows.value[0]);
    expect([g.gridNote.value, asked.length, flash.shown, shell.calls.length]).toEqual(['Birincil anahtar yok — silinemez', 0, [], before]);
    await g.loadPage();
    expect(g.gridNote.value).toBe('');
  });

  it('a MySQL binary cell is not edited (its hex would be stored as text); bytea is', async () => {
    const bin: ColumnInfo[] = [cols[0], { name: 'data', data_type: 'varbinary', nullable: true, default: null, is_pk: false }];
    for (const [d, locked] of [['mysql', true], ['pg', false]] as const) {
      const { g } = start({ db_columns: bin, db_table_rows: { columns: ['id', 'data'], rows: [{ id: 1, data: '\\xff41' }], affected: null, total: 1 } }, true, d);
      await g.selectTable(t);
      g.editRow(g.rows.value[0]);
      expect([d, g.lockedOf(bin[0]), g.lockedOf(bin[1])]).toEqual([d, true, locked]);
      g.newRow();
      expect(g.lockedOf(bin[1])).toBe(false);
    }
  });
});
