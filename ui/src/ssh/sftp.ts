// The SFTP panel's command wrappers, remote path rules, display rules and the
// shared downloads list.
import { invoke } from '../shell/core';
import { openPath, parentDir } from '../pagekit/files';
import { sshPort, type ConnInfo } from './connInfo';
import { byteSize } from '../pagekit/format';
import { sftpDownloads, type DownloadRecord } from './transfers';
import type { FileEntry } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { FileEntry };


export const sftpApi = {
  connect: (sessionId: string, s: ConnInfo) =>
    invoke('sftp_connect', {
      sessionId,
      host: s.host,
      port: sshPort(s.port),
      username: s.username,
      password: s.password ? s.password : null,
      privateKey: s.privateKey ? s.privateKey : null,
    }),
  realpath: (sessionId: string, path: string) => invoke('sftp_realpath', { sessionId, path }),
  list: (sessionId: string, path: string) => invoke('sftp_list', { sessionId, path }),
  download: (sessionId: string, remotePath: string, localPath: string) => invoke('sftp_download', { sessionId, remotePath, localPath }),
  upload: (sessionId: string, localPath: string, remotePath: string) => invoke('sftp_upload', { sessionId, localPath, remotePath }),
  mkdir: (sessionId: string, path: string) => invoke('sftp_mkdir', { sessionId, path }),
  remove: (sessionId: string, path: string, isDir: boolean) => invoke('sftp_remove', { sessionId, path, isDir }),
  rename: (sessionId: string, from: string, to: string) => invoke('sftp_rename', { sessionId, from, to }),
  close: (sessionId: string) => invoke('sftp_close', { sessionId }),
};

// Uploads the panel keeps in flight on its session (the session itself runs
// at most as many whole-file transfers at once).
export const UPLOADS_AT_ONCE = 16;

export const joinRemote = (folder: string, name: string) => (folder === '/' ? '/' + name : folder + '/' + name);

export function parentRemote(p: string): string {
  if (p === '/' || p === '') return '/';
  const s = p.endsWith('/') ? p.slice(0, -1) : p;
  const i = s.lastIndexOf('/');
  return i <= 0 ? '/' : s.slice(0, i);
}

export function baseName(local: string): string {
  const i = Math.max(local.lastIndexOf('/'), local.lastIndexOf('\\'));
  const tail = local.slice(i + 1);
  return tail === '' ? local : tail;
}

export function crumbs(path: string): { label: string; path: string }[] {
  const out = [{ label: '/', path: '/' }];
  let acc = '';
  for (const seg of path.split('/').filter(Boolean)) {
    acc += '/' + seg;
    out.push({ label: seg, path: acc });
  }
  return out;
}

export const sizeText = (n: number) => byteSize(n, { trim: true, empty: '' });

const collator = new Intl.Collator('tr', { sensitivity: 'base' });
export function sortEntries(list: readonly FileEntry[]): FileEntry[] {
  return [...list].sort((a, b) => (a.is_dir === b.is_dir ? collator.compare(a.name, b.name) : a.is_dir ? -1 : 1));
}
export const compareNames = (a: string, b: string) => collator.compare(a, b);

// A listed name that could leave the download folder is never written.
export function safeDownloadName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name);
}

export { sftpDownloads, sftpUploads, type DownloadRecord, type DownloadStatus } from './transfers';

let nextId = 1;

export function addDownload(name: string, localPath: string): number {
  const id = nextId++;
  sftpDownloads.unshift({ id, name, localPath, status: 'downloading' });
  return id;
}
export function updateDownload(id: number, changes: Partial<Omit<DownloadRecord, 'id'>>) {
  const r = sftpDownloads.find((d) => d.id === id);
  if (r) Object.assign(r, changes);
}
export function removeDownload(id: number) {
  const i = sftpDownloads.findIndex((d) => d.id === id);
  if (i >= 0) sftpDownloads.splice(i, 1);
}
export function clearFinishedDownloads() {
  for (let i = sftpDownloads.length - 1; i >= 0; i--) if (sftpDownloads[i].status !== 'downloading') sftpDownloads.splice(i, 1);
}
export const openDownload = (localPath: string) => openPath(localPath).catch(() => {});
export async function openDownloadFolder(localPath: string) {
  try {
    await openPath(await parentDir(localPath));
  } catch {
    // nothing to show
  }
}
