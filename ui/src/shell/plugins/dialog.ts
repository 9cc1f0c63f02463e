// The dialog plug-in: native file choosers and message boxes, modal to the window.
import type { DialogFilter, DialogOptions } from '../commands';
import { invoke } from '../core';

export type Filter = DialogFilter;
export type OpenOptions = DialogOptions;

export const open = (options: OpenOptions = {}) => invoke('plugin:dialog|open', { options });
export const save = (options: Omit<OpenOptions, 'directory' | 'multiple'> = {}) =>
  invoke('plugin:dialog|save', { options });
export const message = (
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; buttons?: 'Ok' | 'OkCancel' | 'YesNo' } = {},
) => invoke('plugin:dialog|message', { message: text, ...options });
