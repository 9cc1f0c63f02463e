// Clipboard sync: the feature's state, its settings as the interface sees them,
// the limit test, sending items to the service's pool and copying items of the
// pool into this device's clipboard. The settings live in the sync
// configuration (config.json); requests go through the service client
// (service/service.h).
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipsync/clip_item.h"
#include "core/app.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "platform/clipboard.h"
#include "service/service.h"

namespace clipsync {

inline constexpr std::uint64_t kTextLimit = 262144;       // 256 KiB
inline constexpr std::uint64_t kServiceLimit = 52428800;  // 50 MiB
inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr const char* kImageName = "pano.png";
inline constexpr const char* kImageMime = "image/png";

// What the watcher waits on between two cycles: one second on a fresh timer,
// started after the previous cycle's work. Tests step a clock of their own.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual asio::awaitable<void> wait();
};

struct ClipInner {
  bool running = false;
  std::string last_seen_hash;
  std::string last_received_hash;
};

// Registered once by the setup hook; the watcher holds `inner` too.
struct ClipState {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<ClipInner> inner = std::make_shared<ClipInner>();
  std::atomic<bool> started{false};
  // The clipboard in use; tests put an in-memory one here before the first command.
  std::shared_ptr<platform::clipboard::Backend> backend = platform::clipboard::system();
  // The watcher's clock; tests put a stepped one here before the first command.
  std::shared_ptr<Pacer> pacer = std::make_shared<Pacer>();
};

struct ClipSettings {
  bool autoSend = false;
  std::vector<std::int64_t> autoReceiveFrom;
  std::uint32_t maxMb = 20;
  bool sendText = false;
  bool sendImage = false;
  bool sendFile = false;
};
constexpr auto quorin_fields(const ClipSettings*) {
  return core::fields("ClipSettings", core::req("autoSend", &ClipSettings::autoSend),
                      core::req("autoReceiveFrom", &ClipSettings::autoReceiveFrom),
                      core::req("maxMb", &ClipSettings::maxMb), core::req("sendText", &ClipSettings::sendText),
                      core::req("sendImage", &ClipSettings::sendImage), core::req("sendFile", &ClipSettings::sendFile));
}

struct ClipSkipped {
  std::string kind;
  std::uint64_t size = 0;
  std::uint32_t limitMb = 0;
  std::optional<std::string> name;
};
constexpr auto quorin_fields(const ClipSkipped*) {
  return core::fields("ClipSkipped", core::req("kind", &ClipSkipped::kind), core::req("size", &ClipSkipped::size),
                      core::req("limitMb", &ClipSkipped::limitMb), core::opt("name", &ClipSkipped::name));
}

// An image or a file read for sending.
struct Binary {
  std::string kind;
  std::string mime;
  std::string fileName;
  std::string bytes;
};

// Nothing when the content may be sent, else why not. Pure.
std::optional<ClipSkipped> send_allowed(const devsync::SyncConfig& cfg, const std::string& kind, std::uint64_t size,
                                        std::optional<std::string> name);
// The settings as answered to the interface (a stored 0 reads 20, above 50 reads 50).
ClipSettings settings_of(const devsync::SyncConfig& cfg);
// The image and file limit in MiB as the limit test applies it.
std::uint32_t limit_mb(const devsync::SyncConfig& cfg);

std::string sha(std::string_view bytes);
std::string mime_of(const std::string& path);
// "3.3 MB": bytes / MiB with one decimal.
std::string size_text(std::uint64_t bytes);

// Sends one text (preferred when both are given) or one binary content; emits
// clip:sent and answers the stored item. Blocking: run it on the blocking pool.
core::Result<ClipItem> send_item(core::App& app, devsync::ServiceState& st, std::optional<std::string> text,
                                 std::optional<Binary> binary);
// Puts a text or image item of the pool on the clipboard and records its digest
// so the watcher does not send it back. Blocking.
core::Result<void> clip_copy(devsync::ServiceState& st, ClipState& clip, const ClipItem& item);

// Starts the watcher unless one was started in this process.
void start_watcher(core::App& app, std::shared_ptr<devsync::ServiceState> st, std::shared_ptr<ClipState> clip);

}  // namespace clipsync
