// The store plug-in: JSON key-value files in the application's data folder,
// held by a resource id. Inside the shell only.
import { invoke } from '../core';

export const load = (path: string) => invoke<number>('plugin:store|load', { path });
export const getStore = (path: string) => invoke<number | null>('plugin:store|get_store', { path });
export async function get<T = unknown>(rid: number, key: string): Promise<T | null> {
  const v = await invoke<T | null | undefined>('plugin:store|get', { rid, key });
  return v === undefined ? null : v;
}
export const set = (rid: number, key: string, value: unknown) => invoke<null>('plugin:store|set', { rid, key, value });
export const has = (rid: number, key: string) => invoke<boolean>('plugin:store|has', { rid, key });
export const remove = (rid: number, key: string) => invoke<boolean>('plugin:store|delete', { rid, key });
export const keys = (rid: number) => invoke<string[]>('plugin:store|keys', { rid });
export const entries = <T = unknown>(rid: number) => invoke<[string, T][]>('plugin:store|entries', { rid });
export const clear = (rid: number) => invoke<null>('plugin:store|clear', { rid });
export const save = (rid: number) => invoke<null>('plugin:store|save', { rid });
export const reload = (rid: number) => invoke<null>('plugin:store|reload', { rid });
