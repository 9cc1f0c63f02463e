import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { groupJobs, trackJob, useJobsStore, type Job } from './jobs';

const job = (id: string, path: string, startedAt: number, extra: Partial<Job> = {}): Job => ({
  id, label: 'SSH: ' + id, path, icon: 'pi pi-code', startedAt, status: 'running', ...extra,
});

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('groupJobs', () => {
  it.each([
    ['two with progress average', [job('a', '/p', 1, { progress: 0.2 }), job('b', '/p', 2, { progress: 0.6 })], { count: 2, progress: 0.4, label: '2 iş: SSH: a, SSH: b' }],
    ['one without progress drops it', [job('a', '/p', 1, { progress: 0.2 }), job('b', '/p', 2), job('c', '/p', 3, { progress: 1 })], { count: 3, progress: undefined }],
    ['single keeps its label', [job('a', '/p', 1)], { count: 1, label: 'SSH: a', cancellable: false }],
    ['one cancellable makes the group cancellable', [job('a', '/p', 1), job('b', '/p', 2, { cancel: () => {} })], { cancellable: true }],
  ])('%s', (_n, jobs, want) => {
    const [g] = groupJobs(jobs);
    for (const [k, v] of Object.entries(want)) expect((g as any)[k]).toStrictEqual(v);
  });

  // The indeterminate ring turns only for work in flight: an open session or
  // form at rest stands still; a job that says nothing (an archive) works.
  const idle = { busy: () => false };
  const busy = { busy: () => true };
  it.each([
    ['a session at rest', [job('a', '/p', 1, idle)], false],
    ['a session with a command in flight', [job('a', '/p', 1, busy)], true],
    ['a job that says nothing works all along', [job('a', '/p', 1)], true],
    ['one working job of the group turns it', [job('a', '/p', 1, idle), job('b', '/p', 2, busy)], true],
    ['all at rest', [job('a', '/p', 1, idle), job('b', '/p', 2, idle)], false],
    ['an upload with progress shows its share instead', [job('a', '/p', 1, { progress: 0.5 })], false],
    ['progress unknown beside a working upload', [job('a', '/p', 1, { progress: 0.5 }), job('b', '/p', 2, idle)], true],
  ])('turning: %s', (_n, jobs, want) => {
    expect(groupJobs(jobs)[0].turning).toBe(want);
  });

  it('orders groups by their oldest job and takes its icon', () => {
    const gs = groupJobs([job('a', '/late', 5, { icon: 'x' }), job('b', '/early', 1, { icon: 'y' }), job('c', '/late', 9, { icon: 'z' })]);
    expect(gs.map((g) => [g.path, g.icon, g.startedAt])).toEqual([['/early', 'y', 1], ['/late', 'x', 5]]);
  });
});

describe('jobs store', () => {
  it('finish sets progress by status and leaves running at once', () => {
    const s = useJobsStore();
    s.start({ id: 'a', label: 'a', path: '/x', icon: 'i', progress: 0.3 });
    s.start({ id: 'b', label: 'b', path: '/x', icon: 'i', progress: 0.3 });
    s.finish('a', 'done');
    s.finish('b', 'error', 'bozuldu');
    expect(s.running).toEqual([]);
    expect(s.jobs.map((j) => [j.id, j.status, j.progress, j.note])).toEqual([['a', 'done', 1, undefined], ['b', 'error', undefined, 'bozuldu']]);
    vi.advanceTimersByTime(1500);
    expect(s.jobs).toEqual([]);
  });

  it('a job restarted under the same id within 1.5 s survives the earlier removal', () => {
    const s = useJobsStore();
    s.start({ id: 'ssh-1', label: 'SSH: a', path: '/server/ssh', icon: 'i' });
    s.finish('ssh-1');
    vi.advanceTimersByTime(700);
    s.start({ id: 'ssh-1', label: 'SSH: a', path: '/server/ssh', icon: 'i' });
    vi.advanceTimersByTime(800);
    expect(s.running.map((j) => j.id)).toEqual(['ssh-1']);
    s.finish('ssh-1');
    vi.advanceTimersByTime(1500);
    expect(s.jobs).toEqual([]);
  });

  it('cancelPath ends only cancellable jobs of that path, also when cancel fails', async () => {
    const s = useJobsStore();
    const calls: string[] = [];
    s.start({ id: 'a', label: 'a', path: '/p', icon: 'i', cancel: async () => void calls.push('a') });
    s.start({ id: 'b', label: 'b', path: '/p', icon: 'i' });
    s.start({ id: 'c', label: 'c', path: '/p', icon: 'i', cancel: () => { calls.push('c'); throw new Error('x'); } });
    s.start({ id: 'd', label: 'd', path: '/q', icon: 'i', cancel: () => void calls.push('d') });
    await s.cancelPath('/p');
    expect(calls).toEqual(['a', 'c']);
    expect(s.running.map((j) => j.id)).toEqual(['b', 'd']);
  });

  it('a tracked form is at rest, and its group follows a session that starts working', () => {
    const s = useJobsStore();
    const open = ref(true);
    const stop = trackJob('form', open, { label: 'Form', path: '/f', icon: 'i' });
    expect(s.byPath.map((g) => [g.path, g.turning])).toEqual([['/f', false]]);
    const working = ref(false);
    s.start({ id: 'db', label: 'db', path: '/f', icon: 'i', busy: () => working.value });
    expect(s.byPath[0].turning).toBe(false);
    working.value = true;
    expect(s.byPath[0].turning).toBe(true);
    stop();
  });

  it('update and finish of an unknown id change nothing', () => {
    const s = useJobsStore();
    s.update('nope', { progress: 0.5 });
    s.finish('nope');
    expect(s.jobs).toEqual([]);
  });
});
