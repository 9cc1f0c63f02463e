// The game-project facade. Every answer carries its payload under `data`.
import { API_BASE, apiClient, seg } from '../session/api';
import type { MessageItem } from './rules';
import type { AvailableFriend, Maintenance, Member, Project, VersionSet } from './store';

type Id = number | string;
const P = (id: Id) => `/gamemanager/projects/${seg(id)}`;

export const permissionKeys = [
  'canViewVersions', 'canEditVersions', 'canAddVersions',
  'canViewErrors', 'canEditErrors', 'canAddErrors',
  'canViewWarnings', 'canEditWarnings', 'canAddWarnings',
  'canViewMaintenance', 'canEditMaintenance',
  'canViewLanguages', 'canEditLanguages',
  'canViewPlatforms', 'canEditPlatforms',
  'canUseApiTester',
] as const;
export type PermissionKey = (typeof permissionKeys)[number];
export type Permissions = Record<PermissionKey, boolean>;
// The envelope of every answer.
export interface Wrapped<T> { data?: T | null }

// A body with its keys in the given order and unset ones left out.
function body(pairs: [string, unknown][]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of pairs) if (v !== undefined) out[k] = v;
  return out;
}
const perms = (p: Partial<Permissions>) => permissionKeys.map((k) => [k, !!p[k]] as [string, unknown]);

export const gameManagerApi = {
  projects: () => apiClient.get<Wrapped<Project[]>>('/gamemanager/projects'),
  project: (id: Id) => apiClient.get<Wrapped<Project>>(P(id)),
  create: (b: { name: string; description?: string; domain?: string }) =>
    apiClient.post<Wrapped<Project>>('/gamemanager/projects', body([['name', b.name], ['description', b.description || undefined], ['domain', b.domain || undefined]])),
  update: (id: Id, b: { name: string; description: string; domain: string; isActive: boolean }) =>
    apiClient.put(P(id), body([['name', b.name], ['description', b.description], ['domain', b.domain], ['isActive', b.isActive]])),
  remove: (id: Id) => apiClient.del(P(id)),
  regenerateKey: (id: Id) => apiClient.post(P(id) + '/regenerate-key'),
  setLanguages: (id: Id, languages: string[]) => apiClient.put(P(id) + '/languages', { languages }),
  setPlatforms: (id: Id, platforms: string[]) => apiClient.put(P(id) + '/platforms', { platforms }),
  members: (id: Id) => apiClient.get<Wrapped<Member[]>>(P(id) + '/members'),
  availableFriends: (id: Id, search = '') => apiClient.get<Wrapped<AvailableFriend[]>>(P(id) + '/available-friends' + (search ? '?search=' + encodeURIComponent(search) : '')),
  addMember: (id: Id, userId: Id, role: string, p: Partial<Permissions>) => apiClient.post(P(id) + '/members', body([['userId', userId], ['role', role], ...perms(p)])),
  updateMember: (id: Id, memberId: Id, role: string, p: Partial<Permissions>) => apiClient.put(P(id) + `/members/${seg(memberId)}`, body([['role', role], ...perms(p)])),
  removeMember: (id: Id, memberId: Id) => apiClient.del(P(id) + `/members/${seg(memberId)}`),
  versions: (id: Id) => apiClient.get<Wrapped<VersionSet[]>>(P(id) + '/versions'),
  createVersion: (id: Id, platform: string, versions: unknown[]) => apiClient.post(P(id) + '/versions', { platform, versions }),
  updateVersion: (id: Id, setId: Id, versions: unknown[]) => apiClient.put(P(id) + `/versions/${seg(setId)}`, { versions }),
  deleteVersion: (id: Id, setId: Id) => apiClient.del(P(id) + `/versions/${seg(setId)}`),
  errors: (id: Id) => apiClient.get<Wrapped<MessageItem[]>>(P(id) + '/errors'),
  createError: (id: Id, b: unknown) => apiClient.post(P(id) + '/errors', b),
  updateError: (id: Id, errorId: Id, b: unknown) => apiClient.put(P(id) + `/errors/${seg(errorId)}`, b),
  deleteError: (id: Id, errorId: Id) => apiClient.del(P(id) + `/errors/${seg(errorId)}`),
  warnings: (id: Id) => apiClient.get<Wrapped<MessageItem[]>>(P(id) + '/warnings'),
  createWarning: (id: Id, b: unknown) => apiClient.post(P(id) + '/warnings', b),
  updateWarning: (id: Id, warningId: Id, b: unknown) => apiClient.put(P(id) + `/warnings/${seg(warningId)}`, b),
  deleteWarning: (id: Id, warningId: Id) => apiClient.del(P(id) + `/warnings/${seg(warningId)}`),
  maintenance: (id: Id) => apiClient.get<Wrapped<Maintenance>>(P(id) + '/maintenance'),
  setMaintenance: (id: Id, b: unknown) => apiClient.put(P(id) + '/maintenance', b),
};

export const errorBody = (e: { code: string; isActive: boolean; messages: unknown; platforms: string[] | null; defaultLanguage: string }) =>
  ({ code: e.code, isActive: e.isActive, messages: e.messages, platforms: e.platforms, defaultLanguage: e.defaultLanguage });
export const warningBody = (w: { title: string; severity: string; isActive: boolean; messages: unknown; platforms: string[] | null; defaultLanguage: string }) =>
  ({ title: w.title, severity: w.severity, isActive: w.isActive, messages: w.messages, platforms: w.platforms, defaultLanguage: w.defaultLanguage });

// The address of a public game endpoint, parameters in the given order.
export function publicUrl(endpoint: string, params: [string, string][]): string {
  return API_BASE + '/gamemanager/' + endpoint + '?' + new URLSearchParams(params).toString();
}
