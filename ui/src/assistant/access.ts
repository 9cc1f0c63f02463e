// The rules and texts of the agent access panel, apart from its view.
import { ago, timeOf } from '../pagekit/format';

export interface AgentDevice {
  deviceId: number;
  name?: string;
  platform?: string;
  online?: boolean;
  lastSeenAt?: string | null;
  enabled?: boolean;
  allowAll?: boolean;
  connectionIds?: number[];
}

export interface Edit {
  enabled: boolean;
  allowAll: boolean;
  ids: number[];
}

export interface ConnChoice {
  id: number;
  name: string;
  type: 'ssh' | 'database' | 'redis';
}

export const CONN_TYPES = ['ssh', 'database', 'redis'] as const;

export const editOf = (d: AgentDevice): Edit => ({
  enabled: !!d.enabled,
  allowAll: !!d.allowAll,
  ids: Array.isArray(d.connectionIds) ? [...d.connectionIds] : [],
});

// Whether an edit gives more than the service holds for the device.
export function widens(d: AgentDevice, e: Edit): boolean {
  const held = new Set(Array.isArray(d.connectionIds) ? d.connectionIds : []);
  return (e.enabled && !d.enabled) || (e.allowAll && !d.allowAll) || e.ids.some((id) => !held.has(id));
}

// A saved connection; its data may come as a JSON text.
export interface ConnectionRecord { id: number; name?: unknown; connectionData?: unknown }

export function choiceOf(r: ConnectionRecord | null | undefined, type: ConnChoice['type']): ConnChoice {
  let data: unknown = r?.connectionData;
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      data = null;
    }
  }
  const host = data && typeof data === 'object' ? (data as { host?: unknown }).host : undefined;
  const name = (typeof r?.name === 'string' && r.name) || (typeof host === 'string' && host) || '#' + r?.id;
  return { id: r?.id as number, name, type };
}

// This device first, the others by name in Turkish collation.
export function orderDevices(list: AgentDevice[], here: number | null): AgentDevice[] {
  const coll = new Intl.Collator('tr');
  return [...list].sort((a, b) => {
    const ah = here != null && a.deviceId === here;
    const bh = here != null && b.deviceId === here;
    if (ah !== bh) return ah ? -1 : 1;
    return coll.compare(a.name ?? '', b.name ?? '');
  });
}

export const KIND_TEXT: Record<string, string> = {
  ssh_exec: 'Komut',
  sftp_list: 'SFTP liste',
  sftp_read: 'SFTP oku',
  sftp_fetch: 'SFTP al',
  sftp_put: 'SFTP gönder',
  sftp_write: 'SFTP yaz',
  sftp_delete: 'SFTP sil',
  sftp_mkdir: 'SFTP klasör',
  sftp_rename: 'SFTP ad değiştir',
  db_tables: 'DB tablolar',
  db_columns: 'DB sütunlar',
  db_query: 'DB sorgu',
  redis_keys: 'Redis anahtarlar',
  redis_get: 'Redis oku',
  redis_command: 'Redis komut',
};
export const STATUS_TEXT: Record<string, string> = {
  done: 'tamam',
  error: 'hata',
  running: 'çalışıyor',
  pending: 'bekliyor',
  queued: 'kuyrukta',
  timeout: 'zaman aşımı',
};
const own = (m: Record<string, string>, k: unknown) => (typeof k === 'string' && Object.prototype.hasOwnProperty.call(m, k) ? m[k] : String(k ?? ''));
export const kindText = (k: unknown) => own(KIND_TEXT, k);
export const statusText = (s: unknown) => own(STATUS_TEXT, s);

export const PLATFORM_ICON: Record<string, string> = { windows: 'pi pi-microsoft', macos: 'pi pi-apple' };
export const platformIcon = (p: unknown) => (typeof p === 'string' && PLATFORM_ICON[p]) || 'pi pi-desktop';
export const TYPE_ICON: Record<string, string> = { ssh: 'pi pi-code', database: 'pi pi-database', redis: 'pi pi-bolt' };

const present = (v: unknown) => v != null && v !== '';
const text = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

// What a job did, in one line: its command or query, a rename, else its target.
export function jobSummary(args: unknown): string {
  const a = args && typeof args === 'object' ? (args as Record<string, unknown>) : {};
  for (const k of ['command', 'query']) if (present(a[k])) return text(a[k]);
  if (present(a.newPath)) return `${present(a.path) ? text(a.path) : ''} → ${text(a.newPath)}`;
  for (const k of ['path', 'key', 'pattern', 'table']) if (present(a[k])) return text(a[k]);
  return '';
}

const DATE_OPTS: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' };

export function jobTime(v: unknown): string {
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString('tr-TR', DATE_OPTS) : '—';
}

export function lastSeenText(v: unknown, now: number = Date.now()): string {
  const t = timeOf(v);
  return t === null ? '—' : ago(t, now, { justNow: 'şimdi', rounding: 'round', older: () => jobTime(v) });
}
