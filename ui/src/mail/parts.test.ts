// The mail page's parts, each alone against the fake service, signed in as a user of its own.
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { useJobsStore } from '../shell/jobs';
import { control } from '../test/service';
import { mailApi } from './api';
import { _reloadHealth, mailHealth } from './health';
import type { SavedAccount } from './rules';
import { useAccountForm } from './useAccountForm';
import { useMailAccounts } from './useMailAccounts';
import { useMailboxDialog } from './useMailboxDialog';
import { useMailCompose } from './useMailCompose';
import { useMailList } from './useMailList';
import { useMailMenu } from './useMailMenu';
import { useMailRefresh } from './useMailRefresh';
import { useMailSession } from './useMailSession';

let n = 0;
let said: string[];
const say = (t: string) => said.push(t);
// A new user, signed in, with a mailbox when asked.
async function user(opts: { mailbox?: boolean; canCreate?: boolean; accounts?: string[] } = {}) {
  const name = `mp${process.pid}x${++n}`;
  const u = await control('POST', '/users', { name });
  localStorage.setItem('authToken', u.token);
  await control('POST', '/mail/mailbox', { username: name, create: !!opts.mailbox, ...('canCreate' in opts ? { canCreate: opts.canCreate } : {}) });
  const accounts: SavedAccount[] = [];
  // the fake service keeps mail by address: each user's addresses are its own
  for (const local of opts.accounts ?? []) accounts.push(await control('POST', '/mail/account', { username: name, email: `${local}.${name}@a.test` }));
  return { name, address: `${name}@posta.test`, accounts };
}
const addMail = (username: string, account: string, message: Record<string, unknown>, folder = 'INBOX') =>
  control('POST', '/mail/message', { username, account, folder, message });
// A session of the fake service on an account, as the page would hold it.
async function sessionOn(a: SavedAccount) {
  const r = await mailApi.connectSaved(a.id);
  return r.data!.id;
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  _reloadHealth();
  said = [];
});

describe('accounts', () => {
  const link = () => ({ ask: vi.fn((_t: string, _m: string, run: () => void) => run()), address: vi.fn(() => ''), leave: vi.fn(), connect: vi.fn(async () => {}) });

  it('splits the managed mailbox from the external accounts and lists the senders', async () => {
    const u = await user({ mailbox: true, accounts: ['dis'] });
    const a = useMailAccounts(say, link());
    await Promise.all([a.loadAccounts(), a.loadMailbox(), a.loadSessions()]);
    expect(a.managed.value?.email).toBe(u.address);
    expect(a.external.value).toEqual([u.accounts[0]]);
    expect(a.notice.value).toBeNull();
    expect(a.quota.value).toBeGreaterThan(0);
    expect(a.senders.value.map((s) => [s.address, s.managed])).toEqual([[u.address, true], [u.accounts[0].email, false]]);
  });

  it.each([
    [{}, { canCreate: true, error: 'Quorin posta kutun henüz açılmamış.' }],
    [{ canCreate: false }, { canCreate: false, error: 'Quorin posta kutun henüz açılmamış.' }],
  ])('without a mailbox %j the notice says so', async (opts, notice) => {
    await user(opts);
    const a = useMailAccounts(say, link());
    await a.loadMailbox();
    expect(a.mailbox.value).toBeNull();
    expect(a.notice.value).toEqual(notice);
  });

  it('creating the mailbox connects to it; a refusal becomes the notice', async () => {
    await user({ canCreate: false });
    const l = link();
    const a = useMailAccounts(say, l);
    await a.createMailbox();
    expect(a.notice.value).toEqual({ canCreate: true, error: 'Posta kutusu açılamaz' });
    expect(l.connect).not.toHaveBeenCalled();

    const u = await user();
    await a.createMailbox();
    expect(a.creating.value).toBe(false);
    expect(a.mailbox.value?.address).toBe(u.address);
    expect(l.connect).toHaveBeenCalledWith(expect.objectContaining({ email: u.address, isManaged: true }));
  });

  it('removing: never the managed mailbox; the open account is left for the managed one', async () => {
    const u = await user({ mailbox: true, accounts: ['dis'] });
    const l = link();
    const a = useMailAccounts(say, l);
    await a.loadAccounts();
    a.askRemove(a.managed.value!);
    expect(said).toEqual(['Quorin posta kutusu kaldırılamaz']);
    expect(l.ask).not.toHaveBeenCalled();

    await sessionOn(u.accounts[0]);
    await a.loadSessions();
    l.address.mockReturnValue(u.accounts[0].email.toUpperCase());
    a.askRemove(u.accounts[0]);
    await vi.waitFor(() => expect(said).toContain('Hesap kaldırıldı'));
    await vi.waitFor(() => expect(l.connect).toHaveBeenCalled());
    expect(l.leave).toHaveBeenCalledOnce();
    expect(a.external.value).toEqual([]);
    expect(a.sessions.value).toEqual([]);
  });

  it('a refused removal says why', async () => {
    await user();
    const a = useMailAccounts(say, link());
    a.askRemove({ id: 99999, email: 'yok@a.test' });
    await vi.waitFor(() => expect(said).toEqual(['Hesap bulunamadı']));
  });
});

