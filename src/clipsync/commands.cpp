#include "clipsync/commands.h"

namespace clipsync::cmd {

asio::awaitable<core::Result<core::Json>> clip_received(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> clip_copy(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> clip_send_now(core::Call& c) {
  co_return core::not_built(c.name());
}

core::Result<core::Json> clip_start(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> clip_set_settings(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> clip_settings(core::Call& c) { return core::not_built(c.name()); }

asio::awaitable<core::Result<core::Json>> clip_write_text(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace clipsync::cmd
