// What the shared-with-me page derives from the service's shares: the hidden
// set, the owners, the menus each permission allows, and the upload batch.
import type { MenuItem } from '../shell/components/ContextMenu.vue';
import { byName } from './preview';

export interface Share {
  id: number | string;
  ownerId: number | string;
  ownerUsername: string;
  ownerBadge?: string;
  itemType: 'file' | 'folder';
  itemName: string;
  fileId?: string | number | null;
  fileSize?: number;
  contentType?: string;
  canView: boolean;
  canDownload: boolean;
  canAdd: boolean;
  canDelete: boolean;
}
export interface Owner { id: string; name: string; shares: Share[] }

// The ids of the full list that the list without hidden shares lacks.
export function hiddenSet(all: readonly Share[], visible: readonly Share[]): Set<string> {
  const shown = new Set(visible.map((s) => String(s.id)));
  return new Set(all.filter((s) => !shown.has(String(s.id))).map((s) => String(s.id)));
}

export function ownersOf(all: readonly Share[], hidden: Set<string>, showHidden: boolean): Owner[] {
  const m = new Map<string, Owner>();
  for (const s of all) {
    if (!showHidden && hidden.has(String(s.id))) continue;
    const k = String(s.ownerId);
    if (!m.has(k)) m.set(k, { id: k, name: s.ownerUsername, shares: [] });
    m.get(k)!.shares.push(s);
  }
  return [...m.values()].sort((a, b) => byName(a.name, b.name));
}

const OPEN: MenuItem = { key: 'open', label: 'Aç', icon: 'pi pi-folder-open' };
const PREVIEW: MenuItem = { key: 'preview', label: 'Önizle', icon: 'pi pi-eye' };
const DOWNLOAD: MenuItem = { key: 'download', label: 'İndir', icon: 'pi pi-download' };
const hasId = (v: unknown) => v != null && v !== '';

export function shareMenu(s: Share, hidden: boolean): MenuItem[] {
  const out = [s.itemType === 'folder' ? OPEN : PREVIEW];
  if (s.itemType === 'file' && s.canDownload && hasId(s.fileId)) out.push(DOWNLOAD);
  out.push(hidden ? { key: 'unhide', label: 'Geri Getir', icon: 'pi pi-eye' } : { key: 'hide', label: 'Gizle', icon: 'pi pi-eye-slash' });
  return out;
}

export function itemMenu(share: Share, it: { type: string; fileId?: unknown }): MenuItem[] {
  const out = [it.type === 'folder' ? OPEN : PREVIEW];
  if (it.type !== 'folder' && share.canDownload && hasId(it.fileId)) out.push(DOWNLOAD);
  if (share.canDelete) out.push({ key: 'delete', label: 'Sil', icon: 'pi pi-trash', danger: true });
  return out;
}

export function emptyMenu(browsing: Share | null): MenuItem[] {
  if (!browsing?.canAdd) return [];
  return [
    { key: 'new-folder', label: 'Yeni Klasör', icon: 'pi pi-folder-plus' },
    { key: 'upload', label: 'Dosya Yükle', icon: 'pi pi-upload' },
  ];
}

// One file after another; a failure is counted, never reported as success.
export async function uploadBatch(files: readonly File[], send: (f: File) => Promise<{ ok: boolean }>): Promise<string> {
  let failed = 0;
  for (const f of files) {
    const r = await send(f).catch(() => ({ ok: false }));
    if (!r.ok) failed++;
  }
  return failed ? `${failed} dosya yüklenemedi` : 'Yüklendi';
}
