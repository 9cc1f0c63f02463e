// The open session's folders, its message list by pages and the message being read.
import { computed, ref, type Ref } from 'vue';
import { mailApi } from './api';
import { failText, folderColumn, PAGE_SIZE, pageCount, type Folder, type Message, type Say, type Summary } from './rules';

export interface ListLink {
  sid: Ref<string | number | null>;
  // true when the session expired (and has been left)
  expired: (r: { error?: string }) => boolean;
  ask: (title: string, message: string, run: () => void) => void;
}

export function useMailList(say: Say, link: ListLink) {
  const { sid, expired } = link;
  const folders = ref<Folder[]>([]);
  const folder = ref('INBOX');
  const messages = ref<Summary[]>([]);
  const open = ref<Message | null>(null);
  // the open message's remote content, loaded only once the user asks for it
  const remoteShown = ref(false);
  const pane = ref<'folders' | 'list' | 'detail'>('list');
  const page = ref(1);
  const total = ref(0);
  const unread = ref(0);
  const loadingFolders = ref(false);
  const loadingMessages = ref(false);
  const loadingMessage = ref(false);

  const pages = computed(() => pageCount(total.value));
  const column = computed(() => folderColumn(folders.value));
  const inboxUnread = () => folders.value.find((f) => f.isInbox)?.unreadCount ?? 0;
  const fromText = (m: Summary) => m.from?.name || m.from?.email || '—';

  async function loadFolders(silent = false) {
    if (sid.value === null) return;
    if (!silent) loadingFolders.value = true;
    const r = await mailApi.folders(sid.value);
    loadingFolders.value = false;
    if (r.ok && Array.isArray(r.data)) folders.value = r.data;
    else expired(r);
  }
  async function loadMessages(silent = false) {
    if (sid.value === null) return;
    if (!silent) loadingMessages.value = true;
    const r = await mailApi.messages(sid.value, folder.value, page.value, PAGE_SIZE);
    loadingMessages.value = false;
    if (r.ok && r.data) {
      messages.value = Array.isArray(r.data.messages) ? r.data.messages : [];
      total.value = r.data.totalCount ?? 0;
      unread.value = r.data.unreadCount ?? 0;
    } else expired(r);
  }
  const load = (silent = false) => Promise.all([loadFolders(silent), loadMessages(silent)]);
  function reset() {
    folder.value = 'INBOX';
    open.value = null;
    page.value = 1;
  }
  function clear() {
    folders.value = [];
    messages.value = [];
    open.value = null;
  }

  function chooseFolder(name: string) {
    folder.value = name;
    pane.value = 'list';
    open.value = null;
    page.value = 1;
    void loadMessages();
  }
  function goPage(p: number) {
    page.value = Math.min(pages.value, Math.max(1, p));
    void loadMessages();
  }
  async function openMessage(m: Summary) {
    if (sid.value === null) return;
    pane.value = 'detail';
    loadingMessage.value = true;
    open.value = null;
    remoteShown.value = false;
    const r = await mailApi.message(sid.value, folder.value, m.uniqueId);
    loadingMessage.value = false;
    if (!r.ok || !r.data) {
      if (!expired(r)) say(failText(r, 'Mesaj yüklenemedi'));
      return;
    }
    open.value = r.data;
    const wasUnread = messages.value.some((x) => x.uniqueId === m.uniqueId && !x.isRead);
    messages.value = messages.value.map((x) => (x.uniqueId === m.uniqueId ? { ...x, isRead: true } : x));
    // The service marked it read: its counts go down now, not at the next refresh.
    if (wasUnread) {
      unread.value = Math.max(0, unread.value - 1);
      folders.value = folders.value.map((f) => (f.name === folder.value && (f.unreadCount ?? 0) > 0 ? { ...f, unreadCount: (f.unreadCount ?? 0) - 1 } : f));
    }
  }
  function askDelete(m: Summary) {
    link.ask('Mesajı Sil', 'Bu mesaj silinsin mi?', async () => {
      if (sid.value === null) return;
      const r = await mailApi.remove(sid.value, folder.value, m.uniqueId);
      if (!r.ok) {
        if (!expired(r)) say('Silinemedi');
        return;
      }
      messages.value = messages.value.filter((x) => x.uniqueId !== m.uniqueId);
      if (open.value?.uniqueId === m.uniqueId) open.value = null;
      say('Silindi');
    });
  }

  return {
    folders, folder, messages, open, remoteShown, pane, page, total, unread, loadingFolders, loadingMessages, loadingMessage,
    pages, column, inboxUnread, fromText, loadFolders, loadMessages, load, reset, clear, chooseFolder, goPage,
    openMessage, askDelete,
  };
}
export type MailList = ReturnType<typeof useMailList>;
