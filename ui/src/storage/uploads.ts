// The storage upload queue: one runner for the whole application, one file at
// a time, whichever page or folder queued it. Each file shows in the side rail.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { useJobsStore } from '../shell/jobs';
import { storageApi } from './api';

export const PRUNE_AFTER_MS = 4000;

export interface UploadEntry {
  id: string;
  name: string;
  size: number;
  folderId: string | number | null;
  status: 'queued' | 'uploading' | 'done' | 'error';
  error?: string;
}

export const uploadId = () => `up:${Date.now()}:${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;

export const useStorageUploads = defineStore('storageUploads', () => {
  const items = ref<UploadEntry[]>([]);
  const active = computed(() => items.value.filter((e) => e.status === 'queued' || e.status === 'uploading'));
  const waiting: { id: string; file: File }[] = [];
  let running = false;
  let pruneTimer: ReturnType<typeof setTimeout> | null = null;

  const set = (id: string, patch: Partial<UploadEntry>) => {
    items.value = items.value.map((e) => (e.id === id ? { ...e, ...patch } : e));
  };

  function enqueue(files: File[], folderId: string | number | null) {
    const jobs = useJobsStore();
    for (const file of files) {
      const e: UploadEntry = { id: uploadId(), name: file.name, size: file.size, folderId: folderId ?? null, status: 'queued' };
      items.value = [...items.value, e];
      waiting.push({ id: e.id, file });
      jobs.start({
        id: e.id,
        label: `Dosyalarım: ${file.name}`,
        path: e.folderId == null ? '/storage/files' : `/storage/files?folder=${e.folderId}`,
        icon: 'pi pi-folder-open',
        progress: 0,
      });
    }
    void run();
  }

  async function run() {
    if (running) return;
    running = true;
    if (pruneTimer) clearTimeout(pruneTimer);
    const jobs = useJobsStore();
    try {
      for (let next = waiting.shift(); next; next = waiting.shift()) {
        const entry = items.value.find((e) => e.id === next!.id)!;
        set(entry.id, { status: 'uploading' });
        const r = await storageApi.upload(next.file, entry.folderId, (sent, total) => {
          if (total > 0) jobs.update(entry.id, { progress: sent / total });
        });
        if (r.ok) {
          set(entry.id, { status: 'done' });
          jobs.finish(entry.id, 'done');
        } else {
          const error = r.error || 'Yüklenemedi';
          set(entry.id, { status: 'error', error });
          jobs.finish(entry.id, 'error', error);
        }
        window.dispatchEvent(new CustomEvent('storage:uploaded', { detail: { folderId: entry.folderId, ok: r.ok, name: entry.name } }));
      }
    } finally {
      running = false;
    }
    pruneTimer = setTimeout(() => {
      items.value = items.value.filter((e) => e.status === 'queued' || e.status === 'uploading');
    }, PRUNE_AFTER_MS);
  }

  return { items, active, enqueue };
});
