// The file dialog, path service, file system and opener of the shell, as the
// pages call them: thin over the frame's plug-in modules. Loaded only inside the shell.
import { invoke } from '../shell/core';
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
// Written raw (the granted write_file; an export can be large).
export const writeTextFile = (path: string, contents: string) => fs.writeTextFile(path, contents);
export const readTextFile = (path: string) => fs.readTextFile(path);

export const openPath = (path: string) => opener.openPath(path);
export const openUrl = (url: string) => opener.openUrl(url);
