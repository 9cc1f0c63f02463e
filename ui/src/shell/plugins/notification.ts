// The notification plug-in: the desktop's notification service. The desktop
// asks no permission, so the queries answer granted.
import { invoke } from '../core';

export const isPermissionGranted = () => invoke('plugin:notification|is_permission_granted');
export const requestPermission = () => invoke('plugin:notification|request_permission');
export const sendNotification = (options: { title: string; body?: string }) =>
  invoke('plugin:notification|notify', { options });
