// The game-project pages' rules, kept apart from the components so each can be
// checked as a table: tabs and labels, the key mask, the forms' changed state
// and bodies, the permission table, the language and platform lists, the
// message editors and the API tester's addresses and samples.
import { permissionKeys, publicUrl, type PermissionKey, type Permissions } from './api';
import { languageNames, permissionSections, type Maintenance, type Member, type Project } from './store';

export const FLASH_MS = 3500;
export const FRIEND_SEARCH_MS = 300;
export const TESTER_TIMEOUT_MS = 15_000;
export const ENTRY_MAX = 16;

export const firstLanguage = (p: Project | null | undefined) => p?.languages?.[0] ?? 'tr';
export const firstPlatform = (p: Project | null | undefined) => p?.platforms?.[0] ?? 'android';

// --- project frame ------------------------------------------------------------------
export type TabId = 'general' | 'versions' | 'errors' | 'warnings' | 'maintenance' | 'members' | 'api';
export interface Tab { id: TabId; label: string; icon: string; badge: string | null }
export interface TabCounts { versions: number; errors: number; activeWarnings: number; members: number; maintenanceOn: boolean }

const count = (n: number) => (n ? String(n) : null);
export function visibleTabs(p: Project, c: TabCounts): Tab[] {
  const all: (Tab & { shown: boolean })[] = [
    { id: 'general', label: 'Genel', icon: 'pi pi-info-circle', shown: true, badge: p.isActive ? null : 'PASİF' },
    { id: 'versions', label: 'Versiyonlar', icon: 'pi pi-tag', shown: !!p.canViewVersions, badge: count(c.versions) },
    { id: 'errors', label: 'Hata kodları', icon: 'pi pi-times-circle', shown: !!p.canViewErrors, badge: count(c.errors) },
    { id: 'warnings', label: 'Uyarılar', icon: 'pi pi-exclamation-triangle', shown: !!p.canViewWarnings, badge: count(c.activeWarnings) },
    { id: 'maintenance', label: 'Bakım', icon: 'pi pi-wrench', shown: !!p.canViewMaintenance, badge: c.maintenanceOn ? 'AÇIK' : null },
    { id: 'members', label: 'Üyeler', icon: 'pi pi-users', shown: true, badge: count(c.members) },
    { id: 'api', label: 'API', icon: 'pi pi-code', shown: !!p.canUseApiTester, badge: null },
  ];
  return all.filter((t) => t.shown).map(({ shown: _s, ...t }) => t);
}

export const roleLabel = (p: { isOwner?: boolean; role?: string | null }) => (p.isOwner ? 'sahip' : p.role || 'üye');

