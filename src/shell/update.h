// Self-update: the signed manifest, version order, minisign signatures and the
// replacement of the running executable. No GTK; every step is usable alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace shell::update {

// This build's key in the manifest's platform map.
inline constexpr const char* kPlatform = "linux-x86_64";

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  core::Json raw;
};

// The entry for `platform` (else the top-level url and signature).
core::Result<Manifest> parse_manifest(const core::Json& j, std::string_view platform = kPlatform);

// Semantic versions: <0, 0 or >0; pre-releases order below their release,
// build metadata is ignored.
core::Result<int> compare_versions(std::string_view a, std::string_view b);

// The most a downloaded package may weigh; it is held in memory until installed.
inline constexpr std::uint64_t kMaxPackage = std::uint64_t(256) << 20;

// Verifies `data` against a minisign signature (base64 of the signature file,
// legacy or prehashed) with a public key (base64 of the key file, or the bare
// key line): algorithm, key id, the signature, and the trusted comment's
// global signature. Answers the trusted comment.
core::Result<std::string> verify_signature(std::string_view data, std::string_view pubkey, std::string_view signature);

// The "version:X" field of a trusted comment (fields apart by tabs or spaces).
std::optional<std::string> signed_version(std::string_view trusted);

// GET the manifest: none when the service answers 204 or offers nothing newer
// than `current`.
core::Result<std::optional<Manifest>> check(const std::string& endpoint, const std::string& current, long timeout_ms);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};

// Downloads the package (at most kMaxPackage bytes) and verifies it before handing
// it over: its signature, and the version its trusted comment carries, which must
// be the manifest's and newer than `current`.
core::Result<std::string> download(const Manifest& m, const std::string& pubkey, const std::string& current,
                                   const Progress& progress, std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// What the updater answers where a package manager owns the executable.
inline constexpr const char* kPackageManagedText =
    "Bu kurulum paket yöneticisiyle güncellenir; yeni sürümü paket yöneticinden kur.";

// Fails with kPackageManagedText unless this user may replace `executable`:
// the file and its folder writable by their permission bits (for root too: a
// read-only file is a package's), and the file not listed by dpkg as one of
// the quorin-talvex package's in `dpkg_info`.
core::Result<void> replaceable(const std::filesystem::path& executable,
                               const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

// Replaces `executable` with `package`: a new file beside it, synced, renamed
// over it. On any failure the installed file is untouched.
core::Result<void> install(const std::filesystem::path& executable, std::string_view package);

}  // namespace shell::update
