// The background task that sends what the user copies while automatic sending
// is on: a text every second, an image or a file list every second cycle and
// only when there is no text.
#include "clipsync/clipsync.h"
#include "clipsync/files.h"
#include "core/log.h"
#include "core/runtime.h"

namespace clipsync {

namespace {

constexpr const char* kLog = "clipsync";

void skipped(core::App& app, const ClipSkipped& s) { app.emit("clip:skipped", core::Json(s)); }

// Marks `identity` as seen; false when it was already seen or came from the pool.
bool is_new(ClipState& clip, const std::string& identity) {
  std::lock_guard lk(*clip.mu);
  if (identity == clip.inner->last_seen_hash) return false;
  clip.inner->last_seen_hash = identity;
  return identity != clip.inner->last_received_hash;
}

void send_files(core::App& app, devsync::ServiceState& st, const devsync::SyncConfig& cfg,
                const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::string name = file_name(path);
    std::uint64_t size = file_size(path);
    auto refused = send_allowed(cfg, "file", size, name);
    core::Result<FileRead> read = FileRead{};
    if (!refused) {
      read = read_limited(path, std::uint64_t(limit_mb(cfg)) * kMiB);
      if (!read) {
        core::log::warn(kLog, "pano: {} okunamadı: {}", name, read.error());
        continue;
      }
      // Grown past the limit since its size was read: refused like any other.
      if (read->over) refused = send_allowed(cfg, "file", read->size, name);
    }
    if (refused) {
      core::log::info(kLog, "pano: dosya atlandı {} ({} B)", name, refused->size);
      skipped(app, *refused);
      continue;
    }
    auto r = send_item(app, st, std::nullopt, Binary{"file", mime_of(path), name, std::move(read->bytes)});
    if (!r) core::log::warn(kLog, "pano gönderilemedi: {}", r.error());
  }
}

// One cycle; `cycle` counts from 1 and decides whether images and files are read.
void watch_cycle(core::App& app, devsync::ServiceState& st, ClipState& clip, std::uint32_t cycle) {
  const devsync::SyncConfig cfg = st.config();
  if (!cfg.clipAutoSend) return;
  auto& cb = *clip.backend;
  if (!cb.changed()) return;

  if (auto text = cb.read_text()) {
    if (!is_new(clip, sha(*text))) return;
    if (auto refused = send_allowed(cfg, "text", text->size(), std::nullopt)) {
      skipped(app, *refused);
      return;
    }
    auto r = send_item(app, st, std::move(*text), std::nullopt);
    if (!r) core::log::warn(kLog, "pano gönderilemedi: {}", r.error());
    return;
  }
  if (cycle % 2 == 1) return;

  if (auto png = cb.read_image_png()) {
    if (!is_new(clip, sha(*png))) return;
    if (auto refused = send_allowed(cfg, "image", png->size(), std::string(kImageName))) {
      core::log::info(kLog, "pano: görsel atlandı ({} B)", png->size());
      skipped(app, *refused);
      return;
    }
    auto r = send_item(app, st, std::nullopt, Binary{"image", kImageMime, kImageName, std::move(*png)});
    if (!r) core::log::warn(kLog, "pano gönderilemedi: {}", r.error());
    return;
  }

  auto files = cb.read_file_list();
  if (!files) return;
  if (!is_new(clip, sha(platform::clipboard::file_list_fingerprint(*files)))) return;
  send_files(app, st, cfg, *files);
}

bool still_running(ClipState& clip) {
  std::lock_guard lk(*clip.mu);
  return clip.inner->running;
}

asio::awaitable<void> watcher(core::App& app, std::shared_ptr<devsync::ServiceState> st,
                              std::shared_ptr<ClipState> clip) {
  std::uint32_t cycle = 0;
  // Clipboard reads, file reads and the requests block: the cycle runs on the blocking pool.
  auto one_cycle = [&] { watch_cycle(app, *st, *clip, cycle); };
  for (;;) {
    co_await clip->pacer->wait();
    if (!still_running(*clip)) co_return;
    ++cycle;
    try {
      co_await core::blocking(one_cycle);
    } catch (...) {
      // A failed cycle counts as nothing read.
    }
  }
}

}  // namespace

asio::awaitable<void> Pacer::wait() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
  co_await timer.async_wait(asio::use_awaitable);
}

void start_watcher(core::App& app, std::shared_ptr<devsync::ServiceState> st, std::shared_ptr<ClipState> clip) {
  if (clip->started.exchange(true)) return;
  {
    std::lock_guard lk(*clip->mu);
    clip->inner->running = true;
  }
  // The process is ending: the next cycle stops instead of reading.
  core::runtime().on_shutdown([clip] {
    std::lock_guard lk(*clip->mu);
    clip->inner->running = false;
  });
  core::spawn(watcher(app, std::move(st), std::move(clip)));
}

}  // namespace clipsync
