// The notes page's parts, each alone against the fake service, signed in as a user of its own.
import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, ref } from 'vue';
import { clearFaults, control, fault } from '../test/service';
import { fakeShell, noShell } from '../test/shell';
import { notesApi } from './api';
import { encryptNoteContent, isEncrypted } from './crypto';
import type { Note, Reminder, TelegramStatus } from './rules';
import { useNoteActions } from './useNoteActions';
import { useNoteEditor } from './useNoteEditor';
import { useNoteExport } from './useNoteExport';
import { useNoteImages } from './useNoteImages';
import { useNoteLists } from './useNoteLists';
import { useNoteViewer } from './useNoteViewer';
import { useReminders } from './useReminders';
import { useTelegram } from './useTelegram';

let n = 0;
let said: string[];
const status = (t: string) => said.push(t);
let name = '';
async function user() {
  name = `np${process.pid}x${++n}`;
  const u = await control('POST', '/users', { name });
  localStorage.setItem('authToken', u.token);
}
const stored = async () => (await control('GET', '/notes/' + name)) as { notes: (Note & { isArchived: boolean })[]; reminders: Reminder[] };
async function note(title: string, content = '', extra: { folder?: number } = {}): Promise<Note> {
  const r = await notesApi.create({ title, content, color: '#1a1a2e' });
  if (extra.folder !== undefined) await notesApi.move(r.data!.id, extra.folder);
  return r.data!;
}
async function folder(fname: string): Promise<number> {
  await notesApi.createFolder({ name: fname, color: '#6c5ce7' });
  return (await notesApi.getFolders()).data!.find((f) => f.name === fname)!.id;
}
const refuse = (method: string, path: string, status = 500) => fault({ method, path: '/api' + path, status, body: { error: 'olmadı' }, times: 5 });
const asker = () => vi.fn((_t: string, _m: string, run: () => void) => run());

beforeEach(async () => {
  localStorage.clear();
  said = [];
  await clearFaults();
  await user();
});
afterEach(() => {
  noShell();
});

describe('lists', () => {
  it('loads all notes and folders; a folder and the archive each show their own', async () => {
    const f = await folder('İş');
    const a = await note('a #Etiket');
    await note('b', '#etiket ve #başka', { folder: f });
    await notesApi.toggleArchive((await note('eski')).id);
    const l = useNoteLists();
    await l.reload();
    expect(l.notes.value.map((x) => x.title).sort()).toEqual(['a #Etiket', 'b']);
    expect(l.folders.value.map((x) => [x.name, x.noteCount])).toEqual([['İş', 1]]);
    expect(l.tags.value).toEqual(['başka', 'etiket']);
    l.chooseTag('etiket');
    expect(l.shown.value.others.map((x) => x.title)).toEqual(['b']);
    l.chooseTag('etiket');
    expect(l.tag.value).toBeNull();
    l.search.value = 'zzz';
    l.chooseFolder(f);
    expect([l.search.value, l.tag.value]).toEqual(['', null]);
    await vi.waitFor(() => expect(l.source.value.map((x) => x.title)).toEqual(['b']));
    await l.toggleArchiveView();
    expect(l.source.value.map((x) => x.title)).toEqual(['eski']);
    l.patchContent(a.id, 'yeni');
    expect(l.notes.value.find((x) => x.id === a.id)?.content).toBe('yeni');
    await l.toggleArchiveView();
    l.chooseFolder(null);
    expect(l.source.value).toBe(l.notes.value);
  });

  it('keeps the sort in local storage; a failed answer is an empty list', async () => {
    localStorage.setItem('notesSortBy', 'title');
    const l = useNoteLists();
    expect(l.sortBy.value).toBe('title');
    l.asc.value = true;
    l.sortBy.value = 'color';
    await vi.waitFor(() => expect([localStorage.getItem('notesSortBy'), localStorage.getItem('notesSortAsc')]).toEqual(['color', '1']));
    await note('var');
    await refuse('GET', '/notes');
    const beside = vi.fn(async () => {});
    await l.firstLoad(beside);
    expect([l.notes.value, l.loading.value, l.empty.value]).toEqual([[], false, true]);
    expect(beside).toHaveBeenCalledOnce();
  });
});

