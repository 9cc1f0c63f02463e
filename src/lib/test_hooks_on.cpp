// The test build's switches (see test_hooks.h). Linked into test executables only.
#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/asset_index.h"
#include "context/assets.h"
#include "core/json.h"
#include "lib/test_hooks.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

bool lib::test_hooks_enabled() { return true; }

namespace {

// A folder loaded into the same table form the build embeds, so requests go
// through the same lookup and fallback. No script hashes: no policy is set.
struct FolderAssets {
  std::vector<std::string> keys;
  std::string blob;
  std::vector<context::AssetEntry> entries;
  std::vector<std::uint32_t> displacements;
  // Points into `blob`, so the struct stays behind a pointer and its other members must not change
  // once load_folder has filled this.
  context::AssetTable table;
};

// Packs every regular file under `dist` and lays the results out in slot order. Returns null when
// the walk fails, a file does not compress or the folder holds no files, so a partly walked folder
// is never served.
std::unique_ptr<FolderAssets> load_folder(const fs::path& dist) {
  struct File {
    std::string key, packed;
    std::size_t raw_size;
  };
  std::vector<File> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
    // Goes in as the buffer's capacity and comes out as the length written; the resize below cuts
    // the unused tail.
    std::size_t size = packed.size();
    if (!BrotliEncoderCompress(4, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data())))
      return nullptr;
    packed.resize(size);
    // The key is the path below `dist` with a leading slash: DIR/js/app.js becomes "/js/app.js".
    files.push_back({"/" + fs::relative(it->path(), dist).generic_string(), std::move(packed), raw.size()});
  }
  if (ec || files.empty()) return nullptr;

  auto a = std::make_unique<FolderAssets>();
  for (auto& f : files) a->keys.push_back(f.key);
  // These views point into a->keys, which must be complete by now: growing it could move the
  // strings.
  std::vector<std::string_view> keys(a->keys.begin(), a->keys.end());
  std::vector<int> slot_of;
  context::build_asset_index(keys, a->displacements, slot_of);
  std::vector<const File*> by_slot(files.size());
  // Inverts the index's mapping from file to slot: slot_of {2, 0, 1} puts files 1, 2, 0 in slots
  // 0, 1, 2.
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[slot_of[i]] = &files[i];
  for (const File* f : by_slot) a->blob += f->packed;
  // Offsets follow the order in which the blob was joined: packed sizes 10, 4 and 7 start at 0, 10
  // and 14.
  std::size_t offset = 0;
  for (const File* f : by_slot) {
    std::size_t i = static_cast<std::size_t>(f - files.data());
    a->entries.push_back({a->keys[i], offset, f->packed.size(), f->raw_size});
    offset += f->packed.size();
  }
  a->table = {a->entries, a->displacements, reinterpret_cast<const unsigned char*>(a->blob.data()), {}};
  return a;
}

// Invalid UTF-8 is replaced instead of making dump throw, and the stream lock keeps each answer on
// a whole line.
void write_line(const core::Json& j) {
  std::string line = "[quorin-eval] " + j.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n";
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

// Takes over the id that on_stdin allocated and frees it on every path. Scripts may finish in
// another order than they were read, so the id is what pairs an answer with its request.
void on_evaluated(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<core::Json> id(static_cast<core::Json*>(data));
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  core::Json out = {{"id", *id}};
  if (!v) {
    out["err"] = err ? err->message : "failed";
    if (err) g_error_free(err);
  } else {
    // undefined has no JSON form, so it is answered as null.
    char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
    out["ok"] = text ? core::Json::parse(text, nullptr, false) : core::Json(nullptr);
    g_free(text);
    g_object_unref(v);
  }
  write_line(out);
}

// Handles one line per call on the main loop.
gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer data) {
  auto* app = static_cast<shell::Application*>(data);
  gchar* text = nullptr;
  GIOStatus st = g_io_channel_read_line(ch, &text, nullptr, nullptr, nullptr);
  if (st == G_IO_STATUS_NORMAL && text) {
    // Text that is not JSON gives a discarded value, not an exception; being no object, it is
    // answered "bad request" with a null id.
    core::Json req = core::Json::parse(text, nullptr, false);
    shell::Window* w = app->window("main");
    // {"id":N,"close":true}: the window manager's close, as its button asks it.
    if (w && req.is_object() && req.value("close", false) == true) {
      gtk_window_close(GTK_WINDOW(w->widget()));
      // Says only that the close was asked for: window_event prevents it and hides the window or
      // requests the quit.
      write_line({{"id", req.value("id", core::Json())}, {"ok", nullptr}});
    } else if (!req.is_object() || !req.contains("js") || !req["js"].is_string())
      write_line({{"id", req.is_object() ? req.value("id", core::Json()) : core::Json()}, {"err", "bad request"}});
    else if (!w)
      write_line({{"id", req.value("id", core::Json())}, {"err", "no main window"}});
    else
      webkit_web_view_call_async_javascript_function(w->web_view(), req["js"].get<std::string>().c_str(), -1, nullptr,
                                                     nullptr, nullptr, nullptr, on_evaluated,
                                                     new core::Json(req.value("id", core::Json())));
  }
  g_free(text);
  // Only end of input or a read error removes the watch; a bad request leaves the channel open.
  return st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

const context::AssetTable* lib::test_assets() {
  const char* dir = std::getenv("QUORIN_TEST_DIST");
  if (!dir || !*dir) return nullptr;
  // Loaded on the first call that names a folder and kept for the life of the process, so the
  // returned pointer stays valid. A failed load is kept as well and not retried.
  static std::unique_ptr<FolderAssets> loaded = load_folder(dir);
  return loaded ? &loaded->table : nullptr;
}

void lib::start_test_eval(shell::Application& app) {
  const char* mode = std::getenv("QUORIN_TEST_EVAL");
  if (!mode || std::strcmp(mode, "stdin") != 0) return;
  GIOChannel* ch = g_io_channel_unix_new(0);
  // The watch holds its own reference to the channel, so ours can be dropped below. It keeps a
  // bare pointer to `app`, which must outlive it.
  g_io_add_watch(ch, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &app);
  g_io_channel_unref(ch);
}
