// The interface's one access point to device sync: the device's own
// configuration, the engine and local files through native commands, and what
// the service keeps (devices, trees, versions, trash, activity, shares,
// settings) through the REST client. Outside the shell the command-backed reads
// answer neutral values; everything else that needs a command fails there.
import { API_BASE } from '../config';
import { apiClient, getDeviceInfo, type ApiResult } from '../session/api';
import { useAuthStore } from '../session/auth';
import type { CommandName } from '../shell/commands';
import { invoke, isShell, type ArgsOf } from '../shell/core';
import { tokenStore } from '../shell/tokens';
import type { SyncState } from '../storage/format';
import type { RootCfg, MirrorCfg, ShareMirrorCfg, ConflictInfo } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { RootCfg, MirrorCfg, ShareMirrorCfg, ConflictInfo };

export const API_ORIGIN = API_BASE.replace(/\/api$/, '');
// The service's size limit of one clipboard item.
export const CLIPBOARD_LIMIT_MB = 50;
export const ONLINE_WINDOW_MS = 180_000;
const CACHE_MS = 10_000;
const PREVIEW_TEXT_MAX = 200_000;
const HOME_FALLBACK = '~/QuorinSync';

// --- records -------------------------------------------------------------------

export type Platform = 'windows' | 'linux' | 'macos' | 'android' | 'ios' | 'unknown';
export interface SyncConfig {
  deviceId: number | null;
  deviceKey: string | null;
  slug: string | null;
  name: string | null;
  mirrorRoot: string | null;
  roots: RootCfg[];
  mirrors: MirrorCfg[];
  shareMirrors?: ShareMirrorCfg[];
  lastSeq: number;
  paused: boolean;
}
export interface Device {
  id: string; name: string; slug: string; platform: Platform; isThis: boolean; online: boolean;
  lastSeenAt: string | null; role: 'view' | 'replace' | 'new'; rootCount: number;
  mirror: 'all' | 'partial' | 'off'; mirrorPath: string | null; status: string;
}
export interface Root {
  id: string; deviceId: string; name: string; relPath: string; kind: string; localPath: string; access: string;
  enabled: boolean; excludes: string[]; fileCount: number; size: number; updatedAt: string; mirrored: boolean;
}
export interface SyncNode {
  id: string; rootId: string; parentId: string | null; deviceId: string; path: string; hash: string | null;
  versionId: number | string | null; name: string; type: 'folder' | 'file'; size: number; contentType: string;
  mtime: string | null; version: number; state: SyncState; mirrored: boolean; editedBy?: string;
}
export interface Version {
  id: string; nodeId: string; version: number; size: number; hash: string | null; createdAt: string;
  device: string; user: string; note?: string; isCurrent: boolean; isDelete: boolean; isConflict: boolean;
}
export interface ConflictSide { device: string; user?: string; mtime: string; size: number; version: number }
export interface ConflictView { id: string; node: SyncNode; mine: ConflictSide; theirs: ConflictSide }
export interface DeletedItem {
  id: string; name: string; type: 'folder' | 'file'; path: string; deletedAt: string;
  deletedBy: { device: string; user: string }; versions: number; size: number;
}
export type ActivityOp = 'add' | 'modify' | 'delete' | 'move' | 'restore' | 'conflict';
export interface ActivityEntry { id: string; at: string; device: string; user: string; op: ActivityOp; path: string }
export interface Transfer { name: string; progress: number; dir: 'up' | 'down' }
export interface Status { state: string; queued: number; transferring: Transfer | null; lastSyncAt: string | null; error?: string }
export type Preview = { kind: 'text'; text: string } | { kind: 'image' | 'pdf'; url: string } | { kind: 'none' };
export interface RetentionSettings {
  keepVersions: number | null | ''; keepDays: number | null | ''; trashDays: number | null | '';
  clipboardKeepItems: number | null | ''; clipboardKeepDays: number | null | '';
}
export interface IgnoreRules { defaults: string[]; global: string[]; device: string[] }
// The service's records, as far as the pages read them.
type WireId = number | string;
export interface WireDevice {
  id: WireId; name?: string | null; slug?: string | null; platform?: string | null; lastSeenAt?: string | null;
  status?: string | null; replacedDeviceId?: WireId | null;
}
export interface WireNode {
  id?: WireId; deviceId?: WireId | null; path?: string | null; name?: string | null; kind?: string; size?: number | string | null;
  hash?: string | null; versionId?: WireId | null; versionNo?: number | string | null; mtime?: string | null; updatedAt?: string | null;
  hasConflict?: boolean; isDeleted?: boolean; seq?: WireId; authorDeviceId?: WireId | null;
  deletedByDeviceId?: WireId | null; deletedByDeviceName?: string | null; deletedByUsername?: string | null;
}
export interface WireVersion {
  id: WireId; nodeId?: WireId | null; versionNo?: number | string; size?: number | string; hash?: string | null; createdAt?: string;
  authorDeviceName?: string; authorUsername?: string; isCurrent?: boolean; isDelete?: boolean; isConflict?: boolean; note?: unknown;
}
export interface WireStatus {
  state?: string; queued?: number; transferring?: { name?: string; progress?: number; dir?: string } | null; lastSyncAt?: string | null; error?: unknown;
}
export interface WireShare {
  id: WireId; path?: string; kind?: string; mode?: string; deviceId?: WireId; deviceName?: string | null;
  ownerUsername?: string; friendUsername?: string; sinceVersionNo?: number;
}
export interface SharesList { byMe: WireShare[]; withMe: WireShare[] }

