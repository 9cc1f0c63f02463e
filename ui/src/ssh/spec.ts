// Saved SSH records, the connection spec a pane or panel connects with, and
// the drag data types.
import type { SavedConnection } from './connections';

export const DRAG_CONN = 'application/x-ssh-conn';
export const DRAG_PANE = 'application/x-ssh-pane';

export interface ConnSpec {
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

export function specOfRecord(r: SavedConnection): ConnSpec {
  return { name: r.name, ...(r.connectionData as Omit<ConnSpec, 'name'>) };
}

export function specOfForm(f: SshForm): ConnSpec {
  const s: ConnSpec = { host: f.host, port: sshPort(f.port), username: f.username };
  if (f.password) s.password = f.password;
  if (f.privateKey) s.privateKey = f.privateKey;
  return s;
}

export const specTitle = (s: ConnSpec) => s.name || `${s.username}@${s.host}`;
