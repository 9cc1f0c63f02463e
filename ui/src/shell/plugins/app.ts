// The application's identity as the shell reports it.
import { invoke } from '../core';

export const getVersion = () => invoke('plugin:app|version');
export const getName = () => invoke('plugin:app|name');
