// The service's assistant endpoints (chat rounds, conversations, scheduled
// tasks and the actions they left for approval), and the device clock that
// goes with every chat request.
import { API_BASE, apiClient, seg, type ApiResult, type UploadResult } from '../session/api';
import { isShell } from '../shell/core';
import { tokenStore } from '../shell/tokens';

export interface AttachedFile {
  fileId: number | string;
  fileName: string;
  contentType: string;
}

export interface AgentBody {
  message?: string;
  attachedFile?: AttachedFile;
  conversationId?: number | string;
  resumeToken?: string;
  confirm?: boolean;
  edits?: { subject?: string; body?: string };
  clientTime?: string;
  timeZone?: string;
}

export interface AgentLink {
  url: string;
  label: string;
  type?: string;
}

export interface AgentAnswer {
  conversationId?: number | string;
  status?: string;
  message?: string;
  resumeToken?: string;
  preview?: Record<string, unknown>;
  options?: string[];
  links?: AgentLink[];
}

export interface ConversationSummary {
  id: number | string;
  title?: string | null;
  updatedAt?: string | null;
  messageCount?: number;
}

export interface ConversationDetail {
  messages?: { role: string; content: string; createdAt?: string }[];
}

const pad = (n: number) => String(Math.trunc(n)).padStart(2, '0');

// Local date and time to the second with the local offset ("+00:00" for UTC).
export function clientTime(now: Date = new Date()): string {
  const off = -now.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  return (
    `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}` +
    `T${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}` +
    `${sign}${pad(a / 60)}:${pad(a % 60)}`
  );
}

export function timeZoneName(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export function clockFields(now: Date = new Date()): { clientTime: string; timeZone: string } {
  return { clientTime: clientTime(now), timeZone: timeZoneName() };
}

// The REST client has no PATCH; the rename goes out directly, through the
// shell's HTTP plug-in inside the application.
async function patchJson(path: string, body: unknown): Promise<boolean> {
  try {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const token = await tokenStore.get();
    if (token) headers.Authorization = 'Bearer ' + token;
    const init: RequestInit = { method: 'PATCH', headers, body: JSON.stringify(body) };
    let res: Response;
    if (isShell()) {
      const p = await import('../shell/plugin-calls');
      res = await p.httpFetch(API_BASE + path, init);
    } else {
      res = await fetch(API_BASE + path, init);
    }
    return res.status >= 200 && res.status <= 299;
  } catch {
    return false;
  }
}

// Scheduled tasks, their runs and the actions they left for approval.
export interface AssistantTask {
  id: number | string;
  title?: string;
  enabled?: boolean;
  lastStatus?: string | null;
  schedule?: { kind?: string; pathPrefix?: string } | null;
  scheduleText?: string;
  nextRunLocal?: string;
  lastRunAt?: string;
  lastSummary?: string;
  conversationId?: number | string | null;
}
export interface TaskRun {
  id: number | string;
  status?: string;
  startedAt?: string;
  pendingCount?: number;
  trigger?: string;
  conversationId?: number | string | null;
  summary?: string;
  error?: string;
}
export interface PendingAction {
  id: number | string;
  status?: string;
  resolvedAt?: string | null;
  tool?: string;
  description?: string;
  preview?: Record<string, unknown> | null;
  createdAt?: string;
  taskId?: number | string | null;
}

export const assistantApi = {
  agent: (body: AgentBody, signal: AbortSignal): Promise<ApiResult<AgentAnswer>> => apiClient.postAbortable('/ai/agent', body, signal),
  upload(file: File): Promise<UploadResult<{ id?: number | string; fileName?: string; contentType?: string }>> {
    const form = new FormData();
    form.append('file', file, file.name);
    return apiClient.upload('/files/upload', form);
  },
  conversations: (): Promise<ApiResult<ConversationSummary[]>> => apiClient.get('/ai/conversations'),
  conversation: (id: number | string): Promise<ApiResult<ConversationDetail>> => apiClient.get(`/ai/conversations/${seg(id)}`),
  rename: (id: number | string, title: string) => patchJson(`/ai/conversations/${seg(id)}`, { title }),
  remove: (id: number | string) => apiClient.del(`/ai/conversations/${seg(id)}`),
  tasks: () => apiClient.get<AssistantTask[]>('/ai/tasks'),
  updateTask: (id: number | string, body: Record<string, unknown>) => apiClient.put(`/ai/tasks/${seg(id)}`, body),
  runTask: (id: number | string) => apiClient.post(`/ai/tasks/${seg(id)}/run`, {}),
  deleteTask: (id: number | string) => apiClient.del(`/ai/tasks/${seg(id)}`),
  taskRuns: (id: number | string, limit = 20) => apiClient.get<TaskRun[]>(`/ai/tasks/${seg(id)}/runs?limit=${limit}`),
  pendingActions: () => apiClient.get<PendingAction[]>('/ai/pending-actions'),
  approveAction: (id: number | string) => apiClient.post(`/ai/pending-actions/${seg(id)}/approve`, {}),
  rejectAction: (id: number | string) => apiClient.post(`/ai/pending-actions/${seg(id)}/reject`, {}),
};
