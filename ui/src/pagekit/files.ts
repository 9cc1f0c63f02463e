// The file dialog, path service, file system and opener of the shell, as the
// pages call them. Loaded only inside the shell.
import { invoke } from '../shell/core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export async function pickFiles(opts: { title: string; multiple: boolean; filters?: DialogFilter[] }): Promise<string[]> {
  const r = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { title: opts.title, multiple: opts.multiple, directory: false, filters: opts.filters },
  });
  if (r == null) return [];
  return Array.isArray(r) ? r : [r];
}
export const pickSavePath = (opts: { title?: string; defaultPath: string; filters?: DialogFilter[] }) =>
  invoke<string | null>('plugin:dialog|save', { options: opts });

export const downloadDir = () => invoke<string>('plugin:path|resolve_directory', { directory: 'download' });
export const joinPath = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const parentDir = (path: string) => invoke<string>('plugin:path|dirname', { path });

export const makeDir = (path: string) => invoke('plugin:fs|mkdir', { path, options: { recursive: true } });
// The permission table grants write_file (bytes), not a text variant.
export const writeTextFile = (path: string, contents: string) =>
  invoke('plugin:fs|write_file', { path, data: Array.from(new TextEncoder().encode(contents)) });
export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });

export const openPath = (path: string) => invoke('plugin:opener|open_path', { path });
export const openUrl = (url: string) => invoke('plugin:opener|open_url', { url });
