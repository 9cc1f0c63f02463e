// What a note's card and a folder's row do: pin, archive, delete, and the folder dialog.
import { ref } from 'vue';
import { notesApi } from './api';
import { NEW_FOLDER_COLOR, type Note, type NoteFolder } from './rules';
import type { NoteLists } from './useNoteLists';

export function useNoteActions(status: (t: string) => void, ask: (title: string, message: string, run: () => void) => void, lists: NoteLists) {
  const { archiveView, folderId, reload } = lists;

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
  const folderEdit = ref<NoteFolder | null>(null);
  const ff = ref({ name: '', color: NEW_FOLDER_COLOR });
  function openFolder(f: NoteFolder | null) {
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
    await lists.loadFolders();
  }
  function removeFolder(f: NoteFolder) {
    ask('Klasörü Sil', `“${f.name}” silinsin mi? İçindeki notlar silinmez.`, async () => {
      const r = await notesApi.deleteFolder(f.id);
      if (!r.ok) return status('Silinemedi');
      status('Klasör silindi');
      if (folderId.value === f.id) lists.chooseFolder(null);
      await reload();
    });
  }

  return { pin, archive, removeNote, folderOpen, folderEdit, ff, openFolder, saveFolder, removeFolder };
}
