// Generated from the native command table and the shell's plug-in rows by
// scripts/command-types.mjs; do not edit.
// After changing a command row: cmake --build build --target command_types (the
// command_types_current test fails until this file matches the table).

// The records of the arguments and answers, as the native side reads and writes them.
export interface ClipItem {
  id: number;
  deviceId: number;
  deviceName?: string | null;
  kind: string;
  mime?: string | null;
  fileName?: string | null;
  size?: number | null;
  hash?: string | null;
  createdAt?: string | null;
  text?: string | null;
  textTruncated?: boolean | null;
  blocks?: string[] | null;
}

export interface AgentJob {
  jobId: string;
  kind: string;
  connectionId?: number | null;
  connectionName?: string | null;
  args?: unknown;
  timeoutSeconds?: number | null;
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

export interface MirrorCfg {
  sourceDeviceId: number;
  sourcePath: string;
  enabled: boolean;
}

export interface RootCfg {
  localPath: string;
  relPath: string;
  kind: string;
  mode: string;
  enabled: boolean;
}

export interface SendArgs {
  id: string;
  url: string;
  method?: string;
  field?: string;
  fileName: string;
  mime?: string | null;
  fields?: Array<[string, string]>;
  headers?: Array<[string, string]>;
}

export interface RedisBytes {
  text?: string;
  hex: string;
}

export interface ColumnDef {
  name: string;
  dataType: string;
  nullable: boolean;
  default?: string | null;
  isPk: boolean;
}

export interface NotificationOptions {
  title?: string | null;
  body?: string | null;
}

export interface FetchConfig {
  url: string;
  method?: string | null;
  headers?: Array<[string, string]> | null;
  data?: number[] | null;
  connectTimeout?: number | null;
  maxRedirections?: number | null;
}

export interface DialogOptions {
  title?: string | null;
  directory?: boolean | null;
  multiple?: boolean | null;
  defaultPath?: string | null;
  filters?: DialogFilter[] | null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface TreeOptions {
  recursive?: boolean | null;
}

export interface WriteOptions {
  append?: boolean | null;
  create?: boolean | null;
  createNew?: boolean | null;
}

export interface OpenOptions {
  read?: boolean | null;
  write?: boolean | null;
  append?: boolean | null;
  truncate?: boolean | null;
  create?: boolean | null;
  createNew?: boolean | null;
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

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export interface FetchHead {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  url: string;
  rid: number;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
  uid: number;
  gid: number;
}

// The arguments of each command; an optional one may be left out or null.
export interface CommandArgs {
  app_show: Record<string, never>;
  app_quit: Record<string, never>;
  app_platform: Record<string, never>;
  app_hostname: Record<string, never>;
  clip_received: { item: ClipItem };
  clip_copy: { item: ClipItem };
  clip_send_now: Record<string, never>;
  clip_start: Record<string, never>;
  clip_set_settings: { autoSend: boolean; autoReceiveFrom: number[]; maxMb?: number | null; sendText?: boolean | null; sendImage?: boolean | null; sendFile?: boolean | null };
  clip_settings: Record<string, never>;
  agent_device_put: { deviceId: number; body: unknown };
  agent_run_job: { job: AgentJob };
  agent_identity: Record<string, never>;
  clip_write_text: { text: string };
  sync_rekey: { token: string; api: string; deviceId: number };
  sync_resume: { token: string; api: string };
  sync_fingerprint: Record<string, never>;
  sync_set_share_mirrors: { mirrors: ShareMirrorCfg[] };
  sync_unlink: Record<string, never>;
  sync_local_path: { deviceId: number; path: string };
  sync_download: { deviceId: number; path: string; versionId: number; hash: string };
  sync_open_device_folder: { deviceId: number };
  sync_default_mirror_root: Record<string, never>;
  sync_apply_mirrors: { mirrors: MirrorCfg[] };
  sync_set_mirror_root: { root?: string | null; moveExisting: boolean };
  sync_set_mirrors: { mirrors: MirrorCfg[]; mirrorRoot?: string | null };
  sync_set_roots: { roots: RootCfg[] };
  sync_register: { token: string; api: string; name: string; platform: string; replaceDeviceId?: number | null; roots: RootCfg[]; mirrorRoot?: string | null };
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
  upload_send: { args: SendArgs };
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
  redis_command: { sessionId: string; args: Array<string | RedisBytes> };
  redis_types: { sessionId: string; keys: Array<string | RedisBytes> };
  redis_expire: { sessionId: string; key: string | RedisBytes; ttl: number };
  redis_del: { sessionId: string; key: string | RedisBytes };
  redis_set: { sessionId: string; key: string | RedisBytes; value: string | RedisBytes; ttl?: number | null };
  redis_get: { sessionId: string; key: string | RedisBytes };
  redis_keys: { sessionId: string; pattern: string };
  redis_connect: { sessionId: string; host: string; port: number; username?: string | null; password?: string | null; db?: number | null; cluster?: boolean | null; nodes?: string[] | null };
  db_run_script: { sessionId: string; sql: string };
  db_drop_schema: { sessionId: string; name: string; cascade: boolean };
  db_drop_table: { sessionId: string; schema: string; table: string };
  db_create_table: { sessionId: string; schema: string; table: string; columns: ColumnDef[] };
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
  db_table_csv_keep: { sessionId: string; schema: string; table: string };
  db_export_write: { exportId: number; path?: string | null };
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
  "plugin:event|emit": { event: string; payload?: unknown | null };
  "plugin:event|emit_to": { event: string; payload?: unknown | null };
  "plugin:event|listen": Record<string, never>;
  "plugin:event|unlisten": Record<string, never>;
  "plugin:app|version": Record<string, never>;
  "plugin:app|name": Record<string, never>;
  "plugin:app|identifier": Record<string, never>;
  "plugin:app|shell_version": Record<string, never>;
  "plugin:app|bundle_type": Record<string, never>;
  "plugin:app|supports_multiple_windows": Record<string, never>;
  "plugin:app|register_listener": Record<string, never>;
  "plugin:app|remove_listener": Record<string, never>;
  "plugin:window|is_visible": { label?: string | null };
  "plugin:window|is_focused": { label?: string | null };
  "plugin:window|is_minimized": { label?: string | null };
  "plugin:window|is_fullscreen": { label?: string | null };
  "plugin:window|is_maximized": { label?: string | null };
  "plugin:window|is_resizable": { label?: string | null };
  "plugin:window|is_decorated": { label?: string | null };
  "plugin:window|is_closable": { label?: string | null };
  "plugin:window|is_maximizable": { label?: string | null };
  "plugin:window|is_minimizable": { label?: string | null };
  "plugin:window|is_enabled": { label?: string | null };
  "plugin:window|is_always_on_top": { label?: string | null };
  "plugin:window|title": { label?: string | null };
  "plugin:window|scale_factor": { label?: string | null };
  "plugin:window|theme": { label?: string | null };
  "plugin:window|inner_size": { label?: string | null };
  "plugin:window|outer_size": { label?: string | null };
  "plugin:window|inner_position": { label?: string | null };
  "plugin:window|outer_position": { label?: string | null };
  "plugin:window|show": { label?: string | null };
  "plugin:window|hide": { label?: string | null };
  "plugin:window|set_focus": { label?: string | null };
  "plugin:window|unminimize": { label?: string | null };
  "plugin:window|internal_toggle_maximize": { label?: string | null };
  "plugin:window|set_fullscreen": { label?: string | null; value: boolean };
  "plugin:window|get_all_windows": Record<string, never>;
  "plugin:window|activity_name": Record<string, never>;
  "plugin:window|scene_identifier": Record<string, never>;
  "plugin:window|available_monitors": Record<string, never>;
  "plugin:window|current_monitor": Record<string, never>;
  "plugin:window|primary_monitor": Record<string, never>;
  "plugin:window|monitor_from_point": Record<string, never>;
  "plugin:window|cursor_position": Record<string, never>;
  "plugin:path|resolve_directory": { directory: string; path?: string | null };
  "plugin:path|join": { paths: string[] };
  "plugin:path|normalize": { path: string };
  "plugin:path|resolve": { paths: string[] };
  "plugin:path|dirname": { path: string };
  "plugin:path|basename": { path: string; ext?: string | null };
  "plugin:path|extname": { path: string };
  "plugin:path|is_absolute": { path: string };
  "plugin:resources|close": { rid: number };
  "plugin:updater|check": { timeout?: number | null };
  "plugin:updater|download": { rid: number };
  "plugin:updater|install": { rid: number };
  "plugin:updater|download_and_install": { rid: number };
  "plugin:deep-link|get_current": Record<string, never>;
  "plugin:notification|is_permission_granted": Record<string, never>;
  "plugin:notification|request_permission": Record<string, never>;
  "plugin:notification|permission_state": Record<string, never>;
  "plugin:notification|check_permissions": Record<string, never>;
  "plugin:notification|notify": { options: NotificationOptions };
  "plugin:notification|show": { options: NotificationOptions };
  "plugin:notification|batch": { notifications: NotificationOptions[] };
  "plugin:notification|get_active": Record<string, never>;
  "plugin:notification|get_pending": Record<string, never>;
  "plugin:notification|list_channels": Record<string, never>;
  "plugin:notification|cancel": Record<string, never>;
  "plugin:notification|create_channel": Record<string, never>;
  "plugin:notification|delete_channel": Record<string, never>;
  "plugin:notification|register_action_types": Record<string, never>;
  "plugin:notification|register_listener": Record<string, never>;
  "plugin:notification|remove_active": Record<string, never>;
  "plugin:process|exit": { code?: number | null };
  "plugin:process|restart": Record<string, never>;
  "plugin:http|fetch": { clientConfig: FetchConfig };
  "plugin:http|fetch_send": { rid: number };
  "plugin:http|fetch_read_body": { rid: number };
  "plugin:http|fetch_cancel": { rid: number };
  "plugin:http|fetch_cancel_body": { rid: number };
  "plugin:store|load": { path: string };
  "plugin:store|get_store": { path: string };
  "plugin:store|save": { rid: number };
  "plugin:store|reload": { rid: number };
  "plugin:store|set": { rid: number; key: string; value: unknown };
  "plugin:store|get": { rid: number; key: string };
  "plugin:store|has": { rid: number; key: string };
  "plugin:store|delete": { rid: number; key: string };
  "plugin:store|clear": { rid: number };
  "plugin:store|reset": { rid: number };
  "plugin:store|keys": { rid: number };
  "plugin:store|values": { rid: number };
  "plugin:store|entries": { rid: number };
  "plugin:store|length": { rid: number };
  "plugin:opener|open_url": { url: string; with?: string | null };
  "plugin:opener|open_path": { path: string; with?: string | null };
  "plugin:dialog|message": { message: string; title?: string | null; kind?: string | null; buttons?: string | null; okButtonLabel?: string | null; cancelButtonLabel?: string | null };
  "plugin:dialog|open": { options?: DialogOptions | null };
  "plugin:dialog|save": { options?: DialogOptions | null };
  "plugin:fs|exists": { path: string };
  "plugin:fs|stat": { path: string };
  "plugin:fs|mkdir": { path: string; options?: TreeOptions | null };
  "plugin:fs|remove": { path: string; options?: TreeOptions | null };
  "plugin:fs|read_file": { path: string };
  "plugin:fs|read_text_file": { path: string };
  "plugin:fs|write_file": { path: string; data: number[]; options?: WriteOptions | null };
  "plugin:fs|open": { path: string; options?: OpenOptions | null };
  "plugin:fs|write": { rid: number; data: number[] };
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
  redis_keys: Array<string | RedisBytes>;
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
  db_table_csv_keep: number;
  db_export_write: null;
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
  "plugin:event|emit": null;
  "plugin:event|emit_to": null;
  "plugin:event|listen": null;
  "plugin:event|unlisten": null;
  "plugin:app|version": string;
  "plugin:app|name": string;
  "plugin:app|identifier": string;
  "plugin:app|shell_version": string;
  "plugin:app|bundle_type": string;
  "plugin:app|supports_multiple_windows": boolean;
  "plugin:app|register_listener": null;
  "plugin:app|remove_listener": null;
  "plugin:window|is_visible": boolean;
  "plugin:window|is_focused": boolean;
  "plugin:window|is_minimized": boolean;
  "plugin:window|is_fullscreen": boolean;
  "plugin:window|is_maximized": boolean;
  "plugin:window|is_resizable": boolean;
  "plugin:window|is_decorated": boolean;
  "plugin:window|is_closable": boolean;
  "plugin:window|is_maximizable": boolean;
  "plugin:window|is_minimizable": boolean;
  "plugin:window|is_enabled": boolean;
  "plugin:window|is_always_on_top": boolean;
  "plugin:window|title": string;
  "plugin:window|scale_factor": number;
  "plugin:window|theme": string;
  "plugin:window|inner_size": PhysicalSize;
  "plugin:window|outer_size": PhysicalSize;
  "plugin:window|inner_position": PhysicalPosition;
  "plugin:window|outer_position": PhysicalPosition;
  "plugin:window|show": null;
  "plugin:window|hide": null;
  "plugin:window|set_focus": null;
  "plugin:window|unminimize": null;
  "plugin:window|internal_toggle_maximize": null;
  "plugin:window|set_fullscreen": null;
  "plugin:window|get_all_windows": string[];
  "plugin:window|activity_name": null;
  "plugin:window|scene_identifier": null;
  "plugin:window|available_monitors": null;
  "plugin:window|current_monitor": null;
  "plugin:window|primary_monitor": null;
  "plugin:window|monitor_from_point": null;
  "plugin:window|cursor_position": null;
  "plugin:path|resolve_directory": string;
  "plugin:path|join": string;
  "plugin:path|normalize": string;
  "plugin:path|resolve": string;
  "plugin:path|dirname": string;
  "plugin:path|basename": string;
  "plugin:path|extname": string;
  "plugin:path|is_absolute": boolean;
  "plugin:resources|close": null;
  "plugin:updater|check": UpdateOffer | null;
  "plugin:updater|download": null;
  "plugin:updater|install": null;
  "plugin:updater|download_and_install": null;
  "plugin:deep-link|get_current": string[] | null;
  "plugin:notification|is_permission_granted": boolean;
  "plugin:notification|request_permission": string;
  "plugin:notification|permission_state": string;
  "plugin:notification|check_permissions": string;
  "plugin:notification|notify": null;
  "plugin:notification|show": null;
  "plugin:notification|batch": null;
  "plugin:notification|get_active": unknown[];
  "plugin:notification|get_pending": unknown[];
  "plugin:notification|list_channels": unknown[];
  "plugin:notification|cancel": null;
  "plugin:notification|create_channel": null;
  "plugin:notification|delete_channel": null;
  "plugin:notification|register_action_types": null;
  "plugin:notification|register_listener": null;
  "plugin:notification|remove_active": null;
  "plugin:process|exit": null;
  "plugin:process|restart": null;
  "plugin:http|fetch": number;
  "plugin:http|fetch_send": FetchHead;
  "plugin:http|fetch_read_body": number[];
  "plugin:http|fetch_cancel": null;
  "plugin:http|fetch_cancel_body": null;
  "plugin:store|load": number;
  "plugin:store|get_store": number | null;
  "plugin:store|save": null;
  "plugin:store|reload": null;
  "plugin:store|set": null;
  "plugin:store|get": unknown;
  "plugin:store|has": boolean;
  "plugin:store|delete": boolean;
  "plugin:store|clear": null;
  "plugin:store|reset": null;
  "plugin:store|keys": string[];
  "plugin:store|values": unknown[];
  "plugin:store|entries": Array<[string, unknown]>;
  "plugin:store|length": number;
  "plugin:opener|open_url": null;
  "plugin:opener|open_path": null;
  "plugin:dialog|message": boolean;
  "plugin:dialog|open": string | string[] | null;
  "plugin:dialog|save": string | null;
  "plugin:fs|exists": boolean;
  "plugin:fs|stat": FileInfo;
  "plugin:fs|mkdir": null;
  "plugin:fs|remove": null;
  "plugin:fs|read_file": number[];
  "plugin:fs|read_text_file": string;
  "plugin:fs|write_file": null;
  "plugin:fs|open": number;
  "plugin:fs|write": number;
}

export type CommandName = keyof CommandArgs;

// The shell's plug-in commands ("plugin:fs|stat") among them.
export type PluginCommandName = Extract<CommandName, `plugin:${string}`>;

// The kind of a failed command, beside its text (core::Code).
export type ErrorCode = "other" | "network" | "timeout" | "cancelled" | "not_found" | "invalid_argument" | "io" | "corrupt" | "refused" | "denied";
