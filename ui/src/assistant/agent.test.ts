import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FINISH_LINGER_MS, useJobsStore } from '../shell/jobs';
import { platform } from '../shell/platform';
import { fakeShell, noShell } from '../test/shell';
import { announceAgentDevice, attachAgentJobHandlers, type HubLike } from './agent';

let sh: ReturnType<typeof fakeShell>;

// The desktop shell with no identity and a job runner that takes every job.
function shell(plat: 'desktop' | 'android' = 'desktop') {
  sh = fakeShell({ agent_identity: null, agent_run_job: null });
  platform.value = plat;
  return sh;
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
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...a) => void warnings.push(a));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  noShell();
  platform.value = 'web';
});

describe('job glue', () => {
  it('outside the desktop build: no handler, no listener, no identity asked', async () => {
    for (const setting of ['browser', 'android'] as const) {
      if (setting === 'android') shell('android');
      else noShell();
      const h = hub();
      attachAgentJobHandlers(h.conn);
      await announceAgentDevice(h.conn);
      expect([...h.on.keys()]).toEqual([]);
      expect(h.invoked).toEqual([]);
      if (setting === 'android') expect(sh.calls).toEqual([]);
    }
  });

  it('DeviceAgentJob goes to agent_run_job unchanged on every connection; agent:job is listened to once', async () => {
    shell();
    const job = { jobId: 'j1', kind: 'redis_keys', connectionId: 4, connectionName: 'önbellek', args: { pattern: 'a:*' }, timeoutSeconds: 30, extra: [1] };
    const first = hub();
    const second = hub();
    attachAgentJobHandlers(first.conn);
    attachAgentJobHandlers(second.conn);
    await vi.waitFor(() => expect(sh.listening('agent:job')).toBe(1));
    expect(sh.of('agent_run_job')).toEqual([]);
    second.on.get('DeviceAgentJob')!(job);
    await vi.waitFor(() => expect(sh.calls).toContainEqual({ cmd: 'agent_run_job', args: { job } }));
    expect(sh.of('agent_run_job')[0].args.job).toStrictEqual(job);

    sh.answer('agent_run_job', () => {
      throw 'agent kapalı';
    });
    first.on.get('DeviceAgentJob')!({ jobId: 'j2' });
    await vi.waitFor(() => expect(warnings).toContainEqual(['agent_run_job', expect.objectContaining({ message: 'agent kapalı' })]));

    // "running" then "error": one entry, finished as error with the note, gone 1,500 ms later
    vi.useFakeTimers();
    const changed = vi.fn();
    window.addEventListener('agent:jobs-changed', changed);
    const jobs = useJobsStore();
    const emit = (payload: unknown) => sh.emit('agent:job', payload);
    emit({ jobId: 'j1', kind: 'redis_keys', status: 'running', label: 'Redis: önbellek' });
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([['agent-j1', 'Redis: önbellek', '/profile?tab=agent', 'pi pi-sparkles']]);
    emit({ jobId: 'j1', kind: 'redis_keys', status: 'error', label: 'Redis: önbellek', error: 'bağlanamadı' });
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
    shell().answer('agent_identity', identity);
    const h = hub(fail);
    await announceAgentDevice(h.conn);
    expect(h.invoked).toEqual(invoked);
    expect(warnings.filter((w) => w[0] === 'RegisterAgentDevice')).toEqual(warned);
  });

  it('a failing identity command counts as none', async () => {
    shell().answer('agent_identity', () => {
      throw 'not registered';
    });
    const h = hub();
    await announceAgentDevice(h.conn);
    expect(h.invoked).toEqual([]);
  });
});
