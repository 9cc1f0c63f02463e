import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useJobsStore } from '../shell/jobs';
import { quickShareApi, storageApi, PUBLIC_WEB } from './api';
import { pollClock, useFileshare } from './fileshare';
import { foldersFirst, previewKind } from './preview';
import { boxSize, historySize, oneDecimalSize, storageSize, twoDecimalSize } from './sizes';
import { PRUNE_AFTER_MS, useStorageUploads } from './uploads';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('size texts', () => {
  const KB = 1024;
  const MB = KB * KB;
  it.each([
    ['storage page', storageSize, [[0, ''], [undefined, ''], [500, '500 B'], [1.5 * MB, '1.5 MB'], [2 * MB, '2 MB'], [1.04 * KB, '1 KB']]],
    ['quick share', twoDecimalSize, [[0, '0 B'], [1536, '1.5 KB'], [1.256 * MB, '1.26 MB'], [2 * MB, '2 MB']]],
    ['history', historySize, [[0, '0 B'], [500, '500 B'], [1536, '1.5 KB'], [2 * MB, '2.0 MB']]],
    ['boxes', boxSize, [[0, '0 B'], [500, '500 B'], [1536, '1.5 KB'], [20 * KB, '20 KB'], [2048 * 1024 * MB, '2.0 TB'.replace('2.0 TB', '2048 GB')]]],
    ['download list and public page', oneDecimalSize, [[0, '0 B'], [undefined, '0 B'], [500, '500.0 B'], [1536, '1.5 KB'], [2 * MB, '2.0 MB']]],
    ['properties', twoDecimalSize, [[0, '0 B'], [1023, '1023 B'], [3.333 * KB, '3.33 KB']]],
  ] as const)('%s', (_n, fn, table) => {
    for (const [b, want] of table) expect(fn(b as number)).toBe(want);
  });
});

describe('preview kinds and order', () => {
  it.each([
    ['image/svg+xml', 'image'], ['IMAGE/PNG', 'image'], ['video/mp4', 'video'], ['audio/wav', 'audio'], ['application/pdf', 'pdf'],
    ['text/html', 'html'], ['application/json', 'text'], ['text/x-log', 'text'], ['application/xml', 'text'], ['application/octet-stream', 'none'], [undefined, 'none'],
  ])('%s is %s', (ct, kind) => expect(previewKind(ct)).toBe(kind));

  it('folders first, Turkish order ignoring case and accents', () => {
    const items = [
      { type: 'file', name: 'zeytin.txt' }, { type: 'folder', name: 'Şubat' }, { type: 'file', name: 'çay.txt' },
      { type: 'folder', name: 'ocak' }, { type: 'file', name: 'Cam.txt' }, { type: 'folder', name: 'İzmir' },
    ];
    expect(foldersFirst(items, (x) => x.type === 'folder', (x) => x.name).map((x) => x.name)).toEqual(['İzmir', 'ocak', 'Şubat', 'Cam.txt', 'çay.txt', 'zeytin.txt']);
  });
});

describe('storage upload queue', () => {
  it('one file at a time across folders, a rail entry each, an event after each; finished entries pruned later', async () => {
    vi.useFakeTimers();
    const order: string[] = [];
    const releases: (() => void)[] = [];
    vi.spyOn(storageApi, 'upload').mockImplementation((file: File, _f, onProgress) => {
      order.push('start ' + file.name);
      onProgress?.(5, 10);
      return new Promise((res) => releases.push(() => {
        order.push('end ' + file.name);
        res(file.name === 'b.txt' ? { ok: false, status: 413, error: 'Kota doldu' } : { ok: true, status: 200 });
      }));
    });
    const events: any[] = [];
    const on = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('storage:uploaded', on);
    const q = useStorageUploads();
    const jobs = useJobsStore();
    q.enqueue([new File(['a'], 'a.txt'), new File(['b'], 'b.txt')], 7);
    q.enqueue([new File(['c'], 'c.txt')], null);
    expect(jobs.jobs.map((j) => [j.label, j.path, j.icon])).toEqual([
      ['Dosyalarım: a.txt', '/storage/files?folder=7', 'pi pi-folder-open'],
      ['Dosyalarım: b.txt', '/storage/files?folder=7', 'pi pi-folder-open'],
      ['Dosyalarım: c.txt', '/storage/files', 'pi pi-folder-open'],
    ]);
    expect(q.items.every((e) => /^up:\d+:[0-9a-z]{5}$/.test(e.id))).toBe(true);
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(releases.length).toBe(i + 1));
      expect(jobs.jobs.find((j) => j.label.endsWith(['a.txt', 'b.txt', 'c.txt'][i]))!.progress).toBe(0.5);
      releases[i]();
    }
    await vi.waitFor(() => expect(events.length).toBe(3));
    window.removeEventListener('storage:uploaded', on);
    expect(order).toEqual(['start a.txt', 'end a.txt', 'start b.txt', 'end b.txt', 'start c.txt', 'end c.txt']);
    expect(events).toEqual([{ folderId: 7, ok: true, name: 'a.txt' }, { folderId: 7, ok: false, name: 'b.txt' }, { folderId: null, ok: true, name: 'c.txt' }]);
    expect(q.items.map((e) => [e.status, e.error])).toEqual([['done', undefined], ['error', 'Kota doldu'], ['done', undefined]]);
    vi.advanceTimersByTime(PRUNE_AFTER_MS);
    expect(q.items).toEqual([]);
  });
});

