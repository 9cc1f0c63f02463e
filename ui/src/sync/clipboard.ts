// The clipboard pool: the service's REST side through the REST client, the
// settings, send-now and copy through the native clipboard commands.
import { apiClient } from '../session/api';
import { invoke } from '../shell/core';
import type { ClipItem, ClipSettings } from '../shell/commands';
// The native records, generated from the command table.
export type { ClipItem, ClipSettings };

export const CLIP_PAGE = 50;

export interface ClipRow {
  deviceId: number;
  deviceName: string;
  platform: string | null;
  status: string | null;
  count: number;
  last: ClipItem | null;
}

const listOr = <T>(r: { ok: boolean; data?: T[] }): T[] => (r.ok && Array.isArray(r.data) ? r.data : []);

export const clipboardApi = {
  summary: async () => listOr(await apiClient.get<ClipRow[]>('/sync/clipboard/summary')),
  async list(deviceId: number, before?: number | null, limit = CLIP_PAGE): Promise<ClipItem[]> {
    const q = new URLSearchParams({ deviceId: String(deviceId) });
    if (before != null) q.set('before', String(before));
    q.set('limit', String(limit));
    return listOr(await apiClient.get<ClipItem[]>('/sync/clipboard?' + q.toString()));
  },
  remove: async (id: number) => (await apiClient.del(`/sync/clipboard/${encodeURIComponent(String(id))}`)).ok,
  clear: async (deviceId?: number | null) =>
    (await apiClient.del('/sync/clipboard' + (deviceId != null ? `?deviceId=${encodeURIComponent(String(deviceId))}` : ''))).ok,
  downloadPath: (id: number) => `/sync/clipboard/${encodeURIComponent(String(id))}/download`,
  preview: (id: number) => apiClient.getBlob(`/sync/clipboard/${encodeURIComponent(String(id))}/download?inline=true`),
  settings: () => invoke('clip_settings'),
  setSettings: (s: ClipSettings) =>
    invoke('clip_set_settings', {
      autoSend: s.autoSend, autoReceiveFrom: s.autoReceiveFrom, maxMb: s.maxMb,
      sendText: s.sendText, sendImage: s.sendImage, sendFile: s.sendFile,
    }),
  start: () => invoke('clip_start'),
  sendNow: () => invoke('clip_send_now'),
  copy: (item: ClipItem) => invoke('clip_copy', { item }),
  // The hub's item as it came: the native reader refuses one that is no ClipItem.
  received: (item: unknown) => invoke('clip_received', { item: item as ClipItem }),
};
