// Background checks of the external mail accounts while signed in: one cycle
// at start, then every 3 minutes while the window is visible and whenever it
// becomes visible. The managed mailbox is announced by the hub instead.
import { useNotificationsStore } from '../session/notifications';
import { mailApi } from './api';
import { clearHealth, isDue, recordFailure } from './health';
import { same, type MailSession } from './rules';

export const POLL_EVERY_MS = 180_000;


let running = false;
let timer: ReturnType<typeof setInterval> | null = null;
let cycling = false;
let baselines = new Map<string, Set<string>>();

export async function pollCycle(): Promise<void> {
  if (cycling) return;
  cycling = true;
  try {
    const [acc, ses] = await Promise.all([mailApi.savedAccounts(), mailApi.sessions()]);
    if (!acc.ok || !Array.isArray(acc.data)) return;
    const sessions: MailSession[] = ses.ok && Array.isArray(ses.data) ? ses.data : [];
    const notes = useNotificationsStore();
    for (const a of acc.data) {
      if (a.isManaged) continue;
      let sid = sessions.find((s) => same(s.email, a.email))?.id;
      if (sid === undefined) {
        if (!isDue(a.id)) continue;
        const c = await mailApi.connectSaved(a.id);
        if (!c.ok || !c.data) {
          recordFailure(a.id, c.error);
          continue;
        }
        clearHealth(a.id);
        sid = c.data.id;
      }
      const page = await mailApi.messages(sid!, 'INBOX', 1, 20);
      if (!page.ok || !Array.isArray(page.data?.messages)) continue;
      const unread = page.data.messages.filter((m) => m.isRead === false);
      const now = new Set(unread.map((m) => String(m.uniqueId)));
      const base = baselines.get(String(a.id));
      baselines.set(String(a.id), now);
      if (!base) continue;
      const fresh = unread.filter((m) => !base.has(String(m.uniqueId)));
      if (!fresh.length) continue;
      if (fresh.length === 1) {
        const m = fresh[0];
        notes.add({ kind: 'info', title: m.from?.name || m.from?.email || a.email, message: m.subject || '(konu yok)', source: 'mail', path: '/server/mail' });
      } else {
        notes.add({ kind: 'info', title: a.email, message: `${fresh.length} yeni mesaj`, source: 'mail', path: '/server/mail' });
      }
      window.dispatchEvent(new CustomEvent('mail:received', { detail: { address: a.email } }));
    }
  } catch {
    // a broken cycle ends quietly
  } finally {
    cycling = false;
  }
}

const visible = () => typeof document === 'undefined' || document.visibilityState === 'visible';
function onVisibility() {
  if (visible()) void pollCycle();
}

export function startMailPolling() {
  if (running) return;
  running = true;
  void pollCycle();
  timer = setInterval(() => visible() && void pollCycle(), POLL_EVERY_MS);
  document.addEventListener('visibilitychange', onVisibility);
}
export function stopMailPolling() {
  if (!running) return;
  running = false;
  if (timer) clearInterval(timer);
  timer = null;
  baselines = new Map();
  document.removeEventListener('visibilitychange', onVisibility);
}
export const mailPolling = () => running;
