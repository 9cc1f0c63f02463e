// The routines of the shell's plug-in commands and the records of their
// arguments and answers. Rows in shell/plugin_rows.h; code in core_plugins.cpp
// and plugins/*.cpp. Core headers only: the type generator compiles this
// without the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/call.h"
#include "core/json.h"
#include "core/record.h"
#include "shell/plugin_row.h"

namespace shell {

// Declares the shell's plug-in commands as free functions, together with the plain records they
// take and return. The rows in shell/plugin_rows.h take each routine's address, and its signature
// supplies the argument types, the answer type and whether it answers now or through a Reply, so
// changing a parameter here also changes the row's keys and the page's generated types. Each
// record pairs a struct with a constexpr field list that ties JSON keys to members. Longer work is
// split over several calls joined by a resource id: one routine returns a `rid` and later ones
// take it. The plug-in classes are only named here, since references to incomplete types are
// enough.
class StorePlugin;
class UpdaterPlugin;
class DeepLinkPlugin;

// ---- arguments ----

// mkdir, remove
struct TreeOptions {
  // Being optional, it keeps "not given" apart from an explicit false; the routine that reads it
  // has to settle the default.
  std::optional<bool> recursive;
};
// The pointer parameter is only a tag: it selects the overload by record type and is left unnamed,
// so no object is needed. Throughout these lists std::optional members go with core::opt and the
// others with core::req; a new member has to be added to its list as well, since nothing here
// derives the list from the struct.
constexpr auto quorin_fields(const TreeOptions*) {
  return core::fields("TreeOptions", core::opt("recursive", &TreeOptions::recursive));
}

// write_file; createNew fails when the path exists.
struct WriteOptions {
  // Three separate flags, each of which may be absent, so a routine can tell {"append": false}
  // from {}.
  std::optional<bool> append, create, createNew;
};
constexpr auto quorin_fields(const WriteOptions*) {
  return core::fields("WriteOptions", core::opt("append", &WriteOptions::append),
                      core::opt("create", &WriteOptions::create), core::opt("createNew", &WriteOptions::createNew));
}

struct OpenOptions {
  // Unlike WriteOptions this also has read and truncate, because the opened file outlives the
  // call: fs_open answers a resource id that fs_write then uses.
  std::optional<bool> read, write, append, truncate, create, createNew;
};
constexpr auto quorin_fields(const OpenOptions*) {
  return core::fields("OpenOptions", core::opt("read", &OpenOptions::read), core::opt("write", &OpenOptions::write),
                      core::opt("append", &OpenOptions::append), core::opt("truncate", &OpenOptions::truncate),
                      core::opt("create", &OpenOptions::create), core::opt("createNew", &OpenOptions::createNew));
}

// Both fields are required, so a filter is given with a name and a list of extensions, though
// nothing here stops that list from being empty.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
constexpr auto quorin_fields(const DialogFilter*) {
  return core::fields("DialogFilter", core::req("name", &DialogFilter::name),
                      core::req("extensions", &DialogFilter::extensions));
}

// Shared by dialog_open and dialog_save, so it also holds fields, such as `multiple`, that suit a
// chooser of existing files. Both routines take the whole record as optional, which gives two
// levels of absence: no options at all, or options without a given field.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<bool> directory, multiple;
  std::optional<std::string> defaultPath;
  // Nested records: describing this field relies on DialogFilter's own field list, which therefore
  // stands above.
  std::optional<std::vector<DialogFilter>> filters;
};
constexpr auto quorin_fields(const DialogOptions*) {
  return core::fields(
      "DialogOptions", core::opt("title", &DialogOptions::title), core::opt("directory", &DialogOptions::directory),
      core::opt("multiple", &DialogOptions::multiple), core::opt("defaultPath", &DialogOptions::defaultPath),
      core::opt("filters", &DialogOptions::filters));
}

struct NotificationOptions {
  std::optional<std::string> title, body;
};
constexpr auto quorin_fields(const NotificationOptions*) {
  return core::fields("NotificationOptions", core::opt("title", &NotificationOptions::title),
                      core::opt("body", &NotificationOptions::body));
}

