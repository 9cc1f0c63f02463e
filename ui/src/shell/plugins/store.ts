// The store plug-in: JSON key-value files in the application's data folder,
// held by a resource id. Inside the shell only.
import { invoke } from '../core';

export const load = (path: string) => invoke('plugin:store|load', { path });
export const getStore = (path: string) => invoke('plugin:store|get_store', { path });
// Values are the page's own JSON: the caller names what it stored.
export async function get<T = unknown>(rid: number, key: string): Promise<T | null> {
  const v = await invoke('plugin:store|get', { rid, key });
  return v === undefined ? null : (v as T | null);
}
export const set = (rid: number, key: string, value: unknown) => invoke('plugin:store|set', { rid, key, value });
export const has = (rid: number, key: string) => invoke('plugin:store|has', { rid, key });
export const remove = (rid: number, key: string) => invoke('plugin:store|delete', { rid, key });
export const keys = (rid: number) => invoke('plugin:store|keys', { rid });
export const entries = async <T = unknown>(rid: number) =>
  (await invoke('plugin:store|entries', { rid })) as [string, T][];
export const clear = (rid: number) => invoke('plugin:store|clear', { rid });
export const save = (rid: number) => invoke('plugin:store|save', { rid });
export const reload = (rid: number) => invoke('plugin:store|reload', { rid });
