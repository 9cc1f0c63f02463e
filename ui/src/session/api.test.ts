import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, clearLog, fault, requestLog, until } from '../test/service';
import { tokenStore } from '../shell/tokens';
import { apiClient, browserDeviceName, headerSafe, parseRetryAfter } from './api';

let reach: boolean[] = [];
let unauthorized: unknown[] = [];
const onReach = (e: Event) => reach.push((e as CustomEvent).detail);
const on401 = (e: Event) => unauthorized.push((e as CustomEvent).detail);

beforeEach(async () => {
  reach = [];
  unauthorized = [];
  window.addEventListener('api:reach', onReach);
  window.addEventListener('auth:401', on401);
  localStorage.clear();
  await clearFaults();
});
afterEach(() => {
  window.removeEventListener('api:reach', onReach);
  window.removeEventListener('auth:401', on401);
});

const P = '/t/x';

describe('JSON calls', () => {
  it.each([
    ['empty 2xx', { status: 204, body: '', contentType: 'text/plain' }, { ok: true, status: 204 }, [true]],
    ['body null', { status: 200, body: 'null' }, { ok: true, status: 200, data: null }, [true]],
    ['JSON error', { status: 400, body: { error: 'Geçersiz', message: 'm' } }, { ok: false, status: 400, error: 'Geçersiz', body: { error: 'Geçersiz', message: 'm' } }, [true]],
    ['message when no error', { status: 409, body: { error: '', message: 'Çakışma' } }, { ok: false, status: 409, error: 'Çakışma', body: { error: '', message: 'Çakışma' } }, [true]],
    ['status text when no body', { status: 404, body: '', contentType: 'text/plain' }, { ok: false, status: 404, error: 'Not Found' }, [true]],
    ['HTML 500 counts as no answer', { status: 500, body: '<html>bad gateway</html>', contentType: 'text/html' }, { ok: false, status: 0 }, [true, false]],
    ['429 seconds', { status: 429, body: '', contentType: 'text/plain', headers: { 'Retry-After': '30' } }, { ok: false, status: 429, retryAfter: 30, error: 'Çok fazla istek. 30 sn sonra tekrar dene.' }, [true]],
    ['429 fraction', { status: 429, body: '', contentType: 'text/plain', headers: { 'Retry-After': '1.5' } }, { ok: false, status: 429, retryAfter: 1.5, error: 'Çok fazla istek. 1.5 sn sonra tekrar dene.' }, [true]],
    ['429 zero', { status: 429, body: '', contentType: 'text/plain', headers: { 'Retry-After': '0' } }, { ok: false, status: 429, error: 'Çok fazla istek. Biraz sonra tekrar dene.' }, [true]],
    ['429 date', { status: 429, body: '', contentType: 'text/plain', headers: { 'Retry-After': 'Wed, 21 Oct 2015 07:28:00 GMT' } }, { ok: false, status: 429, error: 'Çok fazla istek. Biraz sonra tekrar dene.' }, [true]],
    ['429 with the service text', { status: 429, body: { error: 'Yavaş' }, headers: { 'Retry-After': '5' } }, { ok: false, status: 429, retryAfter: 5, error: 'Yavaş', body: { error: 'Yavaş' } }, [true]],
  ])('%s', async (_n, f, want, events) => {
    await fault({ path: '/api' + P, ...f });
    const r = await apiClient.get(P);
    if (want.status === 0) {
      expect(r.ok).toBe(false);
      expect(r.status).toBe(0);
      expect(r.error).toBeTruthy();
    } else {
      expect(r).toStrictEqual(want);
    }
    expect(reach).toEqual(events);
  });

  it('no answer: status 0 and api:reach false', async () => {
    await fault({ path: '/api' + P, drop: true });
    const r = await apiClient.get(P);
    expect([r.ok, r.status, !!r.error]).toEqual([false, 0, true]);
    expect(reach).toEqual([false]);
  });

  it('an abort by the caller is not reported as unreachable', async () => {
    await fault({ path: '/api' + P, status: 200, body: {}, delayMs: 2000 });
    const ctl = new AbortController();
    await clearLog();
    const pending = apiClient.postAbortable(P, { a: 1 }, ctl.signal);
    await until(async () => (await requestLog()).some((x) => x.path === '/api' + P), 'request at the service');
    ctl.abort();
    const r = await pending;
    expect([r.ok, r.status]).toEqual([false, 0]);
    expect(reach).toEqual([]);
  });

  it.each([
    ['/notes/x with a token', true, '/notes/x', 'session_frozen', [{ reason: 'session_frozen' }]],
    ['/auth/me with a token, no reason', true, '/auth/me', undefined, [{ reason: undefined }]],
    ['/auth/login with a token', true, '/auth/login', 'x', []],
    ['/auth/2fa/verify with a token', true, '/auth/2fa/verify', undefined, []],
    ['/auth/verify-ip-token by prefix', true, '/auth/verify-ip-token', undefined, []],
    ['any path without a token', false, '/notes/x', 'session_frozen', []],
  ])('401 on %s', async (_n, withToken, path, reason, events) => {
    if (withToken) await tokenStore.set('tok-1');
    await fault({ path: '/api' + path, status: 401, body: { error: 'Unauthorized' }, headers: reason ? { 'X-Auth-Reason': reason } : {} });
    const r = await apiClient.post(path, {});
    expect(r.status).toBe(401);
    expect(r.authReason).toBe(reason);
    expect(unauthorized).toEqual(events);
  });

  it('sends the JSON body, the token and the caller headers', async () => {
    await tokenStore.set('tok-2');
    await clearLog();
    await fault({ path: '/api' + P, status: 200, body: { ok: 1 } });
    const r = await apiClient.put(P, { k: 'v' }, { 'X-Extra': '1', Authorization: 'Bearer other' });
    expect(r).toStrictEqual({ ok: true, status: 200, data: { ok: 1 } });
    const req = (await requestLog()).find((x) => x.path === '/api' + P)!;
    expect([req.body, req.headers.authorization, req.headers['x-extra'], req.headers['content-type']]).toEqual([
      '{"k":"v"}', 'Bearer tok-2', '1', 'application/json',
    ]);
  });
});

