// Thin facades over the native network and archive commands; each method
// answers the command's result or rejects with its failure text.
import { invoke } from '../shell/core';

export interface IpInfo {
  ip?: string;
  city?: string;
  region?: string;
  country_name?: string;
  country_code?: string;
  org?: string;
  asn?: string;
  postal?: string;
  timezone?: string;
  latitude?: number | null;
  longitude?: number | null;
  error?: unknown;
  reason?: string;
  [k: string]: unknown;
}
export interface DnsRecord {
  type: string;
  value: string;
}
export interface HttpResult {
  ok: boolean;
  status: number;
  statusText: string;
  headers: [string, string][];
  elapsedMs: number;
  finalUrl: string;
  serverIp: string | null;
}
export interface PingResult {
  host: string;
  port: number;
  sent: number;
  received: number;
  timesMs: number[];
  avgMs: number | null;
  minMs: number | null;
  maxMs: number | null;
}
export interface ArchiveEntry {
  name: string;
  size: number;
  isDir: boolean;
}

export const netApi = {
  http: (url: string, method = 'GET') => invoke<HttpResult>('net_http', { url, method }),
  dns: (name: string) => invoke<DnsRecord[]>('net_dns', { name }),
  ping: (host: string, port: number, count: number) => invoke<PingResult>('net_tcp_ping', { host, port, count }),
  ipInfo: (query = '') => invoke<IpInfo>('net_ip_info', { query }),
};

export const archiveApi = {
  list: (path: string) => invoke<ArchiveEntry[]>('archive_list', { path }),
  extract: (path: string, dest: string) => invoke<number>('archive_extract', { path, dest }),
  create: (format: string, output: string, items: string[]) => invoke<null>('archive_create', { format, output, items }),
};