describe('session', () => {
  const link = () => {
    const sessions = ref<{ id: string | number; email?: string }[]>([]);
    const reading = ref(false);
    return {
      sessions: () => sessions.value, set: (s: typeof sessions.value) => (sessions.value = s),
      loadLists: vi.fn(async () => {}), loadSessions: vi.fn(async () => {}), reset: vi.fn(), load: vi.fn(async () => {}), clear: vi.fn(),
      reading, busy: () => reading.value,
    };
  };

  it('connects to a saved account, holds a job for it, and disconnects', async () => {
    const u = await user({ accounts: ['dis'] });
    const l = link();
    const s = useMailSession(say, l);
    const jobs = useJobsStore();
    await s.connectTo(u.accounts[0]);
    expect(s.sid.value).not.toBeNull();
    expect(s.address.value).toBe(u.accounts[0].email);
    expect([l.reset, l.loadLists, l.load].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
    expect(jobs.running.map((j) => [j.id, j.label])).toEqual([['mail-session', 'Mail: ' + u.accounts[0].email]]);
    // its ring turns only while the page reads from the session
    expect(jobs.byPath[0].turning).toBe(false);
    l.reading.value = true;
    expect(jobs.byPath[0].turning).toBe(true);
    l.reading.value = false;
    expect(mailHealth[String(u.accounts[0].id)]).toBeUndefined();

    await s.disconnect();
    expect(s.sid.value).toBeNull();
    expect(l.clear).toHaveBeenCalledOnce();
    expect(l.loadSessions).toHaveBeenCalledOnce();
    expect(jobs.running).toEqual([]);
    expect(said).toEqual(['Bağlantı kesildi']);
    expect(await control('GET', '/mail/sessions/' + u.name)).toEqual([]);
  });

  it('an open session of the account is reused without connecting', async () => {
    const u = await user({ accounts: ['dis'] });
    const l = link();
    l.set([{ id: 'open-1', email: u.accounts[0].email.toUpperCase() }]);
    const s = useMailSession(say, l);
    await s.connectTo(u.accounts[0]);
    expect(s.sid.value).toBe('open-1');
    expect(await control('GET', '/mail/sessions/' + u.name)).toEqual([]);
  });

  it('a failing external account is recorded and said; a later success clears it', async () => {
    const u = await user({ accounts: ['dis'] });
    await control('POST', '/mail/fail', { username: u.name, account: u.accounts[0].email, times: 1 });
    const s = useMailSession(say, link());
    await s.connectTo(u.accounts[0]);
    expect(s.sid.value).toBeNull();
    expect(s.connecting.value).toBeNull();
    expect(said).toEqual(['Sunucuya bağlanılamadı']);
    expect(mailHealth[String(u.accounts[0].id)]).toMatchObject({ fails: 1, error: 'Sunucuya bağlanılamadı' });
    await s.connectTo(u.accounts[0]);
    expect(mailHealth[String(u.accounts[0].id)]).toBeUndefined();
  });

  it('an expired answer says so and leaves; any other answer is left to the caller', async () => {
    const u = await user({ accounts: ['dis'] });
    const l = link();
    const s = useMailSession(say, l);
    await s.connectTo(u.accounts[0]);
    expect(s.expiredCheck({ error: 'Bağlantı hatası' })).toBe(false);
    expect(s.sid.value).not.toBeNull();
    expect(s.expiredCheck({ error: 'Oturum süresi doldu' })).toBe(true);
    expect(s.sid.value).toBeNull();
    expect(said).toEqual(['Oturum süresi doldu, tekrar bağlan']);
  });
});

describe('folders and messages', () => {
  async function listed(messages: Record<string, unknown>[] = []) {
    const u = await user({ accounts: ['dis'] });
    for (const m of messages) await addMail(u.name, u.accounts[0].email, m);
    const sid = ref<string | number | null>(await sessionOn(u.accounts[0]));
    const expired = vi.fn(() => false);
    const ask = vi.fn((_t: string, _m: string, run: () => void) => run());
    const l = useMailList(say, { sid, expired, ask });
    await l.load();
    return { u, sid, expired, ask, l };
  }

  it('loads the folders and the inbox, opens a message and marks it read', async () => {
    const { l } = await listed([{ subject: 'bir' }, { subject: 'iki', from: { email: 'x@y.test' } }]);
    expect(l.column.value.special.map((x) => x.folder.name)).toEqual(['INBOX', 'Sent', 'Drafts', 'Junk', 'Trash']);
    expect(l.inboxUnread()).toBe(2);
    expect(l.messages.value.map((m) => m.subject)).toEqual(['iki', 'bir']);
    expect([l.total.value, l.unread.value, l.pages.value]).toEqual([2, 2, 1]);
    expect(l.fromText(l.messages.value[0])).toBe('x@y.test');
    await l.openMessage(l.messages.value[1]);
    expect(l.pane.value).toBe('detail');
    expect(l.open.value?.subject).toBe('bir');
    expect(l.messages.value.map((m) => m.isRead)).toEqual([false, true]);
    // the service marked it read: the counts follow at once, and again when read twice
    expect([l.unread.value, l.inboxUnread()]).toEqual([1, 1]);
    await l.openMessage(l.messages.value[1]);
    expect([l.unread.value, l.inboxUnread()]).toEqual([1, 1]);
    await l.load();
    expect([l.unread.value, l.inboxUnread()]).toEqual([1, 1]);
  });

  it('another folder starts on its first page; pages stay within the list', async () => {
    const { l } = await listed();
    l.page.value = 3;
    l.chooseFolder('Arşiv');
    expect([l.folder.value, l.page.value, l.pane.value]).toEqual(['Arşiv', 1, 'list']);
    l.goPage(5);
    expect(l.page.value).toBe(1);
    l.reset();
    expect([l.folder.value, l.page.value, l.open.value]).toEqual(['INBOX', 1, null]);
  });

  it('deletes after asking; a message already gone says why', async () => {
    const { l, ask } = await listed([{ subject: 'sil' }]);
    await l.openMessage(l.messages.value[0]);
    const m = l.messages.value[0];
    l.askDelete(m);
    expect(ask).toHaveBeenCalledWith('Mesajı Sil', 'Bu mesaj silinsin mi?', expect.any(Function));
    await vi.waitFor(() => expect(said).toEqual(['Silindi']));
    expect([l.messages.value, l.open.value]).toEqual([[], null]);
    l.askDelete(m);
    await vi.waitFor(() => expect(said).toEqual(['Silindi', 'Silinemedi']));
    await l.openMessage(m);
    expect(said.at(-1)).toBe('Mesaj bulunamadı');
  });

  it('an expired session goes to the session, which says it', async () => {
    const { u, l, expired } = await listed([{ subject: 'a' }]);
    await control('POST', '/mail/expire', { username: u.name });
    await l.load();
    await l.openMessage(l.messages.value[0]);
    expect(expired.mock.calls.map((c) => (c as unknown as [{ error?: string }])[0].error)).toEqual(['Oturum süresi doldu', 'Oturum süresi doldu', 'Oturum süresi doldu']);
    expect(said).toEqual(['Oturum süresi doldu']);
    l.clear();
    expect([l.folders.value, l.messages.value]).toEqual([[], []]);
  });
});

describe('refresh', () => {
  async function refresher() {
    const u = await user({ accounts: ['dis'] });
    const sid = ref<string | number | null>(await sessionOn(u.accounts[0]));
    const l = useMailList(say, { sid, expired: () => false, ask: () => {} });
    await l.load();
    const r = useMailRefresh(say, { sid, address: ref(u.accounts[0].email), inboxUnread: l.inboxUnread, load: l.load });
    return { u, sid, l, r };
  }

  it('counts new inbox mail, says "Güncel" only when asked by hand', async () => {
    const { u, l, r } = await refresher();
    await r.refresh(true);
    await r.refresh(false);
    expect(said).toEqual(['Güncel']);
    await addMail(u.name, u.accounts[0].email, { subject: 'yeni' });
    await addMail(u.name, u.accounts[0].email, { subject: 'yeni 2' });
    await r.refresh(true);
    expect(said).toEqual(['Güncel', '2 yeni mesaj']);
    expect(l.messages.value).toHaveLength(2);
    expect(r.refreshing.value).toBe(false);
  });

  it('mail announced for another address is not fetched; for this one or none it is', async () => {
    const { u, l, r } = await refresher();
    await addMail(u.name, u.accounts[0].email, { subject: 'yeni' });
    r.onReceived(new CustomEvent('mail:received', { detail: { address: 'baska@b.test' } }));
    await new Promise((res) => setTimeout(res, 50));
    expect(l.messages.value).toHaveLength(0);
    r.onReceived(new CustomEvent('mail:received', { detail: { address: u.accounts[0].email.toUpperCase() } }));
    await vi.waitFor(() => expect(said).toEqual(['1 yeni mesaj']));
  });

  it('refreshes on the timer while visible, and no more once stopped', async () => {
    const { r } = await refresher();
    const spy = vi.spyOn(mailApi, 'folders');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      r.startRefresh();
      vi.advanceTimersByTime(60_000);
      expect(spy).toHaveBeenCalledTimes(1);
      r.stopRefresh();
      vi.advanceTimersByTime(120_000);
      expect(spy).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
      spy.mockRestore();
    }
  });

  it('without a session nothing is fetched', async () => {
    const { sid, r } = await refresher();
    sid.value = null;
    const spy = vi.spyOn(mailApi, 'folders');
    await r.refresh(false);
    expect(spy).not.toHaveBeenCalled();
    expect(said).toEqual([]);
    spy.mockRestore();
  });
});

