// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace clipsync::cmd {

asio::awaitable<core::Result<core::Json>> clip_received(core::Call& c);
asio::awaitable<core::Result<core::Json>> clip_copy(core::Call& c);
asio::awaitable<core::Result<core::Json>> clip_send_now(core::Call& c);
core::Result<core::Json> clip_start(core::Call& c);
core::Result<core::Json> clip_set_settings(core::Call& c);
core::Result<core::Json> clip_settings(core::Call& c);
asio::awaitable<core::Result<core::Json>> clip_write_text(core::Call& c);

}  // namespace clipsync::cmd
