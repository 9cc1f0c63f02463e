// The open game project and its lists. Every open and close takes a new number;
// an answer is applied only while its number is the latest and its project is
// still the open one, so a slow answer for project A never lands in project B.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { gameManagerApi, permissionKeys, type Permissions, type Wrapped } from './api';
import type { MessageItem, VersionRow } from './rules';

export const suggestedLanguages = ['tr', 'en', 'de', 'fr', 'es', 'ar', 'ru', 'zh', 'ja', 'ko'];
export const languageNames: Record<string, string> = {
  tr: 'Türkçe', en: 'İngilizce', de: 'Almanca', fr: 'Fransızca', es: 'İspanyolca', ar: 'Arapça', ru: 'Rusça', zh: 'Çince', ja: 'Japonca', ko: 'Korece',
  it: 'İtalyanca', pt: 'Portekizce',
};
export const suggestedPlatforms = ['android', 'ios', 'windows', 'macos', 'linux', 'web'];
export const permissionSections = [
  { label: 'Versiyonlar', view: 'canViewVersions', edit: 'canEditVersions', add: 'canAddVersions' },
  { label: 'Hata kodları', view: 'canViewErrors', edit: 'canEditErrors', add: 'canAddErrors' },
  { label: 'Uyarılar', view: 'canViewWarnings', edit: 'canEditWarnings', add: 'canAddWarnings' },
  { label: 'Bakım modu', view: 'canViewMaintenance', edit: 'canEditMaintenance', add: null },
  { label: 'Diller', view: 'canViewLanguages', edit: 'canEditLanguages', add: null },
  { label: 'Platformlar', view: 'canViewPlatforms', edit: 'canEditPlatforms', add: null },
] as const;

export interface Project {
  id: number;
  name: string;
  description?: string | null;
  domain?: string | null;
  isActive: boolean;
  isOwner?: boolean;
  role?: string | null;
  languages: string[];
  platforms: string[];
  apiKey?: string;
  canAddMembers?: boolean;
  [k: string]: unknown;
}
export interface Member extends Partial<Permissions> {
  id: number;
  userId: number;
  username: string;
  avatarFileId?: string | number | null;
  role?: string | null;
  invitedAt?: string | null;
}
export interface AvailableFriend { userId: number; username: string; avatarFileId?: string | number | null }
export interface VersionSet { id: number; platform: string; versions: VersionRow[]; updatedAt?: string | null }
export interface Maintenance {
  isEnabled: boolean;
  messages: Record<string, { title: string; description: string }>;
  variables: Record<string, string>;
  defaultLanguage: string;
  bypassIps: string[];
}

export function withOwnerRights<T extends Project>(p: T): T {
  if (!(p.isOwner || p.role === 'owner' || p.role === 'admin')) return p;
  const out: Project = { ...p, canAddMembers: true };
  for (const k of permissionKeys) out[k] = true;
  return out as T;
}
export const defaultMaintenance = (p: Project | null): Maintenance => ({
  isEnabled: false, messages: {}, variables: {}, defaultLanguage: p?.languages?.[0] ?? 'tr', bypassIps: [],
});

export const useGameManagerStore = defineStore('gamemanager', () => {
  const projects = ref<Project[]>([]);
  const loading = ref(false);
  const project = ref<Project | null>(null);
  const members = ref<Member[]>([]);
  const versions = ref<VersionSet[]>([]);
  const errors = ref<MessageItem[]>([]);
  const warnings = ref<MessageItem[]>([]);
  const maintenance = ref<Maintenance | null>(null);
  const languages = computed(() => project.value?.languages ?? []);
  const platforms = computed(() => project.value?.platforms ?? []);
  let generation = 0;

  // Whether an answer started under `gen` for project `id` may still be applied.
  const current = (gen: number, id: number) => gen === generation && project.value?.id === id;

  async function loadProjects() {
    loading.value = true;
    const r = await gameManagerApi.projects();
    loading.value = false;
    if (r.ok && Array.isArray(r.data?.data)) projects.value = r.data.data.map(withOwnerRights);
  }

  // true when opened, false when it could not be, null when a later open or
  // close overtook it (then nothing of it is applied)
  async function open(id: number): Promise<boolean | null> {
    const gen = ++generation;
    const r = await gameManagerApi.project(id);
    if (gen !== generation) return null;
    if (!r.ok || !r.data?.data) return false;
    const p = withOwnerRights(r.data.data);
    project.value = p;
    members.value = [];
    versions.value = [];
    errors.value = [];
    warnings.value = [];
    maintenance.value = null;
    const jobs: Promise<unknown>[] = [listInto(gen, p.id, members, gameManagerApi.members)];
    if (p.canViewVersions) jobs.push(listInto(gen, p.id, versions, gameManagerApi.versions));
    if (p.canViewErrors) jobs.push(listInto(gen, p.id, errors, gameManagerApi.errors));
    if (p.canViewWarnings) jobs.push(listInto(gen, p.id, warnings, gameManagerApi.warnings));
    if (p.canViewMaintenance) jobs.push(maintenanceInto(gen, p.id));
    await Promise.all(jobs);
    return gen === generation ? true : null;
  }

  async function listInto<T>(gen: number, id: number, target: { value: T[] }, call: (id: number) => Promise<{ ok: boolean; data?: Wrapped<T[]> }>) {
    const r = await call(id);
    if (current(gen, id) && r.ok && Array.isArray(r.data?.data)) target.value = r.data.data;
  }
  async function maintenanceInto(gen: number, id: number) {
    const r = await gameManagerApi.maintenance(id);
    if (!current(gen, id)) return;
    maintenance.value = r.ok && r.data?.data ? r.data.data : defaultMaintenance(project.value);
  }

  async function refreshProject() {
    const p = project.value;
    if (!p) return;
    const gen = generation;
    const r = await gameManagerApi.project(p.id);
    if (current(gen, p.id) && r.ok && r.data?.data) project.value = withOwnerRights(r.data.data);
  }
  function close() {
    generation++;
    project.value = null;
  }
  const reload = <T>(target: { value: T[] }, call: (id: number) => Promise<{ ok: boolean; data?: Wrapped<T[]> }>) => async () => {
    const p = project.value;
    if (p) await listInto(generation, p.id, target, call);
  };
  const loadMembers = reload(members, gameManagerApi.members);
  const loadVersions = reload(versions, gameManagerApi.versions);
  const loadErrors = reload(errors, gameManagerApi.errors);
  const loadWarnings = reload(warnings, gameManagerApi.warnings);
  async function loadMaintenance() {
    const p = project.value;
    if (p) await maintenanceInto(generation, p.id);
  }

  return {
    projects, loading, project, members, versions, errors, warnings, maintenance, languages, platforms,
    loadProjects, open, refreshProject, close, loadMembers, loadVersions, loadErrors, loadWarnings, loadMaintenance,
  };
});
