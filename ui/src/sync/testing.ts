// Test doubles of the unit suites: the scripted shell (../test/shell) and a
// scripted REST client, both recording what they were asked.
import { vi } from 'vitest';
import { apiClient } from '../session/api';

export { fakeShell, noShell } from '../test/shell';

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