describe('compose', () => {
  async function composer() {
    const u = await user({ mailbox: true, accounts: ['dis', 'iki'] });
    const a = useMailAccounts(say, { ask: () => {}, address: () => '', leave: () => {}, connect: async () => {} });
    await a.loadAccounts();
    const sid = ref<string | number | null>(await sessionOn(u.accounts[0]));
    await a.loadSessions();
    const expired = vi.fn(() => false);
    const c = useMailCompose(say, { sid, senders: a.senders, expired, loadSessions: a.loadSessions });
    return { u, a, sid, expired, c };
  }
  const sent = async (name: string) => (await control('GET', '/mail/sent/' + name)) as { from: string; keys: string[]; subject: string; isHtml: boolean }[];

  it('a new message comes from the managed mailbox; a reply from the open account, quoting', async () => {
    const { sid, c } = await composer();
    c.newMessage();
    expect(c.sender.value).toMatch(/^acc:/);
    c.reply({ uniqueId: 1, subject: 'Merhaba', from: { email: 'ayse@dis.test' }, textBody: 'x' });
    expect(c.compose.value).toMatchObject({ open: true, to: 'ayse@dis.test', subject: 'Re: Merhaba' });
    expect(c.compose.value.quoted).toContain('Önceki mesaj');
    expect(c.sender.value).toBe('sid:' + sid.value);
    c.forward({ uniqueId: 1, subject: 'Merhaba' });
    expect(c.compose.value).toMatchObject({ to: '', subject: 'Fwd: Merhaba' });
  });

  it('sends through a saved account by connecting it first, quoted mail as HTML', async () => {
    const { u, a, c } = await composer();
    c.reply({ uniqueId: 1, subject: 'S', from: { email: 'ayse@dis.test' }, textBody: 'x' });
    c.sender.value = a.senders.value.find((s) => s.address === u.accounts[1].email)!.key;
    await c.send();
    expect(said).toEqual(['Gönderildi']);
    expect(c.compose.value.open).toBe(false);
    expect((await sent(u.name)).map((m) => [m.from, m.keys, m.isHtml])).toEqual([[u.accounts[1].email, ['to', 'subject', 'body', 'isHtml'], true]]);
    expect(a.sessions.value.map((s) => s.email).sort()).toEqual([u.accounts[0].email, u.accounts[1].email]);
  });

  it('refuses without recipient or subject; a failed send says the service text', async () => {
    const { u, sid, c, expired } = await composer();
    c.newMessage();
    await c.send();
    expect(said).toEqual(['Alıcı ve konu gerekli']);
    c.compose.value.to = 'a@b.test';
    c.compose.value.subject = 'k';
    c.compose.value.cc = 'c@b.test';
    await control('POST', '/mail/expire', { username: u.name });
    c.sender.value = 'sid:' + sid.value;
    await c.send();
    expect(expired).toHaveBeenCalledOnce();
    expect(said.at(-1)).toBe('Oturum süresi doldu');
    expect(c.compose.value.open).toBe(true);
    expect(c.sending.value).toBe(false);
  });
});

