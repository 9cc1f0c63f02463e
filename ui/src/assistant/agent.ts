// The desktop side of the assistant agent: jobs from the notifications hub go
// to the native agent, its progress goes to the side rail, and this device is
// announced to the service. Nothing here is active outside the desktop build.
import { apiClient, seg, type ApiResult } from '../session/api';
import { errorText, invoke, isShell, listen } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import { isDesktop } from '../shell/platform';
import type { AgentDevice } from './access';
import type { AgentIdentity, AgentJob } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { AgentIdentity };


export interface AgentSettings {
  enabled: boolean;
  allowAllConnections: boolean;
  connectionIds: number[];
}

// The part of a hub connection the glue uses.
export interface HubLike {
  on(method: string, handler: (...args: unknown[]) => void): void;
  invoke(method: string, ...args: unknown[]): Promise<unknown>;
}

export const desktopBuild = () => isShell() && isDesktop();

// Keys in the order the service reads them.
export const settingsBody = (enabled: boolean, allowAll: boolean, ids: number[]): AgentSettings => ({
  enabled,
  allowAllConnections: allowAll,
  connectionIds: [...ids],
});

// A job of a device's agent, as the service lists it.
export interface JobRow {
  jobId?: string | number;
  id?: string | number;
  kind?: string;
  connectionName?: string | null;
  args?: unknown;
  status?: string;
  error?: string | null;
  createdAt?: string;
}

export const deviceAgentApi = {
  devices: () => apiClient.get<AgentDevice[]>('/device-agent/devices'),
  jobs: (deviceId: number | string, limit = 50) => apiClient.get<JobRow[] | { items?: JobRow[] }>(`/device-agent/jobs?deviceId=${seg(deviceId)}&limit=${limit}`),
  saveHere: (deviceId: number, body: AgentSettings) => invoke('agent_device_put', { deviceId, body }),
  saveRemote: (deviceId: number | string, body: AgentSettings): Promise<ApiResult> => apiClient.put(`/device-agent/devices/${seg(deviceId)}`, body),
};

export async function loadAgentIdentity(): Promise<AgentIdentity | null> {
  if (!desktopBuild()) return null;
  try {
    const id = await invoke('agent_identity');
    return id && typeof id === 'object' ? id : null;
  } catch {
    return null;
  }
}

// The key goes to the hub only: never into a log line or the page.
export async function announceAgentDevice(conn: HubLike): Promise<void> {
  const id = await loadAgentIdentity();
  if (!id) return;
  try {
    await conn.invoke('RegisterAgentDevice', id.deviceId, id.deviceKey);
  } catch (e) {
    const m = errorText(e, String(e));
    if (!m.includes('device_revoked_or_unknown')) console.warn('RegisterAgentDevice', m.split(id.deviceKey).join('***'));
  }
}

export const JOB_PATH = '/profile?tab=agent';
export const JOB_ICON = 'pi pi-sparkles';

interface JobEvent {
  jobId?: unknown;
  status?: unknown;
  label?: unknown;
  error?: unknown;
}

export function onAgentJobEvent(p: JobEvent) {
  const jobs = useJobsStore();
  const id = 'agent-' + String(p?.jobId);
  if (p?.status === 'running') jobs.start({ id, label: p?.label == null ? '' : String(p.label), path: JOB_PATH, icon: JOB_ICON });
  else jobs.finish(id, p?.status === 'error' ? 'error' : 'done', typeof p?.error === 'string' && p.error ? p.error : undefined);
  window.dispatchEvent(new CustomEvent('agent:jobs-changed'));
}

let listening = false;
export function attachAgentJobHandlers(conn: HubLike) {
  if (!desktopBuild()) return;
  conn.on('DeviceAgentJob', (job: unknown) => {
    // The job as the hub gave it: the native reader refuses one that is no AgentJob.
    invoke('agent_run_job', { job: job as AgentJob }).catch((e) => console.warn('agent_run_job', e));
  });
  if (listening) return;
  listening = true;
  listen<JobEvent>('agent:job', onAgentJobEvent).catch(() => (listening = false));
}
