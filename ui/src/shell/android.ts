// Android pieces of the shared interface. Every operation answers the desktop
// value unless the interface runs inside the shell on Android.
import { ref } from 'vue';
import { invoke } from './core';
import { isAndroidApp } from './platform';

export const androidSetupOpen = ref(false);

export const ANDROID_STORAGE_PATHS = [
  ['Documents', 'Belgeler', 'pi pi-file'],
  ['Download', 'İndirilenler', 'pi pi-download'],
  ['DCIM', 'Kamera (DCIM)', 'pi pi-camera'],
  ['Pictures', 'Resimler', 'pi pi-image'],
  ['Movies', 'Videolar', 'pi pi-video'],
  ['Music', 'Müzik', 'pi pi-volume-up'],
  ['Quorin', 'Quorin (uygulama klasörü)', 'pi pi-box'],
].map(([folder, label, icon]) => ({ path: '/storage/emulated/0/' + folder, label, icon }));

function readFlag(key: string): string | null | undefined {
  try {
    return localStorage.getItem(key);
  } catch {
    return undefined;
  }
}
function writeFlag(key: string, v: string) {
  try {
    localStorage.setItem(key, v);
  } catch {
    // storage refused
  }
}

export function setupDone(): boolean {
  const v = readFlag('androidSetupDone');
  return v === undefined || v === '1';
}
export function markSetupDone() {
  writeFlag('androidSetupDone', '1');
  androidSetupOpen.value = false;
}

export async function storageGranted(): Promise<boolean> {
  if (!isAndroidApp()) return true;
  return invoke('android_storage_granted').catch(() => false);
}
export async function requestStorage(): Promise<void> {
  if (isAndroidApp()) await invoke('android_storage_request').catch(() => {});
}
export function watchStorageGrant(cb: (granted: boolean) => void): () => void {
  const on = () => {
    if (document.visibilityState === 'visible') void storageGranted().then(cb);
  };
  document.addEventListener('visibilitychange', on);
  return () => document.removeEventListener('visibilitychange', on);
}
export function bgSyncWanted(): boolean {
  return readFlag('bgSync') !== '0';
}
export async function setBgSync(on: boolean): Promise<void> {
  writeFlag('bgSync', on ? '1' : '0');
  if (!isAndroidApp()) return;
  await invoke('android_bg_service', { enable: on }).catch(() => {});
  if (on) await invoke('android_battery_exempt').catch(() => {});
}
export async function startBgService(): Promise<void> {
  if (!isAndroidApp() || !bgSyncWanted()) return;
  try {
    await invoke('android_bg_service', { enable: true });
    if (readFlag('bgAsked') !== '1') {
      writeFlag('bgAsked', '1');
      await invoke('android_battery_exempt');
    }
  } catch (e) {
    console.warn('bg_service', e);
  }
}
export async function stopBgService(): Promise<void> {
  if (isAndroidApp()) await invoke('android_bg_service', { enable: false }).catch(() => {});
}
export async function notifGranted(): Promise<boolean> {
  if (!isAndroidApp()) return true;
  return invoke('android_notif_granted').catch(() => false);
}
export async function requestNotif(): Promise<void> {
  if (isAndroidApp()) await invoke('android_notif_request').catch(() => {});
}
export async function batteryExempt(): Promise<boolean> {
  if (!isAndroidApp()) return true;
  return invoke('android_battery_status').catch(() => false);
}
export async function requestBatteryExempt(): Promise<void> {
  if (isAndroidApp()) await invoke('android_battery_exempt').catch(() => {});
}
export async function openAppSettings(): Promise<void> {
  if (isAndroidApp()) await invoke('android_open_app_settings').catch(() => {});
}
export async function manufacturer(): Promise<string> {
  if (!isAndroidApp()) return '';
  return String(await invoke('android_manufacturer').catch(() => '')).toLowerCase();
}

export const MAKERS: { match: string[]; name: string; path: string }[] = [
  { match: ['samsung'], name: 'Samsung', path: 'Ayarlar › Pil › Arka plan kullanım sınırları › "Hiç uyutulmayan uygulamalar" listesine Quorin\'yı ekle. "Kullanılmayan uygulamaları uyku moduna al" kapalı olsun.' },
  { match: ['xiaomi', 'redmi', 'poco'], name: 'Xiaomi / MIUI', path: 'Ayarlar › Uygulamalar › Quorin › "Otomatik başlat" açık, "Pil tasarrufu" › Kısıtlama yok.' },
  { match: ['huawei', 'honor'], name: 'Huawei / Honor', path: 'Ayarlar › Pil › Uygulama başlatma › Quorin › elle yönet: otomatik başlat, ikincil başlat, arka planda çalış açık.' },
  { match: ['oppo', 'realme', 'oneplus'], name: 'Oppo / Realme / OnePlus', path: 'Ayarlar › Pil › Quorin › "Arka planda çalışmaya izin ver" açık; "Otomatik başlat" açık.' },
  { match: ['vivo'], name: 'Vivo', path: 'i Manager › Uygulama yöneticisi › Otomatik başlat › Quorin açık; Pil › Arka planda yüksek güç tüketimi › izin ver.' },
];

export function makerOf(maker: string) {
  const m = maker.toLowerCase();
  return MAKERS.find((x) => x.match.some((k) => m.includes(k))) ?? null;
}