describe('add-account form', () => {
  it.each([
    [{ host: '', username: 'u', password: 'p' }, 'Host, kullanıcı ve parola gerekli'],
    [{ host: 'h', username: 'u', password: 'p', separateEmail: true }, 'Gönderen e-posta gerekli'],
    [{ host: 'h', username: 'u', password: 'p', separateEmail: true, email: 'yok' }, 'Gönderen e-posta gerekli'],
  ])('refuses %j', async (f, text) => {
    const adopt = vi.fn(async () => {});
    const a = useAccountForm(say, adopt);
    Object.assign(a.form.value, f);
    await a.manualConnect();
    expect(said).toEqual([text]);
    expect(adopt).not.toHaveBeenCalled();
  });

  it('ports follow the type and SSL; a preset fills the servers; connecting adopts the new session', async () => {
    const u = await user();
    const adopt = vi.fn(async () => {});
    const a = useAccountForm(say, adopt);
    a.setType('POP3');
    expect(a.form.value.port).toBe(995);
    a.setSsl(false);
    expect(a.form.value.port).toBe(110);
    a.usePreset({ name: 'X', imapHost: 'imap.x', imapPort: 993, smtpHost: 'smtp.x', smtpPort: 465, domain: 'x.test' });
    expect(a.form.value).toMatchObject({ type: 'IMAP', useSsl: true, host: 'imap.x', separateEmail: true, domain: 'x.test' });
    Object.assign(a.form.value, { username: 'ben', password: 'p' });
    await a.manualConnect();
    expect(said).toEqual(['Bağlandı']);
    expect(adopt).toHaveBeenCalledWith(expect.any(String), 'ben@x.test');
    expect(a.manualBusy.value).toBe(false);
    await control('POST', '/mail/fail', { username: u.name, account: 'ben@x.test', times: 1 });
    await a.manualConnect();
    expect(said.at(-1)).toBe('Sunucuya bağlanılamadı');
    expect(adopt).toHaveBeenCalledOnce();
  });
});

