// The notes page's state and its calls to the service: notes, folders, the editor, reminders, the
// viewer and the Telegram link.
import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue';
import { useAuthStore } from '../session/auth';
import { isShell } from '../shell/core';
import { useFlash } from '../pagekit/flash';
import { openLink } from '../shell/links';
import { renderMarkdown } from '../shell/sanitize';
import { downloadBlob } from '../storage/startDownload';
import { notesApi } from './api';
import { decryptNoteContent, encryptNoteContent, isEncrypted } from './crypto';
import {
  allTags, checklistItem, contentPlan, insertChecklist, NEW_FOLDER_COLOR, NEW_NOTE_COLOR, noteMarkdown, notesExport,
  reminderBody, reminderRefusal, shownNotes, STATUS_MS, toggleChecklist, type Note, type NoteFolder, type NoteImage, type Reminder,
  type ReminderForm, type SortBy, type TelegramStatus,
} from './rules';

type Folder = NoteFolder;
type Img = NoteImage;

export function useNotesPage() {
  const BOT_URL = (import.meta.env.VITE_REMINDER_BOT_URL as string | undefined) || '';
  const BOT_NAME = (import.meta.env.VITE_REMINDER_BOT_NAME as string | undefined) || '';

  const auth = useAuthStore();
  const flash = useFlash(STATUS_MS);
  const status = (t: string) => flash.show(t);

  const notes = ref<Note[]>([]);
  const archived = ref<Note[]>([]);
  const folderNotes = ref<Note[]>([]);
  const folders = ref<Folder[]>([]);
  const folderId = ref<number | null>(null);
  const archiveView = ref(false);
  const tag = ref<string | null>(null);
  const search = ref('');
  const readSort = (): SortBy => {
    const v = localStorage.getItem('notesSortBy');
    return v === 'title' || v === 'color' ? v : 'date';
  };
  const sortBy = ref<SortBy>(readSort());
  const asc = ref(localStorage.getItem('notesSortAsc') === '1');
  watch(sortBy, (v) => localStorage.setItem('notesSortBy', v));
  watch(asc, (v) => localStorage.setItem('notesSortAsc', v ? '1' : '0'));
  const loading = ref(false);
  const telegram = ref<TelegramStatus>({ isLinked: false });
  const images = ref<Record<string, string>>({});

  const listOf = <T>(r: { ok: boolean; data?: T[] }): T[] => (r.ok && Array.isArray(r.data) ? r.data : []);

  async function loadTelegram() {
    const r = await notesApi.telegramStatus();
    if (r.ok && r.data) telegram.value = r.data;
  }
  async function reload() {
    loading.value = true;
    const [all, fs, fnotes, arch] = await Promise.all([
      notesApi.getAll(),
      notesApi.getFolders(),
      folderId.value !== null ? notesApi.getFolderNotes(folderId.value) : Promise.resolve(null),
      archiveView.value ? notesApi.getArchived() : Promise.resolve(null),
    ]);
    notes.value = listOf(all);
    folders.value = listOf(fs);
    if (fnotes) folderNotes.value = listOf(fnotes);
    if (arch) archived.value = listOf(arch);
    loading.value = false;
  }
  let loaded = false;
  async function firstLoad() {
    if (loaded || !auth.isAuthenticated) return;
    loaded = true;
    loading.value = true;
    const [all, fs] = await Promise.all([notesApi.getAll(), notesApi.getFolders(), loadTelegram()]);
    notes.value = listOf(all);
    folders.value = listOf(fs);
    loading.value = false;
  }
  onMounted(firstLoad);
  watch(() => auth.isAuthenticated, (on) => on && void firstLoad());
  onBeforeUnmount(() => {
    for (const u of Object.values(images.value)) if (u) URL.revokeObjectURL(u);
  });

  const source = computed(() => (archiveView.value ? archived.value : folderId.value !== null ? folderNotes.value : notes.value));
  const shown = computed(() => shownNotes(source.value, { tag: tag.value, search: search.value, sortBy: sortBy.value, asc: asc.value }));
  const tags = computed(() => allTags(notes.value));
  const empty = computed(() => !shown.value.pinned.length && !shown.value.others.length);

  function chooseFolder(id: number | null) {
    folderId.value = id;
    archiveView.value = false;
    tag.value = null;
    search.value = '';
    if (id !== null) void notesApi.getFolderNotes(id).then((r) => (folderNotes.value = listOf(r)));
  }
  async function toggleArchiveView() {
    archiveView.value = !archiveView.value;
    if (archiveView.value) {
      tag.value = null;
      search.value = '';
      archived.value = listOf(await notesApi.getArchived());
    }
  }
  function chooseTag(t: string | null) {
    tag.value = t === null || tag.value === t ? null : t;
  }

  function fetchImages(list: Img[]) {
    for (const im of list) {
      const k = String(im.id);
      if (k in images.value) continue;
      images.value = { ...images.value, [k]: '' };
      void notesApi.imageBlob(im.id).then((r) => {
        if (r.ok && r.blob) images.value = { ...images.value, [k]: URL.createObjectURL(r.blob) };
      });
    }
  }

  // --- editor --------------------------------------------------------------------
  const editorOpen = ref(false);
  const editing = ref<Note | null>(null);
  const ed = ref({ title: '', content: '', color: NEW_NOTE_COLOR, folderId: null as number | null, passphrase: '' });
  const edImages = ref<Img[]>([]);
  const edReminders = ref<Reminder[]>([]);
  const contentField = ref<HTMLTextAreaElement | null>(null);
  const saving = ref(false);
  const uploading = ref(false);
  const imageInput = ref<HTMLInputElement | null>(null);
  const storedEncrypted = computed(() => !!editing.value && isEncrypted(editing.value.content));

  function newNote() {
    editing.value = null;
    ed.value = { title: '', content: '', color: NEW_NOTE_COLOR, folderId: folderId.value, passphrase: '' };
    edImages.value = [];
    edReminders.value = [];
    editorOpen.value = true;
  }
  async function details(n: Note): Promise<{ note: Note; images: Img[]; reminders: Reminder[] }> {
    const r = await notesApi.getById(n.id);
    if (r.ok && r.data?.note) return { note: r.data.note, images: r.data.images ?? [], reminders: r.data.reminders ?? [] };
    return { note: n, images: [], reminders: [] };
  }
  async function editNote(n: Note) {
    const d = await details(n);
    editing.value = d.note;
    ed.value = {
      title: d.note.title ?? '',
      content: isEncrypted(d.note.content) ? '' : d.note.content ?? '',
      color: d.note.color || NEW_NOTE_COLOR,
      folderId: n.folderId ?? d.note.folderId ?? folderId.value,
      passphrase: '',
    };
    edImages.value = d.images;
    edReminders.value = d.reminders;
    fetchImages(d.images);
    editorOpen.value = true;
  }
  function closeEditor() {
    editorOpen.value = false;
    ed.value.passphrase = '';
  }
  function addChecklistItem() {
    const el = contentField.value;
    const r = insertChecklist(ed.value.content, el ? { start: el.selectionStart, end: el.selectionEnd } : null);
    ed.value.content = r.content;
    if (el) {
      requestAnimationFrame(() => {
        el.focus();
        el.setSelectionRange(r.cursor, r.cursor);
      });
    }
  }

  async function save() {
    const plan = contentPlan(ed.value, editing.value ? editing.value.content : null);
    if ('error' in plan) {
      status(plan.error);
      return;
    }
    saving.value = true;
    try {
      let content: string;
      let encrypted = false;
      if ('keep' in plan) content = plan.keep;
      else if ('encrypt' in plan) {
        try {
          content = await encryptNoteContent(plan.encrypt, ed.value.passphrase);
          encrypted = true;
        } catch {
          status('Kaydedilemedi');
          return;
        }
      } else content = plan.plain;
      const body = { title: ed.value.title, content, color: ed.value.color };
      if (editing.value) {
        const n = editing.value;
        const r = await notesApi.update(n.id, body);
        if (!r.ok) {
          status('Kaydedilemedi');
          return;
        }
        if ((ed.value.folderId ?? null) !== (n.folderId ?? null)) await notesApi.move(n.id, ed.value.folderId ?? null);
        status(encrypted ? 'Şifrelendi ve kaydedildi' : 'Not güncellendi');
        ed.value.passphrase = '';
        editorOpen.value = false;
        await reload();
        return;
      }
      const r = await notesApi.create(body);
      if (!r.ok || !r.data || r.data.id == null) {
        status('Oluşturulamadı');
        return;
      }
      const made = r.data;
      if (ed.value.folderId !== null) await notesApi.move(made.id, ed.value.folderId);
      await reload();
      const fresh = notes.value.find((x) => x.id === made.id) ?? made;
      await editNote(fresh);
      status('Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin');
    } finally {
      saving.value = false;
    }
  }

  async function onImage(e: Event) {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file || !editing.value) return;
    uploading.value = true;
    const r = await notesApi.addImage(editing.value.id, file);
    uploading.value = false;
    if (!r.ok || !r.data) {
      status('Resim yüklenemedi');
      return;
    }
    edImages.value = [...edImages.value, r.data];
    fetchImages([r.data]);
    status('Resim eklendi');
  }
  async function removeImage(im: Img) {
    if (!editing.value) return;
    const r = await notesApi.deleteImage(editing.value.id, im.id);
    if (!r.ok) return status('Resim silinemedi');
    edImages.value = edImages.value.filter((x) => x.id !== im.id);
    status('Resim silindi');
  }

  // --- reminders --------------------------------------------------------------------
  const reminderOpen = ref(false);
  const rf = ref<ReminderForm>({ type: 'once', channel: 'email', message: '', date: '', time: '', interval: 30, max: 5 });
  function openReminder() {
    rf.value = { type: 'once', channel: telegram.value.isLinked ? 'telegram' : 'email', message: '', date: '', time: '', interval: 30, max: 5 };
    reminderOpen.value = true;
  }
  async function addReminder() {
    if (!editing.value) return;
    const refusal = reminderRefusal(rf.value, telegram.value.isLinked);
    if (refusal) {
      status(refusal);
      if (refusal === 'Önce Telegram bağla') telegramOpen.value = true;
      return;
    }
    const r = await notesApi.addReminder(editing.value.id, reminderBody(rf.value, ed.value.title));
    if (!r.ok) return status(r.error || 'Hatırlatıcı eklenemedi');
    if (r.data) edReminders.value = [...edReminders.value, r.data];
    reminderOpen.value = false;
    status('Hatırlatıcı eklendi');
  }
  async function removeReminder(x: Reminder) {
    const r = await notesApi.deleteReminder(x.id);
    if (!r.ok) return status('Silinemedi');
    edReminders.value = edReminders.value.filter((y) => y.id !== x.id);
    status('Hatırlatıcı silindi');
  }
  const reminderTime = (iso?: string | null) => (iso ? new Date(iso).toLocaleString('tr-TR', { dateStyle: 'short', timeStyle: 'short' }) : '');

  // --- telegram ----------------------------------------------------------------------
  const telegramOpen = ref(false);
  const tgCode = ref('');
  const tgBusy = ref(false);
  const botLink = computed(() => telegram.value.botUrl || BOT_URL);
  async function verifyTelegram() {
    if (tgCode.value.length !== 5) return status('Geçersiz kod');
    tgBusy.value = true;
    const r = await notesApi.verifyTelegram(tgCode.value);
    tgBusy.value = false;
    if (!r.ok) return status(r.error || 'Kod doğrulanamadı');
    await loadTelegram();
    telegramOpen.value = false;
    tgCode.value = '';
    status('Telegram bağlandı!');
  }
  async function testTelegram() {
    const r = await notesApi.testTelegram();
    status(r.ok ? 'Test bildirimi gönderildi' : 'Test başarısız');
  }

  // --- viewer -----------------------------------------------------------------------
  const viewer = ref<{ note: Note; images: Img[]; reminders: Reminder[] } | null>(null);
  const viewerOpen = ref(false);
  const mode = ref<'simple' | 'markdown'>('simple');
  const decrypted = ref<string | null>(null);
  const unlockOpen = ref(false);
  const unlockPass = ref('');
  const overlay = ref('');

  async function openViewer(n: Note) {
    const d = await details(n);
    viewer.value = d;
    mode.value = 'simple';
    decrypted.value = null;
    fetchImages(d.images);
    if (isEncrypted(d.note.content)) {
      unlockPass.value = '';
      unlockOpen.value = true;
    } else viewerOpen.value = true;
  }
  async function unlock() {
    if (!viewer.value || !unlockPass.value) return;
    const t = await decryptNoteContent(viewer.value.note.content, unlockPass.value);
    if (t === null) return status('Yanlış şifre');
    decrypted.value = t;
    unlockPass.value = '';
    unlockOpen.value = false;
    viewerOpen.value = true;
  }
  const viewText = computed(() => decrypted.value ?? viewer.value?.note.content ?? '');
  const viewLines = computed(() => viewText.value.split('\n').map((line, i) => ({ i, line, item: checklistItem(line) })));
  const viewHtml = computed(() => (mode.value === 'markdown' ? renderMarkdown(viewText.value) : ''));
  async function tick(lineNo: number) {
    const v = viewer.value;
    if (!v || decrypted.value !== null) return;
    const content = toggleChecklist(v.note.content, lineNo);
    const r = await notesApi.update(v.note.id, { title: v.note.title, content, color: v.note.color });
    if (!r.ok) return status('Güncellenemedi');
    v.note = { ...v.note, content };
    notes.value = notes.value.map((n) => (n.id === v.note.id ? { ...n, content } : n));
    folderNotes.value = folderNotes.value.map((n) => (n.id === v.note.id ? { ...n, content } : n));
  }
  function openPicture(url: string) {
    // the shell's opener takes only web addresses: show it over the page there
    if (isShell()) overlay.value = url;
    else void openLink(url);
  }
  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape' && overlay.value) overlay.value = '';
  }
  onMounted(() => window.addEventListener('keydown', onKey));
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey));
  function editFromViewer() {
    const v = viewer.value;
    viewerOpen.value = false;
    decrypted.value = null;
    if (v) void editNote(v.note);
  }

  // --- downloads --------------------------------------------------------------------
  async function saveText(name: string, text: string, type: string) {
    if (!isShell()) {
      downloadBlob(new Blob([text], { type }), name);
      return;
    }
    try {
      const files = await import('../pagekit/files');
      const path = await files.pickSavePath({ defaultPath: name });
      if (!path) return;
      await files.writeTextFile(path, text);
      status('İndirildi');
    } catch {
      status('İndirilemedi');
    }
  }
  function downloadNote(n: Note) {
    const md = noteMarkdown(n);
    void saveText(md.name, md.text, 'text/markdown');
  }
  function exportAll() {
    const x = notesExport(notes.value);
    void saveText(x.name, x.text, 'application/json');
  }

  // --- card actions and folders ---------------------------------------------------------
  const confirm = ref<{ open: boolean; title: string; message: string; run: () => void }>({ open: false, title: '', message: '', run: () => {} });
  const ask = (title: string, message: string, run: () => void) => (confirm.value = { open: true, title, message, run });
  async function pin(n: Note) {
    const r = await notesApi.togglePin(n.id);
    if (!r.ok) return status('İşlem başarısız');
    await reload();
  }
  async function archive(n: Note) {
    const r = await notesApi.toggleArchive(n.id);
    if (!r.ok) return status('İşlem başarısız');
    status(archiveView.value ? 'Arşivden çıkarıldı' : 'Arşivlendi');
    await reload();
  }
  function removeNote(n: Note) {
    ask('Notu Sil', 'Bu not silinsin mi?', async () => {
      const r = await notesApi.remove(n.id);
      if (!r.ok) return status('Silinemedi');
      status('Not silindi');
      await reload();
    });
  }
  const folderOpen = ref(false);
  const folderEdit = ref<Folder | null>(null);
  const ff = ref({ name: '', color: NEW_FOLDER_COLOR });
  function openFolder(f: Folder | null) {
    folderEdit.value = f;
    ff.value = { name: f?.name ?? '', color: f?.color ?? NEW_FOLDER_COLOR };
    folderOpen.value = true;
  }
  async function saveFolder() {
    if (!ff.value.name.trim()) return status('Klasör adı gerekli');
    const body = { name: ff.value.name, color: ff.value.color };
    const r = folderEdit.value ? await notesApi.updateFolder(folderEdit.value.id, body) : await notesApi.createFolder(body);
    if (!r.ok) return status('İşlem başarısız');
    status(folderEdit.value ? 'Klasör güncellendi' : 'Klasör oluşturuldu');
    folderOpen.value = false;
    folders.value = listOf(await notesApi.getFolders());
  }
  function removeFolder(f: Folder) {
    ask('Klasörü Sil', `“${f.name}” silinsin mi? İçindeki notlar silinmez.`, async () => {
      const r = await notesApi.deleteFolder(f.id);
      if (!r.ok) return status('Silinemedi');
      status('Klasör silindi');
      if (folderId.value === f.id) chooseFolder(null);
      await reload();
    });
  }
  const tint = (c: string) => ({ borderLeftColor: c });
  const headTint = (c: string) => ({ background: c + '40' });

  return {
    BOT_NAME, auth, flash, status, notes, folders, folderId, archiveView, tag, search, sortBy, asc, loading,
    telegram, images, loadTelegram, source, shown, tags, empty, chooseFolder, toggleArchiveView, chooseTag,
    editorOpen, editing, ed, edImages, edReminders, contentField, saving, uploading, imageInput,
    storedEncrypted, newNote, editNote, closeEditor, addChecklistItem, save, onImage, removeImage,
    reminderOpen, rf, openReminder, addReminder, removeReminder, reminderTime, telegramOpen, tgCode, tgBusy,
    botLink, verifyTelegram, testTelegram, viewer, viewerOpen, mode, decrypted, unlockOpen, unlockPass,
    overlay, openViewer, unlock, viewLines, viewHtml, tick, openPicture, editFromViewer, downloadNote,
    exportAll, confirm, ask, pin, archive, removeNote, folderOpen, folderEdit, ff, openFolder, saveFolder,
    removeFolder, tint, headTint,
  };
}