describe('pictures', () => {
  it('fetches each picture once; one the service refuses stays empty', async () => {
    const made = await note('resimli');
    const img = (await notesApi.addImage(made.id, new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' }))).data!;
    const p = useNoteImages();
    const spy = vi.spyOn(notesApi, 'imageBlob');
    p.fetchImages([img, { id: 999999, fileName: 'yok.png' }]);
    p.fetchImages([img]);
    expect(spy).toHaveBeenCalledTimes(2);
    await vi.waitFor(() => expect(p.images.value[img.id]).toMatch(/^blob:/));
    expect(p.images.value['999999']).toBe('');
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    p.revokeAll();
    expect(revoke).toHaveBeenCalledExactlyOnceWith(p.images.value[img.id]);
    spy.mockRestore();
    revoke.mockRestore();
  });
});

describe('editor', () => {
  function editor() {
    const l = useNoteLists();
    const fetchImages = vi.fn();
    const e = useNoteEditor({ status, folderId: l.folderId, notes: l.notes, reload: l.reload, fetchImages });
    return { l, e, fetchImages };
  }

  it('a new note goes to the chosen folder and stays open to add pictures and reminders', async () => {
    const f = await folder('Ev');
    const { l, e } = editor();
    l.folderId.value = f;
    e.newNote();
    expect(e.ed.value.folderId).toBe(f);
    await e.save();
    expect(said).toEqual(['Başlık veya içerik gerekli']);
    e.ed.value.title = 'Alışveriş';
    await e.save();
    expect(said.at(-1)).toBe('Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin');
    expect(e.editing.value?.title).toBe('Alışveriş');
    expect(e.editorOpen.value).toBe(true);
    expect((await stored()).notes.map((x) => [x.title, x.folderId])).toEqual([['Alışveriş', f]]);
  });

  it('an encrypted note keeps its ciphertext unless new content is written, then encrypts it', async () => {
    const made = await note('gizli', await encryptNoteContent('eski metin', 'pw'));
    const { e } = editor();
    await e.editNote(made);
    expect([e.ed.value.content, e.storedEncrypted.value]).toEqual(['', true]);
    e.ed.value.title = 'gizli 2';
    await e.save();
    expect(said).toEqual(['Not güncellendi']);
    expect((await stored()).notes[0].content).toBe(made.content);
    await e.editNote({ ...made, title: 'gizli 2' });
    e.ed.value.content = 'yeni metin';
    e.ed.value.passphrase = 'pw2';
    await e.save();
    expect(said.at(-1)).toBe('Şifrelendi ve kaydedildi');
    expect(e.ed.value.passphrase).toBe('');
    const c = (await stored()).notes[0].content;
    expect([isEncrypted(c), c === made.content]).toEqual([true, false]);
  });

  it('refusals: an update and a creation', async () => {
    const made = await note('a', 'b');
    const { e } = editor();
    await e.editNote(made);
    await refuse('PUT', `/notes/${made.id}`);
    await e.save();
    await refuse('POST', '/notes');
    e.newNote();
    e.ed.value.title = 'x';
    await e.save();
    expect(said).toEqual(['Kaydedilemedi', 'Oluşturulamadı']);
    expect(e.saving.value).toBe(false);
  });

  it('adds and removes a picture of the edited note; a refused upload says so', async () => {
    const made = await note('r');
    const { e, fetchImages } = editor();
    await e.editNote(made);
    const input = document.createElement('input');
    input.type = 'file';
    const pick = (f: File) => Object.defineProperty(input, 'files', { value: [f], configurable: true });
    pick(new File([new Uint8Array([1])], 'x.png', { type: 'image/png' }));
    await e.onImage({ target: input } as unknown as Event);
    expect(e.edImages.value.map((x) => x.fileName)).toEqual(['x.png']);
    expect(fetchImages).toHaveBeenLastCalledWith([e.edImages.value[0]]);
    await e.removeImage(e.edImages.value[0]);
    expect(e.edImages.value).toEqual([]);
    await refuse('POST', `/notes/${made.id}/images`);
    pick(new File([new Uint8Array([1])], 'y.png', { type: 'image/png' }));
    await e.onImage({ target: input } as unknown as Event);
    expect(said).toEqual(['Resim eklendi', 'Resim silindi', 'Resim yüklenemedi']);
    expect(e.uploading.value).toBe(false);
  });

  it('a checklist item goes in at the cursor', () => {
    const { e } = editor();
    e.newNote();
    e.ed.value.content = 'ilk';
    e.addChecklistItem();
    expect(e.ed.value.content).toContain('- [ ] ');
  });
});

describe('reminders', () => {
  async function reminders(linked = false) {
    const made = await note('Toplantı');
    const telegram = ref<TelegramStatus>({ isLinked: linked });
    const telegramOpen = ref(false);
    const list = ref<Reminder[]>([]);
    const r = useReminders({ status, telegram, telegramOpen, editing: ref(made), title: () => 'Toplantı', reminders: list });
    return { made, telegramOpen, list, r };
  }

  it('chooses Telegram when linked; refuses a missing date; adds and removes', async () => {
    const { list, r } = await reminders(true);
    r.openReminder();
    expect([r.reminderOpen.value, r.rf.value.channel]).toEqual([true, 'telegram']);
    await r.addReminder();
    expect(said).toEqual(['Tarih ve saat gerekli']);
    Object.assign(r.rf.value, { type: 'on_visit' });
    await r.addReminder();
    expect(said.at(-1)).toBe('Hatırlatıcı eklendi');
    expect(r.reminderOpen.value).toBe(false);
    expect(list.value.map((x) => [x.reminderType, x.reminderMessage])).toEqual([['on_visit', 'Toplantı']]);
    await r.removeReminder(list.value[0]);
    expect(list.value).toEqual([]);
    expect((await stored()).reminders).toEqual([]);
  });

  it('Telegram without a link opens the link dialog; a refused add says the service text', async () => {
    const { made, telegramOpen, r } = await reminders(false);
    r.openReminder();
    r.rf.value.channel = 'telegram';
    await r.addReminder();
    expect([said, telegramOpen.value]).toEqual([['Önce Telegram bağla'], true]);
    r.rf.value = { ...r.rf.value, channel: 'email', type: 'on_leave' };
    await refuse('POST', `/notes/${made.id}/reminders`);
    await r.addReminder();
    await refuse('DELETE', '/notes/reminders/1');
    await r.removeReminder({ id: 1, reminderType: 'once', channel: 'email' });
    expect(said).toEqual(['Önce Telegram bağla', 'olmadı', 'Silinemedi']);
  });
});

describe('telegram', () => {
  it('links with the five-letter code, tests, and unlinks after asking', async () => {
    const ask = asker();
    const t = useTelegram(status, ask);
    t.tgCode.value = 'AB';
    await t.verifyTelegram();
    t.tgCode.value = 'ZZZZZ';
    await t.verifyTelegram();
    await t.testTelegram();
    expect(said).toEqual(['Geçersiz kod', 'Kod geçersiz veya süresi dolmuş', 'Test başarısız']);
    t.telegramOpen.value = true;
    t.tgCode.value = 'ABCDE';
    await t.verifyTelegram();
    expect([t.telegram.value, t.telegramOpen.value, t.tgCode.value]).toEqual([{ isLinked: true, username: 'test_tg' }, false, '']);
    await t.testTelegram();
    t.unlinkTelegram();
    await vi.waitFor(() => expect(said.at(-1)).toBe('Bağlantı kaldırıldı'));
    expect(ask).toHaveBeenCalledWith('Telegram Bağlantısını Kaldır', 'Bağlantı kaldırılsın mı?', expect.any(Function));
    expect(said.slice(3)).toEqual(['Telegram bağlandı!', 'Test bildirimi gönderildi', 'Bağlantı kaldırıldı']);
    expect(t.telegram.value.isLinked).toBe(false);
  });

  it('a refused unlink says so', async () => {
    const t = useTelegram(status, asker());
    await refuse('POST', '/notes/telegram/unlink');
    t.unlinkTelegram();
    await vi.waitFor(() => expect(said).toEqual(['İşlem başarısız']));
  });
});

describe('viewer', () => {
  function viewer() {
    const patchContent = vi.fn();
    const edit = vi.fn(async () => {});
    const v = useNoteViewer({ status, fetchImages: vi.fn(), patchContent, edit });
    return { v, patchContent, edit };
  }

  it('ticks a checklist item and stores it; a refused tick says so', async () => {
    const made = await note('liste', '- [ ] süt\nekmek');
    const { v, patchContent } = viewer();
    await v.openViewer(made);
    expect([v.viewerOpen.value, v.unlockOpen.value]).toEqual([true, false]);
    expect(v.viewLines.value.map((l) => l.item)).toEqual([{ done: false, text: 'süt' }, null]);
    await v.tick(0);
    expect((await stored()).notes[0].content).toBe('- [x] süt\nekmek');
    expect(patchContent).toHaveBeenCalledWith(made.id, '- [x] süt\nekmek');
    v.mode.value = 'markdown';
    expect(v.viewHtml.value).toContain('ekmek');
    await refuse('PUT', `/notes/${made.id}`);
    await v.tick(0);
    expect(said).toEqual(['Güncellenemedi']);
  });

  it('an encrypted note asks for its password; the wrong one is refused; ticks stay off', async () => {
    const made = await note('gizli', await encryptNoteContent('- [ ] a', 'doğru'));
    const { v, edit } = viewer();
    await v.openViewer(made);
    expect([v.viewerOpen.value, v.unlockOpen.value]).toEqual([false, true]);
    v.unlockPass.value = 'yanlış';
    await nextTick();
    await v.unlock();
    // said in the dialog, under its field, not in the status line behind it
    expect([said, v.unlockError.value, v.unlockOpen.value]).toEqual([[], 'Yanlış şifre', true]);
    await v.unlock();
    expect(v.unlockError.value).toBe('Yanlış şifre');
    v.unlockPass.value = 'doğru';
    await nextTick();
    expect(v.unlockError.value).toBe('');
    // a refusal of a passphrase the user has already changed is not said
    v.unlockPass.value = 'yanlış';
    await nextTick();
    const late = v.unlock();
    v.unlockPass.value = 'yanlış!';
    await late;
    expect([v.unlockError.value, v.unlockOpen.value]).toEqual(['', true]);
    await v.unlock();
    v.unlockOpen.value = false;
    await v.openViewer(made);
    expect([v.unlockOpen.value, v.unlockError.value]).toEqual([true, '']);
    v.unlockPass.value = 'doğru';
    await v.unlock();
    expect([v.viewerOpen.value, v.unlockOpen.value, v.unlockPass.value, v.decrypted.value]).toEqual([true, false, '', '- [ ] a']);
    const spy = vi.spyOn(notesApi, 'update');
    await v.tick(0);
    expect(spy).not.toHaveBeenCalled();
    spy.mockRestore();
    v.editFromViewer();
    expect([v.viewerOpen.value, v.decrypted.value]).toEqual([false, null]);
    expect(edit).toHaveBeenCalledWith(expect.objectContaining({ id: made.id }));
  });

  it('a picture opens over the page inside the shell; Escape closes it', () => {
    fakeShell();
    const { v } = viewer();
    v.openPicture('blob:x');
    expect(v.overlay.value).toBe('blob:x');
    v.onKey(new KeyboardEvent('keydown', { key: 'a' }));
    expect(v.overlay.value).toBe('blob:x');
    v.onKey(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(v.overlay.value).toBe('');
  });
});

describe('exports', () => {
  const sample = { id: 1, title: 'Başlık', content: 'metin', color: '#000', isPinned: false, folderId: null, createdAt: '', updatedAt: '' };

  it('the shell writes the file its save dialog names; a cancelled dialog writes nothing', async () => {
    let path: string | null = '/ev/Başlık.md';
    let written = '';
    const sh = fakeShell({ 'plugin:dialog|save': () => path, 'plugin:fs|write_file': (a: unknown) => {
        written = new TextDecoder().decode(a as Uint8Array);
        return null;
      },
    });
    const x = useNoteExport(status, ref([sample]));
    await x.downloadNote(sample);
    expect(said).toEqual(['İndirildi']);
    expect(written).toBe('# Başlık\n\nmetin');
    path = null;
    await x.exportAll();
    expect(said).toEqual(['İndirildi']);
    expect(sh.calls.filter((c) => c.cmd.startsWith('plugin:fs'))).toHaveLength(1);
  });

  it('a failed write says so', async () => {
    fakeShell({ 'plugin:dialog|save': () => '/ev/x.json', 'plugin:fs|write_file': () => Promise.reject('izin yok') });
    await useNoteExport(status, ref([sample])).exportAll();
    expect(said).toEqual(['İndirilemedi']);
  });
});

describe('card and folder actions', () => {
  function actions() {
    const l = useNoteLists();
    const ask = asker();
    return { l, ask, a: useNoteActions(status, ask, l) };
  }

  it('pins, archives and deletes a note, reloading the lists', async () => {
    const made = await note('kart');
    const { l, a, ask } = actions();
    await a.pin(made);
    expect(l.shown.value.pinned.map((x) => x.title)).toEqual(['kart']);
    await a.archive(made);
    expect(l.notes.value).toEqual([]);
    l.archiveView.value = true;
    await a.archive(made);
    a.removeNote(made);
    await vi.waitFor(() => expect(said.at(-1)).toBe('Not silindi'));
    expect(ask).toHaveBeenCalledWith('Notu Sil', 'Bu not silinsin mi?', expect.any(Function));
    expect(said).toEqual(['Arşivlendi', 'Arşivden çıkarıldı', 'Not silindi']);
    expect((await stored()).notes).toEqual([]);
  });

  it('refusals say "İşlem başarısız" and "Silinemedi"', async () => {
    const made = await note('kart');
    const { a } = actions();
    await refuse('POST', `/notes/${made.id}/pin`);
    await a.pin(made);
    await refuse('POST', `/notes/${made.id}/archive`);
    await a.archive(made);
    await refuse('DELETE', `/notes/${made.id}`);
    a.removeNote(made);
    await vi.waitFor(() => expect(said).toEqual(['İşlem başarısız', 'İşlem başarısız', 'Silinemedi']));
  });

  it('creates, renames and deletes a folder; deleting the shown one goes back to all notes', async () => {
    const { l, a } = actions();
    a.openFolder(null);
    await a.saveFolder();
    expect(said).toEqual(['Klasör adı gerekli']);
    a.ff.value.name = 'Yeni';
    await a.saveFolder();
    expect([a.folderOpen.value, l.folders.value.map((f) => f.name)]).toEqual([false, ['Yeni']]);
    a.openFolder(l.folders.value[0]);
    expect(a.ff.value.name).toBe('Yeni');
    a.ff.value.name = 'Eski';
    await a.saveFolder();
    expect(l.folders.value.map((f) => f.name)).toEqual(['Eski']);
    l.chooseFolder(l.folders.value[0].id);
    a.removeFolder(l.folders.value[0]);
    // said before the lists are loaded again
    await vi.waitFor(() => expect([l.folderId.value, l.folders.value, l.loading.value]).toEqual([null, [], false]));
    expect(said).toEqual(['Klasör adı gerekli', 'Klasör oluşturuldu', 'Klasör güncellendi', 'Klasör silindi']);
  });
});
