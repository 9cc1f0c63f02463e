// Connection health of external mail accounts, kept across sign-outs and
// restarts in local storage; a failing account waits 1, 5, 15, then 60 minutes.
import { reactive } from 'vue';

export const HEALTH_KEY = 'quorin.mailHealth';
export const BACKOFF_MIN = [1, 5, 15, 60];
export interface Health {
  fails: number;
  nextAt: number;
  error: string;
}

function read(): Record<string, Health> {
  try {
    const v = JSON.parse(localStorage.getItem(HEALTH_KEY) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export const mailHealth = reactive<Record<string, Health>>(read());

function write() {
  try {
    localStorage.setItem(HEALTH_KEY, JSON.stringify(mailHealth));
  } catch {
    // the state stays in memory
  }
}

export const isDue = (id: string | number, now = Date.now()) => {
  const h = mailHealth[String(id)];
  return !h || now >= h.nextAt;
};
export const isFailing = (id: string | number) => String(id) in mailHealth;

export function recordFailure(id: string | number, error: string | undefined, now = Date.now()) {
  const k = String(id);
  const fails = (mailHealth[k]?.fails ?? 0) + 1;
  const step = BACKOFF_MIN[Math.min(fails, BACKOFF_MIN.length) - 1];
  mailHealth[k] = { fails, nextAt: now + step * 60_000, error: error || 'Bağlanamadı' };
  write();
}

export function clearHealth(id: string | number) {
  const k = String(id);
  if (!(k in mailHealth)) return;
  delete mailHealth[k];
  write();
}

// For tests: read the stored value again.
export function _reloadHealth() {
  for (const k of Object.keys(mailHealth)) delete mailHealth[k];
  Object.assign(mailHealth, read());
}
