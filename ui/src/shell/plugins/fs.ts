// The file-system plug-in: absolute paths within its scopes (home, downloads,
// documents, desktop; videos and the data folder readable). Bytes travel as
// arrays of numbers; `writeFile` and `write` send theirs raw.
import type { FileInfo as NativeFileInfo, OpenOptions as NativeOpenOptions, WriteOptions as NativeWriteOptions } from '../commands';
import { invoke, invokeRaw } from '../core';

export type FileInfo = NativeFileInfo;
export type OpenOptions = NativeOpenOptions;
// createNew fails when the path exists.
export type WriteOptions = NativeWriteOptions;

export const exists = (path: string) => invoke('plugin:fs|exists', { path });
export const stat = (path: string) => invoke('plugin:fs|stat', { path });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke('plugin:fs|mkdir', { path, options });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke('plugin:fs|remove', { path, options });
export const readFile = async (path: string) => new Uint8Array(await invoke('plugin:fs|read_file', { path }));
export const readTextFile = (path: string) => invoke('plugin:fs|read_text_file', { path });
// Raw: the path percent-encoded and the options as JSON in headers, the bytes as the payload.
export const writeFile = (path: string, data: Uint8Array, options: WriteOptions = {}) =>
  invokeRaw('plugin:fs|write_file', data, { path: encodeURIComponent(path), options: JSON.stringify(options) });
export const writeTextFile = (path: string, text: string, options: WriteOptions = {}) =>
  writeFile(path, new TextEncoder().encode(text), options);
export const open = (path: string, options: OpenOptions) => invoke('plugin:fs|open', { path, options });
export const write = (rid: number, data: Uint8Array) => invokeRaw('plugin:fs|write', data, { rid: String(rid) });
export const close = (rid: number) => invoke('plugin:resources|close', { rid });
