// Saved SSH records, the connection conn a pane or panel connects with, and
// the drag data types.
import type { SavedConnection } from './connections';

export const DRAG_CONN = 'application/x-ssh-conn';
export const DRAG_PANE = 'application/x-ssh-pane';

export interface ConnInfo {
  name?: string;
  host: string;
  port: unknown;
  username: string;
  password?: string;
  privateKey?: string;
}

export interface SshForm {
  host: string;
  username: string;
  port: unknown;
  password: string;
  privateKey: string;
  saveKey: boolean;
}

export function sshPort(v: unknown): number {
  const n = typeof v === 'number' ? v : v === '' || v == null ? NaN : Number(v);
  return !Number.isFinite(n) || n === 0 ? 22 : n;
}

export function savedRecordOf(f: SshForm): { name: string; connectionData: Record<string, unknown> } {
  const d: Record<string, unknown> = { host: f.host, port: sshPort(f.port), username: f.username };
  if (f.password) d.password = f.password;
  if (f.privateKey && f.saveKey) d.privateKey = f.privateKey;
  return { name: `${f.username}@${f.host}`, connectionData: d };
}

export function connOfRecord(r: SavedConnection): ConnInfo {
  return { name: r.name, ...(r.connectionData as Omit<ConnInfo, 'name'>) };
}

export function connOfForm(f: SshForm): ConnInfo {
  const s: ConnInfo = { host: f.host, port: sshPort(f.port), username: f.username };
  if (f.password) s.password = f.password;
  if (f.privateKey) s.privateKey = f.privateKey;
  return s;
}

export const connTitle = (s: ConnInfo) => s.name || `${s.username}@${s.host}`;
