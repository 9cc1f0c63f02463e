// Community apps: facade, addresses, body builders and the detail's text rules.
import { API_BASE, apiClient, seg } from '../session/api';

export const APPS_PAGE_SIZE = 20;
export const FILTER_MS = 300;
export const SORTS = [
  { value: 'newest', label: 'En yeni' },
  { value: 'downloads', label: 'En çok indirilen' },
  { value: 'comments', label: 'En çok yorum' },
] as const;
export const UPLOAD_TARGETS = [
  { label: 'Windows', fileType: 'installer', platform: 'windows' },
  { label: 'Linux', fileType: 'installer', platform: 'linux' },
  { label: 'macOS', fileType: 'installer', platform: 'macos' },
  { label: 'Diğer', fileType: 'archive', platform: '' },
] as const;

type Id = number | string;
// The service's records, with the keys this page reads.
export interface AppSummary {
  id: number;
  name: string;
  shortDescription?: string | null;
  categoryName?: string | null;
  downloadCount?: number | null;
  latestVersion?: string | null;
  iconFileId?: Id | null;
}
export interface AppMedia { id: number; mediaType: 'screenshot' | 'video' | string }
export interface AppDetail extends AppSummary {
  description?: string | null;
  categoryId?: Id | null;
  repoUrl?: string | null;
  websiteUrl?: string | null;
  coverFileId?: Id | null;
  media?: AppMedia[] | null;
  authorName?: string | null;
}
export interface AppCategory { id: number; name: string }
export interface AppFile { id: number; fileName: string; fileSize?: number | null; fileType?: string | null; platform?: string | null }
export interface AppVersion { id: number; version: string; changelog?: string | null; createdAt?: string | null; files: AppFile[] }
export interface AppComment { id: number; username?: string | null; rating?: number | null; comment: string; likeCount?: number | null; isLiked?: boolean }
export interface LikeAnswer { liked: boolean; likeCount: number }

export interface AppListQuery { categoryId?: Id | null; search?: string; sort?: string; page?: number; pageSize?: number }
export interface AppForm { name: string; shortDescription: string; description: string; categoryId: Id | null; repoUrl: string; websiteUrl: string }

export function appsQuery(q: AppListQuery): string {
  const out = new URLSearchParams();
  if (q.categoryId !== undefined && q.categoryId !== null && q.categoryId !== '') out.append('categoryId', String(q.categoryId));
  if (q.search) out.append('search', q.search);
  if (q.sort) out.append('sort', q.sort);
  out.append('page', String(q.page ?? 1));
  out.append('pageSize', String(q.pageSize ?? APPS_PAGE_SIZE));
  return out.toString();
}
// JSON with the keys in order and unset ones left out.
function ordered(pairs: [string, unknown][]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of pairs) if (v !== undefined && v !== null) out[k] = v;
  return out;
}
export const appBody = (f: AppForm) =>
  ordered([['name', f.name.trim()], ['shortDescription', f.shortDescription], ['description', f.description], ['categoryId', f.categoryId === '' ? null : f.categoryId], ['repoUrl', f.repoUrl], ['websiteUrl', f.websiteUrl]]);
export const commentBody = (comment: string, rating: number) => ordered([['comment', comment], ['rating', rating > 0 ? rating : undefined]]);
export const versionBody = (version: string, changelog: string) => ordered([['version', version], ['changelog', changelog]]);

// Multipart: the file first, then the other fields, each only when set.
export function fileForm(file: File, fields: [string, string][] = []): FormData {
  const form = new FormData();
  form.append('file', file);
  for (const [k, v] of fields) if (v) form.append(k, v);
  return form;
}

