import { createPinia, setActivePinia } from 'pinia';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, openSync, writeSync, closeSync, unlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient, type DownloadResult } from '../session/api';
import { storedForm, taskStorage, uniqueTaskName, useDownloadsStore } from './downloads';
import { shareErrorText } from './errorText';
import * as dm from './startDownload';

const { disk, downloadSettings, safeFileName, uniqueDiskPath, progressReporter } = dm;
const saved = { ...disk };
const savedSettings = { ...downloadSettings };
const savedStorage = { ...taskStorage };
let tmp = '';
let writes: unknown[][] = [];

// The manager on a real temporary folder, as inside the shell.
function desktopOn(dir: string) {
  const fds = new Map<number, number>();
  let next = 1;
  Object.assign(disk, {
    desktop: () => true,
    exists: async (p: string) => existsSync(p),
    mkdirs: async (p: string) => void mkdirSync(p, { recursive: true }),
    writeNew: async (p: string, d: Uint8Array) => writeFileSync(p, d, { flag: 'wx' }),
    openWrite: async (p: string) => {
      const rid = next++;
      fds.set(rid, openSync(p, 'w'));
      return rid;
    },
    write: async (rid: number, d: Uint8Array) => void writeSync(fds.get(rid)!, d),
    close: async (rid: number) => closeSync(fds.get(rid)!),
    remove: async (p: string) => unlinkSync(p),
    join: async (...p: string[]) => path.join(...p),
    systemDownloads: async () => dir,
    openPath: async () => {},
  });
  let setting: string | null = null;
  Object.assign(downloadSettings, {
    getDownloadDir: async () => setting,
    setDownloadDir: async (d: string) => void (setting = d),
  });
}

beforeEach(() => {
  setActivePinia(createPinia());
  tmp = mkdtempSync(path.join(os.tmpdir(), 'dl-test-'));
  writes = [];
  Object.assign(taskStorage, { read: async () => [], write: async (l: unknown[]) => void writes.push(l) });
});
afterEach(() => {
  Object.assign(disk, saved);
  Object.assign(downloadSettings, savedSettings);
  Object.assign(taskStorage, savedStorage);
  vi.restoreAllMocks();
  rmSync(tmp, { recursive: true, force: true });
});

describe('names', () => {
  it.each([
    ['a.txt', ['a.txt'], 'a (1).txt'],
    ['a.txt', ['a.txt', 'a (1).txt'], 'a (2).txt'],
    ['.env', ['.env'], '.env (1)'],
    ['archive.tar.gz', ['archive.tar.gz'], 'archive.tar (1).gz'],
    ['README', ['README'], 'README (1)'],
    ['a.txt', ['a.txt', ...Array.from({ length: 999 }, (_, i) => `a (${i + 1}).txt`)], 'a.txt'],
  ])('uniqueTaskName(%j)', (name, taken, want) => {
    expect(uniqueTaskName(name, taken)).toBe(want);
  });

  it.each([
    ['.env', '_env'],
    ['../x', '__x'],
    ['a/../../x', 'a_.._.._x'],
    ['a//b\\c', 'a_b_c'],
    ['   ', 'indirilen-dosya'],
    [' . ', 'indirilen-dosya'],
    ['..', '_'],
    ['a\u0000b', 'ab'],
    ['x\ny', 'xy'],
    [null, 'indirilen-dosya'],
    ['rapor 2026.pdf', 'rapor 2026.pdf'],
    ['ra\u0000por\u001f.pdf', 'rapor.pdf'],
    ['ğüşİ.txt', 'ğüşİ.txt'],
  ])('safeFileName(%j) is %j', (name, want) => {
    expect(safeFileName(name)).toBe(want);
    expect(safeFileName(name)).not.toMatch(/[\\/]/);
  });

  it('long names fit 240 bytes, keep the extension and cut between letters', () => {
    const a = safeFileName('a'.repeat(300) + '.txt');
    expect([new TextEncoder().encode(a).length, a.endsWith('.txt')]).toEqual([240, true]);
    const g = safeFileName('ğ'.repeat(300));
    expect(new TextEncoder().encode(g).length).toBe(240);
    expect(g).toBe('ğ'.repeat(120));
  });
});

