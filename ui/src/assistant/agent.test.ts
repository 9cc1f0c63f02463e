import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FINISH_LINGER_MS, useJobsStore } from '../shell/jobs';
import { platform } from '../shell/platform';
import { announceAgentDevice, attachAgentJobHandlers, type HubLike } from './agent';

let calls: [string, any][];
let listeners: Map<string, (e: { payload: unknown }) => void>;
let answers: Record<string, (args: any) => unknown>;

function fakeShell(plat: 'desktop' | 'android' = 'desktop') {
  calls = [];
  listeners = new Map();
  (window as any).__QUORIN_INTERNALS__ = {
    invoke: async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return a ? a(args) : null;
    },
    listen: async (event: string, h: (e: { payload: unknown }) => void) => {
      listeners.set(event, h);
      return () => listeners.delete(event);
    },
  };
  platform.value = plat;
}

// A hub connection that records what the glue registers and invokes.
function hub(fail?: string) {
  const on = new Map<string, (...a: any[]) => void>();
  const invoked: unknown[][] = [];
  const conn: HubLike = {
    on: (m, h) => void on.set(m, h),
    invoke: async (...a: any[]) => {
      invoked.push(a);
      if (fail) throw new Error(fail);
      return null;
    },
  };
  return { conn, on, invoked };
}

let warnings: unknown[][];
beforeEach(() => {
  setActivePinia(createPinia());
  answers = {};
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...a) => void warnings.push(a));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete (window as any).__QUORIN_INTERNALS__;
  platform.value = 'web';
});

describe('job glue', () => {
  it('outside the desktop build: no handler, no listener, no identity asked', async () => {
    for (const setting of ['browser', 'android'] as const) {
      if (setting === 'android') fakeShell('android');
      else calls = [];
      const h = hub();
      attachAgentJobHandlers(h.conn);
      await announceAgentDevice(h.conn);
      expect([...h.on.keys()]).toEqual([]);
      expect(h.invoked).toEqual([]);
      expect(calls).toEqual([]);
    }
  });

  it('DeviceAgentJob goes to agent_run_job unchanged on every connection; agent:job is listened to once', async () => {
    fakeShell();
    const job = { jobId: 'j1', kind: 'redis_keys', connectionId: 4, connectionName: 'önbellek', args: { pattern: 'a:*' }, timeoutSeconds: 30, extra: [1] };
    const first = hub();
    const second = hub();
    attachAgentJobHandlers(first.conn);
    attachAgentJobHandlers(second.conn);
    await vi.waitFor(() => expect(listeners.has('agent:job')).toBe(true));
    expect(calls.filter(([c]) => c === 'agent_run_job')).toEqual([]);
    second.on.get('DeviceAgentJob')!(job);
    await vi.waitFor(() => expect(calls).toContainEqual(['agent_run_job', { job }]));
    expect(calls.find(([c]) => c === 'agent_run_job')![1].job).toStrictEqual(job);

    answers.agent_run_job = () => {
      throw 'agent kapalı';
    };
    first.on.get('DeviceAgentJob')!({ jobId: 'j2' });
    await vi.waitFor(() => expect(warnings).toContainEqual(['agent_run_job', 'agent kapalı']));

    // "running" then "error": one entry, finished as error with the note, gone 1,500 ms later
    vi.useFakeTimers();
    const changed = vi.fn();
    window.addEventListener('agent:jobs-changed', changed);
    const jobs = useJobsStore();
    const emit = listeners.get('agent:job')!;
    emit({ payload: { jobId: 'j1', kind: 'redis_keys', status: 'running', label: 'Redis: önbellek' } });
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([['agent-j1', 'Redis: önbellek', '/profile?tab=agent', 'pi pi-sparkles']]);
    emit({ payload: { jobId: 'j1', kind: 'redis_keys', status: 'error', label: 'Redis: önbellek', error: 'bağlanamadı' } });
    expect(jobs.jobs.map((j) => [j.id, j.status, j.note])).toEqual([['agent-j1', 'error', 'bağlanamadı']]);
    expect(changed).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(FINISH_LINGER_MS - 1);
    expect(jobs.jobs).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(jobs.jobs).toHaveLength(0);
    window.removeEventListener('agent:jobs-changed', changed);
  });
});

describe('device announcement', () => {
  it.each([
    ['registered: id and key as two arguments', { deviceId: 12, deviceKey: 'k-12' }, undefined, [['RegisterAgentDevice', 12, 'k-12']], []],
    ['a revoked device is silent', { deviceId: 13, deviceKey: 'k-13' }, 'HubException: device_revoked_or_unknown', [['RegisterAgentDevice', 13, 'k-13']], []],
    ['another failure warns', { deviceId: 14, deviceKey: 'k-14' }, 'connection lost', [['RegisterAgentDevice', 14, 'k-14']], [['RegisterAgentDevice', 'connection lost']]],
    ['no identity, no invocation', null, undefined, [], []],
  ])('%s', async (_n, identity, fail, invoked, warned) => {
    fakeShell();
    answers.agent_identity = () => identity;
    const h = hub(fail);
    await announceAgentDevice(h.conn);
    expect(h.invoked).toEqual(invoked);
    expect(warnings.filter((w) => w[0] === 'RegisterAgentDevice')).toEqual(warned);
  });

  it('a failing identity command counts as none', async () => {
    fakeShell();
    answers.agent_identity = () => {
      throw 'not registered';
    };
    const h = hub();
    await announceAgentDevice(h.conn);
    expect(h.invoked).toEqual([]);
  });
});
