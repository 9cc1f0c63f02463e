// The command table: every command the interface can invoke, in registration
// order, with its routine in the owning module and that routine's argument keys.
#include "lib/command_table.h"

#include <algorithm>
#include <vector>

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

namespace {

// Holds the command entries in a compile-time array and serves them in two ways: by name lookup
// and as JSON. find_command rejects a name whose length no entry has as its bounds allow, then
// compares it with the entries of the same length, which by_length groups on first use.
// Dispatcher::find takes that path when it was given kCommands, and scans its own table otherwise.
// table_json works on whatever span it is handed and touches neither the index nor the length
// bounds. The index holds pointers into this array, so the two share one storage, and the array is
// constant once compiled.
constexpr auto kTable = std::to_array<CommandEntry>({
    row<"app_show", &app::cmd::app_show>(),
    row<"app_quit", &app::cmd::app_quit>(),
    row<"app_platform", &app::cmd::app_platform>(),
    row<"app_hostname", &app::cmd::app_hostname>(),
    row<"clip_received", &clipsync::cmd::clip_received, "item">(),
    row<"clip_copy", &clipsync::cmd::clip_copy, "item">(),
    row<"clip_send_now", &clipsync::cmd::clip_send_now>(),
    row<"clip_start", &clipsync::cmd::clip_start>(),
    row<"clip_set_settings", &clipsync::cmd::clip_set_settings, "autoSend", "autoReceiveFrom", "maxMb", "sendText",
        "sendImage", "sendFile">(),
    row<"clip_settings", &clipsync::cmd::clip_settings>(),
    row<"agent_device_put", &agent::cmd::agent_device_put, "deviceId", "body">(),
    row<"agent_run_job", &agent::cmd::agent_run_job, "job">(),
    row<"agent_identity", &agent::cmd::agent_identity>(),
    row<"clip_write_text", &clipsync::cmd::clip_write_text, "text">(),
    row<"sync_rekey", &devsync::cmd::sync_rekey, "token", "api", "deviceId">(),
    row<"sync_resume", &devsync::cmd::sync_resume, "token", "api">(),
    row<"sync_fingerprint", &devsync::cmd::sync_fingerprint>(),
    row<"sync_set_share_mirrors", &devsync::cmd::sync_set_share_mirrors, "mirrors">(),
    row<"sync_unlink", &devsync::cmd::sync_unlink>(),
    row<"sync_local_path", &devsync::cmd::sync_local_path, "deviceId", "path">(),
    row<"sync_download", &devsync::cmd::sync_download, "deviceId", "path", "versionId", "hash">(),
    row<"sync_open_device_folder", &devsync::cmd::sync_open_device_folder, "deviceId">(),
    row<"sync_default_mirror_root", &devsync::cmd::sync_default_mirror_root>(),
    row<"sync_apply_mirrors", &devsync::cmd::sync_apply_mirrors, "mirrors">(),
    row<"sync_set_mirror_root", &devsync::cmd::sync_set_mirror_root, "root", "moveExisting">(),
    row<"sync_set_mirrors", &devsync::cmd::sync_set_mirrors, "mirrors", "mirrorRoot">(),
    row<"sync_set_roots", &devsync::cmd::sync_set_roots, "roots">(),
    row<"sync_register", &devsync::cmd::sync_register, "token", "api", "name", "platform", "replaceDeviceId", "roots",
        "mirrorRoot">(),
    row<"sync_conflict_done", &devsync::cmd::sync_conflict_done, "nodeId">(),
    row<"sync_conflicts", &devsync::cmd::sync_conflicts>(),
    row<"sync_rescan", &devsync::cmd::sync_rescan>(),
    row<"sync_pull_now", &devsync::cmd::sync_pull_now>(),
    row<"sync_pause", &devsync::cmd::sync_pause, "paused">(),
    row<"sync_status", &devsync::cmd::sync_status>(),
    row<"sync_stop", &devsync::cmd::sync_stop>(),
    row<"sync_start", &devsync::cmd::sync_start, "token", "api">(),
    row<"sync_config", &devsync::cmd::sync_config>(),
    row<"voice_set_devices", &voice::cmd::voice_set_devices, "input", "output">(),
    row<"voice_devices", &voice::cmd::voice_devices>(),
    row<"voice_mute_player", &voice::cmd::voice_mute_player, "userId", "mute">(),
    row<"voice_set_volume", &voice::cmd::voice_set_volume, "userId", "volume">(),
    row<"voice_set_deafened", &voice::cmd::voice_set_deafened, "deafened">(),
    row<"voice_set_muted", &voice::cmd::voice_set_muted, "muted">(),
    row<"voice_disconnect", &voice::cmd::voice_disconnect>(),
    row<"voice_leave", &voice::cmd::voice_leave>(),
    row<"voice_join", &voice::cmd::voice_join, "roomId", "password", "maxUsers">(),
    row<"voice_connect", &voice::cmd::voice_connect, "host", "port", "apiKey", "apiSecret", "userId", "displayName">(),
    row<"dbg_log", &app::cmd::dbg_log, "msg">(),
    row<"android_move_to_back", &app::cmd::android_move_to_back>(),
    row<"android_manufacturer", &app::cmd::android_manufacturer>(),
    row<"android_open_app_settings", &app::cmd::android_open_app_settings>(),
    row<"android_notif_request", &app::cmd::android_notif_request>(),
    row<"android_notif_granted", &app::cmd::android_notif_granted>(),
    row<"android_battery_status", &app::cmd::android_battery_status>(),
    row<"android_battery_exempt", &app::cmd::android_battery_exempt>(),
    row<"android_bg_service", &app::cmd::android_bg_service, "enable">(),
    row<"android_storage_request", &app::cmd::android_storage_request>(),
    row<"android_storage_granted", &app::cmd::android_storage_granted>(),
    row<"upload_cancel", &upload::cmd::upload_cancel, "id">(),
    row<"upload_send", &upload::cmd::upload_send, "args">(),
    row<"upload_chunk", &upload::cmd::upload_chunk>(),
    row<"upload_open", &upload::cmd::upload_open, "id">(),
    row<"app_restart", &app::cmd::app_restart>(),
    row<"sysdeps_install", &sysdeps::cmd::sysdeps_install>(),
    row<"sysdeps_check", &sysdeps::cmd::sysdeps_check>(),
    row<"archive_create", &archive::cmd::archive_create, "format", "output", "items">(),
    row<"archive_extract", &archive::cmd::archive_extract, "path", "dest">(),
    row<"archive_list", &archive::cmd::archive_list, "path">(),
    row<"net_ip_info", &net::cmd::net_ip_info, "query">(),
    row<"net_tcp_ping", &net::cmd::net_tcp_ping, "host", "port", "count">(),
    row<"net_dns", &net::cmd::net_dns, "name">(),
    row<"net_http", &net::cmd::net_http, "url", "method">(),
    row<"redis_close", &redisdb::cmd::redis_close, "sessionId">(),
    row<"redis_command", &redisdb::cmd::redis_command, "sessionId", "args">(),
    row<"redis_types", &redisdb::cmd::redis_types, "sessionId", "keys">(),
    row<"redis_expire", &redisdb::cmd::redis_expire, "sessionId", "key", "ttl">(),
    row<"redis_del", &redisdb::cmd::redis_del, "sessionId", "key">(),
    row<"redis_set", &redisdb::cmd::redis_set, "sessionId", "key", "value", "ttl">(),
    row<"redis_get", &redisdb::cmd::redis_get, "sessionId", "key">(),
    row<"redis_keys", &redisdb::cmd::redis_keys, "sessionId", "pattern">(),
    row<"redis_connect", &redisdb::cmd::redis_connect, "sessionId", "host", "port", "username", "password", "db",
        "cluster", "nodes">(),
    row<"db_run_script", &db::cmd::db_run_script, "sessionId", "sql">(),
    row<"db_drop_schema", &db::cmd::db_drop_schema, "sessionId", "name", "cascade">(),
    row<"db_drop_table", &db::cmd::db_drop_table, "sessionId", "schema", "table">(),
    row<"db_create_table", &db::cmd::db_create_table, "sessionId", "schema", "table", "columns">(),
    row<"db_create_schema", &db::cmd::db_create_schema, "sessionId", "name">(),
    row<"db_create_database", &db::cmd::db_create_database, "sessionId", "name">(),
    row<"db_schemas", &db::cmd::db_schemas, "sessionId">(),
    row<"db_close", &db::cmd::db_close, "sessionId">(),
    row<"db_delete", &db::cmd::db_delete, "sessionId", "schema", "table", "pk">(),
    row<"db_update", &db::cmd::db_update, "sessionId", "schema", "table", "pk", "values">(),
    row<"db_insert", &db::cmd::db_insert, "sessionId", "schema", "table", "values">(),
    row<"db_table_rows", &db::cmd::db_table_rows, "sessionId", "schema", "table", "limit", "offset">(),
    row<"db_query", &db::cmd::db_query, "sessionId", "sql">(),
    row<"db_table_csv", &db::cmd::db_table_csv, "sessionId", "schema", "table">(),
    row<"db_result_csv", &db::cmd::db_result_csv>(),
    row<"db_columns", &db::cmd::db_columns, "sessionId", "schema", "table">(),
    row<"db_tables", &db::cmd::db_tables, "sessionId">(),
    row<"db_connect", &db::cmd::db_connect, "sessionId", "dbType", "host", "port", "database", "username",
        "password">(),
    row<"sftp_close", &sftp::cmd::sftp_close, "sessionId">(),
    row<"sftp_rename", &sftp::cmd::sftp_rename, "sessionId", "from", "to">(),
    row<"sftp_remove", &sftp::cmd::sftp_remove, "sessionId", "path", "isDir">(),
    row<"sftp_mkdir", &sftp::cmd::sftp_mkdir, "sessionId", "path">(),
    row<"sftp_upload", &sftp::cmd::sftp_upload, "sessionId", "localPath", "remotePath">(),
    row<"sftp_download", &sftp::cmd::sftp_download, "sessionId", "remotePath", "localPath">(),
    row<"sftp_list", &sftp::cmd::sftp_list, "sessionId", "path">(),
    row<"sftp_realpath", &sftp::cmd::sftp_realpath, "sessionId", "path">(),
    row<"sftp_connect", &sftp::cmd::sftp_connect, "sessionId", "host", "port", "username", "password", "privateKey">(),
    row<"ssh_read_key_file", &ssh::cmd::ssh_read_key_file, "path">(),
    in_order_row<"ssh_close", &ssh::cmd::ssh_close, "sessionId">(),
    in_order_row<"ssh_resize", &ssh::cmd::ssh_resize, "sessionId", "cols", "rows">(),
    in_order_row<"ssh_write", &ssh::cmd::ssh_write, "sessionId", "data">(),
    row<"ssh_connect", &ssh::cmd::ssh_connect, "sessionId", "host", "port", "username", "password", "privateKey",
        "cols", "rows">(),
});

// Projection for the two searches below: they compare entries by the length of the name alone.
// Being constexpr, it lets both bounds be worked out during compilation.
constexpr auto name_size = [](const CommandEntry& e) { return e.name.size(); };
// With the rows above this is 7, from dbg_log and net_dns. On a tie the search returns the first
// such entry, which makes no difference because only the length is kept. The bounds follow the
// rows by themselves, so adding a command needs no edit here.
constexpr std::size_t kMinLen = std::ranges::min(kTable, {}, name_size).name.size();
// With the rows above this is 25, from android_open_app_settings. It sizes the index as well as
// bounding the lookup, so the two cannot drift apart.
constexpr std::size_t kMaxLen = std::ranges::max(kTable, {}, name_size).name.size();

// Index from a name's length to the entries with names that long. It owns only the lists of
// pointers; the entries stay in kTable, whose static storage keeps the pointers valid for the
// whole run.
struct ByLength {
  // The extra slot lets a length serve directly as the subscript: a longest name of 25 needs slots
  // 0 to 25, so 26 of them. Slots below kMinLen stay empty.
  std::array<std::vector<const CommandEntry*>, kMaxLen + 1> lists;
  ByLength() {
    // The loop variable must be a reference: the address of a by-value copy would dangle after
    // each step. Walking in table order keeps that order within each list, so slot 7 holds dbg_log
    // and then net_dns.
    for (const auto& e : kTable) lists[e.name.size()].push_back(&e);
  }
};

// Gives the one shared index, built by the first call that gets here and only read afterwards.
const ByLength& by_length() {
  // The language makes the initialization of a local static happen once even when threads arrive
  // together; the others wait until the lists are filled. Later reads need no lock because nothing
  // changes the index after that.
  static const ByLength table;
  return table;
}

// An entry's result describer defaults to null, so this turns a missing one into JSON null instead
// of calling through a null pointer. The result key is then present for every command.
core::Json type_or_null(core::Json (*describe)()) { return describe ? describe() : core::Json(nullptr); }

}  // namespace

