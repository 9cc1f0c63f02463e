// Community scripts: facade, file-type rules, texts and the ZIP entry list.
import { unzipSync } from 'fflate';
import { apiClient, seg } from '../session/api';
import { byteSize } from '../pagekit/format';

export const PAGE_SIZE = 20;
export const SEARCH_MS = 350;
export const FLASH_MS = 2500;
export const UPLOAD_MAX = 52_428_800;
export const COPY_MAX = 2_097_152;
export const PREVIEW_CUT = 50_000;

export const IMAGE_EXT = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.svg', '.bmp', '.ico'];
export const TEXT_EXT = ['.txt', '.md', '.json', '.xml', '.html', '.css', '.js', '.ts', '.vue', '.py', '.sh', '.bat', '.sql', '.yml', '.yaml', '.ini', '.conf', '.log', '.csv'];
export const ARCHIVE_EXT = ['.zip'];
const ICONS: Record<string, string> = { script: 'pi-code', config: 'pi-cog', tool: 'pi-wrench', game: 'pi-flag', web: 'pi-globe', bot: 'pi-android', other: 'pi-box' };
export const categoryIcon = (v: string) => (Object.prototype.hasOwnProperty.call(ICONS, v) ? ICONS[v] : 'pi-file');

export function extensionOf(name: string): string {
  const n = (name || '').toLowerCase();
  if (n.endsWith('.tar.gz')) return '.tar.gz';
  const i = n.lastIndexOf('.');
  return i > 0 ? n.slice(i) : '';
}
export const canPreview = (name: string) => {
  const e = extensionOf(name);
  return IMAGE_EXT.includes(e) || TEXT_EXT.includes(e) || ARCHIVE_EXT.includes(e);
};
export const canCopy = (name: string, size: number) => TEXT_EXT.includes(extensionOf(name)) && size <= COPY_MAX;
export const previewKind = (name: string): 'image' | 'text' | 'zip' | 'unsupported' => {
  const e = extensionOf(name);
  return IMAGE_EXT.includes(e) ? 'image' : TEXT_EXT.includes(e) ? 'text' : ARCHIVE_EXT.includes(e) ? 'zip' : 'unsupported';
};
export const cutText = (t: string) => (t.length > PREVIEW_CUT ? t.slice(0, PREVIEW_CUT) + '\n\n… (kesildi)' : t);

export const sizeText = (n?: number | null) => byteSize(n);
export function dateText(v?: string | null): string {
  if (!v) return '';
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? v : d.toLocaleDateString('tr-TR');
}

// The first comment with the highest like count above 0, or none.
export function mostLiked<T extends { likeCount: number }>(list: readonly T[]): T | null {
  let best: T | null = null;
  for (const c of list) if (c.likeCount > 0 && (!best || c.likeCount > best.likeCount)) best = c;
  return best;
}

export function feedQuery(page: number, category: string, search: string): string {
  const q = new URLSearchParams({ page: String(page), pageSize: String(PAGE_SIZE) });
  if (category && category !== 'all') q.append('category', category);
  if (search) q.append('search', search);
  return q.toString();
}

// The form's refusal, or its multipart body: file only when chosen.
export function scriptForm(f: { title: string; description: string; category: string; file: File | null }, editing: boolean): { error: string } | { form: FormData } {
  if (!f.title.trim()) return { error: 'Başlık gerekli' };
  if (!editing && !f.file) return { error: 'Dosya seç' };
  if (f.file && f.file.size > UPLOAD_MAX) return { error: "Dosya 50MB'dan büyük olamaz" };
  const form = new FormData();
  form.append('title', f.title.trim());
  form.append('description', f.description.trim());
  form.append('category', f.category);
  if (f.file) form.append('file', f.file);
  return { form };
}

// The service's records, with the keys this page reads.
export interface Script { id: number; title: string; description?: string; category: string; fileName: string; fileSize: number; downloadCount: number; commentCount: number; authorName?: string; createdAt: string; userId: number }
export interface ScriptComment { id: number; authorName?: string; createdAt: string; comment: string; likeCount: number; isLiked: boolean }
export interface ScriptCategory { value: string; label: string }

export interface ZipEntry { path: string; size: number; isDir: boolean }
// Lists what the archive stores from its central directory; nothing is inflated.
export function zipEntries(bytes: Uint8Array): ZipEntry[] {
  const out: ZipEntry[] = [];
  unzipSync(bytes, {
    filter: (f) => {
      out.push({ path: f.name, size: f.originalSize || 0, isDir: f.name.endsWith('/') });
      return false;
    },
  });
  const coll = new Intl.Collator('tr');
  return out.sort((a, b) => (a.isDir === b.isDir ? coll.compare(a.path, b.path) : a.isDir ? -1 : 1));
}

type Id = number | string;
export const communityScriptsApi = {
  categories: () => apiClient.get<ScriptCategory[]>('/community/categories'),
  scripts: (page: number, category: string, search: string) => apiClient.get<{ scripts?: Script[] | null; total?: number | null; totalPages?: number | null }>('/community?' + feedQuery(page, category, search)),
  mine: () => apiClient.get<Script[]>('/community/mine'),
  detail: (id: Id) => apiClient.get<{ comments?: ScriptComment[] | null }>(`/community/${seg(id)}`),
  addComment: (id: Id, comment: string) => apiClient.post<ScriptComment>(`/community/${seg(id)}/comments`, { comment }),
  likeComment: (commentId: Id) => apiClient.post<{ liked: boolean; likeCount: number }>(`/community/comments/${seg(commentId)}/like`),
  upload: (form: FormData) => apiClient.upload('/community', form),
  update: (id: Id, form: FormData) => apiClient.uploadPut(`/community/${seg(id)}`, form),
  remove: (id: Id) => apiClient.del(`/community/${seg(id)}`),
  blob: (id: Id) => apiClient.getBlob(`/community/${seg(id)}/download`),
  downloadPath: (id: Id) => `/community/${seg(id)}/download`,
};
