// What the session watcher and the hub use of the sync engine and the clipboard
// watcher on the native side. Outside the shell these do nothing.
import { SERVICE_ORIGIN } from '../config';
import { invoke, isShell } from '../shell/core';

export const syncApi = {
  pullNow: () => (isShell() ? invoke('sync_pull_now').then(() => undefined, () => undefined) : Promise.resolve()),
  async isSetUp(): Promise<boolean> {
    if (!isShell()) return false;
    const cfg = await invoke<{ deviceId?: number | null }>('sync_config');
    return cfg?.deviceId != null;
  },
  // The user's sync devices as the sync area lists them ({id as text, isThis}).
  async devices(): Promise<{ id: string; isThis?: boolean }[]> {
    if (!isShell()) return [];
    const cfg = await invoke<{ deviceId?: number | null }>('sync_config');
    return cfg?.deviceId != null ? [{ id: String(cfg.deviceId), isThis: true }] : [];
  },
  async applyServerMirrors(mirrors: unknown): Promise<boolean> {
    if (!isShell()) return false;
    return !!(await invoke<boolean>('sync_apply_mirrors', { mirrors }));
  },
};

export async function syncEngineStart(token: string | null): Promise<void> {
  if (!isShell() || !token) return;
  try {
    await invoke('sync_start', { token, api: SERVICE_ORIGIN });
  } catch (e) {
    console.warn('sync_start', e);
  }
}

export async function syncEngineStop(): Promise<void> {
  if (!isShell()) return;
  await invoke('sync_stop').catch(() => {});
}

export const clipboardApi = {
  received: (item: unknown) => invoke<boolean>('clip_received', { item }),
  start: () => invoke('clip_start'),
};
