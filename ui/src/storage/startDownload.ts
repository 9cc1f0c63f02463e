// The download manager: every file the interface fetches from the service goes
// through here and shows in the download list. Inside the shell files land in
// the download folder (never over an existing file); in a browser the finished
// bytes go to the browser's own download.
import { apiClient, seg } from '../session/api';
import { errorText, invoke, isShell } from '../shell/core';
import * as fsp from '../shell/plugins/fs';
import * as store from '../shell/plugins/store';
import { splitName, uniqueTaskName, useDownloadsStore, type DownloadTask } from './downloads';

export type DownloadOutcome = { ok: true; path?: string } | { ok: false; error?: string; canceled?: boolean };
export type SaveOutcome = ({ ok: true; path?: string } | { ok: false; error?: string }) & { status?: number };

export const FALLBACK_NAME = 'indirilen-dosya';
const NAME_MAX_BYTES = 240;
const ATTEMPTS = 3;

// --- names ---------------------------------------------------------------------------

function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

// Cuts to at most `max` bytes of UTF-8 without splitting a character.
function cutBytes(s: string, max: number): string {
  let out = '';
  let used = 0;
  for (const ch of s) {
    const n = utf8Length(ch);
    if (used + n > max) break;
    out += ch;
    used += n;
  }
  return out;
}

// One path component from an outside name: separators become "_", a leading
// run of dots one "_", control characters go, and the result fits 240 bytes
// (room for " (n)" within the usual 255-byte limit), keeping the extension.
export function safeFileName(name: string | null | undefined): string {
  // eslint-disable-next-line no-control-regex -- control characters are what is removed
  let s = String(name ?? '').replace(/[\u0000-\u001f\u007f]/g, '');
  s = s.replace(/[\\/]+/g, '_').replace(/^\.+/, '_').trim();
  if (s === '' || s === '.' || s === '..') return FALLBACK_NAME;
  if (utf8Length(s) > NAME_MAX_BYTES) {
    const [base, ext] = splitName(s);
    const keep = ext && utf8Length(ext) <= 32 ? ext : '';
    s = cutBytes(keep ? base : s, NAME_MAX_BYTES - utf8Length(keep)) + keep;
  }
  return s;
}

// --- the desktop's disk, the shell's settings -------------------------------------------

// What the manager needs of the file system; tests swap it for a folder of their own.
export const disk = {
  desktop: () => isShell(),
  exists: (p: string) => fsp.exists(p),
  mkdirs: (p: string) => fsp.mkdir(p, { recursive: true }).then(() => undefined),
  // fails when the path exists
  writeNew: (p: string, data: Uint8Array) => fsp.writeFile(p, data, { createNew: true }).then(() => undefined),
  openWrite: (p: string) => fsp.open(p, { write: true, create: true, truncate: true }),
  write: (rid: number, data: Uint8Array) => fsp.write(rid, data).then(() => undefined),
  close: (rid: number) => fsp.close(rid).then(() => undefined),
  remove: (p: string) => fsp.remove(p).then(() => undefined),
  join: (...parts: string[]) => invoke('plugin:path|join', { paths: parts }),
  systemDownloads: () => invoke('plugin:path|resolve_directory', { directory: 'download' }),
  openPath: (p: string) => invoke('plugin:opener|open_path', { path: p }).then(() => undefined),
  pickFolder: (title: string) => invoke('plugin:dialog|open', { options: { title, directory: true, multiple: false } }),
};

export const downloadSettings = {
  async getDownloadDir(): Promise<string | null> {
    if (!disk.desktop()) return null;
    try {
      const rid = await store.load('settings.json');
      const v = await store.get<string>(rid, 'downloadDir');
      return typeof v === 'string' && v ? v : null;
    } catch {
      return null;
    }
  },
  async setDownloadDir(dir: string): Promise<void> {
    if (!disk.desktop()) return;
    const rid = await store.load('settings.json');
    await store.set(rid, 'downloadDir', dir);
    await store.save(rid);
  },
};

export async function downloadFolder(): Promise<string | null> {
  if (!disk.desktop()) return null;
  let dir = await downloadSettings.getDownloadDir();
  if (!dir) {
    try {
      dir = await disk.join(await disk.systemDownloads(), 'talvex');
    } catch {
      return null;
    }
  }
  await disk.mkdirs(dir).catch(() => {});
  await downloadSettings.setDownloadDir(dir).catch(() => {});
  return dir;
}

