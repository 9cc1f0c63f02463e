// Generated from the native command table by scripts/command-types.mjs; do not edit.
// After changing a command row: cmake --build build --target command_types (the
// command_types_current test fails until this file matches the table).

// The records the answers are made of, as the native side writes them.
export interface ClipItem {
  id: number;
  deviceId: number;
  deviceName: string | null;
  kind: string;
  mime: string | null;
  fileName: string | null;
  size: number | null;
  hash: string | null;
  createdAt: string | null;
  text: string | null;
  textTruncated: boolean | null;
  blocks: string[] | null;
}

export interface ClipSettings {
  autoSend: boolean;
  autoReceiveFrom: number[];
  maxMb: number;
  sendText: boolean;
  sendImage: boolean;
  sendFile: boolean;
}

export interface AgentIdentity {
  deviceId: number;
  deviceKey: string;
}

export interface SyncConfig {
  deviceId: number | null;
  deviceKey: string | null;
  slug: string | null;
  name: string | null;
  roots: RootCfg[];
  mirrors: MirrorCfg[];
  mirrorRoot: string | null;
  lastSeq: number;
  paused: boolean;
  clipAutoSend: boolean;
  clipAutoReceive: boolean;
  clipAutoReceiveFrom: number[];
  clipMaxMb: number;
  clipSendText: boolean;
  clipSendImage: boolean;
  clipSendFile: boolean;
  shareMirrors: ShareMirrorCfg[];
}

export interface RootCfg {
  localPath: string;
  relPath: string;
  kind: string;
  mode: string;
  enabled: boolean;
}

export interface MirrorCfg {
  sourceDeviceId: number;
  sourcePath: string;
  enabled: boolean;
}

export interface ShareMirrorCfg {
  shareId: number;
  ownerUsername: string;
  deviceId: number;
  deviceSlug: string;
  path: string;
  kind: string;
  mode: string;
  enabled: boolean;
}

export interface ConflictInfo {
  nodeId: number;
  path: string;
  deviceId: number;
  versionId: number;
  headVersionId: number;
  at: string;
}

export interface SyncStatus {
  state: string;
  queued: number;
  transferring: SyncTransfer | null;
  lastSyncAt: string | null;
  error: string | null;
  lastSeq: number;
}

export interface SyncTransfer {
  name: string;
  progress: number;
  dir: string;
}

export interface Devices {
  inputs: string[];
  outputs: string[];
  default_input: string | null;
  default_output: string | null;
}

export interface UploadResponse {
  status: number;
  body: string;
}

export interface SysdepsReport {
  ok: boolean;
  missing: string[];
  distro: string;
  install_cmd: string | null;
  can_install: boolean;
}

