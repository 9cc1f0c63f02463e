// The open mail session: which account the page reads, connecting to a saved account,
// leaving and disconnecting, and an expired session's way out.
import { ref } from 'vue';
import { useJobsStore } from '../shell/jobs';
import { mailApi } from './api';
import { clearHealth, recordFailure } from './health';
import { failText, same, sessionExpired, type MailSession, type SavedAccount, type Say } from './rules';

// What the session needs from the accounts and from the folder and message views.
export interface SessionLink {
  sessions: () => MailSession[];
  loadLists: () => Promise<unknown>;
  loadSessions: () => Promise<void>;
  // a new session shows its inbox from the first page, loaded
  reset: () => void;
  load: () => Promise<unknown>;
  clear: () => void;
  // whether the page is reading from the session (folders, messages, a refresh)
  busy: () => boolean;
}

export function useMailSession(say: Say, link: SessionLink) {
  const jobs = useJobsStore();
  const sid = ref<string | number | null>(null);
  const address = ref('');
  const connecting = ref<number | null>(null);

  function setSession(s: string | number, addr: string) {
    sid.value = s;
    address.value = addr;
    link.reset();
  }
  async function adopt(s: string | number, addr: string) {
    setSession(s, addr);
    jobs.start({ id: 'mail-session', label: 'Mail: ' + addr, path: '/server/mail', icon: 'pi pi-envelope', cancel: () => void disconnect(), busy: link.busy });
    await Promise.all([link.loadLists(), link.load()]);
  }
  async function chooseOpen(s: MailSession) {
    setSession(s.id, s.email || String(s.id));
    await link.load();
  }
  function leave() {
    if (sid.value !== null) jobs.finish('mail-session', 'done');
    sid.value = null;
    link.clear();
  }
  async function disconnect() {
    if (sid.value === null) return;
    await mailApi.disconnect(sid.value);
    leave();
    await link.loadSessions();
    say('Bağlantı kesildi');
  }
  async function connectTo(a: SavedAccount) {
    const s = link.sessions().find((x) => same(x.email, a.email));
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
  // True when the answer says the session expired: the page has then said so and left it.
  function expiredCheck(r: { error?: string }): boolean {
    if (!sessionExpired(r.error)) return false;
    say('Oturum süresi doldu, tekrar bağlan');
    leave();
    return true;
  }

  return { sid, address, connecting, adopt, chooseOpen, leave, disconnect, connectTo, expiredCheck };
}
export type MailSessionPart = ReturnType<typeof useMailSession>;
