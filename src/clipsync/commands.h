// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "clipsync/clipsync.h"
#include "core/call.h"

namespace clipsync::cmd {

asio::awaitable<core::Result<core::Json>> clip_received(core::Call& c, ClipItem item);
asio::awaitable<core::Result<core::Json>> clip_copy(core::Call& c, ClipItem item);
asio::awaitable<core::Result<core::Json>> clip_send_now(core::Call& c);
core::Result<core::Json> clip_start(core::Call& c);
core::Result<core::Json> clip_set_settings(core::Call& c, bool auto_send, std::vector<std::int64_t> from,
                                           std::optional<std::uint32_t> max_mb, std::optional<bool> send_text,
                                           std::optional<bool> send_image, std::optional<bool> send_file);
core::Result<core::Json> clip_settings(core::Call& c);
asio::awaitable<core::Result<core::Json>> clip_write_text(core::Call& c, std::string text);

}  // namespace clipsync::cmd
