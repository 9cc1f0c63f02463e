// Copying pool items into this device's clipboard.
#include <fmt/format.h>

#include "clipsync/clipsync.h"

namespace clipsync {

namespace {

// Set before the clipboard write starts, so the watcher never mistakes the
// copied-in content for something the user copied here.
void remember(ClipState& clip, const std::string& digest) {
  std::lock_guard lk(*clip.mu);
  clip.inner->last_received_hash = digest;
  clip.inner->last_seen_hash = digest;
}

}  // namespace

core::Result<void> clip_copy(devsync::ServiceState& st, ClipState& clip, const ClipItem& item) {
  auto client = st.client();
  if (!client) return std::move(client).take_error();
  const devsync::Client& c = *client;

  if (item.kind == "text") {
    std::string text;
    if (item.textTruncated.value_or(false) || !item.text) {
      // The whole text; a service error is reported as the service's message.
      std::string path = fmt::format("/api/sync/clipboard/{}", item.id);
      auto resp = devsync::expect_2xx(c.get(path));
      if (!resp) return std::move(resp).take_error();
      auto full = parse_clip_item(resp->body);
      if (!full) return core::fail("{}", devsync::decode_error(c.api() + path));
      text = full->text.value_or("");
    } else {
      text = *item.text;
    }
    remember(clip, sha(text));
    return clip.backend->write_text(text);
  }
  if (item.kind == "image") {
    auto resp = devsync::expect_2xx(c.get(fmt::format("/api/sync/clipboard/{}/download?inline=true", item.id)));
    if (!resp) return std::move(resp).take_error();
    // What the clipboard will serve is our own encoding of the picture, whatever
    // encoder the sender used: its digest is what the watcher will read back, so
    // a received image is not sent to the pool again. Decoding is bounded, so a
    // small file that claims a huge picture fails here.
    auto served = platform::clipboard::reencode_png(resp->body);
    if (!served) {
      remember(clip, sha(resp->body));
      return std::move(served).take_error();
    }
    remember(clip, sha(*served));
    return clip.backend->write_encoded_png(std::move(*served));
  }
  return core::fail("Dosya öğeleri panoya kopyalanamaz; indir");
}

}  // namespace clipsync