describe('unique paths on disk', () => {
  beforeEach(() => desktopOn(tmp));
  it('free, taken once, and taken up to 999 (counting goes on)', async () => {
    expect(await uniqueDiskPath(tmp, 'a.txt')).toBe(path.join(tmp, 'a.txt'));
    writeFileSync(path.join(tmp, 'a.txt'), 'x');
    expect(await uniqueDiskPath(tmp, 'a.txt')).toBe(path.join(tmp, 'a (1).txt'));
    for (let n = 1; n <= 999; n++) writeFileSync(path.join(tmp, `a (${n}).txt`), 'x');
    expect(await uniqueDiskPath(tmp, 'a.txt')).toBe(path.join(tmp, 'a (1000).txt'));
  });

  it('two saves of one name finishing together give two files', async () => {
    const [r1, r2] = await Promise.all([dm.saveBytes(new TextEncoder().encode('bir'), 'a.txt'), dm.saveBytes(new TextEncoder().encode('iki'), 'a.txt')]);
    expect(r1.ok && r2.ok).toBe(true);
    const dir = path.join(tmp, 'talvex');
    expect(readdirSync(dir).sort()).toEqual(['a (1).txt', 'a.txt']);
    expect(readdirSync(dir).map((f) => readFileSync(path.join(dir, f), 'utf8')).sort()).toEqual(['bir', 'iki']);
  });
});

describe('progress reporter', () => {
  it('no speed before 0.4 s; eta rounds; no eta without a total', () => {
    let t = 0;
    const seen: any[] = [];
    const rep = progressReporter((p) => seen.push(p), 100, () => t);
    t = 300;
    rep(200, 1000);
    t = 500;
    rep(300, 1000);
    t = 1500;
    rep(1300, 0);
    expect(seen[0]).toEqual({ loaded: 200, total: 1000 });
    // 200 bytes in 0.5 s: 400 B/s, 700 left -> 1.75 s -> 2
    expect(seen[1]).toEqual({ loaded: 300, total: 1000, speed: 400, eta: 2 });
    expect(seen[2]).toEqual({ loaded: 1300, total: 0, speed: 1000 });
  });
});

// A fake download answer: the file's bytes from `offset`, or what `answer` says.
const FILE = new Uint8Array(Array.from({ length: 100 }, (_, i) => i));
type Answer = (offset: number, signal?: AbortSignal) => DownloadResult | Promise<DownloadResult>;
function fakeDownload(...answers: Answer[]) {
  const offsets: number[] = [];
  vi.spyOn(apiClient, 'download').mockImplementation(async (_p, o = {}) => {
    offsets.push(o.offset ?? 0);
    const a = answers.shift()!;
    return a(o.offset ?? 0, o.signal);
  });
  return offsets;
}
const ranged = (start: number, n = 100 - start): Answer => () => ({ ok: true, status: 206, bytes: FILE.slice(start, start + n), total: 100, rangeStart: start });
const whole: Answer = () => ({ ok: true, status: 200, bytes: FILE, total: 100 });
const abortAt = (n: number, status = 200): Answer => (offset) => ({ ok: false, status, aborted: true, bytes: FILE.slice(offset, offset + n) });

