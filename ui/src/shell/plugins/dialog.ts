// The dialog plug-in: native file choosers and message boxes, modal to the window.
import { invoke } from '../core';

export interface Filter {
  name: string;
  extensions: string[];
}
export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: Filter[];
}

export const open = (options: OpenOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options });
export const save = (options: Omit<OpenOptions, 'directory' | 'multiple'> = {}) =>
  invoke<string | null>('plugin:dialog|save', { options });
export const message = (
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; buttons?: 'Ok' | 'OkCancel' | 'YesNo' } = {},
) => invoke<boolean>('plugin:dialog|message', { message: text, ...options });
