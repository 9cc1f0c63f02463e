// The updater plug-in: the signed manifest at the service, the download with
// its progress events, and the installation over the running executable.
import { invoke, listen, type PluginCommand } from '../core';

export interface Update {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const check = (timeoutMs: number) => invoke<Update | null>('plugin:updater|check', { timeout: timeoutMs });

async function withProgress(cmd: PluginCommand, rid: number, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const off = onEvent ? await listen<DownloadEvent>(`updater://progress/${rid}`, onEvent) : () => {};
  try {
    await invoke(cmd, { rid });
  } finally {
    off();
  }
}
export const download = (rid: number, onEvent?: (e: DownloadEvent) => void) =>
  withProgress('plugin:updater|download', rid, onEvent);
export const install = (rid: number) => invoke<null>('plugin:updater|install', { rid });
export const downloadAndInstall = (rid: number, onEvent?: (e: DownloadEvent) => void) =>
  withProgress('plugin:updater|download_and_install', rid, onEvent);