const NULL_CONFIG: SyncConfig = {
  deviceId: null, deviceKey: null, slug: null, name: null, mirrorRoot: null, roots: [], mirrors: [], lastSeq: 0, paused: false,
};

// --- pure mappings ---------------------------------------------------------------

const PLATFORMS = new Set<string>(['windows', 'linux', 'macos', 'android', 'ios']);
const platformOf = (p: unknown): Platform => (typeof p === 'string' && PLATFORMS.has(p) ? (p as Platform) : 'unknown');
const str = (v: unknown) => (v == null ? '' : String(v));
const enc = encodeURIComponent;

const CONTENT_TYPES: Record<string, string> = {
  md: 'text/markdown', txt: 'text/plain', log: 'text/plain', ts: 'text/plain', js: 'text/plain', rs: 'text/plain',
  vue: 'text/plain', json: 'application/json', csv: 'text/csv', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg',
  gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml', pdf: 'application/pdf', mp4: 'video/mp4',
  mp3: 'audio/mpeg', zip: 'application/zip', rar: 'application/vnd.rar', '7z': 'application/x-7z-compressed',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', html: 'text/html', css: 'text/css',
};

export function contentTypeOf(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.prototype.hasOwnProperty.call(CONTENT_TYPES, ext) ? CONTENT_TYPES[ext] : 'application/octet-stream';
}

