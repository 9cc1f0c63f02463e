// Reading a note: simple (with checklist ticks) or as markdown, unlocking an encrypted one,
// its pictures over the page, and on to the editor.
import { computed, ref, watch } from 'vue';
import { isShell } from '../shell/core';
import { openLink } from '../shell/links';
import { useMarkdown } from '../shell/markdown';
import { notesApi } from './api';
import { decryptNoteContent, isEncrypted } from './crypto';
import { checklistItem, toggleChecklist, type Note, type NoteImage } from './rules';
import { noteDetails, type NoteDetail } from './useNoteEditor';

export interface ViewerLink {
  status: (t: string) => void;
  fetchImages: (list: NoteImage[]) => void;
  patchContent: (id: number, content: string) => void;
  edit: (n: Note) => Promise<void>;
}

export function useNoteViewer(link: ViewerLink) {
  const { status } = link;
  const viewer = ref<NoteDetail | null>(null);
  const viewerOpen = ref(false);
  const mode = ref<'simple' | 'markdown'>('simple');
  const decrypted = ref<string | null>(null);
  const unlockOpen = ref(false);
  const unlockPass = ref('');
  // A refused passphrase is said under its field, inside the dialog, until
  // the user types again: the page's status line sits behind the dialog.
  const unlockError = ref('');
  watch(unlockPass, () => (unlockError.value = ''));
  const overlay = ref('');

  async function openViewer(n: Note) {
    const d = await noteDetails(n);
    viewer.value = d;
    mode.value = 'simple';
    decrypted.value = null;
    link.fetchImages(d.images);
    if (isEncrypted(d.note.content)) {
      unlockPass.value = '';
      unlockError.value = '';
      unlockOpen.value = true;
    } else viewerOpen.value = true;
  }
  async function unlock() {
    if (!viewer.value || !unlockPass.value) return;
    const typed = unlockPass.value;
    const t = await decryptNoteContent(viewer.value.note.content, typed);
    // the key takes a moment: a passphrase changed meanwhile is the one that counts
    if (unlockPass.value !== typed || !unlockOpen.value) return;
    if (t === null) {
      unlockError.value = 'Yanlış şifre';
      return;
    }
    decrypted.value = t;
    unlockPass.value = '';
    unlockOpen.value = false;
    viewerOpen.value = true;
  }
  const viewText = computed(() => decrypted.value ?? viewer.value?.note.content ?? '');
  const viewLines = computed(() => viewText.value.split('\n').map((line, i) => ({ i, line, item: checklistItem(line) })));
  const md = useMarkdown(() => (mode.value === 'markdown' ? [viewText.value] : []));
  const viewHtml = computed(() => md.views.value[0]?.html ?? '');
  const { blocked: viewBlocked, showRemote } = md;
  async function tick(lineNo: number) {
    const v = viewer.value;
    if (!v || decrypted.value !== null) return;
    const content = toggleChecklist(v.note.content, lineNo);
    const r = await notesApi.update(v.note.id, { title: v.note.title, content, color: v.note.color });
    if (!r.ok) return status('Güncellenemedi');
    v.note = { ...v.note, content };
    link.patchContent(v.note.id, content);
  }
  function openPicture(url: string) {
    // the shell's opener takes only web addresses: show it over the page there
    if (isShell()) overlay.value = url;
    else void openLink(url);
  }
  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape' && overlay.value) overlay.value = '';
  }
  function editFromViewer() {
    const v = viewer.value;
    viewerOpen.value = false;
    decrypted.value = null;
    if (v) void link.edit(v.note);
  }

  return {
    viewer, viewerOpen, mode, decrypted, unlockOpen, unlockPass, unlockError, overlay, viewLines, viewHtml, viewBlocked, showRemote,
    openViewer, unlock, tick, openPicture, onKey, editFromViewer,
  };
}
