// The notification plug-in: the desktop's notification service. The desktop
// asks no permission, so the queries answer granted.
import { invoke } from '../core';

export const isPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted');
export const requestPermission = () => invoke<string>('plugin:notification|request_permission');
export const sendNotification = (options: { title: string; body?: string }) =>
  invoke<null>('plugin:notification|notify', { options });
