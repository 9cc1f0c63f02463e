// The mail page: the parts its panes share (accounts, session, folders and messages, refresh,
// the add-account form) wired together, links to a message, and the page's lifecycle. Compose,
// the mailbox dialog and the context menu belong to the panes that show them; each pane takes
// the parts it shows as props.
import { onActivated, onBeforeUnmount, onDeactivated, onMounted, watch } from 'vue';
import { useRoute, useRouter } from 'vue-router';
import { useConfirm } from '../pagekit/confirm';
import { useFlash } from '../pagekit/flash';
import { useNarrow } from '../pagekit/narrow';
import { useAuthStore } from '../session/auth';
import { useJobsStore } from '../shell/jobs';
import { FLASH_MS, same } from './rules';
import { useAccountForm } from './useAccountForm';
import { useMailAccounts } from './useMailAccounts';
import { useMailList } from './useMailList';
import { useMailRefresh } from './useMailRefresh';
import { useMailSession } from './useMailSession';

export function useMailPage() {
  const auth = useAuthStore();
  const jobs = useJobsStore();
  const route = useRoute();
  const router = useRouter();
  const shown = useFlash(FLASH_MS);
  const say = (t: string) => shown.show(t);
  const { confirm, ask } = useConfirm();
  const narrow = useNarrow();

  // The session owns its life, and this link is the one place that says what it means for
  // the other parts: an opened session resets and loads the folders and messages, a left one
  // clears them, its job turns while any of them or the refresh reads. Those parts are built
  // right after the session and read it directly; the session calls them only once it opens.
  const session = useMailSession(say, {
    sessions: () => accounts.sessions.value,
    loadLists: () => Promise.all([accounts.loadSessions(), accounts.loadAccounts()]),
    loadSessions: () => accounts.loadSessions(),
    reset: () => list.reset(),
    load: () => list.load(),
    clear: () => list.clear(),
    busy: () => list.loadingFolders.value || list.loadingMessages.value || list.loadingMessage.value || refresher.refreshing.value,
  });
  const accounts = useMailAccounts(say, { ask, address: () => session.address.value, leave: session.leave, connect: session.connectTo });
  const list = useMailList(say, { sid: session.sid, expired: session.expiredCheck, ask });
  const refresher = useMailRefresh(say, { sid: session.sid, address: session.address, inboxUnread: list.inboxUnread, load: list.load });
  const adder = useAccountForm(say, session.adopt);
  const { sid, address, leave, connectTo } = session;
  const { managed } = accounts;
  const { folders, folder, page, messages } = list;

  // --- linked messages -------------------------------------------------------------------
  async function openLinked() {
    const msg = route.query.msg ? String(route.query.msg) : '';
    const box = route.query.box ? String(route.query.box) : '';
    const subject = route.query.s ? String(route.query.s) : '';
    if (box !== 'quorin' && !msg) return;
    if (!managed.value) await Promise.all([accounts.loadAccounts(), accounts.loadMailbox()]);
    if (managed.value && !same(address.value, managed.value.email)) await connectTo(managed.value);
    if (sid.value !== null) {
      const inbox = folders.value.find((f) => f.isInbox)?.name ?? 'INBOX';
      if (folder.value !== inbox || page.value !== 1) {
        folder.value = inbox;
        page.value = 1;
      }
      await list.loadMessages(true);
      const found =
        (msg && messages.value.find((m) => m.messageId === msg)) ||
        (msg && messages.value.find((m) => String(m.uniqueId) === msg || String(m.id) === msg)) ||
        (subject && messages.value.find((m) => m.subject === subject));
      if (found) await list.openMessage(found);
    }
    void router.replace('/server/mail');
  }
  watch(() => route.query.msg || route.query.box, (v) => v && auth.isAuthenticated && void openLinked());

  // --- lifecycle -------------------------------------------------------------------
  const { startRefresh, stopRefresh, refresh, onReceived } = refresher;
  onMounted(async () => {
    window.addEventListener('mail:received', onReceived);
    if (!auth.isAuthenticated) return;
    await Promise.all([accounts.loadSessions(), accounts.loadAccounts(), accounts.loadMailbox()]);
    if (sid.value === null && managed.value && !route.query.msg && route.query.box !== 'quorin') await connectTo(managed.value);
    startRefresh();
    if (route.query.msg || route.query.box) await openLinked();
  });
  let active = true;
  onActivated(() => {
    if (active) return;
    active = true;
    startRefresh();
    void refresh(true);
  });
  onDeactivated(() => {
    active = false;
    stopRefresh();
  });
  onBeforeUnmount(() => {
    stopRefresh();
    window.removeEventListener('mail:received', onReceived);
    if (sid.value !== null) jobs.finish('mail-session', 'done');
  });
  watch(() => auth.isAuthenticated, (on) => !on && leave());

  return { auth, flash: shown.text, say, confirm, ask, narrow, accounts, session, list, refresher, adder };
}
