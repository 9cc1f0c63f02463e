// Page search over the visible navigation.
import type { NavSection } from './navigation';

export interface SearchHit {
  kind: 'page' | 'file' | 'share';
  label: string;
  parentLabel: string;
  icon: string;
  path: string;
}

const FOLD: Record<string, string> = { ı: 'i', ğ: 'g', ü: 'u', ş: 's', ö: 'o', ç: 'c' };

export function normalizeSearch(s: string): string {
  return s
    .toLocaleLowerCase('tr-TR')
    .replace(/[ığüşöç]/g, (c) => FOLD[c])
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

export function pageHits(text: string, nav: readonly NavSection[], limit = 8): SearchHit[] {
  const q = normalizeSearch(text.trim());
  if (!q) return [];
  const raw = text.trim().toLowerCase();
  const scored: { hit: SearchHit; score: number; order: number }[] = [];
  let order = 0;
  for (const s of nav) {
    const sec = normalizeSearch(s.label);
    for (const e of s.children) {
      const label = normalizeSearch(e.label);
      let score = 0;
      if (label.startsWith(q)) score = 3;
      else if (label.includes(q)) score = 2;
      else if (sec.includes(q) || e.path.toLowerCase().includes(raw)) score = 1;
      if (score) scored.push({ hit: { kind: 'page', label: e.label, parentLabel: s.label, icon: e.icon, path: e.path }, score, order: order });
      order++;
    }
  }
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, limit).map((x) => x.hit);
}

export function iconForType(isFolder: boolean, contentType: string | undefined | null): string {
  if (isFolder) return 'pi pi-folder';
  const ct = contentType || '';
  if (ct.startsWith('image/')) return 'pi pi-image';
  if (ct.startsWith('video/')) return 'pi pi-video';
  if (ct.startsWith('audio/')) return 'pi pi-volume-up';
  return 'pi pi-file';
}

export interface StorageItem {
  name: string;
  type: string;
  id: string | number;
  fileId?: string | number;
  contentType?: string;
  folderPath?: string;
  parentFolderName?: string;
  parentFolderId?: string | number | null;
}
export interface SharedItem {
  id: string | number;
  itemName: string;
  itemType: string;
  contentType?: string;
  ownerUsername: string;
}

export function fileHit(r: StorageItem): SearchHit {
  const folder = r.type === 'folder';
  const q = new URLSearchParams();
  if (folder) q.set('folder', String(r.id));
  else {
    q.set('folder', r.parentFolderId == null ? '' : String(r.parentFolderId));
    q.set('file', String(r.fileId ?? ''));
  }
  return {
    kind: 'file',
    label: r.name,
    parentLabel: r.folderPath || r.parentFolderName || 'Dosyalarım',
    icon: iconForType(folder, r.contentType),
    path: '/storage/files?' + q.toString(),
  };
}

export function shareHits(text: string, shares: readonly SharedItem[], limit = 6): SearchHit[] {
  const q = normalizeSearch(text.trim());
  return shares
    .filter((s) => normalizeSearch(s.itemName || '').includes(q))
    .slice(0, limit)
    .map((s) => ({
      kind: 'share' as const,
      label: s.itemName,
      parentLabel: s.ownerUsername + ' paylaştı',
      icon: iconForType(s.itemType === 'folder', s.contentType),
      path: '/storage/shared?share=' + encodeURIComponent(String(s.id)),
    }));
}
