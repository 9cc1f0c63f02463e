// The command table's rows: every command the interface can invoke, in
// registration order, with its routine in the owning module and that routine's
// argument keys. Only the modules' command headers are needed here, so the type
// generator compiles this alone, without the modules' code.
#pragma once

#include "agent/commands.h"
#include "archive/commands.h"
#include "clipsync/commands.h"
#include "db/commands.h"
#include "lib/command_row.h"
#include "lib/platform_commands.h"
#include "net/commands.h"
#include "redisdb/commands.h"
#include "sftp/commands.h"
#include "ssh/commands.h"
#include "sync/commands.h"
#include "sysdeps/commands.h"
#include "upload/commands.h"
#include "voice/commands.h"

namespace lib {

// One row a line, so that a row added or changed is one line of a diff.
// clang-format off
using CommandRows = rows::Rows<
    Row<"app_show", &app::cmd::app_show>,
    Row<"app_quit", &app::cmd::app_quit>,
    Row<"app_platform", &app::cmd::app_platform>,
    Row<"app_hostname", &app::cmd::app_hostname>,
    Row<"clip_received", &clipsync::cmd::clip_received, "item">,
    Row<"clip_copy", &clipsync::cmd::clip_copy, "item">,
    Row<"clip_send_now", &clipsync::cmd::clip_send_now>,
    Row<"clip_start", &clipsync::cmd::clip_start>,
    Row<"clip_set_settings", &clipsync::cmd::clip_set_settings, "autoSend", "autoReceiveFrom", "maxMb", "sendText", "sendImage", "sendFile">,
    Row<"clip_settings", &clipsync::cmd::clip_settings>,
    Row<"agent_device_put", &agent::cmd::agent_device_put, "deviceId", "body">,
    Row<"agent_run_job", &agent::cmd::agent_run_job, "job">,
    Row<"agent_identity", &agent::cmd::agent_identity>,
    Row<"clip_write_text", &clipsync::cmd::clip_write_text, "text">,
    Row<"sync_rekey", &devsync::cmd::sync_rekey, "token", "api", "deviceId">,
    Row<"sync_resume", &devsync::cmd::sync_resume, "token", "api">,
    Row<"sync_fingerprint", &devsync::cmd::sync_fingerprint>,
    Row<"sync_set_share_mirrors", &devsync::cmd::sync_set_share_mirrors, "mirrors">,
    BlockingRow<"sync_unlink", &devsync::cmd::sync_unlink>,
    Row<"sync_local_path", &devsync::cmd::sync_local_path, "deviceId", "path">,
    Row<"sync_download", &devsync::cmd::sync_download, "deviceId", "path", "versionId", "hash">,
    Row<"sync_open_device_folder", &devsync::cmd::sync_open_device_folder, "deviceId">,
    Row<"sync_default_mirror_root", &devsync::cmd::sync_default_mirror_root>,
    Row<"sync_apply_mirrors", &devsync::cmd::sync_apply_mirrors, "mirrors">,
    Row<"sync_set_mirror_root", &devsync::cmd::sync_set_mirror_root, "root", "moveExisting">,
    Row<"sync_set_mirrors", &devsync::cmd::sync_set_mirrors, "mirrors", "mirrorRoot">,
    Row<"sync_set_roots", &devsync::cmd::sync_set_roots, "roots">,
    Row<"sync_register", &devsync::cmd::sync_register, "token", "api", "name", "platform", "replaceDeviceId", "roots", "mirrorRoot">,
    Row<"sync_conflict_done", &devsync::cmd::sync_conflict_done, "nodeId">,
    Row<"sync_conflicts", &devsync::cmd::sync_conflicts>,
    Row<"sync_rescan", &devsync::cmd::sync_rescan>,
    Row<"sync_pull_now", &devsync::cmd::sync_pull_now>,
    Row<"sync_pause", &devsync::cmd::sync_pause, "paused">,
    Row<"sync_status", &devsync::cmd::sync_status>,
    Row<"sync_stop", &devsync::cmd::sync_stop>,
    Row<"sync_start", &devsync::cmd::sync_start, "token", "api">,
    Row<"sync_config", &devsync::cmd::sync_config>,
    Row<"voice_set_devices", &voice::cmd::voice_set_devices, "input", "output">,
    BlockingRow<"voice_devices", &voice::cmd::voice_devices>,
    Row<"voice_mute_player", &voice::cmd::voice_mute_player, "userId", "mute">,
    Row<"voice_set_volume", &voice::cmd::voice_set_volume, "userId", "volume">,
    Row<"voice_set_deafened", &voice::cmd::voice_set_deafened, "deafened">,
    Row<"voice_set_muted", &voice::cmd::voice_set_muted, "muted">,
    Row<"voice_disconnect", &voice::cmd::voice_disconnect>,
    Row<"voice_leave", &voice::cmd::voice_leave>,
    Row<"voice_join", &voice::cmd::voice_join, "roomId", "password", "maxUsers">,
    Row<"voice_connect", &voice::cmd::voice_connect, "host", "port", "apiKey", "apiSecret", "userId", "displayName">,
    Row<"dbg_log", &app::cmd::dbg_log, "msg">,
    Row<"android_move_to_back", &app::cmd::android_move_to_back>,
    Row<"android_manufacturer", &app::cmd::android_manufacturer>,
    Row<"android_open_app_settings", &app::cmd::android_open_app_settings>,
    Row<"android_notif_request", &app::cmd::android_notif_request>,
    Row<"android_notif_granted", &app::cmd::android_notif_granted>,
    Row<"android_battery_status", &app::cmd::android_battery_status>,
    Row<"android_battery_exempt", &app::cmd::android_battery_exempt>,
    Row<"android_bg_service", &app::cmd::android_bg_service, "enable">,
    Row<"android_storage_request", &app::cmd::android_storage_request>,
    Row<"android_storage_granted", &app::cmd::android_storage_granted>,
    Row<"upload_cancel", &upload::cmd::upload_cancel, "id">,
    Row<"upload_send", &upload::cmd::upload_send, "args">,
    Row<"upload_chunk", &upload::cmd::upload_chunk>,
    Row<"upload_open", &upload::cmd::upload_open, "id">,
    Row<"app_restart", &app::cmd::app_restart>,
    Row<"sysdeps_install", &sysdeps::cmd::sysdeps_install>,
    Row<"sysdeps_check", &sysdeps::cmd::sysdeps_check>,
    BlockingRow<"archive_create", &archive::cmd::archive_create, "format", "output", "items">,
    BlockingRow<"archive_extract", &archive::cmd::archive_extract, "path", "dest">,
    BlockingRow<"archive_list", &archive::cmd::archive_list, "path">,
    Row<"net_ip_info", &net::cmd::net_ip_info, "query">,
    Row<"net_tcp_ping", &net::cmd::net_tcp_ping, "host", "port", "count">,
    Row<"net_dns", &net::cmd::net_dns, "name">,
    Row<"net_http", &net::cmd::net_http, "url", "method">,
    Row<"redis_close", &redisdb::cmd::redis_close, "sessionId">,
    Row<"redis_command", &redisdb::cmd::redis_command, "sessionId", "args">,
    Row<"redis_types", &redisdb::cmd::redis_types, "sessionId", "keys">,
    Row<"redis_expire", &redisdb::cmd::redis_expire, "sessionId", "key", "ttl">,
    Row<"redis_del", &redisdb::cmd::redis_del, "sessionId", "key">,
    Row<"redis_set", &redisdb::cmd::redis_set, "sessionId", "key", "value", "ttl">,
    Row<"redis_get", &redisdb::cmd::redis_get, "sessionId", "key">,
    Row<"redis_keys", &redisdb::cmd::redis_keys, "sessionId", "pattern">,
    Row<"redis_connect", &redisdb::cmd::redis_connect, "sessionId", "host", "port", "username", "password", "db", "cluster", "nodes">,
    Row<"db_run_script", &db::cmd::db_run_script, "sessionId", "sql">,
    Row<"db_drop_schema", &db::cmd::db_drop_schema, "sessionId", "name", "cascade">,
    Row<"db_drop_table", &db::cmd::db_drop_table, "sessionId", "schema", "table">,
    Row<"db_create_table", &db::cmd::db_create_table, "sessionId", "schema", "table", "columns">,
    Row<"db_create_schema", &db::cmd::db_create_schema, "sessionId", "name">,
    Row<"db_create_database", &db::cmd::db_create_database, "sessionId", "name">,
    Row<"db_schemas", &db::cmd::db_schemas, "sessionId">,
    Row<"db_close", &db::cmd::db_close, "sessionId">,
    Row<"db_delete", &db::cmd::db_delete, "sessionId", "schema", "table", "pk">,
    Row<"db_update", &db::cmd::db_update, "sessionId", "schema", "table", "pk", "values">,
    Row<"db_insert", &db::cmd::db_insert, "sessionId", "schema", "table", "values">,
    Row<"db_table_rows", &db::cmd::db_table_rows, "sessionId", "schema", "table", "limit", "offset">,
    Row<"db_query", &db::cmd::db_query, "sessionId", "sql">,
    Row<"db_table_csv", &db::cmd::db_table_csv, "sessionId", "schema", "table">,
    Row<"db_table_csv_keep", &db::cmd::db_table_csv_keep, "sessionId", "schema", "table">,
    Row<"db_export_write", &db::cmd::db_export_write, "exportId", "path">,
    Row<"db_result_csv", &db::cmd::db_result_csv>,
    Row<"db_columns", &db::cmd::db_columns, "sessionId", "schema", "table">,
    Row<"db_tables", &db::cmd::db_tables, "sessionId">,
    Row<"db_connect", &db::cmd::db_connect, "sessionId", "dbType", "host", "port", "database", "username", "password">,
    Row<"sftp_close", &sftp::cmd::sftp_close, "sessionId">,
    Row<"sftp_rename", &sftp::cmd::sftp_rename, "sessionId", "from", "to">,
    Row<"sftp_remove", &sftp::cmd::sftp_remove, "sessionId", "path", "isDir">,
    Row<"sftp_mkdir", &sftp::cmd::sftp_mkdir, "sessionId", "path">,
    Row<"sftp_upload", &sftp::cmd::sftp_upload, "sessionId", "localPath", "remotePath">,
    Row<"sftp_download", &sftp::cmd::sftp_download, "sessionId", "remotePath", "localPath">,
    Row<"sftp_list", &sftp::cmd::sftp_list, "sessionId", "path">,
    Row<"sftp_realpath", &sftp::cmd::sftp_realpath, "sessionId", "path">,
    Row<"sftp_connect", &sftp::cmd::sftp_connect, "sessionId", "host", "port", "username", "password", "privateKey">,
    Row<"ssh_read_key_file", &ssh::cmd::ssh_read_key_file, "path">,
    InOrderRow<"ssh_close", &ssh::cmd::ssh_close, "sessionId">,
    InOrderRow<"ssh_resize", &ssh::cmd::ssh_resize, "sessionId", "cols", "rows">,
    InOrderRow<"ssh_write", &ssh::cmd::ssh_write, "sessionId", "data">,
    Row<"ssh_connect", &ssh::cmd::ssh_connect, "sessionId", "host", "port", "username", "password", "privateKey", "cols", "rows">>;
// clang-format on

}  // namespace lib
