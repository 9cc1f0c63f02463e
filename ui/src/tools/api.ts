// Thin facades over the native network and archive commands; each method
// answers the command's result or rejects with its failure text.
import { invoke } from '../shell/core';
import type { DnsRecord, HttpResult, PingResult, ArchiveEntry } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { DnsRecord, HttpResult, PingResult, ArchiveEntry };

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

export const netApi = {
  http: (url: string, method = 'GET') => invoke('net_http', { url, method }),
  dns: (name: string) => invoke('net_dns', { name }),
  ping: (host: string, port: number, count: number) => invoke('net_tcp_ping', { host, port, count }),
  // The IP service's own answer, passed on by the shell as it came.
  ipInfo: async (query = ''): Promise<IpInfo> => (await invoke('net_ip_info', { query })) as IpInfo,
};

export const archiveApi = {
  list: (path: string) => invoke('archive_list', { path }),
  extract: (path: string, dest: string) => invoke('archive_extract', { path, dest }),
  create: (format: string, output: string, items: string[]) => invoke('archive_create', { format, output, items }),
};
