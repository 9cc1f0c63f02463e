// Formatting shared by the storage and sync pages: sizes, relative and absolute
// times, and the icon and label tables of sync states, platforms and file types.
import { ago, byteSize, timeOf } from '../pagekit/format';

export const formatBytes = (bytes?: number | null) => byteSize(bytes, { wholeBytes: true });
export const formatSize = formatBytes;

export function timeAgo(iso?: string | null, now = Date.now()): string {
  const t = timeOf(iso);
  return t === null ? '—' : ago(t, now, { justNow: 'şimdi' });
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
