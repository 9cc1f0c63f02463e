// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "clipsync/clipsync.h"
#include "core/call.h"

namespace clipsync::cmd {

// Whether the item was put on the clipboard.
asio::awaitable<core::Result<bool>> clip_received(core::Call& c, ClipItem item);
asio::awaitable<core::Result<void>> clip_copy(core::Call& c, ClipItem item);
asio::awaitable<core::Result<core::As<ClipItem>>> clip_send_now(core::Call& c);
core::Result<void> clip_start(core::Call& c);
core::Result<ClipSettings> clip_set_settings(core::Call& c, bool auto_send, std::vector<std::int64_t> from,
                                             std::optional<std::uint32_t> max_mb, std::optional<bool> send_text,
                                             std::optional<bool> send_image, std::optional<bool> send_file);
core::Result<ClipSettings> clip_settings(core::Call& c);
asio::awaitable<core::Result<void>> clip_write_text(core::Call& c, std::string text);

}  // namespace clipsync::cmd