describe('downloads', () => {
  const bytes = (n: number) => 'x'.repeat(n);
  it.each([
    ['Content-Range total', 500, { status: 206, body: bytes(500), contentType: 'application/octet-stream', headers: { 'Content-Range': 'bytes 500-999/1000' } }, { status: 206, total: 1000, len: 500 }],
    ['206 without Content-Range adds the offset', 500, { status: 206, body: bytes(500), contentType: 'application/octet-stream', headers: { 'Content-Length': '500' } }, { status: 206, total: 1000, len: 500 }],
    ['"*" total falls back to the length', 500, { status: 206, body: bytes(300), contentType: 'application/octet-stream', headers: { 'Content-Range': 'bytes 500-799/*', 'Content-Length': '300' } }, { status: 206, total: 800, len: 300 }],
    ['200 to a ranged request is the whole file', 500, { status: 200, body: bytes(1000), contentType: 'text/plain', headers: { 'Content-Length': '1000' } }, { status: 200, total: 1000, len: 1000 }],
  ])('%s', async (_n, offset, f, want) => {
    await clearLog();
    await fault({ path: '/api/files/1', ...f });
    const seen: number[] = [];
    const r = await apiClient.download('/files/1', { offset, onProgress: (d) => seen.push(d) });
    expect([r.ok, r.status, r.total, r.bytes?.length]).toEqual([true, want.status, want.total, want.len]);
    expect(seen[seen.length - 1]).toBe(offset + want.len);
    const req = (await requestLog()).find((x) => x.path === '/api/files/1')!;
    expect(req.headers.range).toBe(`bytes=${offset}-`);
    expect(r.rangeStart).toBe('Content-Range' in f.headers ? 500 : undefined);
  });

  it.each([
    ['starts before the offset', 'bytes 0-499/1000'],
    ['starts after the offset', 'bytes 700-999/1000'],
  ])('a 206 that %s is not appended: the whole file is asked for again', async (_n, range) => {
    await clearLog();
    await fault({ path: '/api/files/4', status: 206, body: 'y'.repeat(500), contentType: 'application/octet-stream', headers: { 'Content-Range': range } });
    await fault({ path: '/api/files/4', status: 200, body: bytes(1000), contentType: 'application/octet-stream', headers: { 'Content-Length': '1000' } });
    const seen: number[] = [];
    const r = await apiClient.download('/files/4', { offset: 500, onProgress: (d) => seen.push(d) });
    expect([r.ok, r.status, r.total, new TextDecoder().decode(r.bytes)]).toEqual([true, 200, 1000, bytes(1000)]);
    expect(seen[seen.length - 1]).toBe(1000);
    const ranges = (await requestLog()).filter((x) => x.path === '/api/files/4').map((x) => x.headers.range);
    expect(ranges).toEqual(['bytes=500-', undefined]);
  });

  it('a whole-file request answered with a misplaced 206 fails instead of guessing', async () => {
    await fault({ path: '/api/files/5', status: 206, body: 'y'.repeat(10), contentType: 'application/octet-stream', headers: { 'Content-Range': 'bytes 5-14/100' } });
    await fault({ path: '/api/files/5', status: 206, body: 'y'.repeat(10), contentType: 'application/octet-stream', headers: { 'Content-Range': 'bytes 5-14/100' } });
    expect(await apiClient.download('/files/5', { offset: 3 })).toStrictEqual({ ok: false, status: 206, error: 'HTTP 206' });
  });

  it('offset 0 sends no Range; a failure says HTTP status', async () => {
    await clearLog();
    await fault({ path: '/api/files/2', status: 403, body: {} });
    const r = await apiClient.download('/files/2');
    expect(r).toStrictEqual({ ok: false, status: 403, error: 'HTTP 403' });
    expect((await requestLog()).find((x) => x.path === '/api/files/2')!.headers.range).toBeUndefined();
  });

  it('getBlob types the body', async () => {
    await fault({ path: '/api/files/3', status: 200, body: 'PNGDATA', contentType: 'image/png' });
    const r = await apiClient.getBlob('/files/3');
    expect([r.ok, r.contentType, await r.blob!.text()]).toEqual([true, 'image/png', 'PNGDATA']);
  });
});

describe('helpers', () => {
  it.each([
    ['Chrome · Linux', 'Chrome · Linux'],
    ['Tarayıcı', 'Taray%C4%B1c%C4%B1'],
    ['Ayşe 💻', 'Ay%C5%9Fe %F0%9F%92%BB'],
    ['a\nb', 'a%0Ab'],
  ])('header value %j', (v, want) => expect(headerSafe(v)).toBe(want));

  it.each([
    ['30', 30], ['1.5', 1.5], ['0', undefined], ['-3', undefined], ['', undefined], [null, undefined], ['Wed, 21 Oct 2015 07:28:00 GMT', undefined],
  ])('Retry-After %s', (v, want) => expect(parseRetryAfter(v as string | null)).toBe(want));

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0) AppleWebKit Chrome/120 Safari/537 Edg/120', 'Edge · Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/120 Safari/537', 'Chrome · Linux'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17 like Mac OS X) Safari/604', 'Safari · iOS'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14) Firefox/121', 'Firefox · macOS'],
    ['curl/8', 'Tarayıcı'],
  ])('device name of %s', (ua, want) => expect(browserDeviceName(ua)).toBe(want));
});