// An HTTP request: read by its own reader over the field list's keys, which
// words its refusals.
struct FetchConfig {
  std::string url;
  std::optional<std::string> method;
  // A list of pairs rather than a map, so the order of the headers and repeated names can be kept.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  // Absent and empty are different values here: no body given, or a body of zero bytes.
  std::optional<ByteArray> data;
  std::optional<long> connectTimeout, maxRedirections;
};
// Supplies the keys and the type description; decoding goes through the core::Decoder<FetchConfig>
// specialisation declared below. A key renamed here is thus renamed for the reader and for the
// generated type together.
constexpr auto quorin_fields(const FetchConfig*) {
  using F = FetchConfig;
  return core::fields("FetchConfig", core::req("url", &F::url), core::opt("method", &F::method),
                      core::opt("headers", &F::headers), core::opt("data", &F::data),
                      core::opt("connectTimeout", &F::connectTimeout),
                      core::opt("maxRedirections", &F::maxRedirections));
}

// ---- answers ----

struct FileInfo {
  bool isFile = false, isDirectory = false, isSymlink = false;
  std::int64_t size = 0;
  double mtime = 0, atime = 0;
  // The one field here that may be missing, as not every file system records a creation time; the
  // others are required in the answer and start from zero or false.
  std::optional<double> birthtime;
  bool readonly = false;
  unsigned mode = 0, uid = 0, gid = 0;
};
constexpr auto quorin_fields(const FileInfo*) {
  return core::fields("FileInfo", core::req("isFile", &FileInfo::isFile),
                      core::req("isDirectory", &FileInfo::isDirectory), core::req("isSymlink", &FileInfo::isSymlink),
                      core::req("size", &FileInfo::size), core::req("mtime", &FileInfo::mtime),
                      core::req("atime", &FileInfo::atime), core::opt("birthtime", &FileInfo::birthtime),
                      core::req("readonly", &FileInfo::readonly), core::req("mode", &FileInfo::mode),
                      core::req("uid", &FileInfo::uid), core::req("gid", &FileInfo::gid));
}

// The answer to http_fetch_send: status and headers without the body, which http_fetch_read_body
// delivers in a separate call. The `rid` in it gives the page an id to use in the calls that
// follow.
struct FetchHead {
  long status = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string url;
  std::uint32_t rid = 0;
};
constexpr auto quorin_fields(const FetchHead*) {
  return core::fields("FetchHead", core::req("status", &FetchHead::status),
                      core::req("statusText", &FetchHead::statusText), core::req("headers", &FetchHead::headers),
                      core::req("url", &FetchHead::url), core::req("rid", &FetchHead::rid));
}

// What updater_check answers when there is something to offer; a null answer stands for no offer.
// Its `rid` is the kind of id that the download and install routines take.
struct UpdateOffer {
  std::uint32_t rid = 0;
  std::string currentVersion, version;
  std::optional<std::string> date, body;
  // Held as untyped JSON, so its inner shape is not fixed by this record.
  core::Json rawJson;
};
constexpr auto quorin_fields(const UpdateOffer*) {
  return core::fields("UpdateOffer", core::req("rid", &UpdateOffer::rid),
                      core::req("currentVersion", &UpdateOffer::currentVersion),
                      core::req("version", &UpdateOffer::version), core::opt("date", &UpdateOffer::date),
                      core::opt("body", &UpdateOffer::body), core::req("rawJson", &UpdateOffer::rawJson));
}

struct PhysicalSize {
  int width = 0, height = 0;
};
constexpr auto quorin_fields(const PhysicalSize*) {
  return core::fields("PhysicalSize", core::req("width", &PhysicalSize::width),
                      core::req("height", &PhysicalSize::height));
}

// Signed coordinates, since a window can lie left of or above the origin.
struct PhysicalPosition {
  int x = 0, y = 0;
};
constexpr auto quorin_fields(const PhysicalPosition*) {
  return core::fields("PhysicalPosition", core::req("x", &PhysicalPosition::x), core::req("y", &PhysicalPosition::y));
}

// A file chooser's choice: a path, the paths of a multiple choice, or null.
struct ChosenPaths {};
// ChosenPaths is empty and serves only as a type tag, so it has a hand-written description instead
// of a field list. The result is {"nullable": {"union": ["string", {"array": "string"}]}}, which
// covers a single path, several paths and a null answer.
inline core::Json quorin_describe(const ChosenPaths*) {
  return core::Json{{"nullable", {{"union", core::Json::array({"string", core::Json{{"array", "string"}}})}}}};
}

}  // namespace shell

