// The updater plug-in: the signed manifest at the service, the download with
// its progress events, and the installation over the running executable.
import type { UpdateOffer } from '../commands';
import { invoke, listen } from '../core';

export type Update = UpdateOffer;
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const check = (timeoutMs: number) => invoke('plugin:updater|check', { timeout: timeoutMs });

type Download = 'plugin:updater|download' | 'plugin:updater|download_and_install';
async function withProgress(cmd: Download, rid: number, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const off = onEvent ? await listen<DownloadEvent>(`updater://progress/${rid}`, onEvent) : () => {};
  try {
    await invoke(cmd, { rid });
  } finally {
    off();
  }
}
export const download = (rid: number, onEvent?: (e: DownloadEvent) => void) =>
  withProgress('plugin:updater|download', rid, onEvent);
export const install = (rid: number) => invoke('plugin:updater|install', { rid });
export const downloadAndInstall = (rid: number, onEvent?: (e: DownloadEvent) => void) =>
  withProgress('plugin:updater|download_and_install', rid, onEvent);
