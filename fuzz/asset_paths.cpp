// Request paths of the application's own scheme, resolved against a small
// asset table: whatever the path (percent escapes, bad UTF-8, dots, a query),
// the answer is one of the table's files, with that file's content type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_index.h"
#include "context/assets.h"

namespace {

// Every file is empty: one Brotli stream of no bytes.
constexpr unsigned char kEmpty[] = {0x06};

struct Table {
  std::vector<std::string_view> keys = {
      "/index.html",       "/assets/app-1a2b.js", "/assets/app-1a2b.css", "/fonts/a b.woff2",
      "/notes/index.html", "/ünlü.txt",           "/notes.html",          "/%41.txt"};
  std::vector<std::uint32_t> displacements;
  std::vector<context::AssetEntry> entries;
  context::AssetTable table;

  Table() {
    std::vector<int> slot_of;
    context::build_asset_index(keys, displacements, slot_of);
    entries.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) entries[slot_of[i]] = {keys[i], 0, sizeof kEmpty, 0};
    table = {entries, displacements, kEmpty, {}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table t;
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto r = context::resolve_asset(t.table, path);
  if (!r || !context::find_asset(t.table, r->path) || !r->bytes.empty() ||
      r->content_type != context::content_type_for(r->path))
    std::abort();
  (void)context::content_type_for(path);
  return 0;
}
