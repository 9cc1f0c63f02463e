// The interface's calls into the shell's plug-ins, in one place. Loaded only
// inside the shell (dynamic import on first use), never in a plain browser.
// Each plug-in has its module under ./plugins/; this file keeps the names the
// rest of the interface imports. Their arguments and answers are typed by the
// generated ./commands.d.ts, from the shell's plug-in rows.
import * as app from './plugins/app';
import * as deepLink from './plugins/deepLink';
import * as http from './plugins/http';
import * as notification from './plugins/notification';
import * as opener from './plugins/opener';
import * as processPlugin from './plugins/process';
import * as store from './plugins/store';
import * as updater from './plugins/updater';
import * as win from './plugins/window';

// app
export const appVersion = app.getVersion;

// store: a handle per file, values are JSON
export const storeLoad = store.load;
export const storeGet = store.get;
export const storeSet = store.set;
export const storeDelete = store.remove;
export const storeSave = store.save;

// opener
export const openUrl = opener.openUrl;

// process
export const processRestart = processPlugin.relaunch;

// deep-link
export const deepLinkCurrent = deepLink.getCurrent;
export const onDeepLink = deepLink.onOpenUrl;

// window "main"
export const windowSetFullscreen = win.setFullscreen;
export const windowHide = win.hide;
export const windowIsVisible = win.isVisible;
export const windowIsFocused = win.isFocused;
export const windowIsMinimized = win.isMinimized;

// notification
export const notificationGranted = notification.isPermissionGranted;
export const notificationRequest = notification.requestPermission;
export const notificationNotify = (title: string, body: string) => notification.sendNotification({ title, body });

// updater
export type ShellUpdate = updater.Update;
export type UpdaterEvent = updater.DownloadEvent;
export const updaterCheck = updater.check;
export const updaterDownloadAndInstall = (rid: number, onEvent: (e: UpdaterEvent) => void) =>
  updater.downloadAndInstall(rid, onEvent);

// http: a fetch through the plug-in, answered as a standard Response.
export const httpFetch = http.fetch;
