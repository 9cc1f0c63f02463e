// What a preview shows, from the file's content type.
import { ago, timeOf } from '../pagekit/format';
export type PreviewKind = 'image' | 'video' | 'audio' | 'pdf' | 'html' | 'text' | 'none';

export function previewKind(contentType?: string | null): PreviewKind {
  const t = String(contentType ?? '').toLowerCase();
  if (t.startsWith('image/')) return 'image';
  if (t.startsWith('video/')) return 'video';
  if (t.startsWith('audio/')) return 'audio';
  if (t === 'application/pdf') return 'pdf';
  if (t === 'text/html') return 'html';
  if (t.startsWith('text/') || t.includes('json') || t.includes('xml') || t.includes('javascript')) return 'text';
  return 'none';
}

// Folders first, then files, each by name in Turkish order ignoring case and accents.
const collator = new Intl.Collator('tr', { sensitivity: 'base' });
export const byName = (a: string, b: string) => collator.compare(a ?? '', b ?? '');
export function foldersFirst<T>(list: readonly T[], isFolder: (x: T) => boolean, name: (x: T) => string): T[] {
  const f = list.filter(isFolder).sort((a, b) => byName(name(a), name(b)));
  const r = list.filter((x) => !isFolder(x)).sort((a, b) => byName(name(a), name(b)));
  return [...f, ...r];
}

// "şimdi", "{n} dk önce", "{n} sa önce", "{n} gün önce".
export function sinceText(iso: string | null | undefined, now = Date.now()): string {
  const t = timeOf(iso);
  return t === null ? '' : ago(t, now, { justNow: 'şimdi' });
}
