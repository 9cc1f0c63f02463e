// The mail page's state and its calls: accounts, the session, folders, the message list and reader,
// compose and the managed mailbox.
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch } from 'vue';
import { useRoute, useRouter } from 'vue-router';
import { useAuthStore } from '../session/auth';
import { useJobsStore } from '../shell/jobs';
import { copyText } from '../shell/links';
import { mailApi, type ConnectRequest, type SendRequest } from './api';
import { clearHealth, mailHealth, recordFailure } from './health';
import {
  defaultPort, FLASH_MS, folderColumn, forwardSubject, PAGE_SIZE, pageCount, quoteBlock, quotaPercent, quotedBody,
  REFRESH_MS, replySubject, same, senderList, sessionExpired, type Folder, type MailSession, type Message,
  type Mailbox, type Preset, type SavedAccount, type Summary,
} from './rules';

export function useMailPage() {
  const auth = useAuthStore();
  const jobs = useJobsStore();
  const route = useRoute();
  const router = useRouter();

  // --- flash ------------------------------------------------------------------------
  const flash = ref('');
  let flashTimer: ReturnType<typeof setTimeout> | null = null;
  function say(t: string) {
    flash.value = t;
    if (flashTimer) clearTimeout(flashTimer);
    const mine = t;
    flashTimer = setTimeout(() => {
      if (flash.value === mine) flash.value = '';
    }, FLASH_MS);
  }
  const failText = (r: { error?: string }, t: string) => r.error || t;

  // --- state ------------------------------------------------------------------------
  const sessions = ref<MailSession[]>([]);
  const accounts = ref<SavedAccount[]>([]);
  const sid = ref<string | number | null>(null);
  const address = ref('');
  const folders = ref<Folder[]>([]);
  const folder = ref('INBOX');
  const messages = ref<Summary[]>([]);
  const open = ref<Message | null>(null);
  const pane = ref<'folders' | 'list' | 'detail'>('list');
  const page = ref(1);
  const total = ref(0);
  const unread = ref(0);
  const loadingFolders = ref(false);
  const loadingMessages = ref(false);
  const loadingMessage = ref(false);
  const refreshing = ref(false);
  const connecting = ref<number | null>(null);
  const manualBusy = ref(false);
  const sending = ref(false);
  const creating = ref(false);
  const creatingPw = ref(false);
  const mailbox = ref<Mailbox | null>(null);
  const notice = ref<{ canCreate: boolean; error: string } | null>(null);
  const createdPw = ref('');
  const mailboxOpen = ref(false);
  const addOpen = ref(false);
  const smtpOpen = ref(false);
  const form = ref({ type: 'IMAP' as 'IMAP' | 'POP3', host: '', port: 993, username: '', email: '', password: '', useSsl: true, smtpHost: '', smtpPort: 587, separateEmail: false, domain: '' });
  const compose = ref<{ open: boolean; to: string; cc: string; subject: string; body: string; isHtml: boolean; quoted: string }>({ open: false, to: '', cc: '', subject: '', body: '', isHtml: false, quoted: '' });
  const sender = ref('');
  const confirm = ref<{ open: boolean; title: string; message: string; run: () => void }>({ open: false, title: '', message: '', run: () => {} });
  const menu = ref({ show: false, x: 0, y: 0, hasSel: false });
  const narrow = ref(typeof window !== 'undefined' && window.innerWidth <= 760);
  const onResize = () => (narrow.value = window.innerWidth <= 760);

  const managed = computed(() => accounts.value.find((a) => a.isManaged) ?? null);
  const external = computed(() => accounts.value.filter((a) => !a.isManaged));
  const quota = computed(() => quotaPercent(mailbox.value?.usedBytes, mailbox.value?.quotaBytes));
  const pages = computed(() => pageCount(total.value));
  const column = computed(() => folderColumn(folders.value));
  const senders = computed(() => senderList(sessions.value, accounts.value, mailbox.value?.address ?? managed.value?.email ?? null));
  const inboxUnread = () => folders.value.find((f) => f.isInbox)?.unreadCount ?? 0;
  const healthTip = (id: number) => {
    const h = mailHealth[String(id)];
    if (!h) return '';
    const at = new Date(h.nextAt).toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' });
    return `Bağlanamadı: ${h.error}. Otomatik deneme ${at} sonrası; tıklayınca şimdi dener.`;
  };

  // --- loads ------------------------------------------------------------------------
  async function loadSessions() {
    const r = await mailApi.sessions();
    if (r.ok && Array.isArray(r.data)) sessions.value = r.data;
  }
  async function loadAccounts() {
    const r = await mailApi.savedAccounts();
    if (r.ok && Array.isArray(r.data)) accounts.value = r.data;
  }
  async function loadMailbox() {
    const r = await mailApi.mailbox();
    if (!r.ok) {
      notice.value = { canCreate: true, error: failText(r, 'Posta kutusu bilgisi alınamadı') };
      return;
    }
    if (r.data?.exists) {
      mailbox.value = r.data.mailbox ?? null;
      notice.value = null;
    } else {
      mailbox.value = null;
      notice.value = { canCreate: r.data?.canCreate !== false, error: r.data?.error || r.data?.message || 'Quorin posta kutun henüz açılmamış.' };
    }
  }
  function expiredCheck(r: { error?: string }): boolean {
    if (!sessionExpired(r.error)) return false;
    say('Oturum süresi doldu, tekrar bağlan');
    leave();
    return true;
  }
  async function loadFolders(silent = false) {
    if (sid.value === null) return;
    if (!silent) loadingFolders.value = true;
    const r = await mailApi.folders(sid.value);
    loadingFolders.value = false;
    if (r.ok && Array.isArray(r.data)) folders.value = r.data;
    else expiredCheck(r);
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
    } else expiredCheck(r);
  }

  // --- sessions ---------------------------------------------------------------------
  function setSession(s: string | number, addr: string) {
    sid.value = s;
    address.value = addr;
    folder.value = 'INBOX';
    open.value = null;
    page.value = 1;
  }
  async function adopt(s: string | number, addr: string) {
    setSession(s, addr);
    jobs.start({ id: 'mail-session', label: 'Mail: ' + addr, path: '/server/mail', icon: 'pi pi-envelope', cancel: () => void disconnect() });
    await Promise.all([loadSessions(), loadAccounts(), loadFolders(), loadMessages()]);
  }
  async function chooseOpen(s: MailSession) {
    setSession(s.id, s.email || String(s.id));
    await Promise.all([loadFolders(), loadMessages()]);
  }
  function leave() {
    if (sid.value !== null) jobs.finish('mail-session', 'done');
    sid.value = null;
    folders.value = [];
    messages.value = [];
    open.value = null;
  }
  async function disconnect() {
    if (sid.value === null) return;
    await mailApi.disconnect(sid.value);
    leave();
    await loadSessions();
    say('Bağlantı kesildi');
  }
  async function connectTo(a: SavedAccount) {
    const s = sessions.value.find((x) => same(x.email, a.email));
    if (s) return adopt(s.id, a.email);
    connecting.value = a.id;
    const r = await mailApi.connectSaved(a.id);
    connecting.value = null;
    if (!r.ok || !r.data) {
      if (!a.isManaged) recordFailure(a.id, r.error);
      say(failText(r, 'Bağlantı hatası'));
      return;
    }
    if (!a.isManaged) clearHealth(a.id);
    await adopt(r.data.id, a.email);
  }

  // --- add-account form ----------------------------------------------------------------
  function setType(t: 'IMAP' | 'POP3') {
    form.value.type = t;
    form.value.port = defaultPort(t, form.value.useSsl);
  }
  function setSsl(on: boolean) {
    form.value.useSsl = on;
    form.value.port = defaultPort(form.value.type, on);
  }
  function usePreset(p: Preset) {
    Object.assign(form.value, {
      host: p.imapHost, port: p.imapPort, smtpHost: p.smtpHost, smtpPort: p.smtpPort, type: 'IMAP', useSsl: true,
      separateEmail: !!p.domain, domain: p.domain ?? '', email: '',
    });
  }
  async function manualConnect() {
    const f = form.value;
    if (!f.host || !f.username || !f.password) return say('Host, kullanıcı ve parola gerekli');
    let email = f.email;
    if (f.separateEmail && !email && f.domain) email = f.username + '@' + f.domain;
    if (f.separateEmail && (!email || !email.includes('@'))) return say('Gönderen e-posta gerekli');
    // keys in the service's order, the empty optional ones left out
    const req: ConnectRequest = {
      type: f.type === 'POP3' ? 1 : 0, host: f.host, port: Number(f.port), username: f.username,
      ...(email ? { email } : {}),
      password: f.password, useSsl: f.useSsl,
      ...(f.smtpHost ? { smtpHost: f.smtpHost } : {}),
      smtpPort: Number(f.smtpPort),
    };
    manualBusy.value = true;
    const r = await mailApi.connect(req);
    manualBusy.value = false;
    if (!r.ok || !r.data) return say(failText(r, 'Bağlantı hatası'));
    say('Bağlandı');
    await adopt(r.data.id, email || f.username);
  }

  // --- refresh ---------------------------------------------------------------------
  async function refresh(silent: boolean) {
    if (sid.value === null || refreshing.value) return;
    refreshing.value = true;
    const before = inboxUnread();
    try {
      await Promise.all([loadFolders(true), loadMessages(true)]);
    } finally {
      refreshing.value = false;
    }
    // an expired session has already said so and left
    if (sid.value === null) return;
    const after = inboxUnread();
    if (after > before) say(`${after - before} yeni mesaj`);
    else if (!silent) say('Güncel');
  }
  let refreshTimer: ReturnType<typeof setInterval> | null = null;
  const visible = () => document.visibilityState === 'visible';
  const silentRefresh = () => visible() && void refresh(true);
  function startRefresh() {
    stopRefresh();
    refreshTimer = setInterval(silentRefresh, REFRESH_MS);
    document.addEventListener('visibilitychange', silentRefresh);
    window.addEventListener('focus', silentRefresh);
  }
  function stopRefresh() {
    if (refreshTimer) clearInterval(refreshTimer);
    refreshTimer = null;
    document.removeEventListener('visibilitychange', silentRefresh);
    window.removeEventListener('focus', silentRefresh);
  }
  function onReceived(e: Event) {
    const a = (e as CustomEvent).detail?.address;
    if (sid.value !== null && (!a || same(a, address.value))) void refresh(true);
  }

  // --- folders, list, message --------------------------------------------------------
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
    const r = await mailApi.message(sid.value, folder.value, m.uniqueId);
    loadingMessage.value = false;
    if (!r.ok || !r.data) {
      if (!expiredCheck(r)) say(failText(r, 'Mesaj yüklenemedi'));
      return;
    }
    open.value = r.data;
    messages.value = messages.value.map((x) => (x.uniqueId === m.uniqueId ? { ...x, isRead: true } : x));
  }
  function askDelete(m: Summary) {
    confirm.value = {
      open: true, title: 'Mesajı Sil', message: 'Bu mesaj silinsin mi?',
      run: async () => {
        if (sid.value === null) return;
        const r = await mailApi.remove(sid.value, folder.value, m.uniqueId);
        if (!r.ok) {
          if (!expiredCheck(r)) say('Silinemedi');
          return;
        }
        messages.value = messages.value.filter((x) => x.uniqueId !== m.uniqueId);
        if (open.value?.uniqueId === m.uniqueId) open.value = null;
        say('Silindi');
      },
    };
  }
  const fromText = (m: Summary) => m.from?.name || m.from?.email || '—';

  // --- compose ---------------------------------------------------------------------
  function defaultSender(): string {
    const s = senders.value;
    return (s.find((x) => x.managed) ?? s.find((x) => x.key === 'sid:' + sid.value) ?? s[0])?.key ?? '';
  }
  function replySender(): string {
    const cur = senders.value.find((x) => x.key === 'sid:' + sid.value);
    return cur ? cur.key : defaultSender();
  }
  function newMessage() {
    compose.value = { open: true, to: '', cc: '', subject: '', body: '', isHtml: false, quoted: '' };
    sender.value = defaultSender();
  }
  function reply(m: Message) {
    compose.value = { open: true, to: m.from?.email ?? '', cc: '', subject: replySubject(m.subject), body: '', isHtml: false, quoted: quoteBlock(m, 'Önceki mesaj') };
    sender.value = replySender();
  }
  function forward(m: Message) {
    compose.value = { open: true, to: '', cc: '', subject: forwardSubject(m.subject), body: '', isHtml: false, quoted: quoteBlock(m, 'İletilen mesaj') };
    sender.value = replySender();
  }
  async function send() {
    const c = compose.value;
    if (sid.value === null) return;
    if (!c.to || !c.subject) return say('Alıcı ve konu gerekli');
    let via: string | number = sid.value;
    const key = sender.value;
    if (key.startsWith('sid:')) via = key.slice(4);
    else if (key.startsWith('acc:')) {
      const r = await mailApi.connectSaved(key.slice(4));
      if (!r.ok || !r.data) return say(failText(r, 'Gönderen hesaba bağlanılamadı'));
      await loadSessions();
      via = r.data.id;
    }
    const req: SendRequest = {
      to: c.to, ...(c.cc ? { cc: c.cc } : {}), subject: c.subject,
      body: c.quoted ? quotedBody(c.body, c.quoted) : c.body, isHtml: c.quoted ? true : c.isHtml,
    };
    sending.value = true;
    const r = await mailApi.send(via, req);
    sending.value = false;
    if (!r.ok) {
      if (!expiredCheck(r)) say(failText(r, 'Gönderilemedi'));
      return;
    }
    say('Gönderildi');
    compose.value.open = false;
  }

  // --- accounts ----------------------------------------------------------------------
  function askRemove(a: SavedAccount) {
    if (a.isManaged) return say('Quorin posta kutusu kaldırılamaz');
    confirm.value = {
      open: true, title: 'Hesabı kaldır', message: `${a.email} bu uygulamadan kaldırılsın mı? Maillerin sunucuda kalır.`,
      run: async () => {
        const s = sessions.value.find((x) => same(x.email, a.email));
        if (s) await mailApi.disconnect(s.id);
        const r = await mailApi.deleteSaved(a.id);
        if (!r.ok) return say(failText(r, 'Kaldırılamadı'));
        clearHealth(a.id);
        say('Hesap kaldırıldı');
        await Promise.all([loadAccounts(), loadSessions()]);
        if (same(a.email, address.value)) {
          leave();
          if (managed.value) await connectTo(managed.value);
        }
      },
    };
  }
  async function createMailbox() {
    creating.value = true;
    const r = await mailApi.createMailbox();
    creating.value = false;
    if (!r.ok) {
      notice.value = { canCreate: true, error: failText(r, 'Posta kutusu açılamadı') };
      return;
    }
    await Promise.all([loadMailbox(), loadAccounts()]);
    if (managed.value) await connectTo(managed.value);
  }
  function openMailboxDialog() {
    if (!mailbox.value) return;
    createdPw.value = '';
    mailboxOpen.value = true;
  }
  async function createPassword() {
    creatingPw.value = true;
    const r = await mailApi.resetMailboxPassword();
    creatingPw.value = false;
    if (!r.ok || !r.data?.password) return say(failText(r, 'Parola oluşturulamadı'));
    createdPw.value = r.data.password;
  }
  async function copy(t: string, msg: string) {
    if (await copyText(t)) say(msg);
  }

  // --- linked messages -------------------------------------------------------------------
  async function openLinked() {
    const msg = route.query.msg ? String(route.query.msg) : '';
    const box = route.query.box ? String(route.query.box) : '';
    const subject = route.query.s ? String(route.query.s) : '';
    if (box !== 'quorin' && !msg) return;
    if (!managed.value) await Promise.all([loadAccounts(), loadMailbox()]);
    if (managed.value && !same(address.value, managed.value.email)) await connectTo(managed.value);
    if (sid.value !== null) {
      const inbox = folders.value.find((f) => f.isInbox)?.name ?? 'INBOX';
      if (folder.value !== inbox || page.value !== 1) {
        folder.value = inbox;
        page.value = 1;
      }
      await loadMessages(true);
      const found =
        (msg && messages.value.find((m) => m.messageId === msg)) ||
        (msg && messages.value.find((m) => String(m.uniqueId) === msg || String(m.id) === msg)) ||
        (subject && messages.value.find((m) => m.subject === subject));
      if (found) await openMessage(found);
    }
    void router.replace('/server/mail');
  }
  watch(() => route.query.msg || route.query.box, (v) => v && auth.isAuthenticated && void openLinked());

  // --- context menu -------------------------------------------------------------------
  const detailEl = ref<HTMLElement | null>(null);
  const rootEl = ref<HTMLElement | null>(null);
  function onContext(e: MouseEvent) {
    e.preventDefault();
    menu.value = { show: true, x: e.clientX, y: e.clientY, hasSel: !!window.getSelection()?.toString() };
  }
  function closeMenu() {
    menu.value.show = false;
  }
  async function menuCopy() {
    const t = window.getSelection()?.toString() ?? '';
    closeMenu();
    if (t) {
      try {
        await navigator.clipboard.writeText(t);
        say('Kopyalandı');
      } catch {
        // nothing copied
      }
    }
  }
  function menuSelectAll() {
    closeMenu();
    const el = detailEl.value ?? rootEl.value;
    if (!el) return;
    const r = document.createRange();
    r.selectNodeContents(el);
    const s = window.getSelection();
    s?.removeAllRanges();
    s?.addRange(r);
  }

  // --- lifecycle -------------------------------------------------------------------
  onMounted(async () => {
    window.addEventListener('mail:received', onReceived);
    window.addEventListener('resize', onResize);
    window.addEventListener('click', closeMenu);
    if (!auth.isAuthenticated) return;
    await Promise.all([loadSessions(), loadAccounts(), loadMailbox()]);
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
    window.removeEventListener('click', closeMenu);
    if (sid.value !== null) jobs.finish('mail-session', 'done');
    if (flashTimer) clearTimeout(flashTimer);
  });
  watch(() => auth.isAuthenticated, (on) => !on && leave());

  return {
    auth, flash, sessions, sid, address, folders, folder, messages, open, pane, page, total,
    unread, loadingFolders, loadingMessages, loadingMessage, refreshing, connecting, manualBusy, sending,
    creating, creatingPw, mailbox, notice, createdPw, mailboxOpen, addOpen, smtpOpen, form, compose, sender,
    confirm, menu, narrow, managed, external, quota, pages, column, senders, healthTip, chooseOpen, leave,
    disconnect, connectTo, setType, setSsl, usePreset, manualConnect, refresh, chooseFolder, goPage,
    openMessage, askDelete, fromText, newMessage, reply, forward, send, askRemove, createMailbox,
    openMailboxDialog, createPassword, copy, detailEl, rootEl, onContext, menuCopy, menuSelectAll,
  };
}
