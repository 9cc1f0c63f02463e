// Known stored notification types: where they come from, where a click leads.
import { ago } from '../pagekit/format';
export type Kind = 'info' | 'success' | 'warning' | 'error';

export interface KindInfo {
  source: string;
  path: string | null;
  kind: Kind;
  title: string | null;
}

export const notificationKinds: Record<string, KindInfo> = {
  mail_received: { source: 'mail', path: '/server/mail', kind: 'info', title: null },
  reminder: { source: 'reminder', path: '/storage/notes', kind: 'warning', title: 'Hatırlatıcı' },
  friend_request: { source: 'friend', path: null, kind: 'info', title: 'Arkadaşlık isteği' },
  friend_accepted: { source: 'friend', path: null, kind: 'success', title: 'Arkadaşlık' },
  file_share: { source: 'share', path: '/storage/shared', kind: 'info', title: 'Yeni paylaşım' },
  chat_message: { source: 'chat', path: null, kind: 'info', title: null },
  sync_conflict: { source: 'sync', path: '/storage/sync?tab=conflicts', kind: 'warning', title: 'Senkron çakışması' },
  sync_share_added: { source: 'sync', path: '/storage/sync?tab=shares', kind: 'info', title: 'Senkron paylaşımı' },
  sync_share_removed: { source: 'sync', path: '/storage/sync?tab=shares', kind: 'info', title: 'Senkron paylaşımı kaldırıldı' },
  assistant_task: { source: 'assistant_task', path: '/assistant?tab=tasks', kind: 'info', title: null },
  dropbox_received: { source: 'dropbox', path: '/sharing/files?tab=dropbox', kind: 'success', title: 'Yükleme kutusuna dosya geldi' },
  // "/storage" is no route: the files page is where removed content was.
  abuse_takedown: { source: 'abuse', path: '/storage/files', kind: 'error', title: 'İçerik kaldırıldı' },
  abuse_report: { source: 'abuse', path: null, kind: 'warning', title: 'Yeni şikâyet' },
  usage_report: { source: 'usage', path: '/profile?tab=usage', kind: 'info', title: 'Aylık kullanım özeti' },
  device_agent_job: { source: 'agent', path: '/profile?tab=agent', kind: 'info', title: 'Asistan cihaz işi' },
};

export function kindOfType(type: unknown): Kind {
  return type === 'success' || type === 'warning' || type === 'error' ? type : 'info';
}

const TOAST_SOURCE_ICONS: Record<string, string> = {
  assistant: 'pi pi-sparkles', chat: 'pi pi-comment', sync: 'pi pi-sync', reminder: 'pi pi-clock',
};
const PANEL_SOURCE_ICONS: Record<string, string> = {
  mail: 'pi pi-envelope', agent: 'pi pi-desktop', reminder: 'pi pi-clock', share: 'pi pi-share-alt',
  friend: 'pi pi-user-plus', chat: 'pi pi-comment', sync: 'pi pi-sync', assistant: 'pi pi-sparkles',
  assistant_task: 'pi pi-clock', dropbox: 'pi pi-inbox', abuse: 'pi pi-flag', usage: 'pi pi-chart-bar',
};
const KIND_ICONS: Record<string, string> = {
  error: 'pi pi-times-circle', warning: 'pi pi-exclamation-triangle', success: 'pi pi-check-circle',
};

export function toastIcon(source: string, kind: string): string {
  return TOAST_SOURCE_ICONS[source] || KIND_ICONS[kind] || 'pi pi-info-circle';
}
export function panelIcon(source: string, kind: string): string {
  return PANEL_SOURCE_ICONS[source] || KIND_ICONS[kind] || 'pi pi-info-circle';
}

// "şimdi", "5 dk", "3 sa", then the day and month.
export function ageLabel(at: number, now: number): string {
  return ago(at, now, { justNow: 'şimdi', suffix: '', older: (t) => new Date(t).toLocaleDateString('tr-TR', { day: '2-digit', month: '2-digit' }) });
}
