// Opening links and copying text, the same call in the shell and in a browser.
import type { Router } from 'vue-router';
import { API_BASE_ORIGIN, PUBLIC_WEB_ORIGIN } from '../config';
import { invoke, isShell } from './core';
import { routeForLink } from './deeplinks';

// The app's router, given at start-up: the bridge's floor names no page.
let router: Router | null = null;
export function routeLinksWith(r: Router): void {
  router = r;
}

// A link of the service's own origin that the interface can show itself.
export async function tryInternalLink(url: string): Promise<boolean> {
  if (!isShell() || !router) return false;
  try {
    const u = new URL(url);
    if (u.origin !== API_BASE_ORIGIN && u.origin !== PUBLIC_WEB_ORIGIN) return false;
    const route = routeForLink(url);
    if (!route) return false;
    await router.push(route);
    return true;
  } catch {
    return false;
  }
}

// Links reach the system's opener only as web or mail addresses: a file: or
// custom-scheme address (the assistant's answers can carry any) would start
// local files or programs.
export function isOpenableUrl(url: string): boolean {
  try {
    return ['http:', 'https:', 'mailto:'].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

export async function openLink(url: string): Promise<void> {
  if (await tryInternalLink(url)) return;
  if (!isOpenableUrl(url)) return;
  if (isShell()) {
    const p = await import('./plugin-calls');
    await p.openUrl(url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export async function copyText(text: string): Promise<boolean> {
  if (isShell()) {
    try {
      await invoke('clip_write_text', { text });
      return true;
    } catch {
      // fall through to the browser's clipboard
    }
  }
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the text area
  }
  try {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.appendChild(ta);
    ta.select();
    const ok = document.execCommand('copy');
    ta.remove();
    return !!ok;
  } catch {
    return false;
  }
}
