// The one list of running activities, grouped by page in the side rail.
import { defineStore } from 'pinia';
import { computed, getCurrentInstance, onBeforeUnmount, ref, toRaw, watch, type WatchSource } from 'vue';

export interface Job {
  id: string;
  label: string;
  path: string;
  icon: string;
  cancel?: () => unknown;
  // Whether the activity has work in flight (reactive); an open session or
  // form without any is at rest. A job without it is working all along.
  busy?: () => boolean;
  progress?: number;
  startedAt: number;
  status: string;
  note?: string;
}
export type JobStart = Omit<Job, 'startedAt' | 'status'> & Partial<Pick<Job, 'startedAt' | 'status'>>;

export interface JobGroup {
  path: string;
  icon: string;
  count: number;
  startedAt: number;
  progress?: number;
  label: string;
  cancellable: boolean;
  // progress unknown and some job working: the ring turns (it repaints the
  // window every frame, so a group at rest stands still)
  turning: boolean;
}

export const FINISH_LINGER_MS = 1500;

export function groupJobs(running: readonly Job[]): JobGroup[] {
  const groups = new Map<string, Job[]>();
  for (const j of running) {
    const g = groups.get(j.path);
    if (g) g.push(j);
    else groups.set(j.path, [j]);
  }
  const out: JobGroup[] = [];
  for (const [path, jobs] of groups) {
    const all = jobs.every((j) => typeof j.progress === 'number');
    const g: JobGroup = {
      path,
      icon: jobs[0].icon,
      count: jobs.length,
      startedAt: jobs[0].startedAt,
      label: jobs.length === 1 ? jobs[0].label : `${jobs.length} iş: ${jobs.map((j) => j.label).join(', ')}`,
      cancellable: jobs.some((j) => !!j.cancel),
      turning: !all && jobs.some((j) => !j.busy || j.busy()),
    };
    if (all) g.progress = jobs.reduce((s, j) => s + (j.progress as number), 0) / jobs.length;
    out.push(g);
  }
  return out.sort((a, b) => a.startedAt - b.startedAt);
}

export const useJobsStore = defineStore('jobs', () => {
  const jobs = ref<Job[]>([]);
  const running = computed(() =>
    jobs.value.filter((j) => j.status === 'running').sort((a, b) => a.startedAt - b.startedAt),
  );
  const byPath = computed(() => groupJobs(running.value));

  function start(rec: JobStart): Job {
    const job: Job = { ...rec, startedAt: rec.startedAt ?? Date.now(), status: rec.status ?? 'running' };
    jobs.value = [...jobs.value.filter((j) => j.id !== job.id), job];
    return jobs.value[jobs.value.length - 1];
  }

  function update(id: string, fields: Partial<Job>) {
    const i = jobs.value.findIndex((j) => j.id === id);
    if (i < 0) return;
    const next = [...jobs.value];
    next[i] = { ...next[i], ...fields };
    jobs.value = next;
  }

  function finish(id: string, status = 'done', note?: string) {
    const i = jobs.value.findIndex((j) => j.id === id);
    if (i < 0) return;
    const rec: Job = { ...jobs.value[i], status, note };
    if (status === 'done') rec.progress = 1;
    else delete rec.progress;
    const next = [...jobs.value];
    next[i] = rec;
    jobs.value = next;
    // Remove only this record: a job started again under the same id meanwhile stays.
    setTimeout(() => {
      jobs.value = jobs.value.filter((j) => toRaw(j) !== rec);
    }, FINISH_LINGER_MS);
  }

  async function cancelPath(path: string) {
    for (const j of running.value.filter((x) => x.path === path && x.cancel)) {
      try {
        await j.cancel!();
      } catch {
        // ended all the same
      }
      finish(j.id, 'done');
    }
  }

  return { jobs, running, byPath, start, update, finish, cancelPath };
});

export interface TrackOptions {
  label: string | (() => string);
  path: string;
  icon: string;
  close?: () => unknown;
}

// Ties the job `id` to a condition of the calling page: listed while true, and
// at rest (an open form waits on the user).
export function trackJob(id: string, cond: WatchSource<boolean>, opts: TrackOptions) {
  const store = useJobsStore();
  const stop = watch(
    cond,
    (on) => {
      if (on) {
        store.start({
          id,
          label: typeof opts.label === 'function' ? opts.label() : opts.label,
          path: opts.path,
          icon: opts.icon,
          cancel: opts.close,
          busy: () => false,
        });
      } else {
        store.finish(id);
      }
    },
    { immediate: true },
  );
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      stop();
      store.finish(id);
    });
  }
  return stop;
}
