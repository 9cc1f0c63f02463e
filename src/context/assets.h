// The interface files embedded in the executable: Brotli streams keyed by path
// ("/index.html", "/assets/index-x.js"), indexed by a perfect hash generated at
// build time, and the CSP-form SHA-256 hashes of the script files. Constant data;
// every function here is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

struct AssetEntry {
  std::string_view path;
  std::size_t offset;    // into the blob
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes once decompressed
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // in hash-slot order
  std::span<const std::uint32_t> displacements;
  const unsigned char* blob;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", one per .js file
};

// The table linked into this executable (generated from the interface's dist folder).
const AssetTable& embedded_assets();

// The entry stored under exactly this key, or nullptr.
const AssetEntry* find_asset(const AssetTable& t, std::string_view key);

// The decompressed bytes of the entry with exactly this path; decompressed anew on
// every call. None when there is no such entry.
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& t, std::string_view path);

struct ResolvedAsset {
  std::string path;  // the key that was served
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

// Resolves a request path of the application's origin: a query or fragment is
// ignored, one trailing "/" removed, the rest percent-decoded; then the path,
// path + ".html", path + "/index.html" and finally "/index.html" are tried.
// None only when the table has no "/index.html".
std::optional<ResolvedAsset> resolve_asset(const AssetTable& t, std::string_view request_path);

// A content type fitting the file name.
std::string content_type_for(std::string_view path);

// The script hashes to add to a page's script sources when a policy is set: the
// table's hashes followed by the page's inline-script hashes (none are carried).
std::vector<std::string> script_hashes(const AssetTable& t, std::string_view page_path);

}  // namespace context
