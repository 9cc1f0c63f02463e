// Modules the service has switched off: the list, its cache and refresh, and the
// rules that decide whether a path is switched off or hidden on this platform.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { API_BASE } from '../config';
import { isShell } from './core';
import { NAVIGATION, TITLE_JOINT, entryOf, underPath, type NavSection } from './navigation';
import { platform } from './platform';

export interface ModulesConfig {
  disabled: string[];
  message?: string;
  updatedAt?: string | null;
}
export interface CachedModules extends ModulesConfig {
  fetchedAt: number;
}

export const DEFAULT_DISABLED: string[] = [];
export const MODULES_URL = API_BASE + '/app-modules';
export const MODULES_REFRESH_MS = 900_000;
const FETCH_TIMEOUT_MS = 8000;
const CACHE_KEY = 'modules.cache';
const CACHE_FILE = 'modules.json';
const NEVER_OFF = new Set(['home', '/home']);

function cleanList(list: unknown[]): string[] {
  const out: string[] = [];
  for (const v of list) {
    if (typeof v !== 'string') continue;
    const t = v.trim();
    if (!t || NEVER_OFF.has(t) || out.includes(t)) continue;
    out.push(t);
  }
  return out;
}

export function parseModulesConfig(value: unknown): ModulesConfig | null {
  if (Array.isArray(value)) return { disabled: cleanList(value) };
  if (!value || typeof value !== 'object') return null;
  const o = value as Record<string, unknown>;
  if (!Array.isArray(o.disabled)) return null;
  const out: ModulesConfig = { disabled: cleanList(o.disabled) };
  if (typeof o.message === 'string' && o.message.trim()) out.message = o.message.trim();
  out.updatedAt = typeof o.updatedAt === 'string' ? o.updatedAt : null;
  return out;
}

export function isPathDisabled(path: string, set: ReadonlySet<string>): boolean {
  if (NEVER_OFF.has(path)) return false;
  if (set.has(path)) return true;
  const hit = entryOf(path);
  return !!hit && (set.has(hit.entry.path) || set.has(hit.section.id));
}

export function isParentDisabled(section: NavSection, set: ReadonlySet<string>): boolean {
  if (section.id === 'home') return false;
  if (set.has(section.id)) return true;
  return section.children.every((e) => set.has(e.path));
}

function shownHere(platforms: string[] | undefined): boolean {
  return !platforms || platforms.includes(platform.value);
}

export function isPlatformHidden(path: string): boolean {
  for (const s of NAVIGATION) {
    for (const e of s.children) {
      if (underPath(path, e.path)) return !shownHere(e.platforms);
    }
  }
  return false;
}

export function filterNavigation(set: ReadonlySet<string>): NavSection[] {
  const out: NavSection[] = [];
  for (const s of NAVIGATION) {
    if (isParentDisabled(s, set)) continue;
    const children = s.children.filter((e) => !isPathDisabled(e.path, set) && shownHere(e.platforms));
    if (children.length) out.push({ ...s, children });
  }
  return out;
}

export function labelForPath(path: string): string {
  const hit = entryOf(path);
  return hit ? hit.section.label + TITLE_JOINT + hit.entry.label : path;
}

// --- cache ------------------------------------------------------------------

async function readCache(): Promise<CachedModules | null> {
  try {
    if (isShell()) {
      const p = await import('./plugin-calls');
      const rid = await p.storeLoad(CACHE_FILE);
      return (await p.storeGet<CachedModules>(rid, 'modules')) ?? null;
    }
    const t = localStorage.getItem(CACHE_KEY);
    return t ? (JSON.parse(t) as CachedModules) : null;
  } catch {
    return null;
  }
}

async function writeCache(c: CachedModules): Promise<void> {
  const value: Record<string, unknown> = { disabled: c.disabled };
  if (c.message !== undefined) value.message = c.message;
  if (c.updatedAt !== undefined) value.updatedAt = c.updatedAt;
  value.fetchedAt = c.fetchedAt;
  try {
    if (isShell()) {
      const p = await import('./plugin-calls');
      const rid = await p.storeLoad(CACHE_FILE);
      await p.storeSet(rid, 'modules', value);
      await p.storeSave(rid);
    } else {
      localStorage.setItem(CACHE_KEY, JSON.stringify(value));
    }
  } catch {
    // the old cache stays
  }
}

async function fetchModules(): Promise<ModulesConfig | null> {
  const url = MODULES_URL + (MODULES_URL.includes('?') ? '&' : '?') + 't=' + Date.now();
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), FETCH_TIMEOUT_MS);
  try {
    const init: RequestInit = { method: 'GET', cache: 'no-store', signal: ctl.signal };
    const res = isShell() ? await (await import('./plugin-calls')).httpFetch(url, init) : await fetch(url, init);
    if (res.status < 200 || res.status > 299) return null;
    return parseModulesConfig(JSON.parse(await res.text()));
  } finally {
    clearTimeout(timer);
  }
}

// --- store ------------------------------------------------------------------

export const useModulesStore = defineStore('modules', () => {
  const disabled = ref<string[]>([...DEFAULT_DISABLED]);
  const message = ref('');
  const fetchedAt = ref<number | null>(null);
  const updatedAt = ref<string | null>(null);
  // Bumped on every apply, also with the same content: watchers react to it.
  const applied = ref(0);
  const disabledSet = computed(() => new Set(disabled.value));
  const visibleNavigation = computed(() => {
    void platform.value;
    return filterNavigation(disabledSet.value);
  });

  let cacheLoad: Promise<void> | null = null;
  let running: Promise<boolean> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  function apply(c: ModulesConfig, at: number) {
    disabled.value = [...c.disabled];
    message.value = c.message ?? '';
    fetchedAt.value = at;
    updatedAt.value = c.updatedAt ?? null;
    applied.value++;
  }

  function ensureCache(): Promise<void> {
    if (!cacheLoad) {
      cacheLoad = readCache().then((c) => {
        if (c && Array.isArray(c.disabled)) apply(c, typeof c.fetchedAt === 'number' ? c.fetchedAt : Date.now());
      });
    }
    return cacheLoad;
  }

  function refresh(): Promise<boolean> {
    if (running) return running;
    running = (async () => {
      try {
        const c = await fetchModules();
        if (!c) return false;
        const at = Date.now();
        apply(c, at);
        await writeCache({ ...c, fetchedAt: at });
        return true;
      } catch {
        return false;
      } finally {
        running = null;
      }
    })();
    return running;
  }

  async function init() {
    await ensureCache();
    void refresh();
    if (!timer) timer = setInterval(() => void refresh(), MODULES_REFRESH_MS);
  }

  function isDisabled(path: string): boolean {
    return isPathDisabled(path, disabledSet.value) || isPlatformHidden(path);
  }

  function applyPushed(payload: unknown) {
    const c = parseModulesConfig(payload);
    if (!c) return;
    const at = Date.now();
    apply(c, at);
    void writeCache({ ...c, fetchedAt: at });
  }

  return {
    disabled, message, fetchedAt, updatedAt, applied, visibleNavigation,
    ensureCache, refresh, init, isDisabled, applyPushed,
  };
});

// Where a navigation to a switched-off path goes instead.
export function redirectFor(path: string, message: string): string | { path: string; query: { from: string } } {
  if (isPlatformHidden(path)) return '/home';
  return message ? { path: '/disabled', query: { from: path } } : '/home';
}
