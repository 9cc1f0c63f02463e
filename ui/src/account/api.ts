// The account and usage facades over the REST client. Every segment built from
// a name or id is encoded here: the client sends paths as given.
import { API_BASE, apiClient, seg } from '../session/api';
import type { ActivityEntry, Profile, RecoveryCodes, Session, TwoFactorSetup, TwoFactorState, Usage } from './format';

export const accountApi = {
  me: () => apiClient.get<Profile>('/auth/me'),
  update: (fields: object) => apiClient.put('/auth/profile', fields),
  publicProfile: (username: string) => apiClient.get<Profile>('/auth/profile/' + seg(username)),
  activity: (page = 1, pageSize = 30) => apiClient.get<ActivityEntry[]>(`/auth/activity?page=${seg(page)}&pageSize=${seg(pageSize)}`),
  uploadAvatar: (file: File) => {
    const form = new FormData();
    form.append('file', file);
    return apiClient.upload('/auth/avatar', form);
  },
  deleteAvatar: () => apiClient.del('/auth/avatar'),
  avatarUrl: (fileId: string | number | null | undefined) =>
    fileId === null || fileId === undefined || fileId === '' ? '' : API_BASE + '/auth/avatar/' + seg(fileId),
  changePassword: (currentPassword: string, newPassword: string) =>
    apiClient.post('/auth/change-password', { currentPassword, newPassword }),
  changeEmail: (newEmail: string, password: string) => apiClient.put<{ requiresVerification?: boolean }>('/auth/email', { newEmail, password }),
  deleteAccount: (password: string, code?: string) =>
    apiClient.post('/auth/delete-account', code ? { password, code } : { password }),
  sessions: () => apiClient.get<Session[]>('/auth/sessions'),
  revokeSession: (id: string | number) => apiClient.post(`/auth/sessions/${seg(id)}/revoke`),
  freezeSession: (id: string | number) => apiClient.post(`/auth/sessions/${seg(id)}/freeze`),
  unfreezeSession: (id: string | number) => apiClient.post(`/auth/sessions/${seg(id)}/unfreeze`),
  deleteSession: (id: string | number) => apiClient.del(`/auth/sessions/${seg(id)}`),
  revokeOtherSessions: () => apiClient.post('/auth/sessions/revoke-others'),
  twoFactor: () => apiClient.get<TwoFactorState>('/auth/2fa'),
  twoFactorSetup: () => apiClient.post<TwoFactorSetup>('/auth/2fa/setup'),
  twoFactorEnable: (code: string) => apiClient.post<RecoveryCodes>('/auth/2fa/enable', { code }),
  twoFactorDisable: (password: string, code: string) => apiClient.post('/auth/2fa/disable', { password, code }),
  twoFactorRecoveryCodes: (code: string) => apiClient.post<RecoveryCodes>('/auth/2fa/recovery-codes', { code }),
};

export const usageApi = {
  get: (month?: string) => apiClient.get<Usage>(month ? '/usage?month=' + seg(month) : '/usage'),
};
