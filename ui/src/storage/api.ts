// REST operations of storage, quick share, upload boxes, shares between
// friends, public links and abuse reports. Every id or code goes into a path as
// one encoded segment.
import { API_BASE, apiClient, seg } from '../session/api';
import { useAuthStore } from '../session/auth';
import { API_BASE_ORIGIN, PUBLIC_WEB } from '../config';
import type { WireReason } from './reasons';
import type {
  BoxUpload, Crumb, PublicFileInfo, QuickShareLink, QuickShareUpload, ShareAnswer, StorageFolder, StorageItem, TrashEntry, UploadBox,
} from './records';
import type { Share } from './shared';

export { API_BASE_ORIGIN, PUBLIC_WEB };
type Id = string | number;
type Progress = (sent: number, total: number) => void;

const fileForm = (file: Blob, name?: string) => {
  const form = new FormData();
  if (name !== undefined) form.append('file', file, name);
  else form.append('file', file);
  return form;
};
const withQuery = (path: string, key: string, v: Id | null | undefined) => (v == null || v === '' ? path : `${path}?${key}=${seg(v)}`);

export const storageApi = {
  items: (folderId?: Id | null) => apiClient.get<{ items: StorageItem[]; breadcrumb: Crumb[] }>(withQuery('/storage/items', 'folderId', folderId)),
  allFolders: () => apiClient.get<StorageFolder[]>('/storage/folders/all'),
  search: (q: string, limit = 20) => apiClient.get(`/storage/search?q=${encodeURIComponent(q)}&limit=${limit}`),
  createFolder: (name: string, parentId?: Id | null) =>
    apiClient.post('/storage/folders', parentId == null ? { name } : { name, parentId }),
  renameFolder: (id: Id, newName: string) => apiClient.put(`/storage/folders/${seg(id)}/rename`, { newName }),
  deleteFolder: (id: Id) => apiClient.del(`/storage/folders/${seg(id)}`),
  renameFile: (fileId: Id, newName: string) => apiClient.put(`/storage/files/${seg(fileId)}/rename`, { newName }),
  deleteFile: (fileId: Id) => apiClient.del(`/storage/files/${seg(fileId)}`),
  upload: (file: File, folderId?: Id | null, onProgress?: Progress) => {
    const path = withQuery('/storage/upload', 'folderId', folderId);
    return onProgress ? apiClient.uploadWithProgress(path, fileForm(file), onProgress) : apiClient.upload(path, fileForm(file));
  },
  quota: () => apiClient.get<{ usedBytes: number; totalBytes: number; usedPercentage: number; folderCount: number; fileCount: number }>('/storage/quota'),
  downloadBlob: (fileId: Id) => apiClient.getBlob(`/storage/download/${seg(fileId)}`),
  viewText: (fileId: Id) => apiClient.getBlob(`/storage/view/${seg(fileId)}`),
  previewSrc: (fileId: Id) => `${API_BASE}/storage/preview/${seg(fileId)}?token=${encodeURIComponent(useAuthStore().token || '')}`,
  createShare: (fileId: Id, body: { password?: string; expiresAt?: string; maxDownloads?: number }) =>
    apiClient.post<ShareAnswer>(`/storage/files/${seg(fileId)}/share`, body),
  trashItems: () => apiClient.get<{ items: TrashEntry[] }>('/storage/trash'),
  restore: (type: string, id: Id) => apiClient.post('/storage/trash/restore', { type, id }),
  purge: (type: string, id: Id) => apiClient.del(`/storage/trash/${seg(type)}/${seg(id)}`),
};

export interface Permissions {
  canView: boolean;
  canDownload: boolean;
  canAdd: boolean;
  canDelete: boolean;
}

const itemQuery = (type: string, id: Id) => `itemType=${encodeURIComponent(type)}&${type === 'file' ? 'fileId' : 'folderId'}=${encodeURIComponent(String(id))}`;