// The first free "name", "base (n).ext" in the folder; counting never stops at a taken name.
export async function uniqueDiskPath(folder: string, name: string): Promise<string> {
  const first = await disk.join(folder, name);
  if (!(await disk.exists(first))) return first;
  const [base, ext] = splitName(name);
  for (let n = 1; ; n++) {
    const p = await disk.join(folder, `${base} (${n})${ext}`);
    if (!(await disk.exists(p))) return p;
  }
}

// Choosing a free path and taking it run one at a time, so two downloads
// finishing together never pick the same name.
let diskQueue: Promise<unknown> = Promise.resolve();
function exclusive<T>(fn: () => Promise<T>): Promise<T> {
  const run = diskQueue.then(fn, fn);
  diskQueue = run.catch(() => {});
  return run;
}

async function writeUnique(folder: string, name: string, data: Uint8Array): Promise<string> {
  return exclusive(async () => {
    for (let tries = 0; ; tries++) {
      const p = await uniqueDiskPath(folder, name);
      try {
        await disk.writeNew(p, data);
        return p;
      } catch (e) {
        // something else took the name between the check and the write
        if (tries < 3 && (await disk.exists(p).catch(() => false))) continue;
        throw e;
      }
    }
  });
}

// --- the browser's download ------------------------------------------------------------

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

// --- progress ----------------------------------------------------------------------------

export function progressReporter(
  apply: (patch: Partial<DownloadTask>) => void,
  startBytes: number,
  now: () => number = () => performance.now(),
): (loaded: number, total: number) => void {
  let t0 = now();
  let b0 = startBytes;
  return (loaded, total) => {
    const patch: Partial<DownloadTask> = { loaded, total };
    const t = now();
    const elapsed = (t - t0) / 1000;
    if (elapsed >= 0.4) {
      const speed = (loaded - b0) / elapsed;
      patch.speed = speed;
      if (speed > 0 && total > 0) patch.eta = Math.max(0, Math.round((total - loaded) / speed));
      t0 = t;
      b0 = loaded;
    }
    apply(patch);
  };
}

// --- in-memory tables ------------------------------------------------------------------------

interface FolderJob {
  files: { src: string; dest: string; size: number }[];
  index: number;
  done: number;
  total: number;
  root: string;
}
const controllers = new Map<number, AbortController>();
const sources = new Map<number, { path: string; name: string }>();
const kept = new Map<number, Uint8Array>();
const folderJobs = new Map<number, FolderJob>();

