// Update checks: the service says whether a newer version exists, the shell's
// updater plug-in finds, verifies and installs the package.
import { ref } from 'vue';
import { apiClient } from './api';
import { invoke, isShell } from '../shell/core';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  hard: boolean;
  minSupported?: string;
}
export type UpdState = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'installing' | 'ready' | 'error';

export const update = ref<UpdateInfo | null>(null);
export const updState = ref<UpdState>('idle');
export const updProgress = ref(0);
export const updError = ref('');
export const dismissedVersion = ref<string | null>(null);
export const booted = ref(false);
export const hardBlock = ref(false);

export const BOOT_LIMIT_MS = 4000;
export const CHECK_EVERY_MS = 21_600_000;
export const PLUGIN_CHECK_TIMEOUT_MS = 15_000;

// The shell's updater and process plug-ins; replaced by tests.
export interface UpdaterPlugins {
  version(): Promise<string>;
  platform(): Promise<string>;
  check(timeoutMs: number): Promise<{ rid: number; version?: string; date?: string | null; body?: string | null } | null>;
  downloadAndInstall(rid: number, onEvent: (e: { event: string; data?: { contentLength?: number; chunkLength?: number } }) => void): Promise<void>;
  restart(): Promise<void>;
}

const shellPlugins: UpdaterPlugins = {
  version: async () => (await import('../shell/plugin-calls')).appVersion(),
  platform: () => invoke('app_platform'),
  check: async (t) => (await import('../shell/plugin-calls')).updaterCheck(t),
  downloadAndInstall: async (rid, cb) => (await import('../shell/plugin-calls')).updaterDownloadAndInstall(rid, cb as never),
  restart: async () => void (await (await import('../shell/plugin-calls')).processRestart()),
};

let plugins: UpdaterPlugins = shellPlugins;
let inShell: () => boolean = isShell;
let pending: { rid: number } | null = null;
let current = '';
let plat = '';

export function _setUpdaterPlugins(p: UpdaterPlugins | null, shell?: () => boolean) {
  plugins = p ?? shellPlugins;
  inShell = shell ?? isShell;
}
export function _resetUpdater() {
  update.value = null;
  updState.value = 'idle';
  updProgress.value = 0;
  updError.value = '';
  dismissedVersion.value = null;
  booted.value = false;
  hardBlock.value = false;
  pending = null;
  current = '';
  plat = '';
}

function msg(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function checkForUpdate(manual = false): Promise<void> {
  if (!inShell()) {
    if (manual) updState.value = 'uptodate';
    booted.value = true;
    return;
  }
  if (updState.value === 'downloading' || updState.value === 'installing' || updState.value === 'ready') return;
  updState.value = 'checking';
  updError.value = '';
  try {
    if (!current) current = await plugins.version().catch(() => '0.0.0');
    if (!plat) plat = await plugins.platform().catch(() => 'unknown');
    const r = await apiClient.get<{ updateAvailable?: boolean; version?: string; pubDate?: string; notes?: string; hard?: boolean; minSupported?: string }>(
      `/app/updates/check?current=${encodeURIComponent(current)}&platform=${encodeURIComponent(plat)}`,
    );
    if (!r.ok || !r.data) throw new Error(r.error || 'Kontrol edilemedi');
    const d = r.data;
    if (d.updateAvailable !== true) {
      pending = null;
      update.value = null;
      hardBlock.value = false;
      updState.value = manual ? 'uptodate' : 'idle';
    } else {
      let found: Awaited<ReturnType<UpdaterPlugins['check']>> = null;
      try {
        found = await plugins.check(PLUGIN_CHECK_TIMEOUT_MS);
      } catch (e) {
        found = null;
        updError.value = msg(e);
      }
      pending = found;
      update.value = {
        version: d.version || found?.version || '?',
        currentVersion: current,
        date: d.pubDate || found?.date || undefined,
        body: d.notes || found?.body || undefined,
        hard: !!d.hard,
        minSupported: d.minSupported || undefined,
      };
      hardBlock.value = !!d.hard;
      if (pending) updState.value = 'available';
      else {
        updState.value = 'error';
        if (!updError.value) updError.value = 'Güncelleme paketi bulunamadı (latest.json)';
      }
    }
  } catch (e) {
    updState.value = manual ? 'error' : 'idle';
    updError.value = msg(e);
  }
  booted.value = true;
}

export async function installUpdate(): Promise<void> {
  if (!pending) {
    await checkForUpdate(true);
    if (!pending) return;
  }
  const target = pending;
  updState.value = 'downloading';
  updProgress.value = 0;
  let total = 0;
  let received = 0;
  try {
    await plugins.downloadAndInstall(target.rid, (e) => {
      if (e.event === 'Started') total = Number(e.data?.contentLength) || 0;
      else if (e.event === 'Progress') {
        received += Number(e.data?.chunkLength) || 0;
        updProgress.value = total ? received / total : 0;
      } else if (e.event === 'Finished') {
        updState.value = 'installing';
        updProgress.value = 1;
      }
    });
    updState.value = 'ready';
  } catch (e) {
    updState.value = 'error';
    updError.value = msg(e);
  }
}

export async function relaunchApp(): Promise<void> {
  await plugins.restart();
}

export function dismissUpdate(): void {
  if (hardBlock.value) return;
  dismissedVersion.value = update.value?.version ?? null;
  updState.value = 'idle';
}

let scheduled = false;
export function installUpdaterSchedule(): void {
  if (!inShell()) {
    booted.value = true;
    return;
  }
  if (scheduled) return;
  scheduled = true;
  void checkForUpdate(false);
  setTimeout(() => (booted.value = true), BOOT_LIMIT_MS);
  setInterval(() => void checkForUpdate(false), CHECK_EVERY_MS);
}

export function updateDialogVisible(): boolean {
  if (hardBlock.value) return true;
  const u = update.value;
  if (!u) return false;
  return ['available', 'downloading', 'installing', 'ready', 'error'].includes(updState.value) && dismissedVersion.value !== u.version;
}
