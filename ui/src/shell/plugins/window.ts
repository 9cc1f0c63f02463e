// Window "main", through the window commands the permission table grants.
import { invoke } from '../core';

const label = 'main';
export const show = () => invoke<null>('plugin:window|show', { label });
export const hide = () => invoke<null>('plugin:window|hide', { label });
export const setFocus = () => invoke<null>('plugin:window|set_focus', { label });
export const unminimize = () => invoke<null>('plugin:window|unminimize', { label });
export const setFullscreen = (value: boolean) => invoke<null>('plugin:window|set_fullscreen', { label, value });
export const isFullscreen = () => invoke<boolean>('plugin:window|is_fullscreen', { label });
export const isVisible = () => invoke<boolean>('plugin:window|is_visible', { label });
export const isFocused = () => invoke<boolean>('plugin:window|is_focused', { label });
export const isMinimized = () => invoke<boolean>('plugin:window|is_minimized', { label });
