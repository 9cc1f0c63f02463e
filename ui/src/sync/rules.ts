// The sync pages' rules that do not need a component: status texts, tab choice,
// name and code checks, the list shapes sent to the native side.
import { timeAgo } from '../storage/format';
import type { ClipItem, ClipRow, ClipSettings } from './clipboard';
import { CLIPBOARD_LIMIT_MB, type Device, type MirrorCfg, type ShareMirrorCfg, type Status, type WireShare } from './facade';

export const FLASH_MS = 3500;
export const POLL_MS = 4000;

export const TABS = [
  { key: 'files', label: 'Dosyalar', icon: 'pi pi-folder' },
  { key: 'conflicts', label: 'Çakışmalar', icon: 'pi pi-exclamation-triangle' },
  { key: 'deleted', label: 'Silinenler', icon: 'pi pi-trash' },
  { key: 'activity', label: 'Etkinlik', icon: 'pi pi-history' },
  { key: 'devices', label: 'Cihazlarım', icon: 'pi pi-mobile' },
  { key: 'clipboard', label: 'Pano', icon: 'pi pi-clipboard' },
  { key: 'shares', label: 'Paylaşımlar', icon: 'pi pi-share-alt' },
  { key: 'settings', label: 'Ayarlar', icon: 'pi pi-cog' },
] as const;
export type TabKey = (typeof TABS)[number]['key'];
const TAB_KEYS = new Set<string>(TABS.map((t) => t.key));
export const isTab = (k: unknown): k is TabKey => typeof k === 'string' && TAB_KEYS.has(k);

// The tab a route asks for on mount, or null to keep the current one.
export function tabOfRoute(path: string, queryTab: unknown): TabKey | null {
  if (path.endsWith('/clipboard')) return 'clipboard';
  return isTab(queryTab) ? queryTab : null;
}
// The tab after the route's path changed while mounted.
export function tabAfterPathChange(path: string, current: TabKey): TabKey {
  if (path.endsWith('/clipboard')) return 'clipboard';
  if (path.endsWith('/sync') && current === 'clipboard') return 'files';
  return current;
}

export const STATES: Record<string, { label: string; icon: string; tone: string }> = {
  idle: { label: 'Güncel', icon: 'pi pi-check-circle', tone: 'success' },
  syncing: { label: 'Eşitleniyor', icon: 'pi pi-spin pi-sync', tone: 'accent' },
  paused: { label: 'Duraklatıldı', icon: 'pi pi-pause-circle', tone: 'warning' },
  offline: { label: 'Çevrimdışı', icon: 'pi pi-cloud', tone: 'danger' },
  error: { label: 'Hata', icon: 'pi pi-times-circle', tone: 'danger' },
};
export const stateOf = (s: string) => STATES[s] ?? STATES.idle;

export const percent = (progress: number) => Math.round(progress * 100);

// The line under the state label (without a transfer).
export function statusDetail(s: Status, now = Date.now()): string {
  if (s.state === 'error' || s.state === 'offline') {
    const base = s.error || (s.state === 'offline' ? 'Sunucuya ulaşılamıyor' : 'Bilinmeyen hata');
    return s.lastSyncAt ? `${base} · son başarılı eşitleme ${timeAgo(s.lastSyncAt, now)}` : base;
  }
  const base = s.queued ? `${s.queued} öğe sırada` : 'Her şey güncel';
  return s.lastSyncAt ? `${base} · son eşitleme ${timeAgo(s.lastSyncAt, now)}` : base;
}

export const OPS: Record<string, { label: string; icon: string; danger?: boolean }> = {
  add: { label: 'ekledi', icon: 'pi pi-plus' },
  modify: { label: 'değiştirdi', icon: 'pi pi-pencil' },
  delete: { label: 'sildi', icon: 'pi pi-trash', danger: true },
  move: { label: 'taşıdı', icon: 'pi pi-arrows-h' },
  restore: { label: 'geri yükledi', icon: 'pi pi-replay' },
  conflict: { label: 'çakışma', icon: 'pi pi-exclamation-triangle', danger: true },
};

export const ROLE_LABELS: Record<string, string> = { view: 'sadece görüntüle', replace: 'devralan' };
export const roleLabel = (r: string) => ROLE_LABELS[r] ?? 'tam';
export const MIRROR_LABELS: Record<string, string> = { all: 'tümü', partial: 'kısmi', off: 'kapalı' };