export const isWebAddress = (url: string | null | undefined): url is string => {
  try {
    const u = new URL(String(url ?? ''));
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
};
// The mean of the comments that carry a rating, to one decimal with halves up; 0 for none.
export function averageRating(comments: readonly { rating?: number | null }[]): number {
  const rated = comments.map((c) => Number(c.rating)).filter((r) => r > 0);
  if (!rated.length) return 0;
  const mean = rated.reduce((a, b) => a + b, 0) / rated.length;
  // work in tenths on a rounded figure so 4.25 is not read as 4.2499…
  return Math.floor(Number((mean * 10).toFixed(6)) + 0.5) / 10;
}
export const fileLabel = (f: { platform?: string | null; fileType?: string | null }) => f.platform || f.fileType || 'Dosya';
// The comments answer is a bare list or an object holding one.
export const commentsOf = <C>(data: C[] | { comments?: C[] | null } | null | undefined): C[] =>
  Array.isArray(data) ? data : Array.isArray(data?.comments) ? data.comments : [];

export const communityAppsApi = {
  list: (q: AppListQuery) => apiClient.get<{ apps?: AppSummary[] | null; totalPages?: number | null }>('/community-apps?' + appsQuery(q)),
  get: (id: Id) => apiClient.get<AppDetail>(`/community-apps/${seg(id)}`),
  categories: () => apiClient.get<AppCategory[]>('/community-apps/categories'),
  versions: (id: Id) => apiClient.get<AppVersion[]>(`/community-apps/${seg(id)}/versions`),
  comments: (id: Id, page = 1) => apiClient.get<AppComment[] | { comments?: AppComment[] | null }>(`/community-apps/${seg(id)}/comments?page=${page}`),
  createApp: (f: AppForm) => apiClient.post<AppDetail>('/community-apps', appBody(f)),
  updateApp: (id: Id, f: AppForm) => apiClient.put(`/community-apps/${seg(id)}`, appBody(f)),
  deleteApp: (id: Id) => apiClient.del(`/community-apps/${seg(id)}`),
  myApps: () => apiClient.get<AppSummary[]>('/community-apps/my-apps'),
  uploadIcon: (id: Id, file: File) => apiClient.upload(`/community-apps/${seg(id)}/icon`, fileForm(file)),
  uploadCover: (id: Id, file: File) => apiClient.upload(`/community-apps/${seg(id)}/cover`, fileForm(file)),
  uploadMedia: (id: Id, file: File, mediaType: 'screenshot' | 'video') => apiClient.upload(`/community-apps/${seg(id)}/media`, fileForm(file, [['mediaType', mediaType]])),
  deleteMedia: (mediaId: Id) => apiClient.del(`/community-apps/media/${seg(mediaId)}`),
  createVersion: (id: Id, version: string, changelog: string) => apiClient.post(`/community-apps/${seg(id)}/versions`, versionBody(version, changelog)),
  deleteVersion: (id: Id, versionId: Id) => apiClient.del(`/community-apps/${seg(id)}/versions/${seg(versionId)}`),
  uploadFile: (versionId: Id, file: File, fileType: string, platform: string) =>
    apiClient.upload(`/community-apps/versions/${seg(versionId)}/files`, fileForm(file, [['fileType', fileType], ['platform', platform]])),
  deleteFile: (fileId: Id) => apiClient.del(`/community-apps/files/${seg(fileId)}`),
  addComment: (id: Id, comment: string, rating: number) => apiClient.post<AppComment>(`/community-apps/${seg(id)}/comments`, commentBody(comment, rating)),
  deleteComment: (commentId: Id) => apiClient.del(`/community-apps/comments/${seg(commentId)}`),
  toggleCommentLike: (commentId: Id) => apiClient.post<LikeAnswer>(`/community-apps/comments/${seg(commentId)}/like`),
  iconUrl: (id: Id) => `${API_BASE}/community-apps/${seg(id)}/icon`,
  coverUrl: (id: Id) => `${API_BASE}/community-apps/${seg(id)}/cover`,
  mediaUrl: (mediaId: Id) => `${API_BASE}/community-apps/media/${seg(mediaId)}/serve`,
  filePath: (fileId: Id) => `/community-apps/files/${seg(fileId)}/download`,
};
