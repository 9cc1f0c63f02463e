// The notes page: its parts (lists, pictures, editor, reminders, Telegram, viewer, exports,
// card and folder actions) wired together, and the page's lifecycle; its panes and dialogs
// take the parts they show.
import { inject, onBeforeUnmount, onMounted, watch, type InjectionKey } from 'vue';
import { useConfirm } from '../pagekit/confirm';
import { useFlash } from '../pagekit/flash';
import { useAuthStore } from '../session/auth';
import { STATUS_MS } from './rules';
import { useNoteActions } from './useNoteActions';
import { useNoteEditor } from './useNoteEditor';
import { useNoteExport } from './useNoteExport';
import { useNoteImages } from './useNoteImages';
import { useNoteLists } from './useNoteLists';
import { useNoteViewer } from './useNoteViewer';
import { useReminders } from './useReminders';
import { useTelegram } from './useTelegram';

export function useNotesPage() {
  const auth = useAuthStore();
  const flash = useFlash(STATUS_MS);
  const status = (t: string) => flash.show(t);
  const { confirm, ask } = useConfirm();

  const lists = useNoteLists();
  const pictures = useNoteImages();
  const tg = useTelegram(status, ask);
  const editor = useNoteEditor({ status, folderId: lists.folderId, notes: lists.notes, reload: lists.reload, fetchImages: pictures.fetchImages });
  const reminders = useReminders({
    status, telegram: tg.telegram, telegramOpen: tg.telegramOpen, editing: editor.editing, title: () => editor.ed.value.title, reminders: editor.edReminders,
  });
  const viewer = useNoteViewer({ status, fetchImages: pictures.fetchImages, patchContent: lists.patchContent, edit: editor.editNote });
  const exports = useNoteExport(status, lists.notes);
  const actions = useNoteActions(status, ask, lists);

  let loaded = false;
  async function firstLoad() {
    if (loaded || !auth.isAuthenticated) return;
    loaded = true;
    await lists.firstLoad(tg.loadTelegram);
  }
  onMounted(firstLoad);
  watch(() => auth.isAuthenticated, (on) => on && void firstLoad());
  onMounted(() => window.addEventListener('keydown', viewer.onKey));
  onBeforeUnmount(() => {
    pictures.revokeAll();
    window.removeEventListener('keydown', viewer.onKey);
  });
  const tint = (c: string) => ({ borderLeftColor: c });
  const headTint = (c: string) => ({ background: c + '40' });

  return { auth, flash, status, confirm, ask, tint, headTint, lists, pictures, tg, editor, reminders, viewer, exports, actions };
}
export type NotesPage = ReturnType<typeof useNotesPage>;

// The page's parts, for the panes and dialogs it is made of.
export const NOTES_PAGE: InjectionKey<NotesPage> = Symbol('notes page');
export const useNotesParts = () => inject(NOTES_PAGE)!;
