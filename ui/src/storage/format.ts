// Formatting shared by the storage and sync pages: sizes, relative and absolute
// times, and the icon and label tables of sync states, platforms and file types.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

export function formatBytes(bytes?: number | null): string {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n) || n <= 0) return '0 B';
  const i = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const v = n / Math.pow(1024, i);
  return `${i === 0 ? v.toFixed(0) : v.toFixed(1)} ${UNITS[i]}`;
}
export const formatSize = formatBytes;

export function timeAgo(iso?: string | null, now = Date.now()): string {
  if (!iso) return '—';
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '—';
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return 'şimdi';
  if (s < 3600) return `${Math.floor(s / 60)} dk önce`;
  if (s < 86400) return `${Math.floor(s / 3600)} sa önce`;
  return `${Math.floor(s / 86400)} gün önce`;
}

const dateTime = new Intl.DateTimeFormat('tr-TR', { dateStyle: 'medium', timeStyle: 'short' });
export function formatDateTime(iso?: string | null): string {
  if (!iso) return '—';
  const t = Date.parse(iso);
  return Number.isFinite(t) ? dateTime.format(t) : '—';
}

export type SyncState = 'synced' | 'cloud' | 'local' | 'pending' | 'conflict' | 'error';

export const syncStateLabels: Record<SyncState, string> = {
  synced: 'Eşit', cloud: 'Bulutta', local: 'Yerelde', pending: 'Bekliyor', conflict: 'Çakışma', error: 'Hata',
};
export const syncStateIcons: Record<SyncState, string> = {
  synced: 'pi pi-check-circle', cloud: 'pi pi-cloud', local: 'pi pi-desktop', pending: 'pi pi-clock',
  conflict: 'pi pi-exclamation-triangle', error: 'pi pi-times-circle',
};

export const platformIcons: Record<string, string> = {
  windows: 'pi pi-microsoft', linux: 'pi pi-desktop', macos: 'pi pi-apple', android: 'pi pi-android',
  ios: 'pi pi-mobile', unknown: 'pi pi-question-circle',
};
export const platformIcon = (p?: string | null) => platformIcons[p || 'unknown'] ?? platformIcons.unknown;

export function fileIcon(contentType?: string | null): string {
  const t = String(contentType || '');
  if (t.startsWith('image/')) return 'pi pi-image';
  if (t.startsWith('video/')) return 'pi pi-video';
  if (t.startsWith('audio/')) return 'pi pi-volume-up';
  if (t.includes('pdf')) return 'pi pi-file-pdf';
  if (t.startsWith('text/')) return 'pi pi-file-edit';
  if (t.includes('zip') || t.includes('rar') || t.includes('7z')) return 'pi pi-box';
  return 'pi pi-file';
}
