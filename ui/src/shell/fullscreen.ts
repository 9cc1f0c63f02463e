// Element full screen (a video's full-screen button) turned into the
// application's own mode: the element fills the window, the window goes full screen.
import { isShell } from './core';
import { platform } from './platform';

let holder: Element | null = null;
let installed = false;

async function setWindowFullscreen(on: boolean) {
  if (!isShell()) return;
  try {
    await (await import('./plugin-calls')).windowSetFullscreen(on);
  } catch {
    // the element still fills the window
  }
}

export function isAppFullscreen(): boolean {
  return holder !== null;
}

export function enterAppFullscreen(el: Element): void {
  if (holder && holder !== el) holder.classList.remove('app-fs-el');
  holder = el;
  el.classList.add('app-fs-el');
  document.documentElement.classList.add('app-fs');
  void setWindowFullscreen(true);
}

export function exitAppFullscreen(): void {
  if (!holder) return;
  holder.classList.remove('app-fs-el');
  holder = null;
  document.documentElement.classList.remove('app-fs');
  void setWindowFullscreen(false);
}

function onChange() {
  if (platform.value === 'android') return;
  const d = document as Document & { webkitFullscreenElement?: Element | null; webkitExitFullscreen?: () => void };
  const el = d.fullscreenElement || d.webkitFullscreenElement || null;
  if (!el) return;
  try {
    const p = d.exitFullscreen ? d.exitFullscreen() : d.webkitExitFullscreen?.();
    if (p && typeof (p as Promise<void>).catch === 'function') (p as Promise<void>).catch(() => {});
  } catch {
    // already left
  }
  if (el === holder) exitAppFullscreen();
  else enterAppFullscreen(el);
}

export function installFullscreenHandling(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('fullscreenchange', onChange);
  document.addEventListener('webkitfullscreenchange', onChange);
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape' && holder) {
        e.preventDefault();
        exitAppFullscreen();
      }
    },
    true,
  );
  new MutationObserver(() => {
    if (holder && !document.contains(holder)) exitAppFullscreen();
  }).observe(document.body, { childList: true, subtree: true });
}
