// Build settings of the interface. The service origin is fixed when the
// interface is built (VITE_SERVICE_ORIGIN, by default the local service that
// `make run` starts); test builds point it at their own fake service.
const env = import.meta.env as Record<string, string | undefined>;

function trimSlash(s: string): string {
  return s.replace(/\/+$/, '');
}

export const SERVICE_ORIGIN = trimSlash(env.VITE_SERVICE_ORIGIN || 'http://127.0.0.1:17770');
export const API_BASE = SERVICE_ORIGIN + '/api';
export const API_BASE_ORIGIN = new URL(API_BASE).origin;
// The service's public web site (also where the desktop application is offered).
export const PUBLIC_WEB = trimSlash(env.VITE_PUBLIC_WEB || SERVICE_ORIGIN);
export const PUBLIC_WEB_ORIGIN = new URL(PUBLIC_WEB).origin;
export const DOWNLOAD_APP_URL = env.VITE_DOWNLOAD_APP_URL || PUBLIC_WEB + '/download';
export const SUPPORT_EMAIL = env.VITE_SUPPORT_EMAIL || 'destek@quorin.example';