describe('resume', () => {
  beforeEach(() => desktopOn(tmp));
  const fileOnDisk = () => new Uint8Array(readFileSync(path.join(tmp, 'talvex', 'f.bin')));

  async function pausedAt40() {
    const dl = useDownloadsStore();
    const r = await dm.startDownload('/storage/download/1', 'f.bin');
    expect(r).toEqual({ ok: false, canceled: true });
    const t = dl.tasks[0];
    expect(t.loaded).toBe(40);
    return t.id;
  }

  it('a range from the offset appends a 206 with the right start', async () => {
    const offsets = fakeDownload(abortAt(40), ranged(40));
    const id = await pausedAt40();
    expect((await dm.resumeDownload(id)).ok).toBe(true);
    expect(offsets).toEqual([0, 40]);
    expect(fileOnDisk()).toEqual(FILE);
  });

  it('a 200 answer replaces the kept bytes', async () => {
    fakeDownload(abortAt(40), whole);
    expect((await dm.resumeDownload(await pausedAt40())).ok).toBe(true);
    expect(fileOnDisk()).toEqual(FILE);
  });

  it('a 206 with a wrong start restarts once from 0', async () => {
    const offsets = fakeDownload(abortAt(40), ranged(10), whole);
    expect((await dm.resumeDownload(await pausedAt40())).ok).toBe(true);
    expect(offsets).toEqual([0, 40, 0]);
    expect(fileOnDisk()).toEqual(FILE);
  });

  it('416 past the end is an error; a failure drops only its own bytes; an abort keeps them', async () => {
    const dl = useDownloadsStore();
    fakeDownload(abortAt(40), () => ({ ok: false, status: 500, error: 'HTTP 500', bytes: FILE.slice(40, 60) }), abortAt(0, 206), () => ({ ok: false, status: 416, error: 'HTTP 416' }), ranged(40));
    const id = await pausedAt40();
    expect(await dm.resumeDownload(id)).toEqual({ ok: false, error: 'HTTP 500' });
    expect(dl.find(id)).toMatchObject({ status: 'error', error: 'HTTP 500' });
    // the kept 40 bytes are still there: an abort with nothing new keeps 40
    await dm.resumeDownload(id);
    expect(dl.find(id)!.loaded).toBe(40);
    expect(await dm.resumeDownload(id)).toEqual({ ok: false, error: 'HTTP 416' });
    expect((await dm.resumeDownload(id)).ok).toBe(true);
    expect(fileOnDisk()).toEqual(FILE);
  });

  it('pause during a download keeps the bytes and marks the task paused', async () => {
    const dl = useDownloadsStore();
    let release!: () => void;
    fakeDownload(
      (_o, signal) => new Promise((res) => {
        release = () => res({ ok: false, status: 200, aborted: !!signal?.aborted, bytes: FILE.slice(0, 30) });
      }),
    );
    const run = dm.startDownload('/storage/download/1', 'f.bin');
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const id = dl.tasks[0].id;
    dm.pauseDownload(id);
    release();
    expect(await run).toEqual({ ok: false, canceled: true });
    expect(dl.find(id)).toMatchObject({ status: 'paused', loaded: 30 });
  });
});

describe('the stored list', () => {
  it('hydrate turns downloading into paused, takes the counter from the largest id; a read failure gives none', async () => {
    Object.assign(taskStorage, {
      read: async () => [
        { id: 7, name: 'a', status: 'downloading', loaded: 5, total: 10, speed: 3, eta: 1, srcPath: '/storage/download/1' },
        { id: 3, name: 'b', status: 'done', loaded: 1, total: 1, path: '/x/b' },
      ],
    });
    const dl = useDownloadsStore();
    await dl.hydrate();
    await dl.hydrate();
    expect(dl.tasks.map((t) => [t.id, t.status, t.speed, t.eta])).toEqual([[7, 'paused', undefined, undefined], [3, 'done', undefined, undefined]]);
    expect(dl.add('c').id).toBe(8);

    setActivePinia(createPinia());
    Object.assign(taskStorage, { read: async () => Promise.reject(new Error('bozuk')) });
    const fresh = useDownloadsStore();
    await fresh.hydrate();
    expect(fresh.tasks).toEqual([]);
  });

  it('progress patches write nothing; status patches write once; only the eight keys, downloading stored as paused', async () => {
    const dl = useDownloadsStore();
    const t = dl.add('a.txt', '/storage/download/1');
    await dl.flushed();
    expect(writes.length).toBe(1);
    dl.update(t.id, { loaded: 5, total: 10, speed: 2, eta: 3 });
    dl.update(t.id, { loaded: 6 });
    await dl.flushed();
    expect(writes.length).toBe(1);
    dl.update(t.id, { status: 'error', error: 'HTTP 500' });
    await dl.flushed();
    expect(writes.length).toBe(2);
    expect(writes[0]).toEqual([{ id: t.id, name: 'a.txt', status: 'paused', loaded: 0, total: 0, srcPath: '/storage/download/1' }]);
    expect(Object.keys(storedForm({ ...dl.tasks[0], path: '/p', folder: true })).sort()).toEqual(['folder', 'id', 'loaded', 'name', 'path', 'srcPath', 'status', 'total']);
    expect(dl.unseen).toBe(0);
    dl.update(t.id, { status: 'done' });
    dl.update(t.id, { status: 'done' });
    expect(dl.unseen).toBe(1);
  });
});

