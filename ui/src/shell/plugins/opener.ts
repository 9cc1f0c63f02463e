// The opener plug-in: URLs ("http://*", "https://*") and paths below home or
// downloads, with the system's default application.
import { invoke } from '../core';

export const openUrl = (url: string) => invoke('plugin:opener|open_url', { url });
export const openPath = (path: string) => invoke('plugin:opener|open_path', { path });