export const NAME_MIN = 2;
export const nameOk = (name: string) => name.trim().length >= NAME_MIN;
export const CODE_MIN = 6;
export const CODE_MAX = 8;
export const codeOk = (code: string) => code.trim().length >= CODE_MIN;

// Exclusions typed one per line or separated by commas.
export const splitExcludes = (text: string) => text.split(/[\n,]/).map((s) => s.trim()).filter(Boolean);
export const rulesToLines = (text: string) => text.split('\n').map((s) => s.trim()).filter(Boolean);

// The display name of a chosen folder: its last segment.
export function folderName(path: string): string {
  const p = path.replace(/[\\/]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return i >= 0 && i < p.length - 1 ? p.slice(i + 1) : p || path;
}

// --- mirrors ------------------------------------------------------------------

export interface MirrorRow { device: Device; on: boolean; path: string }

export function mirrorRows(target: Device, devices: Device[], list: MirrorCfg[]): MirrorRow[] {
  return devices
    .filter((d) => d.id !== target.id && d.role !== 'view')
    .map((d) => {
      const e = list.find((m) => m.enabled && String(m.sourceDeviceId) === d.id);
      return { device: d, on: !!e, path: e?.sourcePath ?? '' };
    });
}
export const mirrorList = (rows: MirrorRow[]): MirrorCfg[] =>
  rows.filter((r) => r.on).map((r) => ({ sourceDeviceId: Number(r.device.id), sourcePath: r.path.trim().replace(/^\/+|\/+$/g, ''), enabled: true }));

// --- shares -------------------------------------------------------------------

export function deviceSlug(share: { deviceName?: string | null; deviceId?: unknown }, now = Date.now()): string {
  const name = share.deviceName || `device-${share.deviceId ?? ''}`;
  const s = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return s || `device-${now}`;
}

export function shareMirrorList(withMe: WireShare[], current: { shareId: number; enabled: boolean }[], switched: number, on: boolean): ShareMirrorCfg[] {
  return withMe.map((s) => {
    const id = Number(s.id);
    return {
      shareId: id,
      ownerUsername: String(s.ownerUsername ?? ''),
      deviceId: Number(s.deviceId),
      deviceSlug: deviceSlug(s),
      path: String(s.path ?? ''),
      kind: String(s.kind ?? 'dir'),
      mode: String(s.mode ?? 'ro'),
      enabled: id === switched ? on : !!current.find((m) => m.shareId === id)?.enabled,
    };
  });
}

// --- settings -----------------------------------------------------------------

export const RETENTION_DEFAULTS = { keepVersions: 20, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 };
export function retentionOf(service: Record<string, unknown> | null | undefined) {
  const out: Record<string, number | null | ''> = { ...RETENTION_DEFAULTS };
  for (const k of Object.keys(RETENTION_DEFAULTS)) {
    const v = service?.[k];
    if (typeof v === 'number' || v === null) out[k] = v;
  }
  return out as typeof RETENTION_DEFAULTS & Record<string, number | null | ''>;
}

// --- clipboard ----------------------------------------------------------------

export const TEXT_SHOWN = 400;
const trCollator = new Intl.Collator('tr');

export function clipRowsInOrder(rows: ClipRow[], thisId: number): ClipRow[] {
  return [...rows].sort((a, b) => {
    if (a.deviceId === thisId) return -1;
    if (b.deviceId === thisId) return 1;
    return trCollator.compare(a.deviceName || '', b.deviceName || '');
  });
}

export function autoReceiveState(others: number[], from: number[]): 'off' | 'on' | 'mixed' {
  const n = others.filter((id) => from.includes(id)).length;
  return n === 0 ? 'off' : n === others.length ? 'on' : 'mixed';
}
export function toggleAll(others: number[], from: number[]): number[] {
  return autoReceiveState(others, from) === 'on' ? [] : [...others];
}
export function toggleOne(from: number[], id: number): number[] {
  return from.includes(id) ? from.filter((x) => x !== id) : [...from, id];
}

export function clampMb(v: unknown): number {
  const n = Math.round(Number(v) || 0);
  return Math.min(CLIPBOARD_LIMIT_MB, Math.max(1, n));
}

export function clipText(item: ClipItem): { text: string; more: boolean } {
  const t = item.text ?? '';
  return { text: t.slice(0, TEXT_SHOWN), more: t.length > TEXT_SHOWN || !!item.textTruncated };
}

export const DEFAULT_CLIP_SETTINGS: ClipSettings = {
  autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true,
};