// Must keep viewing kTable itself: Dispatcher::find compares data pointers with this span to
// decide whether find_command, whose index covers kTable only, may answer for its table. The
// header's extern declaration gives this const external linkage.
const std::span<const CommandEntry> kCommands = kTable;

const CommandEntry* find_command(std::string_view name) {
  // The upper bound keeps the subscript below inside the array, whatever length the caller sends.
  // The lower bound merely saves work, since those slots are empty; an empty name ends here too.
  if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
  // For "net_dns" the length 7 selects two candidates: dbg_log fails the comparison and net_dns
  // matches. "NET_DNS" meets the same two and matches neither. Were two rows to share a name, the
  // earlier one would win.
  for (const CommandEntry* e : by_length().lists[name.size()])
    if (e->name == name) return e;
  // Reached when the length is in range but no name of that length is equal. Dispatcher::dispatch
  // turns the null into a false return and queues nothing.
  return nullptr;
}

core::Json table_json(std::span<const CommandEntry> table) {
  // Starts as an explicit array so that an empty table still yields [] and not null; the inner
  // args array does the same for a command without arguments.
  core::Json out = core::Json::array();
  for (const CommandEntry& e : table) {
    core::Json args = core::Json::array();
    // Keeps the order of the argument keys in the row. Unlike the result describer, the type
    // function is called without a null check, so each ArgSpec must carry one.
    for (const ArgSpec& a : e.args) args.push_back({{"name", a.key}, {"type", a.type()}, {"optional", a.optional}});
    // Neither the entry points nor the blocking mark is written out, so entries with null
    // functions serve here as well. The args array can be moved from because the next turn of the
    // loop makes a new one.
    out.push_back({{"name", e.name},
                   {"mode", e.mode == Mode::sync ? "sync" : "async"},
                   {"in_order", e.in_order},
                   {"args", std::move(args)},
                   {"result", type_or_null(e.result)}});
  }
  return out;
}

}  // namespace lib
