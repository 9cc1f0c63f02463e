// The mail page: the parts its panes share (accounts, session, folders and messages, refresh,
// the add-account form) wired together, links to a message, and the page's lifecycle. Compose,
// the mailbox dialog and the context menu belong to the panes that show them.
import { inject, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch, type InjectionKey } from 'vue';
import { useRoute, useRouter } from 'vue-router';
import { useConfirm } from '../pagekit/confirm';
import { useFlash } from '../pagekit/flash';
import { useAuthStore } from '../session/auth';
import { useJobsStore } from '../shell/jobs';
import { news } from './news';
import { FLASH_MS, same, type SavedAccount } from './rules';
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
  const narrow = ref(typeof window !== 'undefined' && window.innerWidth <= 760);
  const onResize = () => (narrow.value = window.innerWidth <= 760);

  // Built in order: the accounts, the session from them, the list from the session. What a
  // part asks of one built after it goes out as news the later part listens to.
  const leaving = news();
  const reconnect = news<[SavedAccount]>();
  const opened = news();
  const loading = news();
  const left = news();
  const openAddress = ref('');

  const accounts = useMailAccounts(say, {
    ask,
    address: () => openAddress.value,
    leave: () => void leaving.tell(),
    connect: (a) => reconnect.tell(a),
  });
  const session = useMailSession(say, {
    sessions: () => accounts.sessions.value,
    loadLists: () => Promise.all([accounts.loadSessions(), accounts.loadAccounts()]),
    loadSessions: accounts.loadSessions,
    reset: () => void opened.tell(),
    load: () => loading.tell(),
    clear: () => void left.tell(),
    // built below; asked only once a session is open
    busy: () => list.loadingFolders.value || list.loadingMessages.value || list.loadingMessage.value || refresher.refreshing.value,
  });
  leaving.listen(session.leave);
  reconnect.listen(session.connectTo);
  opened.listen(() => (openAddress.value = session.address.value));
  const list = useMailList(say, { sid: session.sid, expired: session.expiredCheck, ask });
  opened.listen(list.reset);
  loading.listen(() => list.load());
  left.listen(list.clear);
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
    window.addEventListener('resize', onResize);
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
    window.removeEventListener('resize', onResize);
    if (sid.value !== null) jobs.finish('mail-session', 'done');
  });
  watch(() => auth.isAuthenticated, (on) => !on && leave());

  return { auth, flash: shown.text, say, confirm, ask, narrow, accounts, session, list, refresher, adder };
}
export type MailPage = ReturnType<typeof useMailPage>;

// The page's parts, for the panes and dialogs it is made of.
export const MAIL_PAGE: InjectionKey<MailPage> = Symbol('mail page');
export const useMailParts = () => inject(MAIL_PAGE)!;
