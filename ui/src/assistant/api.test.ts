import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearLog, control, requestLog } from '../test/service';
import { assistantApi, clockFields } from './api';

const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;

async function signedIn(name: string): Promise<string> {
  await control('POST', '/account', { username: name });
  const res = await fetch(SERVICE + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: 'secret123' }),
  });
  const token = (await res.json()).token as string;
  localStorage.setItem('authToken', token);
  return token;
}

afterEach(() => {
  process.env.TZ = 'Europe/Istanbul';
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('clock fields', () => {
  it.each([
    ['Europe/Istanbul', '2025-03-07T06:05:00Z', '2025-03-07T09:05:00+03:00'],
    ['UTC', '2025-03-07T06:05:09Z', '2025-03-07T06:05:09+00:00'],
    ['America/New_York', '2025-03-07T06:05:00Z', '2025-03-07T01:05:00-05:00'],
    ['Australia/Adelaide', '2025-03-07T06:05:00Z', '2025-03-07T16:35:00+10:30'],
  ])('%s', (zone, at, want) => {
    process.env.TZ = zone;
    expect(clockFields(new Date(at))).toEqual({ clientTime: want, timeZone: zone });
  });

  it('no zone name gives "UTC"', () => {
    const real = Intl.DateTimeFormat;
    vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(((...a: any[]) => {
      const f = new (real as any)(...a);
      return { ...f, resolvedOptions: () => ({ ...f.resolvedOptions(), timeZone: undefined }) };
    }) as any);
    expect(clockFields(new Date('2025-03-07T06:05:00Z')).timeZone).toBe('UTC');
  });
});

describe('service calls', () => {
  it('rename is a PATCH with JSON and the bearer token, true on 2xx only; runs default to 20', async () => {
    const token = await signedIn('asst-api');
    const { id } = await control('POST', '/assistant/conversations', { user: 'asst-api', title: 'eski' });
    await clearLog();
    expect(await assistantApi.rename(id, 'yeni ad')).toBe(true);
    expect(await assistantApi.rename(9999, 'yok')).toBe(false);
    const log = (await requestLog()).filter((r) => r.path.startsWith('/api/ai/conversations/'));
    expect(log[0]).toMatchObject({ method: 'PATCH', path: `/api/ai/conversations/${id}`, body: '{"title":"yeni ad"}' });
    expect(log[0].headers['content-type']).toBe('application/json');
    expect(log[0].headers.authorization).toBe('Bearer ' + token);
    expect((await assistantApi.conversations()).data).toMatchObject([{ id, title: 'yeni ad', messageCount: 0 }]);

    const { id: task } = await control('POST', '/assistant/tasks', { user: 'asst-api', title: 'T' });
    await clearLog();
    await assistantApi.taskRuns(task);
    await assistantApi.runTask(task);
    expect((await assistantApi.runTask(task)).status).toBe(409);
    const sent = (await requestLog()).map((r) => [r.method, r.path, r.query, r.body]);
    expect(sent).toEqual([
      ['GET', `/api/ai/tasks/${task}/runs`, { limit: '20' }, ''],
      ['POST', `/api/ai/tasks/${task}/run`, {}, '{}'],
      ['POST', `/api/ai/tasks/${task}/run`, {}, '{}'],
    ]);
  });

  it('upload sends one multipart part "file" and reads id, name and type', async () => {
    await signedIn('asst-up');
    const r = await assistantApi.upload(new File([new Uint8Array([1, 2, 3])], 'çizim.png', { type: 'image/png' }));
    expect(r.ok).toBe(true);
    expect(r.data).toMatchObject({ fileName: 'çizim.png', contentType: 'image/png' });
    const stored = (await control('GET', '/assistant/uploads')) as any[];
    expect(stored.at(-1)).toMatchObject({ id: r.data!.id, size: 3, owner: 'asst-up' });
  });
});
