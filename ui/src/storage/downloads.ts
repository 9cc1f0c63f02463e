// The persistent download list. Inside the shell it lives in the store file
// "downloads.json" (key "tasks"), in a browser in local storage ("downloads").
// Only status changes, additions and removals are written; progress ticks stay
// in memory.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { isShell } from '../shell/core';
import * as store from '../shell/plugins/store';

export type TaskStatus = 'downloading' | 'paused' | 'done' | 'error';

export interface DownloadTask {
  id: number;
  name: string;
  status: TaskStatus;
  loaded: number;
  total: number;
  speed?: number;
  eta?: number;
  error?: string;
  path?: string;
  srcPath?: string;
  folder?: boolean;
}

const STORED_KEYS = ['id', 'name', 'status', 'loaded', 'total', 'path', 'srcPath', 'folder'] as const;
const FILE = 'downloads.json';
const KEY = 'tasks';
const LOCAL_KEY = 'downloads';

export function storedForm(t: DownloadTask): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of STORED_KEYS) if (t[k] !== undefined) out[k] = t[k];
  if (out.status === 'downloading') out.status = 'paused';
  return out;
}

// How the list is read and written; replaced by tests.
export const taskStorage = {
  async read(): Promise<unknown> {
    if (!isShell()) {
      const text = localStorage.getItem(LOCAL_KEY);
      return text ? JSON.parse(text) : [];
    }
    const rid = await store.load(FILE);
    return (await store.get(rid, KEY)) ?? [];
  },
  async write(list: Record<string, unknown>[]): Promise<void> {
    if (!isShell()) return localStorage.setItem(LOCAL_KEY, JSON.stringify(list));
    const rid = await store.load(FILE);
    await store.set(rid, KEY, list);
    await store.save(rid);
  },
};

// Splits "archive.tar.gz" into "archive.tar" and ".gz"; a leading dot starts no extension.
export function splitName(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

export function uniqueTaskName(name: string, taken: Iterable<string>): string {
  const set = new Set(taken);
  if (!set.has(name)) return name;
  const [base, ext] = splitName(name);
  for (let n = 1; n <= 999; n++) {
    const c = `${base} (${n})${ext}`;
    if (!set.has(c)) return c;
  }
  return name;
}

export const useDownloadsStore = defineStore('downloads', () => {
  const tasks = ref<DownloadTask[]>([]);
  const unseen = ref(0);
  const activeCount = computed(() => tasks.value.filter((t) => t.status === 'downloading').length);
  let counter = 0;
  let hydrating: Promise<void> | null = null;
  let writing: Promise<void> = Promise.resolve();

  // Writes run one after another, each with the list as it is then.
  function persist(): Promise<void> {
    writing = writing
      .then(() => taskStorage.write(tasks.value.map(storedForm)))
      .catch((e) => console.warn('downloads: write failed', e));
    return writing;
  }

  function hydrate(): Promise<void> {
    if (!hydrating) {
      hydrating = (async () => {
        let list: unknown;
        try {
          list = await taskStorage.read();
        } catch {
          list = [];
        }
        const read = (Array.isArray(list) ? list : []).filter((t) => t && typeof t === 'object' && typeof t.id === 'number') as DownloadTask[];
        const restored = read.map((t) => {
          const { speed: _s, eta: _e, ...rest } = t;
          return { ...rest, loaded: Number(rest.loaded) || 0, total: Number(rest.total) || 0, status: rest.status === 'downloading' ? 'paused' : rest.status } as DownloadTask;
        });
        // tasks added before the stored list arrived stay in front
        tasks.value = [...tasks.value, ...restored.filter((t) => !tasks.value.some((x) => x.id === t.id))];
        counter = Math.max(counter, ...tasks.value.map((t) => t.id), 0);
      })();
    }
    return hydrating;
  }

  function add(name: string, srcPath?: string): DownloadTask {
    const t: DownloadTask = { id: ++counter, name, status: 'downloading', loaded: 0, total: 0 };
    if (srcPath !== undefined) t.srcPath = srcPath;
    tasks.value = [t, ...tasks.value];
    void persist();
    return tasks.value[0];
  }

  function find(id: number): DownloadTask | undefined {
    return tasks.value.find((t) => t.id === id);
  }

  function update(id: number, patch: Partial<DownloadTask>) {
    const i = tasks.value.findIndex((t) => t.id === id);
    if (i < 0) return;
    const cur = tasks.value[i];
    if (patch.status === 'done' && cur.status !== 'done') unseen.value++;
    const next = { ...cur, ...patch };
    for (const k of Object.keys(patch) as (keyof DownloadTask)[]) if (patch[k] === undefined) delete next[k];
    const list = [...tasks.value];
    list[i] = next;
    tasks.value = list;
    if ('status' in patch) void persist();
  }

  function remove(id: number) {
    tasks.value = tasks.value.filter((t) => t.id !== id);
    void persist();
  }

  function clearFinished() {
    tasks.value = tasks.value.filter((t) => t.status === 'downloading' || t.status === 'paused');
    void persist();
  }

  function markSeen() {
    unseen.value = 0;
  }

  // for tests: waits for the writes queued so far
  const flushed = () => writing;

  return { tasks, unseen, activeCount, hydrate, add, find, update, remove, clearFinished, markSeen, flushed };
});
