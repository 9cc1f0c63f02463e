/*
 * Carries out the clipboard commands of the interface: sending the current clipboard, copying pool
 * items into it, reading and saving the settings, and starting the watcher. Each command fetches
 * the shared states from the call. Clipboard access and sending block, so those commands are
 * coroutines that pass a lambda to core::blocking and wait for its result; the settings commands
 * run directly. What is sent as text or image is first recorded in the state shared with the
 * watcher.
 */
#include "clipsync/commands.h"

#include <algorithm>

#include "clipsync/clipsync.h"
#include "clipsync/files.h"
#include "core/log.h"
#include "core/runtime.h"

namespace clipsync::cmd {

namespace {

// Shared ownership keeps both states alive for as long as a command waits on blocking work.
struct Ctx {
  std::shared_ptr<devsync::ServiceState> st;
  std::shared_ptr<ClipState> clip;
};

Ctx states(core::Call& c) { return {c.state<devsync::ServiceState>(), c.state<ClipState>()}; }

// The lock is needed because the watcher holds the same `inner`.
void set_seen(ClipState& clip, const std::string& digest) {
  std::lock_guard lk(*clip.mu);
  clip.inner->last_seen_hash = digest;
}

// What the page's "send now" does: the watcher's order (text, image, files), with
// the refusals as texts.
core::Result<ClipItem> send_now(core::App& app, devsync::ServiceState& st, ClipState& clip) {
  // One copy serves every limit test below, so a settings change midway does not mix old and new
  // limits.
  const devsync::SyncConfig cfg = st.config();
  auto& cb = *clip.backend;
  // The first kind found decides: text that is refused ends the command, and an image or files
  // beside it are not tried.
  if (auto text = cb.read_text()) {
    if (auto refused = send_allowed(cfg, "text", text->size(), std::nullopt))
      return core::fail(refused->limitMb == 0 ? "Metin gönderimi kapalı (Pano ayarları)"
                                              : "Metin 256 KB sınırını aşıyor");
    // The digest has to be taken before the next line moves the text away. It stays recorded even
    // when the send fails.
    set_seen(clip, sha(*text));
    return send_item(app, st, std::move(*text), std::nullopt);
  }
  if (auto png = cb.read_image_png()) {
    if (auto refused = send_allowed(cfg, "image", png->size(), std::nullopt)) {
      // A limit of 0 marks a kind that is switched off, so it gets its own message instead of a
      // size comparison.
      if (refused->limitMb == 0) return core::fail("Görsel gönderimi kapalı (Pano ayarları)");
      return core::fail("Görsel {} > sınır {} MB", size_text(png->size()), refused->limitMb);
    }
    set_seen(clip, sha(*png));
    return send_item(app, st, std::nullopt, Binary{"image", kImageMime, kImageName, std::move(*png)});
  }
  auto files = cb.read_file_list();
  if (!files) return core::fail("Panoda metin, görsel ya da dosya yok");
  std::optional<ClipItem> last;
  // Reads r.name unchecked, so it may be given only refusals of calls that passed a name, as both
  // calls below do.
  auto too_big = [](const ClipSkipped& r) {
    if (r.limitMb == 0) return core::fail("Dosya gönderimi kapalı (Pano ayarları)");
    return core::fail("{} {} > sınır {} MB", *r.name, size_text(r.size), r.limitMb);
  };
  // Files go one at a time in list order. The first refusal or failure ends the command, but files
  // already sent stay sent; on success the answer is the item of the last one.
  for (const auto& path : *files) {
    std::string name = file_name(path);
    if (auto refused = send_allowed(cfg, "file", file_size(path), name)) return too_big(*refused);
    // The limit is in MiB and the read wants bytes: 20 becomes 20971520.
    auto read = read_limited(path, std::uint64_t(limit_mb(cfg)) * kMiB);
    if (!read) return core::fail("{} okunamadı: {}", name, read.error());
    // Grown past the limit since its size was read.
    if (read->over) return too_big(*send_allowed(cfg, "file", read->size, name));
    auto item = send_item(app, st, std::nullopt, Binary{"file", mime_of(path), name, std::move(read->bytes)});
    if (!item) return std::move(item).take_error();
    last = std::move(*item);
  }
  return std::move(*last);
}

}  // namespace

asio::awaitable<core::Result<bool>> clip_received(core::Call& c, ClipItem item) {
  auto [st, clip] = states(c);
  const devsync::SyncConfig cfg = st->config();
  const auto& from = cfg.clipAutoReceiveFrom;
  // The sender must be on the receive list and must not be this device, even if its own id is
  // listed. File items are turned away as well. A refusal answers false rather than an error, and
  // the clipboard is not touched.
  const bool allowed = std::find(from.begin(), from.end(), item.deviceId) != from.end() &&
                       !(cfg.deviceId && *cfg.deviceId == item.deviceId) && item.kind != "file";
  if (!allowed) co_return false;
  // The references point into this coroutine's frame, which lasts until the awaited work is done;
  // `item` is taken by value for that reason.
  auto copy = [&st = st, &clip = clip, &item] { return clipsync::clip_copy(*st, *clip, item); };
  auto r = co_await core::blocking(std::move(copy));
  if (!r) co_return std::move(r).take_error();
  co_return true;
}

asio::awaitable<core::Result<void>> clip_copy(core::Call& c, ClipItem item) {
  auto [st, clip] = states(c);
  // An explicit request, so the receive list and the sender are not checked here, unlike in
  // clip_received.
  auto copy = [&st = st, &clip = clip, &item] { return clipsync::clip_copy(*st, *clip, item); };
  co_return co_await core::blocking(std::move(copy));
}

asio::awaitable<core::Result<core::As<ClipItem>>> clip_send_now(core::Call& c) {
  auto [st, clip] = states(c);
  auto send = [&c, &st = st, &clip = clip] { return send_now(c.app(), *st, *clip); };
  auto r = co_await core::blocking(std::move(send));
  if (!r) co_return std::move(r).take_error();
  // Goes through to_json, so the page gets all twelve keys, with null for those not given.
  co_return core::As<ClipItem>(to_json(*r));
}

core::Result<void> clip_start(core::Call& c) {
  auto [st, clip] = states(c);
  devsync::init_dir(c.app(), *st);
  start_watcher(c.app(), st, clip);
  return {};
}

core::Result<ClipSettings> clip_set_settings(core::Call& c, bool auto_send, std::vector<std::int64_t> from,
                                             std::optional<std::uint32_t> max_mb, std::optional<bool> send_text,
                                             std::optional<bool> send_image, std::optional<bool> send_file) {
  auto [st, clip] = states(c);
  devsync::init_dir(c.app(), *st);
  // unique drops only equal neighbours, so the list is sorted first: 7, 3, 7 becomes 3, 7.
  std::sort(from.begin(), from.end());
  from.erase(std::unique(from.begin(), from.end()), from.end());
  // A missing limit becomes 20 instead of keeping the stored one; 0 is raised to 1 and 80 lowered
  // to 50.
  std::uint32_t mb = max_mb.value_or(20);
  mb = mb == 0 ? 1 : std::min<std::uint32_t>(mb, 50);
  ClipSettings answer;
  auto saved = st->change_config([&](devsync::SyncConfig& cfg) {
    cfg.clipAutoSend = auto_send;
    cfg.clipAutoReceiveFrom = from;
    cfg.clipAutoReceive = !from.empty();
    cfg.clipMaxMb = mb;
    // A switch that was not given keeps its stored value, so the answer is built here, where the
    // resulting configuration is at hand.
    if (send_text) cfg.clipSendText = *send_text;
    if (send_image) cfg.clipSendImage = *send_image;
    if (send_file) cfg.clipSendFile = *send_file;
    answer = ClipSettings{auto_send, from, mb, cfg.clipSendText, cfg.clipSendImage, cfg.clipSendFile};
  });
  // Runs before the save is checked, so the watcher starts even when saving failed.
  start_watcher(c.app(), st, clip);
  // The page shows a failed save instead of settings that a restart would lose.
  if (!saved) {
    core::log::warn("clipsync", "pano: ayarlar kaydedilemedi: {}", saved.error());
    return std::move(saved).take_error();
  }
  return answer;
}

core::Result<ClipSettings> clip_settings(core::Call& c) {
  auto st = c.state<devsync::ServiceState>();
  devsync::init_dir(c.app(), *st);
  return settings_of(st->config());
}

asio::awaitable<core::Result<void>> clip_write_text(core::Call& c, std::string text) {
  auto clip = c.state<ClipState>();
  // Capturing by reference works because clip and text live in the coroutine frame until the write
  // has finished.
  auto write = [&] { return clip->backend->write_text(text); };
  co_return co_await core::blocking(std::move(write));
}

}  // namespace clipsync::cmd
