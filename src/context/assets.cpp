/*
 * Serves the embedded interface files by request path. resolve_asset cleans the path and tries
 * candidate keys in turn through get_asset, which finds the entry by hash and decompresses it; the
 * content type then comes from the key's extension. When no candidate matches, the index page is
 * served instead.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "context/asset_hash.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/host.h"

namespace context {

// Seed 0 picks a bucket, and that bucket's displacement is the seed that picks the slot, so one
// comparison settles the lookup. The hash and both modulos must match build_asset_index, and
// entries must lie in slot order.
const AssetEntry* find_asset(const AssetTable& t, std::string_view key) {
  if (t.entries.empty() || t.displacements.empty()) return nullptr;
  std::uint32_t bucket = asset_hash(key, 0) % t.displacements.size();
  std::uint32_t slot = asset_hash(key, t.displacements[bucket]) % t.entries.size();
  const AssetEntry& e = t.entries[slot];
  // A key outside the table also lands on some slot, so only the path comparison tells a hit from
  // a miss.
  return e.path == key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& t, std::string_view path) {
  const AssetEntry* e = find_asset(t, path);
  if (!e) return std::nullopt;
  std::vector<std::uint8_t> out(e->raw_size);
  std::size_t out_size = out.size();
  // out_size goes in as the buffer's capacity and comes back as the bytes written; a stream that
  // yields fewer than raw_size bytes counts as a missing asset.
  if (BrotliDecoderDecompress(e->size, t.blob + e->offset, &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != e->raw_size)
    return std::nullopt;
  return out;
}

namespace {

// "%41" becomes "A", while a malformed or cut-off escape such as "%4" stays as it is. UTF-8 is
// repaired only at the end because a character may span several escapes.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = core::hex_digit(s[i + 1]), lo = core::hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return platform::utf8_lossy(out);
}

}  // namespace

std::optional<ResolvedAsset> resolve_asset(const AssetTable& t, std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the path instead of starting a query.
  std::string_view p = request_path.substr(0, request_path.find_first_of("?#"));
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // A request for "/docs/" is "docs" by now and tries "/docs", "/docs.html" and
  // "/docs/index.html"; the first hit wins.
  std::array<std::string, 3> tries = {"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
  for (auto& key : tries) {
    if (auto bytes = get_asset(t, key)) return ResolvedAsset{key, content_type_for(key), std::move(*bytes)};
  }
  core::log::debug("context", "Asset `{}` not found; fallback to index.html", path);
  if (auto bytes = get_asset(t, "/index.html"))
    return ResolvedAsset{"/index.html", content_type_for("/index.html"), std::move(*bytes)};
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  // Only the last component counts: "/v1.2/readme" has no dot there and gets the generic type.
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/'));
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto& [suffix, type] : kTypes)
    if (ext == suffix) return std::string(type);
  return "application/octet-stream";
}

std::vector<std::string> script_hashes(const AssetTable& t, std::string_view /*page_path*/) {
  return {t.script_hashes.begin(), t.script_hashes.end()};
}

}  // namespace context
