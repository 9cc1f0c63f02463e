// Test doubles of the unit suites: a scripted shell object in the page and a
// scripted REST client, both recording what they were asked.
import { vi } from 'vitest';
import { apiClient } from '../session/api';

type Answer = unknown | ((args: any) => unknown);

export function fakeShell(answers: Record<string, Answer> = {}) {
  const calls: { cmd: string; args: any }[] = [];
  const listeners = new Map<string, ((e: { payload: unknown }) => void)[]>();
  const table = { ...answers };
  (window as any).__QUORIN_INTERNALS__ = {
    async invoke(cmd: string, args: any) {
      calls.push({ cmd, args });
      if (!(cmd in table)) return null;
      const a = table[cmd];
      return typeof a === 'function' ? await (a as (x: any) => unknown)(args) : a;
    },
    async listen(event: string, h: (e: { payload: unknown }) => void) {
      listeners.set(event, [...(listeners.get(event) ?? []), h]);
      return () => {};
    },
  };
  return {
    calls,
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd: string, a: Answer) => void (table[cmd] = a),
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h({ payload })),
  };
}
export function noShell() {
  delete (window as any).__QUORIN_INTERNALS__;
}

export interface Req {
  method: string;
  path: string;
  body?: unknown;
}
type Route = (req: Req) => { ok: boolean; status?: number; data?: unknown; error?: string; blob?: Blob } | undefined;

// Each REST call is answered by the first route that answers it; else 404.
export function fakeRest(route: Route) {
  const requests: Req[] = [];
  const answer = (req: Req) => {
    requests.push(req);
    const r = route(req) ?? { ok: false, status: 404, error: undefined };
    return { status: r.ok ? 200 : 404, ...r };
  };
  vi.spyOn(apiClient, 'get').mockImplementation(async (path: string) => answer({ method: 'GET', path }) as any);
  vi.spyOn(apiClient, 'post').mockImplementation(async (path: string, body?: unknown) => answer({ method: 'POST', path, body }) as any);
  vi.spyOn(apiClient, 'put').mockImplementation(async (path: string, body?: unknown) => answer({ method: 'PUT', path, body }) as any);
  vi.spyOn(apiClient, 'del').mockImplementation(async (path: string) => answer({ method: 'DELETE', path }) as any);
  vi.spyOn(apiClient, 'getBlob').mockImplementation(async (path: string) => answer({ method: 'GET', path }) as any);
  return { requests, of: (method: string, prefix: string) => requests.filter((r) => r.method === method && r.path.startsWith(prefix)) };
}
export const ok = (data?: unknown) => ({ ok: true, data });
