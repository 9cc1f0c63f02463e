// Window "main", through the window commands the permission table grants.
import { invoke } from '../core';

const label = 'main';
export const show = () => invoke('plugin:window|show', { label });
export const hide = () => invoke('plugin:window|hide', { label });
export const setFocus = () => invoke('plugin:window|set_focus', { label });
export const unminimize = () => invoke('plugin:window|unminimize', { label });
export const setFullscreen = (value: boolean) => invoke('plugin:window|set_fullscreen', { label, value });
export const isFullscreen = () => invoke('plugin:window|is_fullscreen', { label });
export const isVisible = () => invoke('plugin:window|is_visible', { label });
export const isFocused = () => invoke('plugin:window|is_focused', { label });
export const isMinimized = () => invoke('plugin:window|is_minimized', { label });
