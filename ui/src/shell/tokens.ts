// The session token and the other keys of "auth.json": the store plug-in's file
// inside the shell, the browser's local storage outside it. Nothing is cached:
// every get reads through.
import { isShell } from './core';

export const TRUST_TOKEN_KEY = 'trustToken';
const AUTH_TOKEN_KEY = 'authToken';

let handle: Promise<number> | null = null;

async function shellStore() {
  const p = await import('./plugin-calls');
  if (!handle) {
    handle = p.storeLoad('auth.json');
    handle.catch(() => (handle = null));
  }
  return { p, rid: await handle };
}

export const kvStore = {
  async get(key: string): Promise<string | null> {
    if (!isShell()) return localStorage.getItem(key);
    const { p, rid } = await shellStore();
    const v = await p.storeGet<unknown>(rid, key);
    return typeof v === 'string' ? v : v == null ? null : String(v);
  },
  async set(key: string, value: string): Promise<void> {
    if (!isShell()) return localStorage.setItem(key, value);
    const { p, rid } = await shellStore();
    await p.storeSet(rid, key, value);
    await p.storeSave(rid);
  },
  async clear(key: string): Promise<void> {
    if (!isShell()) return localStorage.removeItem(key);
    const { p, rid } = await shellStore();
    await p.storeDelete(rid, key);
    await p.storeSave(rid);
  },
};

export const tokenStore = {
  get: () => kvStore.get(AUTH_TOKEN_KEY),
  set: (token: string) => kvStore.set(AUTH_TOKEN_KEY, token),
  clear: () => kvStore.clear(AUTH_TOKEN_KEY),
};