describe('folder download', () => {
  beforeEach(() => desktopOn(tmp));
  // A storage folder "Photos" with a.jpg, and sub/ with two x.txt and y.txt.
  function listing() {
    vi.spyOn(apiClient, 'get').mockImplementation(async (p: string) => {
      const id = new URLSearchParams(p.split('?')[1]).get('folderId');
      const items = id === '1'
        ? [{ type: 'file', id: 10, fileId: 'a', name: 'a.jpg', size: 3 }, { type: 'folder', id: 2, name: 'sub' }]
        : [{ type: 'file', id: 11, fileId: 'x1', name: 'x.txt', size: 2 }, { type: 'file', id: 12, fileId: 'x2', name: 'x.txt', size: 2 }, { type: 'file', id: 13, fileId: 'y', name: 'y.txt', size: 1 }];
      return { ok: true, status: 200, data: { items } };
    });
  }
  function streams(fail: Set<string> = new Set(), attempts: string[] = []) {
    vi.spyOn(apiClient, 'downloadStream').mockImplementation(async (p: string, o = {}) => {
      const id = p.split('/').pop()!;
      attempts.push(id);
      if (fail.has(id)) {
        await o.onChunk?.(new TextEncoder().encode('partial'));
        return { ok: false, status: 0, error: 'kesildi' };
      }
      const body = new TextEncoder().encode(id.toUpperCase());
      await o.onChunk?.(body);
      return { ok: true, status: 200, total: body.length, loaded: body.length };
    });
  }

  it('a folder of that name already there gives a new root and stays untouched; duplicate names leave the later one', async () => {
    listing();
    streams();
    const talvex = path.join(tmp, 'talvex');
    mkdirSync(path.join(talvex, 'Photos'), { recursive: true });
    writeFileSync(path.join(talvex, 'Photos', 'a.jpg'), 'mine');
    const r = await dm.downloadStorageFolder(1, 'Photos');
    expect(r).toEqual({ ok: true, path: path.join(talvex, 'Photos (1)') });
    expect(readFileSync(path.join(talvex, 'Photos', 'a.jpg'), 'utf8')).toBe('mine');
    const root = path.join(talvex, 'Photos (1)');
    expect(readFileSync(path.join(root, 'a.jpg'), 'utf8')).toBe('A');
    expect(readFileSync(path.join(root, 'sub', 'x.txt'), 'utf8')).toBe('X2');
    const dl = useDownloadsStore();
    expect(dl.tasks[0]).toMatchObject({ name: 'Photos (4 dosya)', status: 'done', folder: true, total: 8, path: root });
    // the second download gets its own root again
    expect((await dm.downloadStorageFolder(1, 'Photos')).ok).toBe(true);
    expect(existsSync(path.join(talvex, 'Photos (2)', 'a.jpg'))).toBe(true);
  });

  it('one file failing three times ends in error and only that file is deleted', async () => {
    listing();
    const attempts: string[] = [];
    streams(new Set(['y']), attempts);
    const r = await dm.downloadStorageFolder(1, 'Photos');
    expect(r).toEqual({ ok: false, error: '1 dosya inemedi' });
    expect(attempts.filter((a) => a === 'y').length).toBe(3);
    const root = path.join(tmp, 'talvex', 'Photos');
    expect(readdirSync(path.join(root, 'sub'))).toEqual(['x.txt']);
    expect(existsSync(path.join(root, 'a.jpg'))).toBe(true);
    expect(useDownloadsStore().tasks[0]).toMatchObject({ status: 'error', error: '1 dosya inemedi (3 denemeye rağmen)', path: root });
  });

  it('a resume keeps its root; a job gone after a restart answers İş bulunamadı', async () => {
    listing();
    const dl = useDownloadsStore();
    let n = 0;
    vi.spyOn(apiClient, 'downloadStream').mockImplementation(async (p: string, o = {}) => {
      if (++n === 2) {
        dm.pauseDownload(dl.tasks[0].id);
        return { ok: false, status: 200, aborted: true, loaded: 0 };
      }
      await o.onChunk?.(new TextEncoder().encode('z'));
      return { ok: true, status: 200, total: 1, loaded: 1 };
    });
    expect(await dm.downloadStorageFolder(1, 'Photos')).toEqual({ ok: false, canceled: true });
    const id = dl.tasks[0].id;
    expect(dl.find(id)!.status).toBe('paused');
    expect(await dm.resumeDownload(id)).toEqual({ ok: true, path: path.join(tmp, 'talvex', 'Photos') });
    expect(readdirSync(path.join(tmp, 'talvex'))).toEqual(['Photos']);
    expect(await dm.runFolderDownload(id)).toEqual({ ok: false, error: 'İş bulunamadı' });
  });

  it('a browser cannot download folders', async () => {
    disk.desktop = () => false;
    expect(await dm.downloadStorageFolder(1, 'Photos')).toEqual({ ok: false, error: 'Klasör indirme sadece masaüstünde' });
  });
});

