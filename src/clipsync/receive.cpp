// Copying pool items into this device's clipboard.
#include <fmt/format.h>

#include "clipsync/clipsync.h"
#include "platform/png.h"

namespace clipsync {

namespace {

void remember(ClipState& clip, const std::string& digest) {
  std::lock_guard lk(*clip.mu);
  clip.inner->last_received_hash = digest;
  clip.inner->last_seen_hash = digest;
}

// The digest of the PNG that reading the clipboard will give back after we put
// this picture there: our own encoding of the decoded pixels, whatever encoder
// the sender used. Without it a received image would be sent back as new.
std::string readback_digest(const std::string& png) {
  auto img = platform::decode_png(png);
  if (!img) return sha(png);
  auto enc = platform::encode_png(*img);
  return enc ? sha(*enc) : sha(png);
}

}  // namespace

core::Result<void> clip_copy(devsync::SyncState& st, ClipState& clip, const ClipItem& item) {
  std::optional<devsync::Client> client;
  {
    std::lock_guard lk(st.mu);
    auto c = devsync::client(st.inner);
    if (!c) return std::move(c).take_error();
    client = std::move(*c);
  }
  const devsync::Client& c = *client;

  if (item.kind == "text") {
    std::string text;
    if (item.textTruncated.value_or(false) || !item.text) {
      auto resp = c.get(fmt::format("/api/sync/clipboard/{}", item.id));
      if (!resp) return std::move(resp).take_error();
      if (!resp->success()) return core::fail("{}", devsync::api_err(*resp));
      auto full = parse_clip_item(resp->body);
      if (!full) return core::fail("error decoding response body: {}", full.error());
      text = full->text.value_or("");
    } else {
      text = *item.text;
    }
    remember(clip, sha(text));
    return clip.backend->write_text(text);
  }
  if (item.kind == "image") {
    auto resp = c.get(fmt::format("/api/sync/clipboard/{}/download?inline=true", item.id));
    if (!resp) return std::move(resp).take_error();
    if (!resp->success()) return core::fail("{}", devsync::api_err(*resp));
    remember(clip, readback_digest(resp->body));
    return clip.backend->write_image_png(resp->body);
  }
  return core::fail("Dosya öğeleri panoya kopyalanamaz; indir");
}

}  // namespace clipsync
