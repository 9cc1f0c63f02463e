// Links of the application's own scheme ("quorin:") turned into routes, and the
// links of the service that open in the browser.
import type { Router } from 'vue-router';
import { SERVICE_ORIGIN } from '../config';
import { isShell } from './core';
import { openLink } from './links';

const SCHEME = 'quorin:';

// Every piece is taken as an untrusted text: it becomes one encoded path
// segment, never a query or a second segment.
function seg(s: string): string {
  let raw = s;
  try {
    raw = decodeURIComponent(s);
  } catch {
    // keep as it is
  }
  return encodeURIComponent(raw);
}

function parseUrl(link: string): URL | null {
  try {
    return new URL(link);
  } catch {
    return null;
  }
}

export function routeForLink(link: string): string | null {
  const u = parseUrl(link);
  if (!u) return null;
  const path = u.protocol === SCHEME ? u.host + u.pathname : u.pathname;
  const pieces = path.split('/').filter(Boolean);
  if (!pieces.length) return null;
  const [first, ...rest] = pieces;
  const restPath = rest.length ? rest.map(seg).join('/') : '';
  switch (first) {
    case 'share':
      return restPath ? '/share/' + restPath : null;
    case 'd':
      return restPath ? '/d/' + restPath : null;
    case 'watch':
      return restPath ? '/media/watch-party/' + restPath : null;
    case 'profile':
      return restPath ? '/profile/' + restPath : '/profile';
    case 'app':
      return '/' + restPath;
    default:
      return null;
  }
}

// The code of a service link ("quorin://s/CODE" or ".../s/CODE"), or null.
export function serviceLinkCode(link: string): string | null {
  const u = parseUrl(link);
  if (!u) return null;
  if (u.protocol === SCHEME && u.host === 's') return u.pathname.replace(/^\//, '') || null;
  if (u.pathname.startsWith('/s/')) return u.pathname.slice(2).replace(/^\//, '') || null;
  if (u.host === 's') return u.pathname.replace(/^\//, '') || null;
  return null;
}

export async function handleLinks(links: readonly string[], router: Router): Promise<void> {
  for (const link of links) {
    const route = routeForLink(link);
    if (route) {
      await router.push(route);
      return;
    }
    const code = serviceLinkCode(link);
    if (code !== null) {
      void openLink(SERVICE_ORIGIN + '/s/' + code.split('/').map(seg).join('/')).catch(() => {});
      return;
    }
  }
}

let installed = false;
export async function installDeepLinks(router: Router): Promise<void> {
  if (!isShell() || installed) return;
  installed = true;
  const p = await import('./plugin-calls');
  try {
    const start = await p.deepLinkCurrent();
    if (start && start.length) await handleLinks(start, router);
  } catch {
    // no start-up links
  }
  await p.onDeepLink((links) => void handleLinks(Array.isArray(links) ? links : [String(links)], router));
}
