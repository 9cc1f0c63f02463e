// The file dialog, path service, file system and opener of the shell, as the
// pages call them: thin over the frame's plug-in modules. Loaded only inside the shell.
import { errorText, invoke, type InvokeError } from '../shell/core';
import * as dialog from '../shell/plugins/dialog';
import * as fs from '../shell/plugins/fs';
import * as opener from '../shell/plugins/opener';

export type DialogFilter = dialog.Filter;

export async function pickFiles(opts: { title: string; multiple: boolean; filters?: DialogFilter[] }): Promise<string[]> {
  const r = await dialog.open({ title: opts.title, multiple: opts.multiple, directory: false, filters: opts.filters });
  if (r == null) return [];
  return Array.isArray(r) ? r : [r];
}
export const pickSavePath = (opts: { title?: string; defaultPath: string; filters?: DialogFilter[] }) => dialog.save(opts);

// The path plug-in has no frame module: its three calls the pages use.
export const downloadDir = () => invoke('plugin:path|resolve_directory', { directory: 'download' });
export const joinPath = (...paths: string[]) => invoke('plugin:path|join', { paths });
export const parentDir = (path: string) => invoke('plugin:path|dirname', { path });

export const makeDir = (path: string) => fs.mkdir(path, { recursive: true });
// A failed save in the page's words, its kind kept: a refusal names the
// place; any other failure keeps the native text after the lead-in.
export function saveFailure(e: unknown, path: string): InvokeError {
  const code = (e as Partial<InvokeError> | null)?.code ?? 'other';
  const text = code === 'denied' ? `Buraya kaydetme izni yok: ${path}` : `Kaydedilemedi: ${errorText(e, 'bilinmeyen hata')}`;
  return Object.assign(new Error(text), { code });
}

// Written raw (the granted write_file; an export can be large), to the path the
// save dialog answered wherever it is, or within the write scope. A text past
// 1 MiB goes in parts of 1 MiB through one open file: as one message WebKit
// copies its megabytes into fresh memory on each side of the bridge, and a
// part reuses what the last one freed (the window benchmark's save).
const PART = 1 << 20;
export async function writeTextFile(path: string, contents: string): Promise<void> {
  try {
    await writeParts(path, new TextEncoder().encode(contents));
  } catch (e) {
    throw saveFailure(e, path);
  }
}
async function writeParts(path: string, bytes: Uint8Array): Promise<void> {
  if (bytes.length <= PART) {
    await fs.writeFile(path, bytes);
    return;
  }
  const rid = await fs.open(path, { write: true, create: true, truncate: true });
  try {
    for (let at = 0; at < bytes.length; at += PART) await fs.write(rid, bytes.subarray(at, at + PART));
  } catch (e) {
    await fs.close(rid).catch(() => {});
    throw e;
  }
  await fs.close(rid);
}
export const readTextFile = (path: string) => fs.readTextFile(path);

export const openPath = (path: string) => opener.openPath(path);
export const openUrl = (url: string) => opener.openUrl(url);
