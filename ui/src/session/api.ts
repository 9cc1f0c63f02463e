// The one client of the service's REST API. Every operation answers a result
// record and never rejects (except when the token store itself fails). Paths
// are sent as given: callers encode the segments they build from input.
import { API_BASE } from '../config';
import { invoke, isCommandFailure, isShell } from '../shell/core';
import { tokenStore } from '../shell/tokens';
import { hasSingleFile, uploadViaNative } from '../upload/native';
import { bodyText } from './bodyText';

export { API_BASE };

export interface ApiResult<T = unknown> {
  ok: boolean;
  status: number;
  data?: T;
  error?: string;
  // the parsed body of a refusal, as the service sent it
  body?: unknown;
  authReason?: string;
  retryAfter?: number;
}
export interface UploadResult<T = unknown> {
  ok: boolean;
  status: number;
  data?: T;
  error?: string;
}
export interface BlobResult {
  ok: boolean;
  status: number;
  blob?: Blob;
  contentType?: string;
  error?: string;
}
export interface DownloadResult {
  ok: boolean;
  status: number;
  bytes?: Uint8Array;
  total?: number;
  contentType?: string;
  // the first byte of a 206 answer, from its Content-Range
  rangeStart?: number;
  aborted?: boolean;
  error?: string;
}
export interface StreamResult {
  ok: boolean;
  status: number;
  total?: number;
  loaded?: number;
  aborted?: boolean;
  error?: string;
}
export interface DeviceInfo {
  deviceName: string;
  platform: 'windows' | 'macos' | 'linux' | 'android' | 'ios' | 'web';
}
type Progress = (done: number, total: number) => void;

export const AUTH_FLOW_PATHS = [
  '/auth/login',
  '/auth/register',
  '/auth/verify-email',
  '/auth/verify-ip',
  '/auth/2fa/verify',
  '/auth/forgot-password',
  '/auth/resend-email-verification',
  '/auth/register-status',
  '/auth/verify-ip-token',
  '/auth/reset-password',
];

const DEFAULT_CT = 'application/octet-stream';

// --- transport ----------------------------------------------------------------

async function transport(url: string, init: RequestInit): Promise<Response> {
  if (isShell()) {
    const p = await import('../shell/plugin-calls');
    return p.httpFetch(url, init);
  }
  return fetch(url, init);
}

// One-file uploads inside the window go through the native side; overridable by tests of the desktop path.
export const uploadEngine: {
  run: null | ((form: FormData, o: { url: string; method: string; headers: Record<string, string>; onProgress?: Progress }) => Promise<{ status: number; body: string }>);
} = { run: uploadViaNative };

function emit(name: string, detail: unknown) {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(name, { detail }));
}

function isAbort(e: unknown, signal?: AbortSignal | null): boolean {
  if (signal?.aborted) return true;
  if (e && typeof e === 'object' && 'name' in e && (e as { name: string }).name === 'AbortError') return true;
  // the shell's HTTP plug-in cancels with its own text
  const msg = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return /cancel/i.test(msg) && !!signal;
}

function messageOf(e: unknown, fallback: string): string {
  if (typeof e === 'string') return e || fallback;
  if (e instanceof Error) return e.message || fallback;
  return fallback;
}

async function authHeader(): Promise<Record<string, string>> {
  const token = await tokenStore.get();
  return token ? { Authorization: 'Bearer ' + token } : {};
}

function contentTypeOf(res: Response): string {
  return res.headers.get('Content-Type') || DEFAULT_CT;
}

function pickError(body: unknown): string | undefined {
  return bodyText(body, 'error') ?? bodyText(body, 'message');
}