describe('mailbox dialog', () => {
  it('opens only with a mailbox and shows a new password once made', async () => {
    await user({ mailbox: true });
    const mailbox = ref<{ address?: string } | null>(null);
    const d = useMailboxDialog(say, mailbox);
    d.openMailboxDialog();
    expect(d.mailboxOpen.value).toBe(false);
    mailbox.value = { address: 'x' };
    d.createdPw.value = 'eski';
    d.openMailboxDialog();
    expect([d.mailboxOpen.value, d.createdPw.value]).toEqual([true, '']);
    await d.createPassword();
    expect(d.createdPw.value).toMatch(/^\S{8,}$/);
    expect(d.creatingPw.value).toBe(false);
  });

  it('a refused password says the service text', async () => {
    await user();
    const d = useMailboxDialog(say, ref({ address: 'x' }));
    await d.createPassword();
    expect([d.createdPw.value, said]).toEqual(['', ['Posta kutusu yok']]);
  });
});

describe('context menu', () => {
  it('opens where clicked, knows a selection, selects the message and copies it', async () => {
    const m = useMailMenu(say);
    const el = document.createElement('div');
    el.textContent = 'mesajın metni';
    document.body.append(el);
    m.detailEl.value = el;
    const e = new MouseEvent('contextmenu', { clientX: 12, clientY: 34, cancelable: true });
    m.onContext(e);
    expect(e.defaultPrevented).toBe(true);
    expect(m.menu.value).toEqual({ show: true, x: 12, y: 34, hasSel: false });
    m.menuSelectAll();
    expect(m.menu.value.show).toBe(false);
    expect(window.getSelection()?.toString()).toBe('mesajın metni');
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await m.menuCopy();
    expect(writeText).toHaveBeenCalledWith('mesajın metni');
    expect(said).toEqual(['Kopyalandı']);
    writeText.mockRejectedValueOnce(new Error('no'));
    await m.menuCopy();
    expect(said).toEqual(['Kopyalandı']);
    el.remove();
  });
});
