// The deep-link plug-in: the quorin: links the application was started with,
// and those of later launches as they arrive.
import { invoke, listen } from '../core';

export const getCurrent = () => invoke('plugin:deep-link|get_current');
export const onOpenUrl = (cb: (links: string[]) => void) => listen<string[]>('deep-link://new-url', cb);
