// The process plug-in: exit with a status, or restart (after an update, the new version).
import { invoke } from '../core';

export const exit = (code = 0) => invoke('plugin:process|exit', { code });
export const relaunch = () => invoke('plugin:process|restart');