export function folderJobOf(id: number): Readonly<FolderJob> | undefined {
  return folderJobs.get(id);
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  if (!a.length) return b;
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

// Saves finished bytes for a task: steps shared by single downloads and saveBytes.
async function saveData(id: number, data: Uint8Array, name: string): Promise<{ ok: true; path?: string } | { ok: false; error: string }> {
  const dl = useDownloadsStore();
  if (!disk.desktop()) {
    // typed as plain bytes, so the browser adds no extension of its own
    downloadBlob(new Blob([data as BlobPart], { type: 'application/octet-stream' }), safeFileName(name));
    dl.update(id, { status: 'done', speed: undefined, eta: undefined });
    return { ok: true };
  }
  const folder = await downloadFolder();
  if (!folder) {
    dl.update(id, { status: 'error', error: 'Klasör yok' });
    return { ok: false, error: 'Klasör yok' };
  }
  try {
    const path = await writeUnique(folder, safeFileName(name), data);
    dl.update(id, { status: 'done', path, speed: undefined, eta: undefined });
    return { ok: true, path };
  } catch (e) {
    const error = errorText(e, 'Diske yazılamadı');
    dl.update(id, { status: 'error', error });
    return { ok: false, error };
  }
}

// --- single files ---------------------------------------------------------------------------------

export async function runFileDownload(id: number, apiPath: string, fileName: string): Promise<DownloadOutcome> {
  const dl = useDownloadsStore();
  dl.update(id, { status: 'downloading', error: undefined });
  const ctrl = new AbortController();
  controllers.set(id, ctrl);
  sources.set(id, { path: apiPath, name: fileName });
  let before = kept.get(id) ?? new Uint8Array(0);
  let offset = before.length;
  const apply = (p: Partial<DownloadTask>) => dl.update(id, p);
  let r = await apiClient.download(apiPath, { offset, onProgress: progressReporter(apply, offset), signal: ctrl.signal });
  // A 206 that starts elsewhere than asked does not continue the kept bytes:
  // drop them and fetch the whole file once.
  if (r.ok && offset > 0 && r.status === 206 && r.rangeStart !== undefined && r.rangeStart !== offset) {
    kept.delete(id);
    before = new Uint8Array(0);
    offset = 0;
    r = await apiClient.download(apiPath, { offset: 0, onProgress: progressReporter(apply, 0), signal: ctrl.signal });
  }
  if (controllers.get(id) === ctrl) controllers.delete(id);
  const received = r.bytes ?? new Uint8Array(0);
  const data = offset > 0 && r.status === 200 ? received : concat(before, received);
  if (r.aborted) {
    if (dl.find(id)) {
      kept.set(id, data);
      dl.update(id, { loaded: data.length });
    }
    return { ok: false, canceled: true };
  }
  if (!r.ok) {
    const error = r.error || 'İndirilemedi';
    dl.update(id, { status: 'error', error, speed: undefined, eta: undefined });
    return { ok: false, error };
  }
  kept.delete(id);
  return saveData(id, data, fileName);
}

export async function startDownload(apiPath: string, fileName: string): Promise<DownloadOutcome> {
  const dl = useDownloadsStore();
  const name = uniqueTaskName(fileName || FALLBACK_NAME, dl.tasks.map((t) => t.name));
  const t = dl.add(name, apiPath);
  return runFileDownload(t.id, apiPath, name);
}

export async function saveBytes(data: Uint8Array | Blob, fileName: string): Promise<SaveOutcome> {
  const dl = useDownloadsStore();
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
  const name = uniqueTaskName(fileName || FALLBACK_NAME, dl.tasks.map((t) => t.name));
  const t = dl.add(name);
  dl.update(t.id, { total: bytes.length, loaded: bytes.length });
  return saveData(t.id, bytes, name);
}

// An answer outside 200–299 is an error page, never the user's file.
export async function saveFromUrl(url: string, fileName: string): Promise<SaveOutcome> {
  let res: Response;
  let blob: Blob;
  try {
    res = await fetch(url);
    if (res.status < 200 || res.status > 299) return { ok: false, status: res.status, error: `HTTP ${res.status}` };
    blob = await res.blob();
  } catch (e) {
    return { ok: false, error: errorText(e, 'Kaydedilemedi') };
  }
  return { ...(await saveBytes(blob, fileName)), status: res.status };
}

// --- folders ------------------------------------------------------------------------------------------

export async function runFolderDownload(id: number): Promise<DownloadOutcome> {
  const job = folderJobs.get(id);
  if (!job) return { ok: false, error: 'İş bulunamadı' };
  const dl = useDownloadsStore();
  dl.update(id, { status: 'downloading', error: undefined });
  const ctrl = new AbortController();
  controllers.set(id, ctrl);
  let done = job.done;
  let failures = 0;
  let aborted = false;
  const report = progressReporter((p) => dl.update(id, p), done);
  while (job.index < job.files.length && !ctrl.signal.aborted) {
    const f = job.files[job.index];
    let ok = false;
    let got = 0;
    for (let attempt = 0; attempt < ATTEMPTS && !ok && !aborted; attempt++) {
      got = 0;
      try {
        const rid = await disk.openWrite(f.dest);
        let r;
        try {
          r = await apiClient.downloadStream(f.src, {
            signal: ctrl.signal,
            onChunk: async (b) => {
              await disk.write(rid, b);
              got += b.length;
              report(done + got, job.total);
            },
          });
        } finally {
          await disk.close(rid).catch(() => {});
        }
        if (r.ok) ok = true;
        else if (r.aborted) aborted = true;
      } catch {
        // a failed attempt
      }
      if (ctrl.signal.aborted) aborted = true;
    }
    if (aborted) break;
    if (ok) done += got;
    else {
      failures++;
      await disk.remove(f.dest).catch(() => {});
    }
    job.done = done;
    job.index++;
    dl.update(id, { loaded: done });
  }
  if (controllers.get(id) === ctrl) controllers.delete(id);
  if (aborted || ctrl.signal.aborted) {
    dl.update(id, { status: 'paused', speed: undefined, eta: undefined });
    return { ok: false, canceled: true };
  }
  folderJobs.delete(id);
  if (failures) {
    dl.update(id, { status: 'error', error: `${failures} dosya inemedi (3 denemeye rağmen)`, path: job.root, speed: undefined, eta: undefined });
    return { ok: false, error: `${failures} dosya inemedi` };
  }
  dl.update(id, { status: 'done', path: job.root, speed: undefined, eta: undefined });
  return { ok: true, path: job.root };
}

async function walkFolder(folderId: string | number, dir: string, out: FolderJob['files']): Promise<void> {
  await disk.mkdirs(dir).catch(() => {});
  const r = await apiClient.get<{ items?: { type?: string; id: string | number; name: string; fileId?: string | number | null; size?: number; fileSize?: number }[] }>('/storage/items?folderId=' + seg(folderId));
  if (!r.ok || !Array.isArray(r.data?.items)) return;
  for (const it of r.data!.items) {
    if (it?.type === 'folder') await walkFolder(it.id, await disk.join(dir, safeFileName(it.name)), out);
    else if (it?.fileId != null && it.fileId !== '') {
      out.push({ src: '/storage/download/' + seg(it.fileId), dest: await disk.join(dir, safeFileName(it.name)), size: Number(it.size ?? it.fileSize ?? 0) || 0 });
    }
  }
}

export async function downloadStorageFolder(folderId: string | number, name: string): Promise<DownloadOutcome> {
  if (!disk.desktop()) return { ok: false, error: 'Klasör indirme sadece masaüstünde' };
  const folder = await downloadFolder();
  if (!folder) return { ok: false, error: 'Klasör yok' };
  // A new root each time: an earlier download or a folder of the user with
  // that name is never written into.
  const root = await exclusive(async () => {
    const p = await uniqueDiskPath(folder, safeFileName(name));
    await disk.mkdirs(p);
    return p;
  }).catch(() => null);
  if (!root) return { ok: false, error: 'Diske yazılamadı' };
  const files: FolderJob['files'] = [];
  await walkFolder(folderId, root, files);
  const dl = useDownloadsStore();
  const t = dl.add(`${name} (${files.length} dosya)`);
  const total = files.reduce((s, f) => s + f.size, 0);
  dl.update(t.id, { total, folder: true });
  folderJobs.set(t.id, { files, index: 0, done: 0, total, root });
  return runFolderDownload(t.id);
}

// --- controls --------------------------------------------------------------------------------------------

export function pauseDownload(id: number) {
  useDownloadsStore().update(id, { status: 'paused', speed: undefined, eta: undefined });
  controllers.get(id)?.abort();
  controllers.delete(id);
}

export async function resumeDownload(id: number): Promise<DownloadOutcome> {
  if (folderJobs.has(id)) return runFolderDownload(id);
  const t = useDownloadsStore().find(id);
  const src = sources.get(id) ?? (t?.srcPath ? { path: t.srcPath, name: t.name } : null);
  if (!src) return { ok: false };
  return runFileDownload(id, src.path, src.name);
}

export function cancelDownload(id: number) {
  controllers.get(id)?.abort();
  controllers.delete(id);
  sources.delete(id);
  kept.delete(id);
  folderJobs.delete(id);
  useDownloadsStore().remove(id);
}

export async function openDownloadFolder(): Promise<void> {
  const dir = await downloadSettings.getDownloadDir();
  if (dir) await disk.openPath(dir).catch(() => {});
}

export async function openDownloadedPath(path: string): Promise<void> {
  if (disk.desktop()) await disk.openPath(path).catch(() => {});
}

export async function chooseDownloadFolder(): Promise<string | null> {
  if (!disk.desktop()) return null;
  const r = await disk.pickFolder('İndirme klasörünü seç').catch(() => null);
  const dir = Array.isArray(r) ? r[0] : r;
  if (!dir) return null;
  await downloadSettings.setDownloadDir(dir);
  return dir;
}

export async function deleteDownloadedFile(path: string): Promise<boolean> {
  if (!disk.desktop()) return false;
  try {
    await disk.remove(path);
    return true;
  } catch {
    return false;
  }
}
