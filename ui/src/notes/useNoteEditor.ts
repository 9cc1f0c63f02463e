// The note editor: a new note or an existing one, its content (kept, plain or encrypted with
// the editor's passphrase), folder, checklist items and pictures.
import { computed, ref, type Ref } from 'vue';
import { notesApi } from './api';
import { encryptNoteContent, isEncrypted } from './crypto';
import { contentPlan, insertChecklist, NEW_NOTE_COLOR, type Note, type NoteImage, type Reminder } from './rules';

export interface NoteDetail {
  note: Note;
  images: NoteImage[];
  reminders: Reminder[];
}
// A note with its pictures and reminders; the list's copy alone when the service has none.
export async function noteDetails(n: Note): Promise<NoteDetail> {
  const r = await notesApi.getById(n.id);
  if (r.ok && r.data?.note) return { note: r.data.note, images: r.data.images ?? [], reminders: r.data.reminders ?? [] };
  return { note: n, images: [], reminders: [] };
}

export interface EditorLink {
  status: (t: string) => void;
  folderId: Ref<number | null>;
  notes: Ref<Note[]>;
  reload: () => Promise<void>;
  fetchImages: (list: NoteImage[]) => void;
}

export function useNoteEditor(link: EditorLink) {
  const { status } = link;
  const editorOpen = ref(false);
  const editing = ref<Note | null>(null);
  const ed = ref({ title: '', content: '', color: NEW_NOTE_COLOR, folderId: null as number | null, passphrase: '' });
  const edImages = ref<NoteImage[]>([]);
  const edReminders = ref<Reminder[]>([]);
  const contentField = ref<HTMLTextAreaElement | null>(null);
  const saving = ref(false);
  const uploading = ref(false);
  const imageInput = ref<HTMLInputElement | null>(null);
  const storedEncrypted = computed(() => !!editing.value && isEncrypted(editing.value.content));

  function newNote() {
    editing.value = null;
    ed.value = { title: '', content: '', color: NEW_NOTE_COLOR, folderId: link.folderId.value, passphrase: '' };
    edImages.value = [];
    edReminders.value = [];
    editorOpen.value = true;
  }
  async function editNote(n: Note) {
    const d = await noteDetails(n);
    editing.value = d.note;
    ed.value = {
      title: d.note.title ?? '',
      content: isEncrypted(d.note.content) ? '' : d.note.content ?? '',
      color: d.note.color || NEW_NOTE_COLOR,
      folderId: n.folderId ?? d.note.folderId ?? link.folderId.value,
      passphrase: '',
    };
    edImages.value = d.images;
    edReminders.value = d.reminders;
    link.fetchImages(d.images);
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
        await link.reload();
        return;
      }
      const r = await notesApi.create(body);
      if (!r.ok || !r.data || r.data.id == null) {
        status('Oluşturulamadı');
        return;
      }
      const made = r.data;
      if (ed.value.folderId !== null) await notesApi.move(made.id, ed.value.folderId);
      await link.reload();
      const fresh = link.notes.value.find((x) => x.id === made.id) ?? made;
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
    link.fetchImages([r.data]);
    status('Resim eklendi');
  }
  async function removeImage(im: NoteImage) {
    if (!editing.value) return;
    const r = await notesApi.deleteImage(editing.value.id, im.id);
    if (!r.ok) return status('Resim silinemedi');
    edImages.value = edImages.value.filter((x) => x.id !== im.id);
    status('Resim silindi');
  }

  return {
    editorOpen, editing, ed, edImages, edReminders, contentField, saving, uploading, imageInput, storedEncrypted,
    newNote, editNote, closeEditor, addChecklistItem, save, onImage, removeImage,
  };
}
export type NoteEditor = ReturnType<typeof useNoteEditor>;
