// The notes page's lists: all notes, a folder's, the archive, the folders, and what is shown
// of them by tag, search and sort.
import { computed, ref, watch } from 'vue';
import { notesApi } from './api';
import { allTags, shownNotes, type Note, type NoteFolder, type SortBy } from './rules';

export const listOf = <T>(r: { ok: boolean; data?: T[] }): T[] => (r.ok && Array.isArray(r.data) ? r.data : []);

export function useNoteLists() {
  const notes = ref<Note[]>([]);
  const archived = ref<Note[]>([]);
  const folderNotes = ref<Note[]>([]);
  const folders = ref<NoteFolder[]>([]);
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

  const source = computed(() => (archiveView.value ? archived.value : folderId.value !== null ? folderNotes.value : notes.value));
  const shown = computed(() => shownNotes(source.value, { tag: tag.value, search: search.value, sortBy: sortBy.value, asc: asc.value }));
  const tags = computed(() => allTags(notes.value));
  const empty = computed(() => !shown.value.pinned.length && !shown.value.others.length);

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
  // The first load, with whatever else the page loads beside it.
  async function firstLoad(beside: () => Promise<unknown>) {
    loading.value = true;
    const [all, fs] = await Promise.all([notesApi.getAll(), notesApi.getFolders(), beside()]);
    notes.value = listOf(all);
    folders.value = listOf(fs);
    loading.value = false;
  }
  const loadFolders = async () => (folders.value = listOf(await notesApi.getFolders()));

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
  // A note's new content in every list that shows it.
  function patchContent(id: number, content: string) {
    notes.value = notes.value.map((n) => (n.id === id ? { ...n, content } : n));
    folderNotes.value = folderNotes.value.map((n) => (n.id === id ? { ...n, content } : n));
  }

  return {
    notes, archived, folderNotes, folders, folderId, archiveView, tag, search, sortBy, asc, loading, source, shown,
    tags, empty, reload, firstLoad, loadFolders, chooseFolder, toggleArchiveView, chooseTag, patchContent,
  };
}
export type NoteLists = ReturnType<typeof useNoteLists>;
