/*
 * Decides whether a clipboard item may be sent and gives files their MIME types. The limit from
 * limit_mb feeds both the settings reported to callers and the test in send_allowed, so the two
 * agree. mime_of works from the file name alone, first with a built-in table, then with the
 * system's list, which is loaded on first need and shared from then on.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "clipsync/clipsync.h"
#include "core/sha256.h"
#include "platform/host.h"

namespace clipsync {

// 0 selects the default of 20; other values are capped, so 35 stays 35 and 80 becomes 50.
std::uint32_t limit_mb(const devsync::SyncConfig& cfg) {
  if (cfg.clipMaxMb == 0) return 20;
  return std::min<std::uint32_t>(cfg.clipMaxMb, 50);
}

ClipSettings settings_of(const devsync::SyncConfig& cfg) {
  // Filled by position, so the order must follow ClipSettings's fields. The limit is the effective
  // one, not the stored number.
  return {cfg.clipAutoSend, cfg.clipAutoReceiveFrom, limit_mb(cfg),
          cfg.clipSendText, cfg.clipSendImage,       cfg.clipSendFile};
}

// An empty result means the item may go. A switched-off kind is tested first and reports a limit
// of 0, which sets it apart from an item that is too large; a size equal to the limit passes. A
// kind other than text or image is judged as a file.
std::optional<ClipSkipped> send_allowed(const devsync::SyncConfig& cfg, const std::string& kind, std::uint64_t size,
                                        std::optional<std::string> name) {
  bool on = kind == "text" ? cfg.clipSendText : kind == "image" ? cfg.clipSendImage : cfg.clipSendFile;
  std::uint32_t mb = limit_mb(cfg);
  if (!on) return ClipSkipped{kind, size, 0, std::move(name)};
  std::uint64_t limit = kind == "text" ? kTextLimit : std::uint64_t(mb) * kMiB;
  if (size > limit) return ClipSkipped{kind, size, mb, std::move(name)};
  return std::nullopt;
}

std::string sha(std::string_view bytes) { return core::sha256_hex(bytes); }

std::string size_text(std::uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / double(kMiB)); }

namespace {

// The system's registry of extensions (the first type listed for each), read once.
const std::map<std::string, std::string>& system_types() {
  // If the list can't be opened, the map stays empty for the rest of the process and lookups end
  // at the generic type.
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> out;
    std::ifstream f("/etc/mime.types");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::string type, ext;
      if (!(in >> type)) continue;
      while (in >> ext) out.emplace(ext, type);
    }
    return out;
  }();
  return types;
}

}  // namespace

std::string mime_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // No usable extension: "Makefile" has no dot and ".profile" only a leading one. "a.tar.gz" goes
  // on with "gz", the part after the last dot.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || platform::utf8_lossy(ext) != ext) return "application/octet-stream";
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"heic", "image/heic"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"xml", "text/xml"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"7z", "application/x-7z-compressed"},
      {"rar", "application/vnd.rar"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"sql", "application/sql"},
      {"wasm", "application/wasm"},
  };
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  auto& sys = system_types();
  if (auto it = sys.find(ext); it != sys.end()) return it->second;
  return "application/octet-stream";
}

}  // namespace clipsync