// The id of query `p`, when it is a number other than 0.
export function queryProjectId(q: unknown): number | null {
  const v = Array.isArray(q) ? q[0] : q;
  if (typeof v !== 'string' || v.trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

// --- general tab ----------------------------------------------------------------------
export const canEditProject = (p: Project) => !!p.isOwner || p.role === 'admin';
export interface GeneralForm { name: string; description: string; domain: string; isActive: boolean }
export const generalForm = (p: Project): GeneralForm => ({ name: p.name, description: p.description ?? '', domain: p.domain ?? '', isActive: p.isActive });
export const generalChanged = (f: GeneralForm, p: Project) =>
  f.name.trim() !== p.name || f.description.trim() !== (p.description ?? '') || f.domain.trim() !== (p.domain ?? '') || f.isActive !== p.isActive;

export function keyMask(key: string): string {
  if (key.length <= 8) return '••••';
  return key.slice(0, 4) + '•'.repeat(Math.min(24, key.length - 8)) + key.slice(-4);
}

// The list with a typed entry added, or null when it adds nothing.
export function addEntry(list: readonly string[], typed: string): string[] | null {
  const v = typed.trim().toLowerCase();
  if (!v || v.length > ENTRY_MAX || list.includes(v)) return null;
  return [...list, v];
}
export const entryLabel = (code: string, kind: 'languages' | 'platforms') =>
  kind === 'languages' && languageNames[code] ? `${code} · ${languageNames[code]}` : code;

// --- members ----------------------------------------------------------------------------
export interface MemberDraft extends Permissions { id?: number; userId: number; username: string; role: string }
type Section = (typeof permissionSections)[number];

export const canManageMembers = (p: Project) => !!p.isOwner || p.role === 'admin' || !!p.canAddMembers;
export function newMember(): MemberDraft {
  const m = { userId: 0, username: '', role: 'maintainer' } as MemberDraft;
  for (const k of permissionKeys) m[k] = false;
  for (const s of permissionSections) m[s.view] = true;
  return m;
}
export function memberDraft(m: Member): MemberDraft {
  const d = { id: m.id, userId: m.userId, username: String(m.username ?? ''), role: String(m.role ?? 'maintainer') } as MemberDraft;
  for (const k of permissionKeys) d[k] = m[k] === true;
  return d;
}
export function sectionsText(m: Partial<Permissions>): string {
  const n = permissionSections.filter((s) => m[s.view]).length;
  return `${n}/6 bölüm` + (m.canUseApiTester ? ' · API test' : '');
}
const editAdd = (s: Section): PermissionKey[] => [s.edit, ...(s.add ? [s.add] : [])];

// A view box: off also switches its row's edit and add keys off.
export function setView(m: MemberDraft, s: Section, on: boolean) {
  m[s.view] = on;
  if (!on) for (const k of editAdd(s)) m[k] = false;
}
// A row's edit or add box, which stays off while its view is off.
export function setCell(m: MemberDraft, s: Section, key: PermissionKey, on: boolean) {
  if (m[s.view]) m[key] = on;
}
// A column head's box.
export function setColumn(m: MemberDraft, col: 'view' | 'edit' | 'add', on: boolean) {
  for (const s of permissionSections) {
    if (col === 'view') setView(m, s, on);
    else {
      const k = col === 'edit' ? s.edit : s.add;
      if (k) setCell(m, s, k, on);
    }
  }
}
export function columnOn(m: MemberDraft, col: 'view' | 'edit' | 'add'): boolean {
  const keys = permissionSections.map((s) => (col === 'view' ? s.view : col === 'edit' ? s.edit : s.add)).filter((k) => k !== null);
  return keys.every((k) => m[k]);
}
export const memberPermissions = (m: MemberDraft): Permissions => Object.fromEntries(permissionKeys.map((k) => [k, !!m[k]])) as Permissions;

// --- message editors --------------------------------------------------------------------
export interface Entry { title: string; description: string }
export type MessageMap = Record<string, Entry>;
export type Kind = 'error' | 'warning';

export const currentAfterStart = (map: MessageMap, languages: readonly string[]) => Object.keys(map)[0] ?? languages[0] ?? 'tr';
export const withEntry = (map: MessageMap, lang: string, patch: Partial<Entry> = {}): MessageMap =>
  ({ ...map, [lang]: { ...(map[lang] ?? { title: '', description: '' }), ...patch } });
// The map without a language and the language then current; the last one stays.
export function withoutEntry(map: MessageMap, lang: string, languages: readonly string[]): { map: MessageMap; current: string } | null {
  if (Object.keys(map).length <= 1 || !(lang in map)) return null;
  const { [lang]: _gone, ...rest } = map;
  return { map: rest, current: Object.keys(rest)[0] ?? languages[0] ?? 'tr' };
}
export const languageOption = (code: string) => (languageNames[code] ? `${code.toUpperCase()} · ${languageNames[code]}` : code.toUpperCase());

export interface MessageItem { id: number; code?: string; title?: string; severity?: string; isActive: boolean; messages?: MessageMap | null; platforms?: string[] | null; defaultLanguage?: string | null }
export const itemKey = (item: MessageItem, kind: Kind) => String((kind === 'error' ? item.code : item.title) ?? '');
export function displayMessage(item: MessageItem, project: Project | null): Entry | null {
  const m = item.messages ?? {};
  return (item.defaultLanguage ? m[item.defaultLanguage] : undefined) ?? m[firstLanguage(project)] ?? Object.values(m)[0] ?? null;
}
// Lower case that also reads a dotted capital İ as i.
const folded = (s: string) => s.toLowerCase().normalize('NFD').replace(/\u0307/g, '');
export function filterItems<T extends MessageItem>(items: readonly T[], kind: Kind, search: string): T[] {
  const q = folded(search.trim());
  if (!q) return [...items];
  return items.filter((i) => folded(itemKey(i, kind)).includes(q) || Object.values(i.messages ?? {}).some((e) => folded(String(e?.title ?? '')).includes(q)));
}

// A platform chip: null stands for every platform.
export function toggleChip(list: readonly string[] | null, platform: string, all: readonly string[]): string[] | null {
  let next: string[];
  if (list === null) next = all.filter((x) => x !== platform);
  else next = list.includes(platform) ? list.filter((x) => x !== platform) : [...list, platform];
  return next.length === all.length && all.length > 0 ? null : next;
}

export interface MessageDraft { id?: number; key: string; isActive: boolean; severity: string; messages: MessageMap; platforms: string[] | null; defaultLanguage: string }
export function newMessage(p: Project | null): MessageDraft {
  const lang = firstLanguage(p);
  return { key: '', isActive: true, severity: 'warning', messages: { [lang]: { title: '', description: '' } }, platforms: null, defaultLanguage: lang };
}
export function editMessage(item: MessageItem, kind: Kind): MessageDraft {
  const messages: MessageMap = JSON.parse(JSON.stringify(item.messages ?? {}));
  return {
    id: item.id, key: itemKey(item, kind), isActive: item.isActive, severity: item.severity || 'warning', messages,
    platforms: item.platforms ? [...item.platforms] : null, defaultLanguage: item.defaultLanguage || Object.keys(messages)[0] || 'tr',
  };
}
export function messageBody(kind: Kind, d: MessageDraft): { error: string } | { body: Record<string, unknown> } {
  const key = d.key.trim();
  if (!key) return { error: kind === 'error' ? 'Hata kodu gerekli' : 'Başlık gerekli' };
  if (!Object.keys(d.messages).length) return { error: 'En az bir dilde mesaj gir' };
  const tail = { isActive: d.isActive, messages: d.messages, platforms: d.platforms, defaultLanguage: d.defaultLanguage };
  return { body: kind === 'error' ? { code: key, ...tail } : { title: key, severity: d.severity, ...tail } };
}

// --- versions --------------------------------------------------------------------------------
export interface VersionRow { version: string; domain: string; port: number | string; isDomain: boolean; lang: string; description: string }
export const newRow = (p: Project | null): VersionRow => ({ version: '1.0.0', domain: p?.domain ?? '', port: 7777, isDomain: true, lang: firstLanguage(p), description: '' });
export function proposedPlatform(p: Project | null, sets: readonly { platform: string }[]): string {
  const free = (p?.platforms ?? []).find((x) => !sets.some((s) => s.platform === x));
  return free ?? firstPlatform(p);
}
export function versionRows(rows: readonly VersionRow[]): { error: string } | { rows: VersionRow[] } {
  if (!rows.length || rows.some((r) => !String(r.version ?? '').trim())) return { error: 'Her satırda sürüm numarası olmalı' };
  return {
    rows: rows.map((r) => {
      const n = typeof r.port === 'number' ? r.port : String(r.port).trim() === '' ? NaN : Number(r.port);
      return { ...r, port: Number.isFinite(n) ? n : r.port };
    }),
  };
}

// --- maintenance -------------------------------------------------------------------------------
export interface MaintenanceForm { record: Maintenance & Record<string, unknown>; vars: { key: string; value: string }[]; ips: string }
export function maintenanceForm(m: Maintenance): MaintenanceForm {
  const record = JSON.parse(JSON.stringify(m));
  return { record, vars: Object.entries(record.variables ?? {}).map(([key, value]) => ({ key, value: String(value) })), ips: (record.bypassIps ?? []).join('\n') };
}
export function maintenanceBody(f: MaintenanceForm): Record<string, unknown> {
  const variables: Record<string, string> = {};
  for (const v of f.vars) {
    const k = v.key.trim();
    if (k) variables[k] = v.value;
  }
  const bypassIps = f.ips.split(/\s+/).map((x) => x.trim()).filter(Boolean);
  return { ...f.record, variables, bypassIps };
}

// --- API tester ---------------------------------------------------------------------------------
export type Endpoint = 'check' | 'config' | 'errors' | 'maintenance' | 'warnings';
export const ENDPOINTS: { id: Endpoint; keys: ('key' | 'platform' | 'version' | 'language')[]; description: string }[] = [
  { id: 'check', keys: ['key', 'platform', 'version', 'language'], description: 'Sürüm kontrolü: bu sürüm geçerli mi, bağlanılacak sunucu, bakım var mı?' },
  { id: 'config', keys: ['key', 'platform', 'language'], description: 'Platform yapılandırması: geçerli sürümler ve sunucular.' },
  { id: 'errors', keys: ['key', 'language', 'platform'], description: 'Aktif hata kodları ve mesajları (dile göre).' },
  { id: 'maintenance', keys: ['key', 'language'], description: 'Bakım modu durumu ve mesajı.' },
  { id: 'warnings', keys: ['key', 'language', 'platform'], description: 'Aktif uyarılar (dile göre, platforma göre).' },
];
export function testerUrl(endpoint: Endpoint, values: { key: string; platform: string; version: string; language: string }): string {
  const e = ENDPOINTS.find((x) => x.id === endpoint)!;
  return publicUrl(endpoint, e.keys.map((k) => [k, values[k]] as [string, string]));
}
export type SampleKind = 'curl' | 'js' | 'python' | 'csharp';
export function sample(kind: SampleKind, address: string): string {
  const quoted = JSON.stringify(address);
  switch (kind) {
    case 'curl':
      return `curl -s '${address}'`;
    case 'js':
      return `const res = await fetch(${quoted});\nconst { success, data } = await res.json();\nconsole.log(data);`;
    case 'python':
      return `import requests\nr = requests.get(${quoted})\nprint(r.json()["data"])`;
    case 'csharp':
      return `using var http = new HttpClient();\nvar json = await http.GetStringAsync(${quoted});\nConsole.WriteLine(json);`;
  }
}
// The answer as shown: JSON indented by two when it reads as JSON.
export function answerText(body: string): string {
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return body;
  }
}