// Both specialisations stand outside namespace shell because a template of core can't be
// specialised from within an unrelated namespace. They must be declared before any code that would
// instantiate the general decoder for these types, or the program is ill-formed; keeping them
// beside the records ensures that for whoever includes this header.
template <>
struct core::Decoder<shell::ByteArray> {
  static core::Result<shell::ByteArray> decode(const core::Json& j);
};
template <>
struct core::Decoder<shell::FetchConfig> {
  static core::Result<shell::FetchConfig> decode(const core::Json& j);
};

namespace shell::cmd {

using core::Call;
using core::Result;
using Label = std::optional<std::string>;

// event
Result<void> event_emit(Call& c, std::string event, std::optional<core::Json> payload);
// Serves both the listen and unlisten rows. These name no argument keys, so whatever the page
// sends with them does not reach the routine.
Result<void> event_none(Call& c);

// app
Result<std::string> app_version(Call& c);
Result<std::string> app_name(Call& c);
Result<std::string> app_identifier(Call& c);
Result<std::string> app_bundle_type(Call& c);
Result<bool> app_supports_multiple_windows(Call& c);
Result<void> app_none(Call& c);

// window, by its label ("main" when none is given)
Result<bool> window_is_visible(Call& c, Label label);
Result<bool> window_is_focused(Call& c, Label label);
Result<bool> window_is_minimized(Call& c, Label label);
Result<bool> window_is_fullscreen(Call& c, Label label);
Result<bool> window_is_maximized(Call& c, Label label);
Result<bool> window_is_resizable(Call& c, Label label);
Result<bool> window_is_decorated(Call& c, Label label);
Result<bool> window_is_closable(Call& c, Label label);
Result<bool> window_is_enabled(Call& c, Label label);
// Answers both is_maximizable and is_minimizable. The label stays in the signature because those
// rows name that key, and a row must have exactly one key per parameter.
Result<bool> window_always_true(Call& c, Label label);
Result<bool> window_always_false(Call& c, Label label);
Result<std::string> window_title(Call& c, Label label);
// An int, so only whole scale factors can be expressed.
Result<int> window_scale_factor(Call& c, Label label);
Result<std::string> window_theme(Call& c, Label label);
Result<PhysicalSize> window_inner_size(Call& c, Label label);
Result<PhysicalSize> window_outer_size(Call& c, Label label);
// One routine behind both inner_position and outer_position, so the page gets the same kind of
// answer for either.
Result<PhysicalPosition> window_position(Call& c, Label label);
Result<void> window_show(Call& c, Label label);
Result<void> window_hide(Call& c, Label label);
Result<void> window_set_focus(Call& c, Label label);
Result<void> window_unminimize(Call& c, Label label);
Result<void> window_toggle_maximize(Call& c, Label label);
// The value is a plain bool and so a required argument, unlike the label before it. Keys are
// matched to parameters by position, so the row must list "label" and then "value".
Result<void> window_set_fullscreen(Call& c, Label label, bool value);
Result<std::vector<std::string>> window_get_all(Call& c);
// Shared by seven rows, from activity_name to cursor_position, none of which passes arguments.
Result<void> window_unsupported(Call& c);

// path
Result<std::string> path_resolve_directory(Call& c, std::string directory, std::optional<std::string> path);
Result<std::string> path_join(Call& c, std::vector<std::string> paths);
Result<std::string> path_normalize(Call& c, std::string path);
Result<std::string> path_resolve(Call& c, std::vector<std::string> paths);
Result<std::string> path_dirname(Call& c, std::string path);
Result<std::string> path_basename(Call& c, std::string path, std::optional<std::string> ext);
Result<std::string> path_extname(Call& c, std::string path);
Result<bool> path_is_absolute(Call& c, std::string path);

// resources
Result<void> resources_close(Call& c, std::uint32_t rid);

// fs: absolute paths within the command's scopes
Result<bool> fs_exists(Call& c, std::string path);
Result<FileInfo> fs_stat(Call& c, std::string path);
Result<void> fs_mkdir(Call& c, std::string path, std::optional<TreeOptions> options);
Result<void> fs_remove(Call& c, std::string path, std::optional<TreeOptions> options);
Result<core::As<ByteArray>> fs_read_file(Call& c, std::string path);
Result<std::string> fs_read_text_file(Call& c, std::string path);
// In a raw call `data` is the payload itself, while `path` and `options` come from the headers, so
// the bytes need not be written out as a JSON array of numbers.
Result<void> fs_write_file(Call& c, std::string path, ByteArray data, std::optional<WriteOptions> options);
// The number answered is the resource id that fs_write expects; resources_close takes such an id
// too.
Result<std::uint32_t> fs_open(Call& c, std::string path, std::optional<OpenOptions> options);
Result<std::size_t> fs_write(Call& c, std::uint32_t rid, ByteArray data);

// store: files by name in the data folder, held by resource id
Result<std::uint32_t> store_load(StorePlugin& p, Call& c, std::string path);
// Takes the plug-in, as store_load does, because it looks up by path; the routines below need only
// the id. The optional answer lets a store that isn't there be null rather than a failure.
Result<std::optional<std::uint32_t>> store_get_store(StorePlugin& p, Call& c, std::string path);
// Its row runs on the blocking pool, as do load and reload, while set, get and the other store
// rows run on the main thread. Store contents are therefore reached from more than one thread.
Result<void> store_save(Call& c, std::uint32_t rid);
Result<void> store_reload(Call& c, std::uint32_t rid);
Result<void> store_set(Call& c, std::uint32_t rid, std::string key, core::Json value);
Result<core::As<core::Json>> store_get(Call& c, std::uint32_t rid, std::string key);
Result<bool> store_has(Call& c, std::uint32_t rid, std::string key);
Result<bool> store_delete(Call& c, std::uint32_t rid, std::string key);
// Also the routine of the reset row, so clear and reset behave alike.
Result<void> store_clear(Call& c, std::uint32_t rid);
Result<std::vector<std::string>> store_keys(Call& c, std::uint32_t rid);
Result<std::vector<core::Json>> store_values(Call& c, std::uint32_t rid);
Result<std::vector<std::pair<std::string, core::Json>>> store_entries(Call& c, std::uint32_t rid);
Result<std::size_t> store_length(Call& c, std::uint32_t rid);

// http: a request is a resource from fetch until its body is read
Result<std::uint32_t> http_fetch(Call& c, FetchConfig clientConfig);
// Returns nothing itself: the answer goes through `reply`, exactly once and from any thread. Its
// row must be a Cmd, as a BackgroundCmd with a Reply parameter fails to compile.
void http_fetch_send(Call& c, Reply<core::As<FetchHead>> reply, std::uint32_t rid);
void http_fetch_read_body(Call& c, Reply<core::As<ByteArray>> reply, std::uint32_t rid);
// Behind both fetch_cancel and fetch_cancel_body, so it may be called while the head or the body
// is awaited.
Result<void> http_fetch_cancel(Call& c, std::uint32_t rid);

// dialog, answered when the user closes it
void dialog_message(Call& c, Reply<bool> reply, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind, std::optional<std::string> buttons,
                    std::optional<std::string> okButtonLabel, std::optional<std::string> cancelButtonLabel);
void dialog_open(Call& c, Reply<core::As<ChosenPaths>> reply, std::optional<DialogOptions> options);
// A save dialog yields at most one path, so an optional string is enough, where dialog_open needs
// the wider ChosenPaths.
void dialog_save(Call& c, Reply<std::optional<std::string>> reply, std::optional<DialogOptions> options);

// notification
Result<bool> notification_granted(Call& c);
// The text form used by request_permission, permission_state and check_permissions;
// is_permission_granted uses the bool form above.
Result<std::string> notification_granted_text(Call& c);
Result<void> notification_notify(Call& c, NotificationOptions options);
Result<void> notification_batch(Call& c, std::vector<NotificationOptions> notifications);
// Shared by get_active, get_pending and list_channels; the JSON element type leaves the entries'
// shape open.
Result<std::vector<core::Json>> notification_none_listed(Call& c);
Result<void> notification_nothing(Call& c);

// opener
Result<void> opener_open_url(Call& c, std::string url, std::optional<std::string> with);
Result<void> opener_open_path(Call& c, std::string path, std::optional<std::string> with);

// process
Result<void> process_exit(Call& c, std::optional<int> code);
Result<void> process_restart(Call& c);

// updater
Result<std::optional<UpdateOffer>> updater_check(UpdaterPlugin& p, Call& c, std::optional<long> timeout);
Result<void> updater_download(UpdaterPlugin& p, Call& c, std::uint32_t rid);
// Takes no plug-in, unlike the other updater routines, so it has to find all it needs through the
// call and the id.
Result<void> updater_install(Call& c, std::uint32_t rid);
Result<void> updater_download_and_install(UpdaterPlugin& p, Call& c, std::uint32_t rid);

// deep-link
Result<std::optional<std::vector<std::string>>> deep_link_get_current(DeepLinkPlugin& p, Call& c);

}  // namespace shell::cmd
