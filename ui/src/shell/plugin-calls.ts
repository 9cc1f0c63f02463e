// The interface's calls into the shell's plug-ins, in one place. Loaded only
// inside the shell (dynamic import on first use), never in a plain browser.
// Each function names the plug-in command it invokes; the argument shapes are
// the shell's (see ui/README.md).
import { invoke, listen } from './core';

// app
export const appVersion = () => invoke<string>('plugin:app|version');

// store: a handle per file, values are JSON
export const storeLoad = (path: string) => invoke<number>('plugin:store|load', { path });
export async function storeGet<T = unknown>(rid: number, key: string): Promise<T | null> {
  const v = await invoke<T | null | undefined>('plugin:store|get', { rid, key });
  return v === undefined ? null : v;
}
export const storeSet = (rid: number, key: string, value: unknown) => invoke('plugin:store|set', { rid, key, value });
export const storeDelete = (rid: number, key: string) => invoke('plugin:store|delete', { rid, key });
export const storeSave = (rid: number) => invoke('plugin:store|save', { rid });

// opener
export const openUrl = (url: string) => invoke('plugin:opener|open_url', { url });

// process
export const processRestart = () => invoke('plugin:process|restart');

// deep-link
export const deepLinkCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current');
export const onDeepLink = (cb: (links: string[]) => void) => listen<string[]>('deep-link://new-url', cb);

// window "main"
export const windowSetFullscreen = (value: boolean) => invoke('plugin:window|set_fullscreen', { label: 'main', value });
export const windowHide = () => invoke('plugin:window|hide', { label: 'main' });
export const windowIsVisible = () => invoke<boolean>('plugin:window|is_visible', { label: 'main' });
export const windowIsFocused = () => invoke<boolean>('plugin:window|is_focused', { label: 'main' });
export const windowIsMinimized = () => invoke<boolean>('plugin:window|is_minimized', { label: 'main' });

// notification
export const notificationGranted = () => invoke<boolean>('plugin:notification|is_permission_granted');
export const notificationRequest = () => invoke<string>('plugin:notification|request_permission');
export const notificationNotify = (title: string, body: string) =>
  invoke('plugin:notification|notify', { options: { title, body } });

// updater
export interface ShellUpdate {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}
export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const updaterCheck = (timeoutMs: number) => invoke<ShellUpdate | null>('plugin:updater|check', { timeout: timeoutMs });
export async function updaterDownloadAndInstall(rid: number, onEvent: (e: UpdaterEvent) => void): Promise<void> {
  const off = await listen<UpdaterEvent>(`updater://progress/${rid}`, onEvent);
  try {
    await invoke('plugin:updater|download_and_install', { rid });
  } finally {
    off();
  }
}

// http: a fetch through the plug-in, answered as a standard Response.
export async function httpFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw new DOMException('Request cancelled', 'AbortError');
  const headers: [string, string][] = [];
  new Headers(init.headers).forEach((v, k) => headers.push([k, v]));
  let data: number[] | null = null;
  if (init.body != null) {
    const encoded = new Response(init.body as BodyInit);
    // a form's type carries the boundary its encoding chose
    const type = encoded.headers.get('content-type');
    if (type && !headers.some(([k]) => k === 'content-type')) headers.push(['content-type', type]);
    data = Array.from(new Uint8Array(await encoded.arrayBuffer()));
  }
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: { method: init.method || 'GET', url, headers, data },
  });
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    const head = await invoke<{ status: number; statusText: string; headers: [string, string][]; rid: number }>(
      'plugin:http|fetch_send',
      { rid },
    );
    if (signal?.aborted) throw new DOMException('Request cancelled', 'AbortError');
    const body = await invoke<number[]>('plugin:http|fetch_read_body', { rid: head.rid });
    if (signal?.aborted) throw new DOMException('Request cancelled', 'AbortError');
    const status = head.status;
    const nullBody = status === 204 || status === 205 || status === 304;
    return new Response(nullBody ? null : new Uint8Array(body), {
      status,
      statusText: head.statusText,
      headers: head.headers,
    });
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
