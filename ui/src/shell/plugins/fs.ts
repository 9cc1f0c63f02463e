// The file-system plug-in: absolute paths within its scopes (home, downloads,
// documents, desktop; videos and the data folder readable). Bytes travel as
// arrays of numbers; `writeFile` and `write` send theirs raw.
import { invoke, invokeRaw } from '../core';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
  atime: number | null;
  readonly: boolean;
  mode: number;
}
export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
}

// createNew fails when the path exists.
export interface WriteOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
}

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });
export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|mkdir', { path, options });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, options });
export const readFile = async (path: string) => new Uint8Array(await invoke<number[]>('plugin:fs|read_file', { path }));
export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });
export const writeFile = (path: string, data: Uint8Array, options: WriteOptions = {}) =>
  invokeRaw<null>('plugin:fs|write_file', data, { path: encodeURIComponent(path), options: JSON.stringify(options) });
export const writeTextFile = (path: string, text: string, options: WriteOptions = {}) =>
  writeFile(path, new TextEncoder().encode(text), options);
export const open = (path: string, options: OpenOptions) => invoke<number>('plugin:fs|open', { path, options });
export const write = (rid: number, data: Uint8Array) =>
  invokeRaw<number>('plugin:fs|write', data, { rid: String(rid) });
export const close = (rid: number) => invoke<null>('plugin:resources|close', { rid });
