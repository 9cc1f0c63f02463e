// Uploads inside the desktop window: the file goes to a spool file on the
// native side one slice at a time (only one slice is ever in the page's memory),
// then the native side sends it as one multipart request and reports progress.
import { invoke, invokeRaw, listen, type Unlisten } from '../shell/core';
import type { UploadResponse } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { UploadResponse };

export const UPLOAD_SLICE = 4 * 1024 * 1024;
export const PROGRESS_EVENT = 'upload://progress';

export interface NativeUploadOptions {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  onProgress?: (sent: number, total: number) => void;
  id?: string;
}
interface Progress {
  id: string;
  sent: number;
  total: number;
}

export function hasSingleFile(form: FormData): boolean {
  let n = 0;
  form.forEach((v) => {
    if (typeof v !== 'string') n++;
  });
  return n === 1;
}

// A version-4 UUID; randomUUID is missing outside secure contexts.
export function newUploadId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The last file entry names the file part; every other entry becomes a text part.
function splitForm(form: FormData): { field: string; file: File; fields: [string, string][] } {
  let field = 'file';
  let file: File | null = null;
  const fields: [string, string][] = [];
  form.forEach((v, k) => {
    if (typeof v === 'string') fields.push([k, v]);
    else {
      field = k;
      file = v as File;
    }
  });
  if (!file) throw new Error('Dosya yok');
  return { field, file, fields };
}

export async function uploadViaNative(form: FormData, o: NativeUploadOptions): Promise<UploadResponse> {
  const id = o.id ?? newUploadId();
  const { field, file, fields } = splitForm(form);
  const size = file.size;
  await invoke('upload_open', { id });
  let unlisten: Unlisten | null = null;
  try {
    const onProgress = o.onProgress;
    if (onProgress) {
      unlisten = await listen<Progress>(PROGRESS_EVENT, (p) => {
        if (p && p.id === id) onProgress(p.sent, p.total || size);
      });
    }
    for (let at = 0; at < size; at += UPLOAD_SLICE) {
      const bytes = await file.slice(at, Math.min(at + UPLOAD_SLICE, size)).arrayBuffer();
      await invokeRaw('upload_chunk', new Uint8Array(bytes), { 'x-upload-id': id });
    }
    const res = await invoke('upload_send', {
      args: {
        id,
        url: o.url,
        method: o.method ?? 'POST',
        field,
        fileName: file.name,
        mime: file.type || null,
        fields,
        headers: Object.entries(o.headers ?? {}),
      },
    });
    onProgress?.(size, size);
    return res;
  } catch (e) {
    await invoke('upload_cancel', { id }).catch(() => {});
    throw e;
  } finally {
    unlisten?.();
  }
}