describe('saveFromUrl', () => {
  beforeEach(() => desktopOn(tmp));
  const answer = (status: number, body = 'veri') => vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(body, { status }));

  it('200 saves a done task', async () => {
    answer(200);
    expect(await dm.saveFromUrl('http://127.0.0.1:1/x', 'x.txt')).toMatchObject({ ok: true, status: 200 });
    expect(useDownloadsStore().tasks[0]).toMatchObject({ name: 'x.txt', status: 'done', loaded: 4, total: 4 });
    expect(readFileSync(path.join(tmp, 'talvex', 'x.txt'), 'utf8')).toBe('veri');
  });

  it.each([
    [404, 'HTTP 404', 'HTTP 404'],
    [451, 'HTTP 451', shareErrorText({ status: 451 }, '')],
  ])('%s is no file and no task', async (status, error, shown) => {
    answer(status, '<html>hata</html>');
    const r = await dm.saveFromUrl('http://127.0.0.1:1/x', 'x.txt');
    expect(r).toEqual({ ok: false, status, error });
    expect(shareErrorText(r as any, 'İndirilemedi')).toBe(shown);
    expect(useDownloadsStore().tasks).toEqual([]);
    expect(existsSync(path.join(tmp, 'talvex'))).toBe(false);
  });

  it('a failed fetch gives its message, else Kaydedilemedi', async () => {
    vi.spyOn(globalThis, 'fetch').mockRejectedValueOnce(new TypeError('Failed to fetch')).mockRejectedValueOnce({});
    expect(await dm.saveFromUrl('http://127.0.0.1:1/x', 'x')).toEqual({ ok: false, error: 'Failed to fetch' });
    expect(await dm.saveFromUrl('http://127.0.0.1:1/x', 'x')).toEqual({ ok: false, error: 'Kaydedilemedi' });
  });
});

describe('shareErrorText', () => {
  it.each([
    [{ status: 451 }, 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: '],
    [{ status: 500, error: 'HTTP 451' }, 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: '],
    [{ status: 429, error: 'x' }, 'Çok sık istek; biraz sonra tekrar dene'],
    [{ status: 0, error: 'x' }, 'Sunucuya ulaşılamadı'],
    [{ status: 400, error: 'Geçersiz' }, 'Geçersiz'],
    [{ status: 400 }, 'Yedek'],
  ])('%j', (r, want) => {
    expect(shareErrorText(r, 'Yedek').startsWith(want)).toBe(true);
  });
});
