// Stand-ins for the download manager's two routines, with their signatures and
// results: the named file is handed to the browser as a download. Names from
// other members are passed as data; safeFileName is what a writer to a folder
// must apply before joining one with a path.
import { apiClient } from '../session/api';

export type DownloadOutcome = { ok: true } | { ok: false; error?: string; cancelled?: boolean };

export const FALLBACK_NAME = 'indirilen-dosya';
const NAME_MAX = 200;

// One safe path component from an outside name.
export function safeFileName(name: string | null | undefined): string {
  let s = String(name ?? '');
  s = s.replace(/[\u0000-\u001f\u007f]/g, '');
  const parts = s.split(/[\\/]+/);
  s = (parts[parts.length - 1] ?? '').trim();
  if (s === '.' || s === '..') s = '';
  if (s.length > NAME_MAX) {
    const dot = s.lastIndexOf('.');
    const ext = dot > 0 && s.length - dot <= 16 ? s.slice(dot) : '';
    s = s.slice(0, NAME_MAX - ext.length) + ext;
  }
  return s || FALLBACK_NAME;
}

export function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name || FALLBACK_NAME;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function startDownload(path: string, name: string): Promise<DownloadOutcome> {
  const r = await apiClient.getBlob(path);
  if (!r.ok || !r.blob) return { ok: false, error: r.error || 'İndirilemedi' };
  downloadBlob(r.blob, safeFileName(name));
  return { ok: true };
}
