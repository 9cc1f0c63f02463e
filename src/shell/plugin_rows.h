// The shell's plug-in commands, one row list per plug-in: every
// "plugin:NAME|COMMAND" the page can invoke once the permission table admits
// it, with its routine (shell/plugin_commands.h) and that routine's argument
// keys. The type generator writes the page's types from these rows beside the
// command table's.
#pragma once

#include "shell/plugin_commands.h"
#include "shell/plugin_row.h"

namespace shell {

using EventRows = PluginRows<"event", Cmd<"emit", &cmd::event_emit, "event", "payload">,
                             Cmd<"emit_to", &cmd::event_emit, "event", "payload">, Cmd<"listen", &cmd::event_none>,
                             Cmd<"unlisten", &cmd::event_none>>;

using AppRows = PluginRows<"app", Cmd<"version", &cmd::app_version>, Cmd<"name", &cmd::app_name>,
                           Cmd<"identifier", &cmd::app_identifier>, Cmd<"shell_version", &cmd::app_version>,
                           Cmd<"bundle_type", &cmd::app_bundle_type>,
                           Cmd<"supports_multiple_windows", &cmd::app_supports_multiple_windows>,
                           Cmd<"register_listener", &cmd::app_none>, Cmd<"remove_listener", &cmd::app_none>>;

using WindowRows = PluginRows<
    "window", Cmd<"is_visible", &cmd::window_is_visible, "label">, Cmd<"is_focused", &cmd::window_is_focused, "label">,
    Cmd<"is_minimized", &cmd::window_is_minimized, "label">, Cmd<"is_fullscreen", &cmd::window_is_fullscreen, "label">,
    Cmd<"is_maximized", &cmd::window_is_maximized, "label">, Cmd<"is_resizable", &cmd::window_is_resizable, "label">,
    Cmd<"is_decorated", &cmd::window_is_decorated, "label">, Cmd<"is_closable", &cmd::window_is_closable, "label">,
    Cmd<"is_maximizable", &cmd::window_always_true, "label">, Cmd<"is_minimizable", &cmd::window_always_true, "label">,
    Cmd<"is_enabled", &cmd::window_is_enabled, "label">, Cmd<"is_always_on_top", &cmd::window_always_false, "label">,
    Cmd<"title", &cmd::window_title, "label">, Cmd<"scale_factor", &cmd::window_scale_factor, "label">,
    Cmd<"theme", &cmd::window_theme, "label">, Cmd<"inner_size", &cmd::window_inner_size, "label">,
    Cmd<"outer_size", &cmd::window_outer_size, "label">, Cmd<"inner_position", &cmd::window_position, "label">,
    Cmd<"outer_position", &cmd::window_position, "label">, Cmd<"show", &cmd::window_show, "label">,
    Cmd<"hide", &cmd::window_hide, "label">, Cmd<"set_focus", &cmd::window_set_focus, "label">,
    Cmd<"unminimize", &cmd::window_unminimize, "label">,
    Cmd<"internal_toggle_maximize", &cmd::window_toggle_maximize, "label">,
    Cmd<"set_fullscreen", &cmd::window_set_fullscreen, "label", "value">, Cmd<"get_all_windows", &cmd::window_get_all>,
    // Mobile-only queries, and monitor queries that the interface never makes.
    Cmd<"activity_name", &cmd::window_unsupported>, Cmd<"scene_identifier", &cmd::window_unsupported>,
    Cmd<"available_monitors", &cmd::window_unsupported>, Cmd<"current_monitor", &cmd::window_unsupported>,
    Cmd<"primary_monitor", &cmd::window_unsupported>, Cmd<"monitor_from_point", &cmd::window_unsupported>,
    Cmd<"cursor_position", &cmd::window_unsupported>>;

using PathRows =
    PluginRows<"path", Cmd<"resolve_directory", &cmd::path_resolve_directory, "directory", "path">,
               Cmd<"join", &cmd::path_join, "paths">, Cmd<"normalize", &cmd::path_normalize, "path">,
               Cmd<"resolve", &cmd::path_resolve, "paths">, Cmd<"dirname", &cmd::path_dirname, "path">,
               Cmd<"basename", &cmd::path_basename, "path", "ext">, Cmd<"extname", &cmd::path_extname, "path">,
               Cmd<"is_absolute", &cmd::path_is_absolute, "path">>;

using ResourcesRows = PluginRows<"resources", Cmd<"close", &cmd::resources_close, "rid">>;

using UpdaterRows = PluginRows<"updater", BackgroundCmd<"check", &cmd::updater_check, "timeout">,
                               BackgroundCmd<"download", &cmd::updater_download, "rid">,
                               BackgroundCmd<"install", &cmd::updater_install, "rid">,
                               BackgroundCmd<"download_and_install", &cmd::updater_download_and_install, "rid">>;

using DeepLinkRows = PluginRows<"deep-link", Cmd<"get_current", &cmd::deep_link_get_current>>;

using NotificationRows = PluginRows<
    "notification", Cmd<"is_permission_granted", &cmd::notification_granted>,
    Cmd<"request_permission", &cmd::notification_granted_text>,
    Cmd<"permission_state", &cmd::notification_granted_text>, Cmd<"check_permissions", &cmd::notification_granted_text>,
    Cmd<"notify", &cmd::notification_notify, "options">, Cmd<"show", &cmd::notification_notify, "options">,
    Cmd<"batch", &cmd::notification_batch, "notifications">, Cmd<"get_active", &cmd::notification_none_listed>,
    Cmd<"get_pending", &cmd::notification_none_listed>, Cmd<"list_channels", &cmd::notification_none_listed>,
    Cmd<"cancel", &cmd::notification_nothing>, Cmd<"create_channel", &cmd::notification_nothing>,
    Cmd<"delete_channel", &cmd::notification_nothing>, Cmd<"register_action_types", &cmd::notification_nothing>,
    Cmd<"register_listener", &cmd::notification_nothing>, Cmd<"remove_active", &cmd::notification_nothing>>;

using ProcessRows =
    PluginRows<"process", Cmd<"exit", &cmd::process_exit, "code">, Cmd<"restart", &cmd::process_restart>>;

using HttpRows =
    PluginRows<"http", Cmd<"fetch", &cmd::http_fetch, "clientConfig">, Cmd<"fetch_send", &cmd::http_fetch_send, "rid">,
               Cmd<"fetch_read_body", &cmd::http_fetch_read_body, "rid">,
               Cmd<"fetch_cancel", &cmd::http_fetch_cancel, "rid">,
               Cmd<"fetch_cancel_body", &cmd::http_fetch_cancel, "rid">>;

using StoreRows =
    PluginRows<"store", BackgroundCmd<"load", &cmd::store_load, "path">,
               Cmd<"get_store", &cmd::store_get_store, "path">, BackgroundCmd<"save", &cmd::store_save, "rid">,
               BackgroundCmd<"reload", &cmd::store_reload, "rid">, Cmd<"set", &cmd::store_set, "rid", "key", "value">,
               Cmd<"get", &cmd::store_get, "rid", "key">, Cmd<"has", &cmd::store_has, "rid", "key">,
               Cmd<"delete", &cmd::store_delete, "rid", "key">, Cmd<"clear", &cmd::store_clear, "rid">,
               Cmd<"reset", &cmd::store_clear, "rid">, Cmd<"keys", &cmd::store_keys, "rid">,
               Cmd<"values", &cmd::store_values, "rid">, Cmd<"entries", &cmd::store_entries, "rid">,
               Cmd<"length", &cmd::store_length, "rid">>;

using OpenerRows = PluginRows<"opener", Cmd<"open_url", &cmd::opener_open_url, "url", "with">,
                              Cmd<"open_path", &cmd::opener_open_path, "path", "with">>;

using DialogRows = PluginRows<
    "dialog",
    Cmd<"message", &cmd::dialog_message, "message", "title", "kind", "buttons", "okButtonLabel", "cancelButtonLabel">,
    Cmd<"open", &cmd::dialog_open, "options">, Cmd<"save", &cmd::dialog_save, "options">>;

// Raw calls carry `path` (percent-encoded), `options` (JSON) and `rid` as headers.
using FsRows = PluginRows<
    "fs", BackgroundCmd<"exists", &cmd::fs_exists, "path">, BackgroundCmd<"stat", &cmd::fs_stat, "path">,
    BackgroundCmd<"mkdir", &cmd::fs_mkdir, "path", "options">,
    BackgroundCmd<"remove", &cmd::fs_remove, "path", "options">, BackgroundCmd<"read_file", &cmd::fs_read_file, "path">,
    BackgroundCmd<"read_text_file", &cmd::fs_read_text_file, "path">,
    BackgroundCmd<"write_file", &cmd::fs_write_file, "path", "data", "options">,
    BackgroundCmd<"open", &cmd::fs_open, "path", "options">, BackgroundCmd<"write", &cmd::fs_write, "rid", "data">>;

// Every plug-in's rows, in the order the shell registers the plug-ins.
using PluginCommandRows =
    PluginTable<EventRows, AppRows, WindowRows, PathRows, ResourcesRows, UpdaterRows, DeepLinkRows, NotificationRows,
                ProcessRows, HttpRows, StoreRows, OpenerRows, DialogRows, FsRows>;

}  // namespace shell