describe('quick share', () => {
  function script(opts: { polls?: number[]; sends?: [number, number][]; answer?: any; start?: any }) {
    const polls = [...(opts.polls ?? [])];
    let pollsDone!: () => void;
    const drained = new Promise<void>((r) => (pollsDone = r));
    vi.spyOn(quickShareApi, 'start').mockResolvedValue(opts.start ?? { ok: true, status: 200, data: { uploadId: 'u1' } });
    vi.spyOn(quickShareApi, 'progress').mockImplementation(async () => {
      const p = polls.shift();
      if (!polls.length) pollsDone();
      return p === undefined ? { ok: false, status: 404 } : { ok: true, status: 200, data: { percent: p } };
    });
    const seen: number[] = [];
    pollClock.wait = async () => void seen.push(useFileshare().percent);
    const upload = vi.spyOn(quickShareApi, 'upload').mockImplementation(async (_id, _f, onProgress) => {
      await drained;
      for (const [s, t] of opts.sends ?? []) {
        onProgress?.(s, t);
        seen.push(useFileshare().percent);
      }
      return opts.answer ?? { ok: true, status: 200, data: { id: 'abc', downloadUrl: 'http://x/d/abc', deleteUrl: 'http://x/del' } };
    });
    return { seen, upload };
  }

  it('both sources only raise the percent and stay under 100 until success', async () => {
    const { seen } = script({ polls: [10, 5, 100], sends: [[30, 100], [20, 100], [100, 100]] });
    const fs = useFileshare();
    await fs.uploadFile(new File(['x'.repeat(100)], 'a.bin'));
    expect(seen).toEqual([10, 10, 30, 30, 99, 99]);
    expect([fs.percent, fs.phase, fs.showResult, fs.downloadLink]).toEqual([100, 'Tamamlandı!', true, 'http://x/d/abc']);
    expect(useJobsStore().jobs[0]).toMatchObject({ label: 'Dosya Paylaşım: a.bin', path: '/sharing/files', icon: 'pi pi-upload', status: 'done' });
  });

  it('a 0-byte file ignores the upload total; only the poller raises it', async () => {
    const { seen } = script({ polls: [40], sends: [[0, 0]] });
    await useFileshare().uploadFile(new File([], 'empty'));
    expect(seen).toEqual([40, 40]);
  });

  it('an answer without links gives both default links', async () => {
    script({ polls: [], answer: { ok: true, status: 200, data: { id: 'q/1', deleteToken: 't0k' } } });
    const fs = useFileshare();
    await fs.uploadFile(new File(['x'], 'a'));
    expect(fs.downloadLink).toBe(PUBLIC_WEB + '/d/q/1');
    expect(fs.deleteLink).toBe(process.env.VITE_SERVICE_ORIGIN + '/api/files/delete/q/1?token=t0k');
  });

  it('a second file while one runs is ignored; a failed start uploads nothing', async () => {
    const { upload } = script({ polls: [1] });
    const fs = useFileshare();
    const first = fs.uploadFile(new File(['x'], 'a'));
    await fs.uploadFile(new File(['y'], 'b'));
    await first;
    expect(upload).toHaveBeenCalledTimes(1);

    vi.restoreAllMocks();
    setActivePinia(createPinia());
    const s2 = script({ start: { ok: false, status: 500, error: 'Sunucu hatası' } });
    const f2 = useFileshare();
    await f2.uploadFile(new File(['x'], 'a'));
    expect(s2.upload).not.toHaveBeenCalled();
    expect([f2.error, f2.uploading]).toEqual(['Sunucu hatası', false]);
    expect(useJobsStore().jobs[0].status).toBe('error');
  });
});