export function parseRetryAfter(v: string | null): number | undefined {
  if (v == null || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

// --- JSON calls -----------------------------------------------------------------

async function jsonCall<T>(method: string, path: string, body?: unknown, extra?: Record<string, string>, signal?: AbortSignal): Promise<ApiResult<T>> {
  const token = await tokenStore.get();
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...(extra || {}) };
  if (token) {
    for (const k of Object.keys(headers)) if (k.toLowerCase() === 'authorization') delete headers[k];
    headers.Authorization = 'Bearer ' + token;
  }
  const init: RequestInit = { method, headers };
  if (body !== undefined) init.body = JSON.stringify(body);
  if (signal) init.signal = signal;
  try {
    const res = await transport(API_BASE + path, init);
    emit('api:reach', true);
    const text = await res.text();
    const parsed = text === '' ? undefined : JSON.parse(text);
    if (res.status >= 200 && res.status <= 299) {
      const out: ApiResult<T> = { ok: true, status: res.status };
      if (parsed !== undefined) out.data = parsed;
      return out;
    }
    let authReason: string | undefined;
    if (res.status === 401) {
      authReason = res.headers.get('X-Auth-Reason') || undefined;
      if (token && !AUTH_FLOW_PATHS.some((p) => path.startsWith(p))) emit('auth:401', { reason: authReason });
    }
    const retryAfter = res.status === 429 ? parseRetryAfter(res.headers.get('Retry-After')) : undefined;
    let error = pickError(parsed);
    if (error === undefined) {
      error = res.status === 429
        ? `Çok fazla istek. ${retryAfter !== undefined ? `${retryAfter} sn sonra` : 'Biraz sonra'} tekrar dene.`
        : res.statusText;
    }
    const out: ApiResult<T> = { ok: false, status: res.status, error };
    if (parsed !== undefined) out.body = parsed;
    if (authReason !== undefined) out.authReason = authReason;
    if (retryAfter !== undefined) out.retryAfter = retryAfter;
    return out;
  } catch (e) {
    if (!isAbort(e, signal)) emit('api:reach', false);
    return { ok: false, status: 0, error: messageOf(e, 'İstek başarısız') };
  }
}

// --- blobs, downloads, streams -------------------------------------------------

async function getBlob(path: string): Promise<BlobResult> {
  try {
    const res = await transport(API_BASE + path, { method: 'GET', headers: await authHeader() });
    if (res.status < 200 || res.status > 299) return { ok: false, status: res.status, error: `HTTP ${res.status}` };
    const contentType = contentTypeOf(res);
    let blob: Blob;
    try {
      blob = await res.blob();
    } catch {
      blob = new Blob([await res.arrayBuffer()], { type: contentType });
    }
    return { ok: true, status: res.status, blob, contentType };
  } catch (e) {
    return { ok: false, status: 0, error: messageOf(e, 'İndirilemedi') };
  }
}

export function totalOf(res: Response, offset: number): number {
  const cr = res.headers.get('Content-Range');
  const m = cr ? /\/(\d+)$/.exec(cr.trim()) : null;
  const fromRange = m ? Number(m[1]) : 0;
  if (fromRange > 0) return fromRange;
  const len = Number(res.headers.get('Content-Length'));
  const base = Number.isFinite(len) ? len : 0;
  return res.status === 206 && offset > 0 ? base + offset : base;
}

// The first byte of a 206 answer by its Content-Range, null when it names none.
function rangeStart(res: Response): number | null {
  if (res.status !== 206) return null;
  const m = /^bytes\s+(\d+)-\d+\/(?:\d+|\*)$/i.exec((res.headers.get('Content-Range') || '').trim());
  return m ? Number(m[1]) : null;
}

async function download(path: string, opts: { offset?: number; onProgress?: Progress; signal?: AbortSignal } = {}): Promise<DownloadResult> {
  const offset = opts.offset || 0;
  const signal = opts.signal;
  let status = 0;
  const chunks: Uint8Array[] = [];
  let received = 0;
  const joined = () => {
    const out = new Uint8Array(received);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  };
  try {
    let from = offset;
    let res: Response;
    for (;;) {
      const headers = await authHeader();
      if (from > 0) headers.Range = `bytes=${from}-`;
      res = await transport(API_BASE + path, { method: 'GET', headers, signal });
      status = res.status;
      if (status < 200 || status > 299) return { ok: false, status, error: `HTTP ${status}` };
      const start = rangeStart(res);
      if (start === null || start === from) break;
      // Bytes from elsewhere in the file would be appended at the wrong place:
      // ask for the whole file instead, once.
      await res.body?.cancel().catch(() => {});
      if (from === 0) return { ok: false, status, error: `HTTP ${status}` };
      from = 0;
    }
    const contentType = contentTypeOf(res);
    const total = totalOf(res, from);
    const reader = res.body?.getReader?.();
    if (reader) {
      for (;;) {
        if (signal?.aborted) {
          await reader.cancel().catch(() => {});
          return { ok: false, status, aborted: true, bytes: joined(), total, contentType };
        }
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        received += value.length;
        opts.onProgress?.(from + received, total);
      }
    } else {
      const all = new Uint8Array(await res.arrayBuffer());
      chunks.push(all);
      received = all.length;
      opts.onProgress?.(from + received, total);
    }
    const out: DownloadResult = { ok: true, status, bytes: joined(), total, contentType };
    const start = rangeStart(res);
    if (start !== null) out.rangeStart = start;
    return out;
  } catch (e) {
    if (isAbort(e, signal)) return { ok: false, status, aborted: true, bytes: joined() };
    return { ok: false, status: 0, error: messageOf(e, 'İndirilemedi') };
  }
}

async function downloadStream(
  path: string,
  opts: { signal?: AbortSignal; onChunk?: (b: Uint8Array) => unknown; onProgress?: Progress } = {},
): Promise<StreamResult> {
  const signal = opts.signal;
  let status = 0;
  try {
    const res = await transport(API_BASE + path, { method: 'GET', headers: await authHeader(), signal });
    status = res.status;
    if (status < 200 || status > 299) return { ok: false, status, error: `HTTP ${status}` };
    const len = Number(res.headers.get('Content-Length'));
    const total = Number.isFinite(len) ? len : 0;
    let loaded = 0;
    const reader = res.body?.getReader?.();
    if (reader) {
      for (;;) {
        if (signal?.aborted) {
          await reader.cancel().catch(() => {});
          return { ok: false, status, aborted: true, loaded };
        }
        const { done, value } = await reader.read();
        if (done) break;
        await opts.onChunk?.(value);
        loaded += value.length;
        opts.onProgress?.(loaded, total);
      }
    } else {
      const all = new Uint8Array(await res.arrayBuffer());
      await opts.onChunk?.(all);
      loaded = all.length;
      opts.onProgress?.(loaded, total);
    }
    return { ok: true, status, total, loaded };
  } catch (e) {
    if (isAbort(e, signal)) return { ok: false, status, aborted: true };
    return { ok: false, status: 0, error: messageOf(e, 'İndirilemedi') };
  }
}

// --- uploads ----------------------------------------------------------------------

function parseOrUndefined(text: string): unknown {
  try {
    return text === '' ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

async function upload<T = unknown>(path: string, form: FormData, method = 'POST', onProgress?: Progress): Promise<UploadResult<T>> {
  try {
    const headers = await authHeader();
    if (isShell() && hasSingleFile(form) && uploadEngine.run) {
      const r = await uploadEngine.run(form, { url: API_BASE + path, method, headers, onProgress });
      const body = parseOrUndefined(r.body);
      if (r.status < 200 || r.status > 299) return { ok: false, status: r.status, error: pickError(body) ?? `HTTP ${r.status}` };
      const out: UploadResult<T> = { ok: true, status: r.status };
      if (body !== undefined) out.data = body as T;
      return out;
    }
    const res = await transport(API_BASE + path, { method, headers, body: form });
    const text = await res.text();
    const body = text === '' ? undefined : JSON.parse(text);
    if (res.status < 200 || res.status > 299) return { ok: false, status: res.status, error: pickError(body) ?? res.statusText };
    const out: UploadResult<T> = { ok: true, status: res.status };
    if (body !== undefined) out.data = body;
    return out;
  } catch (e) {
    // the upload engine's own failures are said in the page's words
    return { ok: false, status: 0, error: e instanceof Error && e.message && !isCommandFailure(e) ? e.message : 'Yükleme başarısız' };
  }
}

async function uploadBlob(path: string, form: FormData): Promise<BlobResult> {
  try {
    const res = await transport(API_BASE + path, { method: 'POST', headers: await authHeader(), body: form });
    const contentType = contentTypeOf(res);
    if (res.status < 200 || res.status > 299 || contentType.includes('application/json')) {
      const body = parseOrUndefined(await res.text());
      return { ok: false, status: res.status, error: pickError(body) ?? `HTTP ${res.status}` };
    }
    return { ok: true, status: res.status, blob: await res.blob(), contentType };
  } catch (e) {
    return { ok: false, status: 0, error: messageOf(e, 'Yükleme başarısız') };
  }
}

// --- device -----------------------------------------------------------------------

let device: DeviceInfo | null = null;

export function browserDeviceName(ua: string): string {
  const browser = ua.includes('Edg/') ? 'Edge'
    : ua.includes('OPR/') ? 'Opera'
    : ua.includes('Chrome/') ? 'Chrome'
    : ua.includes('Firefox/') ? 'Firefox'
    : ua.includes('Safari/') ? 'Safari'
    : 'Tarayıcı';
  const system = ua.includes('Windows') ? 'Windows'
    : ua.includes('Android') ? 'Android'
    : ua.includes('iPhone') || ua.includes('iPad') ? 'iOS'
    : ua.includes('Mac OS') ? 'macOS'
    : ua.includes('Linux') ? 'Linux'
    : '';
  return system ? `${browser} · ${system}` : browser;
}

export function platformOf(p: string): DeviceInfo['platform'] {
  if (p.startsWith('windows')) return 'windows';
  if (p.startsWith('darwin') || p.startsWith('macos')) return 'macos';
  if (p.startsWith('android')) return 'android';
  if (p.startsWith('ios')) return 'ios';
  return 'linux';
}

async function lookUpDevice(): Promise<DeviceInfo> {
  if (!isShell()) return { deviceName: browserDeviceName(navigator.userAgent || ''), platform: 'web' };
  let plat: DeviceInfo['platform'] = 'linux';
  let name = '';
  try {
    plat = platformOf(String(await invoke('app_platform')));
    try {
      const cfg = await invoke('sync_config');
      if (cfg && cfg.deviceId != null && cfg.name) name = cfg.name;
    } catch {
      // no sync configuration
    }
    if (!name) {
      try {
        name = String((await invoke('app_hostname')) || '');
      } catch {
        // no host name
      }
    }
  } catch {
    // platform unknown: "linux", no name lookups
  }
  if (!name) name = plat === 'android' ? 'Android cihaz' : plat === 'ios' ? 'iPhone' : 'Bu bilgisayar';
  return { deviceName: name, platform: plat };
}

export async function getDeviceInfo(): Promise<DeviceInfo> {
  if (!device) device = await lookUpDevice();
  return device;
}

export function forgetDeviceInfo() {
  device = null;
}

// Header values travel as Latin-1: a name such as "Tarayıcı" or a host name
// with other letters would make the request fail, so those letters go
// percent-encoded.
export function headerSafe(v: string): string {
  return v.replace(/[^\t\x20-\x7e\xa0-\xff]/gu, (c) => encodeURIComponent(c));
}

export async function deviceHeaders(): Promise<Record<string, string>> {
  const d = await getDeviceInfo();
  return { 'X-Device-Name': headerSafe(d.deviceName), 'X-Device-Platform': d.platform };
}

// Path helper for segments built from route params or user input.
export function seg(v: string | number): string {
  return encodeURIComponent(String(v));
}

export const apiClient = {
  get: <T = unknown>(path: string, headers?: Record<string, string>) => jsonCall<T>('GET', path, undefined, headers),
  post: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) => jsonCall<T>('POST', path, body, headers),
  postAbortable: <T = unknown>(path: string, body: unknown, signal: AbortSignal) => jsonCall<T>('POST', path, body, undefined, signal),
  put: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) => jsonCall<T>('PUT', path, body, headers),
  del: <T = unknown>(path: string, headers?: Record<string, string>) => jsonCall<T>('DELETE', path, undefined, headers),
  upload,
  uploadPut: <T = unknown>(path: string, form: FormData) => upload<T>(path, form, 'PUT'),
  uploadWithProgress: <T = unknown>(path: string, form: FormData, onProgress: Progress) => upload<T>(path, form, 'POST', onProgress),
  uploadBlob,
  getBlob,
  download,
  downloadStream,
  getDeviceInfo,
  deviceHeaders,
};