export interface ArchiveEntry {
  name: string;
  size: number;
  isDir: boolean;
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

export interface DnsRecord {
  type: string;
  value: string;
}

export interface HttpResult {
  ok: boolean;
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  elapsedMs: number;
  finalUrl: string;
  serverIp: string | null;
}

export interface KeyValue {
  keyType: string;
  ttl: number;
  value: unknown;
}

export interface QueryResult {
  columns: string[];
  rows: Array<Record<string, unknown>>;
  affected: number | null;
  total: number | null;
}

export interface ShownResult {
  columns: string[];
  rows: Array<Record<string, unknown>>;
  affected: number | null;
  total: number | null;
  resultId: number | null;
}

export interface ColumnInfo {
  name: string;
  data_type: string;
  nullable: boolean;
  default: string | null;
  is_pk: boolean;
}

export interface TableInfo {
  schema: string;
  name: string;
}

export interface FileEntry {
  name: string;
  is_dir: boolean;
  size: number;
  mtime: number;
  permissions: number;
}

// The arguments of each command; an optional one may be left out or null.
export interface CommandArgs {
  app_show: Record<string, never>;
  app_quit: Record<string, never>;
  app_platform: Record<string, never>;
  app_hostname: Record<string, never>;
  clip_received: { item: unknown };
  clip_copy: { item: unknown };
  clip_send_now: Record<string, never>;
  clip_start: Record<string, never>;
  clip_set_settings: { autoSend: boolean; autoReceiveFrom: number[]; maxMb?: number | null; sendText?: boolean | null; sendImage?: boolean | null; sendFile?: boolean | null };
  clip_settings: Record<string, never>;
  agent_device_put: { deviceId: number; body: unknown };
  agent_run_job: { job: unknown };
  agent_identity: Record<string, never>;
  clip_write_text: { text: string };
  sync_rekey: { token: string; api: string; deviceId: number };
  sync_resume: { token: string; api: string };
  sync_fingerprint: Record<string, never>;
  sync_set_share_mirrors: { mirrors: unknown[] };
  sync_unlink: Record<string, never>;
  sync_local_path: { deviceId: number; path: string };
  sync_download: { deviceId: number; path: string; versionId: number; hash: string };
  sync_open_device_folder: { deviceId: number };
  sync_default_mirror_root: Record<string, never>;
  sync_apply_mirrors: { mirrors: unknown[] };
  sync_set_mirror_root: { root?: string | null; moveExisting: boolean };
  sync_set_mirrors: { mirrors: unknown[]; mirrorRoot?: string | null };
  sync_set_roots: { roots: unknown[] };
  sync_register: { token: string; api: string; name: string; platform: string; replaceDeviceId?: number | null; roots: unknown[]; mirrorRoot?: string | null };
  sync_conflict_done: { nodeId: number };
  sync_conflicts: Record<string, never>;
  sync_rescan: Record<string, never>;
  sync_pull_now: Record<string, never>;
  sync_pause: { paused: boolean };
  sync_status: Record<string, never>;
  sync_stop: Record<string, never>;
  sync_start: { token: string; api: string };
  sync_config: Record<string, never>;
  voice_set_devices: { input?: string | null; output?: string | null };
  voice_devices: Record<string, never>;
  voice_mute_player: { userId: string; mute: boolean };
  voice_set_volume: { userId: string; volume: number };
  voice_set_deafened: { deafened: boolean };
  voice_set_muted: { muted: boolean };
  voice_disconnect: Record<string, never>;
  voice_leave: Record<string, never>;
  voice_join: { roomId: string; password?: string | null; maxUsers?: number | null };
  voice_connect: { host: string; port: number; apiKey: string; apiSecret: string; userId: string; displayName: string };
  dbg_log: { msg: string };
  android_move_to_back: Record<string, never>;
  android_manufacturer: Record<string, never>;
  android_open_app_settings: Record<string, never>;
  android_notif_request: Record<string, never>;
  android_notif_granted: Record<string, never>;
  android_battery_status: Record<string, never>;
  android_battery_exempt: Record<string, never>;
  android_bg_service: { enable: boolean };
  android_storage_request: Record<string, never>;
  android_storage_granted: Record<string, never>;
  upload_cancel: { id: string };
  upload_send: { args: unknown };
  upload_chunk: Record<string, never>;
  upload_open: { id: string };
  app_restart: Record<string, never>;
  sysdeps_install: Record<string, never>;
  sysdeps_check: Record<string, never>;
  archive_create: { format: string; output: string; items: string[] };
  archive_extract: { path: string; dest: string };
  archive_list: { path: string };
  net_ip_info: { query: string };
  net_tcp_ping: { host: string; port: number; count: number };
  net_dns: { name: string };
  net_http: { url: string; method: string };
  redis_close: { sessionId: string };
  redis_command: { sessionId: string; args: string[] };
  redis_types: { sessionId: string; keys: string[] };
  redis_expire: { sessionId: string; key: string; ttl: number };
  redis_del: { sessionId: string; key: string };
  redis_set: { sessionId: string; key: string; value: string; ttl?: number | null };
  redis_get: { sessionId: string; key: string };
  redis_keys: { sessionId: string; pattern: string };
  redis_connect: { sessionId: string; host: string; port: number; username?: string | null; password?: string | null; db?: number | null; cluster?: boolean | null; nodes?: string[] | null };
  db_run_script: { sessionId: string; sql: string };
  db_drop_schema: { sessionId: string; name: string; cascade: boolean };
  db_drop_table: { sessionId: string; schema: string; table: string };
  db_create_table: { sessionId: string; schema: string; table: string; columns: unknown[] };
  db_create_schema: { sessionId: string; name: string };
  db_create_database: { sessionId: string; name: string };
  db_schemas: { sessionId: string };
  db_close: { sessionId: string };
  db_delete: { sessionId: string; schema: string; table: string; pk: Record<string, unknown> };
  db_update: { sessionId: string; schema: string; table: string; pk: Record<string, unknown>; values: Record<string, unknown> };
  db_insert: { sessionId: string; schema: string; table: string; values: Record<string, unknown> };
  db_table_rows: { sessionId: string; schema: string; table: string; limit: number; offset: number };
  db_query: { sessionId: string; sql: string };
  db_table_csv: { sessionId: string; schema: string; table: string };
  db_result_csv: Record<string, never>;
  db_columns: { sessionId: string; schema: string; table: string };
  db_tables: { sessionId: string };
  db_connect: { sessionId: string; dbType?: string | null; host: string; port: number; database: string; username: string; password?: string | null };
  sftp_close: { sessionId: string };
  sftp_rename: { sessionId: string; from: string; to: string };
  sftp_remove: { sessionId: string; path: string; isDir: boolean };
  sftp_mkdir: { sessionId: string; path: string };
  sftp_upload: { sessionId: string; localPath: string; remotePath: string };
  sftp_download: { sessionId: string; remotePath: string; localPath: string };
  sftp_list: { sessionId: string; path: string };
  sftp_realpath: { sessionId: string; path: string };
  sftp_connect: { sessionId: string; host: string; port: number; username: string; password?: string | null; privateKey?: string | null };
  ssh_read_key_file: { path: string };
  ssh_close: { sessionId: string };
  ssh_resize: { sessionId: string; cols: number; rows: number };
  ssh_write: { sessionId: string; data: string };
  ssh_connect: { sessionId: string; host: string; port: number; username: string; password?: string | null; privateKey?: string | null; cols: number; rows: number };
}

// What each command answers.
export interface CommandResults {
  app_show: null;
  app_quit: null;
  app_platform: string;
  app_hostname: string;
  clip_received: boolean;
  clip_copy: null;
  clip_send_now: ClipItem;
  clip_start: null;
  clip_set_settings: ClipSettings;
  clip_settings: ClipSettings;
  agent_device_put: unknown;
  agent_run_job: null;
  agent_identity: AgentIdentity | null;
  clip_write_text: null;
  sync_rekey: SyncConfig;
  sync_resume: unknown;
  sync_fingerprint: string;
  sync_set_share_mirrors: null;
  sync_unlink: null;
  sync_local_path: string | null;
  sync_download: string;
  sync_open_device_folder: string;
  sync_default_mirror_root: string;
  sync_apply_mirrors: boolean;
  sync_set_mirror_root: string;
  sync_set_mirrors: null;
  sync_set_roots: null;
  sync_register: SyncConfig;
  sync_conflict_done: null;
  sync_conflicts: ConflictInfo[];
  sync_rescan: null;
  sync_pull_now: null;
  sync_pause: null;
  sync_status: SyncStatus;
  sync_stop: null;
  sync_start: SyncStatus;
  sync_config: SyncConfig;
  voice_set_devices: null;
  voice_devices: Devices;
  voice_mute_player: null;
  voice_set_volume: null;
  voice_set_deafened: null;
  voice_set_muted: null;
  voice_disconnect: null;
  voice_leave: null;
  voice_join: null;
  voice_connect: string;
  dbg_log: null;
  android_move_to_back: null;
  android_manufacturer: string;
  android_open_app_settings: null;
  android_notif_request: null;
  android_notif_granted: boolean;
  android_battery_status: boolean;
  android_battery_exempt: null;
  android_bg_service: null;
  android_storage_request: null;
  android_storage_granted: boolean;
  upload_cancel: null;
  upload_send: UploadResponse;
  upload_chunk: number;
  upload_open: null;
  app_restart: null;
  sysdeps_install: null;
  sysdeps_check: SysdepsReport;
  archive_create: null;
  archive_extract: number;
  archive_list: ArchiveEntry[];
  net_ip_info: unknown;
  net_tcp_ping: PingResult;
  net_dns: DnsRecord[];
  net_http: HttpResult;
  redis_close: null;
  redis_command: unknown;
  redis_types: Record<string, string>;
  redis_expire: null;
  redis_del: null;
  redis_set: null;
  redis_get: KeyValue;
  redis_keys: string[];
  redis_connect: null;
  db_run_script: number;
  db_drop_schema: null;
  db_drop_table: null;
  db_create_table: null;
  db_create_schema: null;
  db_create_database: null;
  db_schemas: string[];
  db_close: null;
  db_delete: number;
  db_update: number;
  db_insert: number;
  db_table_rows: QueryResult;
  db_query: ShownResult;
  db_table_csv: string;
  db_result_csv: string;
  db_columns: ColumnInfo[];
  db_tables: TableInfo[];
  db_connect: null;
  sftp_close: null;
  sftp_rename: null;
  sftp_remove: null;
  sftp_mkdir: null;
  sftp_upload: null;
  sftp_download: null;
  sftp_list: FileEntry[];
  sftp_realpath: string;
  sftp_connect: null;
  ssh_read_key_file: string;
  ssh_close: null;
  ssh_resize: null;
  ssh_write: null;
  ssh_connect: null;
}

export type CommandName = keyof CommandArgs;
