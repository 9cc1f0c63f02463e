// The permission table of window "main": which plug-in commands the embedded
// interface may call, and the scopes of the scoped ones. Fixed data; the
// application's own commands stand outside it.
#include <algorithm>
#include <string_view>

#include "context/context.h"

namespace context {

namespace {

// One row of the fixed list: a group of commands of one plug-in that share a scope. A plug-in may
// have several rows, and a command may stand in more than one; make_permission_table() merges them
// by key, so a repeat adds a grant and replaces nothing.
struct Permission {
  const char* plugin;
  std::vector<const char*> commands;
  std::vector<core::Json> allow;  // the scope of every command; empty: unscoped
};

// Scope entries are told apart by their member name: "url" for address patterns, "path" for file
// patterns that start at a $ variable.
core::Json url(std::string v) { return core::Json{{"url", std::move(v)}}; }
core::Json path(const char* v) { return core::Json{{"path", v}}; }

std::string host_of(std::string_view origin) {
  auto start = origin.find("://");
  std::string_view rest = start == std::string_view::npos ? origin : origin.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']') == std::string_view::npos)
    rest = rest.substr(0, colon);
  return std::string(rest);
}

std::vector<Permission> permissions(std::string_view service_origin) {
  const std::vector<core::Json> http_scope = {url(std::string(service_origin) + "/*"),
                                              url("https://*." + host_of(service_origin) + "/*")};
  const std::vector<core::Json> four = {path("$HOME/**"), path("$DOWNLOAD/**"), path("$DOCUMENT/**"),
                                        path("$DESKTOP/**")};
  std::vector<core::Json> readable = four;
  readable.push_back(path("$VIDEO/**"));
  // The order matters: statable is copied after $VIDEO joins the list and before $APPDATA does. So
  // four holds 4 entries, statable 5 and readable 6, and stat is not granted on $APPDATA while the
  // two read commands are.
  std::vector<core::Json> statable = readable;
  readable.push_back(path("$APPDATA/**"));

  // Row order fixes the scope indexes and the order of grants under a key. The fs commands open
  // and write stand in two rows, so each ends with two grants.
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"},
       {}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, {}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"},
       {}},
      // The single window permissions on top of the window default; the last
      // four repeat commands of the default, so those carry two grants.
      {"window", {"show"}, {}},
      {"window", {"hide"}, {}},
      {"window", {"set_focus"}, {}},
      {"window", {"unminimize"}, {}},
      {"window", {"set_fullscreen"}, {}},
      {"window", {"is_fullscreen"}, {}},
      {"window", {"is_minimized"}, {}},
      {"window", {"is_visible"}, {}},
      {"window", {"is_focused"}, {}},
      {"deep-link", {"get_current"}, {}},
      {"dialog", {"message", "open", "save"}, {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {}},
      {"process", {"exit", "restart"}, {}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}},
      {"http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}, http_scope},
      {"opener", {"open_url"}, {url("http://*"), url("https://*")}},
      {"opener", {"open_path"}, {path("$HOME/**"), path("$DOWNLOAD/**")}},
      {"fs", {"write_file", "open", "write"}, four},
      {"fs", {"read_file"}, readable},
      {"fs", {"stat"}, statable},
      {"fs", {"mkdir"}, four},
      {"fs", {"exists"}, four},
      {"fs", {"remove"}, four},
      {"fs", {"open"}, four},
      {"fs", {"write"}, four},
      {"fs", {"read_text_file"}, readable},
  };
}

}  // namespace

// Flattens the rows into one entry per command key. Scopes are not shared, even within a row: the
// five http commands take scopes 0 to 4, open_url 5 and open_path 6.
PermissionTable make_permission_table(std::string_view service_origin) {
  PermissionTable t;
  for (const Permission& p : permissions(service_origin)) {
    for (const char* command : p.commands) {
      PermissionTable::Grant g{"main", -1};
      if (!p.allow.empty()) {
        // The index is read before the push, while size() still equals the position the new scope
        // will get. Deny lists stay empty.
        g.scope = static_cast<int>(t.scopes.size());
        t.scopes.push_back({p.allow, {}});
      }
      std::string key = std::string("plugin:") + p.plugin + "|" + command;
      // A key must have a single entry, since grants() stops at the first match and would miss
      // grants held in a second one.
      auto it = std::find_if(t.commands.begin(), t.commands.end(), [&](const auto& e) { return e.first == key; });
      if (it == t.commands.end())
        t.commands.emplace_back(std::move(key), std::vector<PermissionTable::Grant>{g});
      else
        it->second.push_back(g);
    }
  }
  return t;
}

// Exact, case-sensitive search for a full key such as "plugin:store|get". The pointer leads into
// this table, so it is valid only while the table lives and its commands are not changed.
const std::vector<PermissionTable::Grant>* PermissionTable::grants(std::string_view key) const {
  for (const auto& [k, g] : commands)
    if (k == key) return &g;
  return nullptr;
}

}  // namespace context
