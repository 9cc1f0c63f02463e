// Which setting (desktop shell or plain browser) and which platform the
// interface runs on.
import { ref } from 'vue';
import { invoke, isShell } from './core';
import { installTitleTips } from './titleTips';

export { isShell };

export type Platform = 'desktop' | 'android' | 'ios' | 'web';

export function guessFromUserAgent(ua: string): Platform {
  const s = ua.toLowerCase();
  if (s.includes('android')) return 'android';
  if (s.includes('iphone') || s.includes('ipad') || s.includes('ipod')) return 'ios';
  return 'desktop';
}

function initial(): Platform {
  if (!isShell()) return 'web';
  return guessFromUserAgent(typeof navigator !== 'undefined' ? navigator.userAgent || '' : '');
}

export const platform = ref<Platform>(initial());
export const platformReady = ref(!isShell());

export const isDesktop = () => platform.value === 'desktop';
export const isWeb = () => platform.value === 'web';
export const isAndroidApp = () => isShell() && platform.value === 'android';

export async function initPlatform(): Promise<Platform> {
  if (!isShell()) {
    platformReady.value = true;
    return 'web';
  }
  // The web view's own tooltips are off in the shell: the page draws them.
  installTitleTips();
  try {
    const p = String(await invoke('app_platform'));
    platform.value = p.startsWith('android') ? 'android' : p.startsWith('ios') ? 'ios' : 'desktop';
  } catch {
    // the user-agent guess stays
  }
  platformReady.value = true;
  return platform.value;
}