// The service path of a new root, from its local folder.
export function relPathOf(localPath: string): string {
  const p = localPath.replace(/\\/g, '/').replace(/\/+$/, '');
  const android = '/storage/emulated/0/';
  if (p.startsWith(android)) return p.slice(android.length);
  const drive = /^([a-zA-Z]):\/*(.*)$/.exec(p);
  if (drive) return drive[1].toUpperCase() + (drive[2] ? '/' + drive[2] : '');
  const rest = p.replace(/^\/+/, '');
  const segs = rest.split('/');
  if ((segs[0] === 'home' || segs[0] === 'Users') && segs.length > 2) return segs.slice(2).join('/');
  return rest;
}

export function lastSegment(p: string): string {
  const segs = p.split('/').filter(Boolean);
  return segs.length ? segs[segs.length - 1] : p || '/';
}

// " (v3)" before the last extension: report (v3).pdf, Makefile (v3).
export function nameWithBefore(name: string, tag: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} ${tag}${name.slice(dot)}` : `${name} ${tag}`;
}
export const versionedName = (name: string, n: number) => nameWithBefore(name, `(v${n})`);
export const keptName = (name: string, device: string) => nameWithBefore(name, `(${device})`);

export type HostKind = 'windows' | 'macos' | 'other';
export function hostKindOf(ua: string): HostKind {
  return ua.includes('Windows') ? 'windows' : ua.includes('Mac') ? 'macos' : 'other';
}
// The platform this interface runs on, for the default device name and the
// path separator: the user agent, unless the shell's web view names another
// system than the one it runs on.
export async function hostKind(): Promise<HostKind> {
  const k = hostKindOf(typeof navigator !== 'undefined' ? navigator.userAgent || '' : '');
  if (k === 'other' || !isShell()) return k;
  const p = (await getDeviceInfo()).platform;
  return p === 'windows' ? 'windows' : p === 'macos' ? 'macos' : 'other';
}
export const defaultDeviceName = (k: HostKind) => (k === 'windows' ? 'Windows PC' : k === 'macos' ? 'Mac' : 'Linux PC');

const enabledMirrorsOf = (cfg: SyncConfig, deviceId: string) =>
  (cfg.mirrors || []).filter((m) => m.enabled && String(m.sourceDeviceId) === deviceId);

export function mapDevice(raw: WireDevice, cfg: SyncConfig, ctx: { defaultRoot: string | null; roots: RootCfg[]; sep: string; now: number }): Device {
  const id = str(raw.id);
  const isThis = cfg.deviceId != null && String(cfg.deviceId) === id;
  const seen = raw.lastSeenAt ? Date.parse(raw.lastSeenAt) : NaN;
  const mirrors = enabledMirrorsOf(cfg, id);
  const mirror = isThis ? 'off' : mirrors.some((m) => m.sourcePath === '') ? 'all' : mirrors.length ? 'partial' : 'off';
  const base = cfg.mirrorRoot || ctx.defaultRoot || HOME_FALLBACK;
  return {
    id,
    name: str(raw.name),
    slug: str(raw.slug),
    platform: platformOf(raw.platform),
    isThis,
    online: isThis || (Number.isFinite(seen) && ctx.now - seen < ONLINE_WINDOW_MS),
    lastSeenAt: raw.lastSeenAt ?? null,
    role: raw.status === 'revoked' ? 'view' : raw.replacedDeviceId != null ? 'replace' : 'new',
    rootCount: ctx.roots.filter((r) => r.enabled).length,
    mirror,
    mirrorPath: isThis ? null : raw.slug ? base + ctx.sep + raw.slug : base,
    status: str(raw.status),
  };
}

export function mapRoot(r: RootCfg, deviceId: string, cfg: SyncConfig): Root {
  const isThis = cfg.deviceId != null && String(cfg.deviceId) === deviceId;
  const rel = str(r.relPath);
  return {
    id: `${deviceId}:${rel}`,
    deviceId,
    name: lastSegment(rel),
    relPath: rel,
    kind: str(r.kind),
    localPath: str(r.localPath),
    access: str(r.mode),
    enabled: !!r.enabled,
    excludes: [],
    fileCount: 0,
    size: 0,
    updatedAt: '',
    mirrored: !isThis && enabledMirrorsOf(cfg, deviceId).some((m) => m.sourcePath === '' || m.sourcePath === rel),
  };
}

export function isMirrored(cfg: SyncConfig, deviceId: string, path: string): boolean {
  return enabledMirrorsOf(cfg, deviceId).some((m) => m.sourcePath === '' || m.sourcePath === path || path.startsWith(m.sourcePath + '/'));
}

export function mapNode(n: WireNode, rootId: string, parentId: string | null, cfg: SyncConfig, present: boolean): SyncNode {
  const type = n.kind === 'dir' ? 'folder' : 'file';
  const name = str(n.name) || lastSegment(str(n.path));
  const deviceId = str(n.deviceId);
  return {
    id: str(n.id),
    rootId,
    parentId,
    deviceId,
    path: str(n.path),
    hash: n.hash ?? null,
    versionId: n.versionId ?? null,
    name,
    type,
    size: Number(n.size) || 0,
    contentType: contentTypeOf(name),
    mtime: n.mtime ?? n.updatedAt ?? null,
    version: Number(n.versionNo) || 0,
    state: n.hasConflict ? 'conflict' : type === 'folder' || present ? 'synced' : 'cloud',
    mirrored: type === 'folder' && isMirrored(cfg, deviceId, str(n.path)),
  };
}

export function mapVersion(v: WireVersion, nodeId: string): Version {
  const out: Version = {
    id: str(v.id),
    nodeId: v.nodeId != null ? str(v.nodeId) : nodeId,
    version: Number(v.versionNo) || 0,
    size: Number(v.size) || 0,
    hash: v.hash ?? null,
    createdAt: str(v.createdAt),
    device: str(v.authorDeviceName),
    user: str(v.authorUsername),
    isCurrent: !!v.isCurrent,
    isDelete: !!v.isDelete,
    isConflict: !!v.isConflict,
  };
  if (v.note != null) out.note = String(v.note);
  return out;
}

export function mapStatus(s: WireStatus | null | undefined): Status {
  const t = s?.transferring;
  const out: Status = {
    state: str(s?.state) || 'idle',
    queued: Number(s?.queued) || 0,
    transferring: t ? { name: str(t.name), progress: Number(t.progress) || 0, dir: t.dir === 'up' ? 'up' : 'down' } : null,
    lastSyncAt: s?.lastSyncAt ?? null,
  };
  if (s?.error != null) out.error = String(s.error);
  return out;
}

export const conflictViewId = (c: ConflictInfo) => String(c.versionId ? c.versionId : c.nodeId);

type NameOf = (id: unknown) => string;
function deviceNamer(list: WireDevice[]): NameOf {
  const byId = new Map(list.map((d) => [str(d.id), str(d.name)]));
  return (id) => (id == null || id === '' ? 'sistem' : byId.get(str(id)) ?? '#' + str(id));
}

export function mapActivity(e: WireNode, nameOf: NameOf): ActivityEntry {
  const op: ActivityOp = e.hasConflict ? 'conflict' : e.isDeleted ? 'delete' : (Number(e.versionNo) || 0) <= 1 ? 'add' : 'modify';
  return {
    id: str(e.seq),
    at: str(e.updatedAt),
    device: nameOf(e.authorDeviceId),
    user: '',
    op,
    path: nameOf(e.deviceId) + '/' + str(e.path),
  };
}

export function mapDeleted(t: WireNode, list: WireDevice[]): DeletedItem {
  const byId = new Map(list.map((d) => [str(d.id), str(d.name)]));
  const id = t.deletedByDeviceId;
  const device = t.deletedByDeviceName || (id != null ? byId.get(str(id)) ?? '#' + str(id) : 'bilinmiyor');
  return {
    id: str(t.id),
    name: str(t.name) || lastSegment(str(t.path)),
    type: t.kind === 'dir' ? 'folder' : 'file',
    path: str(t.path),
    deletedAt: str(t.updatedAt),
    deletedBy: { device, user: str(t.deletedByUsername) },
    versions: Number(t.versionNo) || 0,
    size: Number(t.size) || 0,
  };
}

export function conflictView(c: ConflictInfo, versions: Version[] | null, cfg: SyncConfig): ConflictView {
  const at = str(c.at);
  const theirsV = versions ? versions.find((v) => v.id === str(c.headVersionId)) ?? versions.find((v) => v.isCurrent) : undefined;
  const mineV = versions ? versions.find((v) => v.id === str(c.versionId)) : undefined;
  const path = str(c.path);
  const name = lastSegment(path);
  const theirs: ConflictSide = theirsV
    ? { device: theirsV.device, user: theirsV.user, mtime: theirsV.createdAt || at, size: theirsV.size, version: theirsV.version }
    : { device: '?', user: '?', mtime: at, size: 0, version: 0 };
  const mine: ConflictSide = mineV
    ? { device: mineV.device, mtime: mineV.createdAt || at, size: mineV.size, version: mineV.version }
    : { device: cfg.name || 'Bu cihaz', mtime: at, size: 0, version: 0 };
  return {
    id: conflictViewId(c),
    node: {
      id: str(c.nodeId), rootId: '', parentId: null, deviceId: str(c.deviceId), path, hash: null, versionId: c.versionId || null,
      name, type: 'file', size: theirs.size, contentType: contentTypeOf(name), mtime: at, version: theirs.version,
      state: 'conflict', mirrored: false,
    },
    mine,
    theirs,
  };
}

// Whether the service's versions of a conflict's node show it settled: none
// of them is an open conflict any more (the version a conflict names may be
// the head it lost to, when the feed named no conflicting version).
export function resolvedOnService(versions: Version[]): boolean {
  return versions.length > 0 && !versions.some((v) => v.isConflict);
}

const RESOLVE_ACTIONS: Record<string, string> = { 'keep-both': 'keep_both', mine: 'make_current', theirs: 'take_theirs' };
export const resolveAction = (choice: string) => RESOLVE_ACTIONS[choice];

// --- transport ----------------------------------------------------------------------

function failure(r: ApiResult, path: string): Error {
  return new Error(r.error || `${path} (HTTP ${r.status})`);
}
async function get<T>(path: string): Promise<T> {
  const r = await apiClient.get<T>(path);
  if (!r.ok || r.data === undefined || r.data === null) throw failure(r, path);
  return r.data;
}
async function send(method: 'post' | 'put' | 'del', path: string, body?: unknown): Promise<unknown> {
  const r = method === 'del' ? await apiClient.del(path) : await apiClient[method](path, body);
  if (!r.ok) throw failure(r, path);
  return r.data;
}

// The REST client has no PATCH.
export async function patch(path: string, body: unknown): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = await tokenStore.get();
  if (token) headers.Authorization = 'Bearer ' + token;
  const init: RequestInit = { method: 'PATCH', headers, body: JSON.stringify(body) };
  const res = isShell() ? await (await import('../shell/plugin-calls')).httpFetch(API_BASE + path, init) : await fetch(API_BASE + path, init);
  if (res.status < 200 || res.status > 299) throw new Error(`PATCH ${path}: ${res.status}`);
  const text = await res.text();
  return text ? JSON.parse(text) : undefined;
}

async function config(): Promise<SyncConfig> {
  if (!isShell()) return { ...NULL_CONFIG };
  const c = await invoke('sync_config');
  return { ...NULL_CONFIG, ...c, roots: c?.roots ?? [], mirrors: c?.mirrors ?? [] };
}
const native = <K extends CommandName>(cmd: K, ...args: ArgsOf<K>) => invoke(cmd, ...args);
const quiet = (p: () => Promise<unknown>) => p().then(() => undefined, () => undefined);

// --- caches ---------------------------------------------------------------------------

// Files whose presence here the engine has not been asked about yet.
const unlooked = new WeakSet<SyncNode>();

let deviceCache: { at: number; list: WireDevice[] } | null = null;
const rootCache = new Map<string, { at: number; list: RootCfg[] }>();
let defaultRootCache: string | null = null;
let platformChecked = false;

const fresh = (at: number) => Date.now() - at < CACHE_MS;
function clearDeviceCache() {
  deviceCache = null;
}

async function deviceList(force: boolean): Promise<WireDevice[]> {
  if (!force && deviceCache && fresh(deviceCache.at)) return deviceCache.list;
  const data = await get<WireDevice[]>('/sync/devices');
  const list = Array.isArray(data) ? data : [];
  deviceCache = { at: Date.now(), list };
  return list;
}
const cachedDeviceList = () => deviceList(false).catch(() => [] as WireDevice[]);

async function serviceRoots(deviceId: string): Promise<RootCfg[]> {
  const r = await apiClient.get<RootCfg[]>(`/sync/devices/${enc(deviceId)}/roots`);
  return r.ok && Array.isArray(r.data) ? r.data : [];
}
async function cachedRoots(deviceId: string): Promise<RootCfg[]> {
  const c = rootCache.get(deviceId);
  if (c && fresh(c.at)) return c.list;
  const list = await serviceRoots(deviceId);
  rootCache.set(deviceId, { at: Date.now(), list });
  return list;
}

async function defaultMirrorRoot(): Promise<string> {
  if (!isShell()) return HOME_FALLBACK;
  if (defaultRootCache === null) defaultRootCache = String(await native('sync_default_mirror_root'));
  return defaultRootCache;
}

// Tests start each case from an empty module state.
export function resetFacadeCaches() {
  deviceCache = null;
  rootCache.clear();
  defaultRootCache = null;
  platformChecked = false;
}

// The service's record of this device is corrected once per load to the platform
// the shell reports.
async function correctPlatform(list: WireDevice[], cfg: SyncConfig): Promise<void> {
  if (platformChecked || !isShell() || cfg.deviceId == null) return;
  const mine = list.find((d) => str(d.id) === String(cfg.deviceId));
  if (!mine) return;
  platformChecked = true;
  try {
    const p = (await getDeviceInfo()).platform;
    if (p === 'web' || p === mine.platform) return;
    await patch(`/sync/devices/${enc(str(mine.id))}`, { platform: p });
    mine.platform = p;
    clearDeviceCache();
  } catch {
    // the record stays as the service has it
  }
}

async function withMirrors(update: (m: MirrorCfg[]) => MirrorCfg[]) {
  const cfg = await config();
  await native('sync_set_mirrors', { mirrors: update(cfg.mirrors), mirrorRoot: null });
}
function splitRootId(id: string): { deviceId: string; relPath: string } {
  const i = id.indexOf(':');
  return i < 0 ? { deviceId: id, relPath: '' } : { deviceId: id.slice(0, i), relPath: id.slice(i + 1) };
}
const setMirrorEntry = (deviceId: string, path: string, on: boolean) =>
  withMirrors((ms) => {
    const rest = ms.filter((m) => !(String(m.sourceDeviceId) === deviceId && m.sourcePath === path));
    return on ? [...rest, { sourceDeviceId: Number(deviceId), sourcePath: path, enabled: true }] : rest;
  });

const collator = new Intl.Collator('tr');
export function sortNodes(nodes: SyncNode[]): SyncNode[] {
  return nodes.sort((a, b) => (a.type === b.type ? collator.compare(a.name, b.name) : a.type === 'folder' ? -1 : 1));
}

// --- the facade ----------------------------------------------------------------------------

export const syncApi = {
  // engine
  async isSetUp(): Promise<boolean> {
    return (await config()).deviceId != null;
  },
  config,
  async status(): Promise<Status> {
    if (!isShell()) return { state: 'offline', queued: 0, transferring: null, lastSyncAt: null };
    return mapStatus(await native('sync_status'));
  },
  async pause(paused: boolean): Promise<void> {
    await native('sync_pause', { paused });
  },
  pullNow: () => quiet(() => native('sync_pull_now')),
  rescan: () => quiet(() => native('sync_rescan')),
  async unlink(): Promise<void> {
    await native('sync_unlink');
  },

  // devices and mirrors
  async devices(): Promise<Device[]> {
    const list = await deviceList(true);
    const cfg = await config();
    const defaultRoot = await defaultMirrorRoot();
    await correctPlatform(list, cfg);
    const sep = (await hostKind()) === 'windows' ? '\\' : '/';
    const roots = await Promise.all(list.map((d) => cachedRoots(str(d.id))));
    const now = Date.now();
    return list.map((d, i) => mapDevice(d, cfg, { defaultRoot, roots: roots[i], sep, now }));
  },
  async renameDevice(id: string, name: string): Promise<void> {
    await patch(`/sync/devices/${enc(id)}`, { name });
    clearDeviceCache();
  },
  async requestDemoteCode(id: string): Promise<{ maskedEmail: string; required: boolean; method: 'totp' | 'email' }> {
    const d = ((await send('post', `/sync/devices/${enc(id)}/revoke/request`)) ?? {}) as { maskedEmail?: string; required?: boolean; method?: string };
    return { maskedEmail: str(d.maskedEmail), required: !!d.required, method: d.method === 'totp' ? 'totp' : 'email' };
  },
  async demoteDevice(id: string, code: string): Promise<void> {
    await send('post', `/sync/devices/${enc(id)}/revoke`, { code });
    clearDeviceCache();
    const cfg = await config();
    if (cfg.deviceId != null && String(cfg.deviceId) === id) await native('sync_unlink');
  },
  async setMirror(id: string, mode: 'all' | 'off'): Promise<void> {
    await withMirrors((ms) => {
      const rest = ms.filter((m) => String(m.sourceDeviceId) !== id);
      return mode === 'all' ? [...rest, { sourceDeviceId: Number(id), sourcePath: '', enabled: true }] : rest;
    });
  },
  async deviceMirrors(id: string): Promise<MirrorCfg[]> {
    const d = await get<MirrorCfg[]>(`/sync/devices/${enc(id)}/mirrors`);
    return Array.isArray(d) ? d : [];
  },
  async setDeviceMirrors(id: string, list: MirrorCfg[]): Promise<void> {
    const cfg = await config();
    if (cfg.deviceId != null && String(cfg.deviceId) === id) {
      await native('sync_set_mirrors', { mirrors: list, mirrorRoot: null });
      return;
    }
    await send('put', `/sync/devices/${enc(id)}/mirrors`, list);
    clearDeviceCache();
  },
  async applyServerMirrors(mirrors: unknown): Promise<boolean> {
    if (!isShell()) return false;
    // The hub's list as it came: the native side refuses one that is no list of mirrors.
    return !!(await native('sync_apply_mirrors', { mirrors: mirrors as MirrorCfg[] }));
  },
  async mirrorRoot(): Promise<{ root: string; isDefault: boolean; defaultRoot: string }> {
    const cfg = await config();
    const def = await defaultMirrorRoot();
    return { root: cfg.mirrorRoot || def, isDefault: !cfg.mirrorRoot || cfg.mirrorRoot === def, defaultRoot: def };
  },
  async setMirrorRoot(root: string | null, move: boolean): Promise<string> {
    const r = await native('sync_set_mirror_root', { root, moveExisting: move });
    clearDeviceCache();
    return String(r ?? '');
  },

  // roots and the tree
  async roots(deviceId: string): Promise<Root[]> {
    const cfg = await config();
    const service = await serviceRoots(deviceId).catch(() => []);
    const isThis = cfg.deviceId != null && String(cfg.deviceId) === deviceId;
    const list = isThis && cfg.roots.length ? cfg.roots : service;
    return list.map((r) => mapRoot(r, deviceId, cfg));
  },
  async addRoot(deviceId: string, r: { localPath: string; name: string; access: string; excludes: string[] }): Promise<Root> {
    const cfg = await config();
    const entry: RootCfg = { localPath: r.localPath, relPath: relPathOf(r.localPath), kind: 'dir', mode: r.access, enabled: true };
    await native('sync_set_roots', { roots: [...cfg.roots, entry] });
    rootCache.clear();
    if (r.excludes.length) {
      const path = `/sync/ignore?deviceId=${enc(deviceId)}`;
      try {
        const cur = await get<IgnoreRules>(path);
        await send('put', path, [...new Set([...(cur.device ?? []), ...r.excludes])]);
      } catch {
        // the folder is added; its rules can be set on the settings tab
      }
    }
    return { ...mapRoot(entry, deviceId, cfg), name: r.name, updatedAt: new Date().toISOString() };
  },
  async updateRoot(id: string, ch: { access?: string; enabled?: boolean; mirrored?: boolean }): Promise<void> {
    const { deviceId, relPath } = splitRootId(id);
    const cfg = await config();
    if (cfg.deviceId != null && String(cfg.deviceId) === deviceId) {
      if (ch.access === undefined && ch.enabled === undefined) return;
      const roots = cfg.roots.map((r) =>
        r.relPath === relPath ? { ...r, mode: ch.access ?? r.mode, enabled: ch.enabled ?? r.enabled } : r,
      );
      await native('sync_set_roots', { roots });
      return;
    }
    if (ch.mirrored !== undefined) await setMirrorEntry(deviceId, relPath, ch.mirrored);
  },
  async removeRoot(id: string): Promise<void> {
    const { relPath } = splitRootId(id);
    const cfg = await config();
    await native('sync_set_roots', { roots: cfg.roots.filter((r) => r.relPath !== relPath) });
  },
  // A folder's rows, folders first in Turkish order. Whether a file is here is
  // asked of the engine per file: for the first `lookFirst` rows before this
  // answers (all by default); the others answer 'cloud' until `lookPresent`
  // has looked at them.
  async children(rootId: string, parentId: string | null, at: { deviceId: string; path: string }, lookFirst = Infinity): Promise<SyncNode[]> {
    const data = await get<WireNode[]>(`/sync/nodes?deviceId=${enc(at.deviceId)}&path=${enc(at.path)}&includeDeleted=false`);
    const cfg = await config();
    const list = Array.isArray(data) ? data : [];
    const nodes = sortNodes(list.map((n) => mapNode({ deviceId: at.deviceId, ...n }, rootId, parentId, cfg, false)));
    for (const n of nodes) if (n.type === 'file' && isShell()) unlooked.add(n);
    await syncApi.lookPresent(nodes.slice(0, lookFirst));
    return nodes;
  },
  // Asks the engine whether the given files not looked at yet are here.
  async lookPresent(nodes: SyncNode[]): Promise<void> {
    const todo = nodes.filter((n) => unlooked.has(n));
    for (const n of todo) unlooked.delete(n);
    await Promise.all(
      todo.map(async (n) => {
        try {
          if ((await native('sync_local_path', { deviceId: Number(n.deviceId), path: n.path })) && n.state === 'cloud') n.state = 'synced';
        } catch {
          // not known here: stays in the cloud
        }
      }),
    );
  },
  looked: (n: SyncNode) => !unlooked.has(n),
  // Files shown in the cloud are looked at again by the next `lookPresent`
  // (the engine may have fetched them since: a mirror switched on, a pull).
  lookAgain(nodes: SyncNode[]): void {
    if (!isShell()) return;
    for (const n of nodes) if (n.type === 'file' && n.state === 'cloud') unlooked.add(n);
  },
  setNodeMirror: (_id: string, on: boolean, at: { deviceId: string; path: string }) => setMirrorEntry(at.deviceId, at.path, on),
  async downloadNode(_id: string, n: { deviceId: string; path: string; versionId?: unknown; hash?: string | null }): Promise<void> {
    if (!n.versionId || !n.hash) throw new Error('Sürüm bilgisi yok');
    await native('sync_download', { deviceId: Number(n.deviceId), path: n.path, versionId: Number(n.versionId), hash: n.hash });
  },

  // versions, conflicts, trash, activity
  async versions(nodeId: string): Promise<Version[]> {
    const d = await get<WireVersion[]>(`/sync/nodes/${enc(nodeId)}/versions`);
    return (Array.isArray(d) ? d : []).map((v) => mapVersion(v, nodeId));
  },
  async versionPreview(versionId: string, contentType: string): Promise<Preview> {
    const isText = contentType.startsWith('text/') || contentType.includes('json') || contentType.includes('xml');
    const kind = isText ? 'text' : contentType.startsWith('image/') ? 'image' : contentType === 'application/pdf' ? 'pdf' : null;
    if (!kind) return { kind: 'none' };
    const r = await apiClient.getBlob(`/sync/versions/${enc(versionId)}/download?inline=true`);
    if (!r.ok || !r.blob) return { kind: 'none' };
    try {
      if (kind === 'text') return { kind, text: (await r.blob.text()).slice(0, PREVIEW_TEXT_MAX) };
      // the address carries the type of the preview kind, never the one the service sent
      const blob = new Blob([await r.blob.arrayBuffer()], { type: kind === 'pdf' ? 'application/pdf' : contentType });
      return { kind, url: URL.createObjectURL(blob) };
    } catch {
      return { kind: 'none' };
    }
  },
  versionDownloadUrl: (versionId: string) => `/sync/versions/${enc(versionId)}/download`,
  async restoreVersion(versionId: string, nodeId: string): Promise<void> {
    if (!nodeId) throw new Error('nodeId gerekli');
    await send('post', `/sync/nodes/${enc(nodeId)}/revert`, { versionId: Number(versionId) });
    await syncApi.pullNow();
  },
  async conflicts(): Promise<ConflictView[]> {
    if (!isShell()) return [];
    const list = (await native('sync_conflicts')) ?? [];
    const cfg = await config();
    const views = await Promise.all(
      list.map(async (c) => {
        const versions = c.nodeId ? await syncApi.versions(String(c.nodeId)).catch(() => null) : null;
        // Resolved on the service (on another device, say): no longer open
        // here either, and the engine forgets it as after a resolve here.
        if (versions && resolvedOnService(versions)) {
          await native('sync_conflict_done', { nodeId: Number(c.nodeId) }).catch(() => {});
          return null;
        }
        return conflictView(c, versions, cfg);
      }),
    );
    return views.filter((v): v is ConflictView => v !== null);
  },
  async resolveConflict(id: string, choice: 'keep-both' | 'mine' | 'theirs'): Promise<void> {
    const list = (await native('sync_conflicts')) ?? [];
    const c = list.find((x) => conflictViewId(x) === id);
    if (!c || !c.versionId) throw new Error('Çakışma sürümü bulunamadı (sunucudan yeniden yükle)');
    await send('post', `/sync/versions/${enc(String(c.versionId))}/resolve`, { action: resolveAction(choice) });
    await native('sync_conflict_done', { nodeId: Number(c.nodeId) });
    await syncApi.pullNow();
  },
  async deleted(): Promise<DeletedItem[]> {
    const d = await get<WireNode[]>('/sync/trash');
    const list = await cachedDeviceList();
    return (Array.isArray(d) ? d : []).map((t) => mapDeleted(t, list));
  },
  async deletedVersions(nodeId: string): Promise<Version[]> {
    return (await syncApi.versions(nodeId)).filter((v) => !v.isDelete);
  },
  async restoreDeleted(nodeId: string, versionId?: string | null): Promise<void> {
    await send('post', `/sync/nodes/${enc(nodeId)}/restore`, versionId ? { versionId: Number(versionId) } : {});
    await syncApi.pullNow();
  },
  async activity(limit = 50): Promise<ActivityEntry[]> {
    const list = await cachedDeviceList();
    const d = await get<WireNode[] | { changes?: WireNode[] }>(`/sync/activity?limit=${limit}`);
    const rows = Array.isArray(d) ? d : Array.isArray(d?.changes) ? d.changes : [];
    const nameOf = deviceNamer(list);
    return rows.map((e) => mapActivity(e, nameOf));
  },

  // settings, ignore rules, shares
  // the service's values, read through retentionOf
  settings: () => get<Record<string, unknown>>('/sync/settings'),
  async saveSettings(s: RetentionSettings): Promise<void> {
    await send('put', '/sync/settings', s);
  },
  async ignore(deviceId?: string | null): Promise<IgnoreRules> {
    const d = await get<Partial<Record<keyof IgnoreRules, unknown>>>('/sync/ignore' + (deviceId ? `?deviceId=${enc(deviceId)}` : ''));
    const list = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
    return { defaults: list(d.defaults), global: list(d.global), device: list(d.device) };
  },
  async saveIgnore(list: string[], deviceId?: string | null): Promise<void> {
    await send('put', '/sync/ignore' + (deviceId ? `?deviceId=${enc(deviceId)}` : ''), list);
  },
  async shares(): Promise<SharesList> {
    const d = await get<Partial<SharesList>>('/sync/shares');
    return { byMe: Array.isArray(d.byMe) ? d.byMe : [], withMe: Array.isArray(d.withMe) ? d.withMe : [] };
  },
  createShare: (nodeId: number, friendUserId: number, mode: string) => send('post', '/sync/shares', { nodeId, friendUserId, mode }),
  async updateShare(id: string | number, mode: string): Promise<void> {
    await patch(`/sync/shares/${enc(String(id))}`, { mode });
  },
  async removeShare(id: string | number): Promise<void> {
    await send('del', `/sync/shares/${enc(String(id))}`);
  },
};
export const realSyncApi = syncApi;

export async function syncEngineStart(token?: string | null): Promise<void> {
  if (!isShell()) return;
  const t = token === undefined ? useAuthStore().token : token;
  if (!t) return;
  try {
    await invoke('sync_start', { token: t, api: API_ORIGIN });
  } catch (e) {
    console.warn('sync_start', e);
  }
}

export async function syncEngineStop(): Promise<void> {
  if (!isShell()) return;
  await invoke('sync_stop').catch(() => {});
}

export { clipboardApi } from './clipboard';