export const friendSharesApi = {
  friends: () => apiClient.get<{ friends: { friendId: number; username: string; isOnline: boolean }[] }>('/friends'),
  alreadyShared: (type: string, id: Id) => apiClient.get<{ sharedFriendIds: number[] }>('/friend-shares/already-shared?' + itemQuery(type, id)),
  create: (body: Record<string, unknown>) => apiClient.post<{ success?: boolean; error?: string }>('/friend-shares', body),
  accessList: (type: string, id: Id) => apiClient.get<{ accessList: ({ shareId: Id; username: string } & Permissions)[] }>(`/friend-shares/access/${seg(type)}/${seg(id)}`),
  updatePermissions: (shareId: Id, p: Permissions) =>
    apiClient.put(`/friend-shares/${seg(shareId)}/permissions`, { canView: p.canView, canDownload: p.canDownload, canAdd: p.canAdd, canDelete: p.canDelete }),
  revoke: (shareId: Id) => apiClient.del(`/friend-shares/${seg(shareId)}`),
  sharedWithMe: (includeHidden = false) => apiClient.get<{ shares: Share[] }>(`/friend-shares/shared-with-me?includeHidden=${includeHidden ? 'true' : 'false'}`),
  shareContents: (shareId: Id, subFolderId?: Id | null) => apiClient.get<{ items: StorageItem[] }>(withQuery(`/friend-shares/${seg(shareId)}/contents`, 'subFolderId', subFolderId)),
  shareFolders: (shareId: Id) => apiClient.get<{ folders: { id: Id; name: string; parentId: Id | null }[] }>(`/friend-shares/${seg(shareId)}/folders`),
  hide: (shareId: Id) => apiClient.post(`/friend-shares/${seg(shareId)}/hide`),
  unhide: (shareId: Id) => apiClient.post(`/friend-shares/${seg(shareId)}/unhide`),
  uploadToShare: (shareId: Id, file: File, subFolderId?: Id | null) =>
    apiClient.upload(withQuery(`/friend-shares/${seg(shareId)}/upload`, 'subFolderId', subFolderId), fileForm(file)),
  createFolderInShare: (shareId: Id, folderName: string, parentFolderId: Id | null) =>
    apiClient.post(`/friend-shares/${seg(shareId)}/folders`, { folderName, parentFolderId: parentFolderId ?? null }),
  deleteFileInShare: (shareId: Id, fileId: Id) => apiClient.del(`/friend-shares/${seg(shareId)}/files/${seg(fileId)}`),
  deleteFolderInShare: (shareId: Id, folderId: Id) => apiClient.del(`/friend-shares/${seg(shareId)}/folders/${seg(folderId)}`),
};

export const quickShareApi = {
  start: (fileName: string, fileSize: number) => apiClient.post<{ uploadId: string }>('/files/upload/start', { fileName, fileSize }),
  upload: (uploadId: string, file: File, onProgress?: Progress) => {
    const path = `/files/upload?uploadId=${encodeURIComponent(uploadId)}`;
    return onProgress
      ? apiClient.uploadWithProgress<QuickShareUpload>(path, fileForm(file), onProgress)
      : apiClient.upload<QuickShareUpload>(path, fileForm(file));
  },
  progress: (uploadId: string) => apiClient.get<{ percent: number }>(`/files/upload/progress/${seg(uploadId)}`),
  mine: (before?: string | null, limit = 50) =>
    apiClient.get<{ items: QuickShareLink[]; nextBefore: string | null }>(`/files/mine?limit=${limit}` + (before ? `&before=${encodeURIComponent(before)}` : '')),
  deleteMine: (fileId: Id) => apiClient.del(`/files/mine/${seg(fileId)}`),
};

export const dropboxApi = {
  list: () => apiClient.get<UploadBox[] | { items: UploadBox[] }>('/dropbox'),
  create: (body: Record<string, unknown>) => apiClient.post<UploadBox>('/dropbox', body),
  toggle: (id: Id) => apiClient.post(`/dropbox/${seg(id)}/toggle`, {}),
  remove: (id: Id) => apiClient.del(`/dropbox/${seg(id)}`),
  uploads: (id: Id) => apiClient.get<BoxUpload[] | { items: BoxUpload[] }>(`/dropbox/${seg(id)}/uploads`),
};

// The service origin: the API base without its final "/api".
export const SERVICE_ROOT = API_BASE.replace(/\/api$/, '');

export const publicShareApi = {
  shareInfo: (code: string) => apiClient.get<PublicFileInfo>(`/share/${seg(code)}/info`),
  shareVerify: (code: string, password: string) => apiClient.post<{ token?: string; error?: string }>(`/share/${seg(code)}/verify`, { password }),
  shareDownloadUrl: (code: string, token?: string | null) =>
    `${SERVICE_ROOT}/share/${seg(code)}/download` + (token ? `?token=${encodeURIComponent(token)}` : ''),
  shareLink: (code: string) => `${SERVICE_ROOT}/share/${seg(code)}`,
  fileInfo: (id: string) => apiClient.get<PublicFileInfo>(`/files/${seg(id)}/info`),
  fileDownloadUrl: (id: string) => `${API_BASE}/files/download/${seg(id)}`,
};

export const abuseApi = {
  reasons: () => apiClient.get<WireReason[] | { reasons: WireReason[] }>('/abuse/reasons'),
  report: (body: Record<string, unknown>) => apiClient.post('/abuse/report', body),
};

// An answer that is a list, or holds one under `key`.
export function listOf<T>(data: T[] | Partial<Record<string, T[]>> | null | undefined, key = 'items'): T[] {
  if (Array.isArray(data)) return data;
  const v = data && typeof data === 'object' ? data[key] : undefined;
  return Array.isArray(v) ? v : [];
}
