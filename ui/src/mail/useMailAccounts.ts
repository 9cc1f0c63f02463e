// The mail page's accounts: open sessions, saved accounts, the managed mailbox and its
// creation, and removing an external account.
import { computed, ref } from 'vue';
import { mailApi } from './api';
import { clearHealth, mailHealth } from './health';
import { failText, quotaPercent, same, senderList, type MailSession, type Mailbox, type Say, type SavedAccount } from './rules';

// What removing the open account needs from the session.
export interface AccountsLink {
  ask: (title: string, message: string, run: () => void) => void;
  address: () => string;
  leave: () => void;
  connect: (a: SavedAccount) => Promise<void>;
}

export function useMailAccounts(say: Say, link: AccountsLink) {
  const sessions = ref<MailSession[]>([]);
  const accounts = ref<SavedAccount[]>([]);
  const mailbox = ref<Mailbox | null>(null);
  const notice = ref<{ canCreate: boolean; error: string } | null>(null);
  const creating = ref(false);

  const managed = computed(() => accounts.value.find((a) => a.isManaged) ?? null);
  const external = computed(() => accounts.value.filter((a) => !a.isManaged));
  const quota = computed(() => quotaPercent(mailbox.value?.usedBytes, mailbox.value?.quotaBytes));
  const senders = computed(() => senderList(sessions.value, accounts.value, mailbox.value?.address ?? managed.value?.email ?? null));
  const healthTip = (id: number) => {
    const h = mailHealth[String(id)];
    if (!h) return '';
    const at = new Date(h.nextAt).toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' });
    return `Bağlanamadı: ${h.error}. Otomatik deneme ${at} sonrası; tıklayınca şimdi dener.`;
  };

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

  function askRemove(a: SavedAccount) {
    if (a.isManaged) return say('Quorin posta kutusu kaldırılamaz');
    link.ask('Hesabı kaldır', `${a.email} bu uygulamadan kaldırılsın mı? Maillerin sunucuda kalır.`, async () => {
      const s = sessions.value.find((x) => same(x.email, a.email));
      if (s) await mailApi.disconnect(s.id);
      const r = await mailApi.deleteSaved(a.id);
      if (!r.ok) return say(failText(r, 'Kaldırılamadı'));
      clearHealth(a.id);
      say('Hesap kaldırıldı');
      await Promise.all([loadAccounts(), loadSessions()]);
      if (same(a.email, link.address())) {
        link.leave();
        if (managed.value) await link.connect(managed.value);
      }
    });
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
    if (managed.value) await link.connect(managed.value);
  }

  return {
    sessions, accounts, mailbox, notice, creating, managed, external, quota, senders, healthTip,
    loadSessions, loadAccounts, loadMailbox, askRemove, createMailbox,
  };
}
export type MailAccounts = ReturnType<typeof useMailAccounts>;
