#include "voice/commands.h"

namespace voice::cmd {

asio::awaitable<core::Result<core::Json>> voice_set_devices(core::Call& c) {
  co_return core::not_built(c.name());
}

core::Result<core::Json> voice_devices(core::Call& c) { return core::not_built(c.name()); }

asio::awaitable<core::Result<core::Json>> voice_mute_player(core::Call& c) {
  co_return core::not_built(c.name());
}

core::Result<core::Json> voice_set_volume(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> voice_set_deafened(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> voice_set_muted(core::Call& c) { return core::not_built(c.name()); }

asio::awaitable<core::Result<core::Json>> voice_disconnect(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> voice_leave(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> voice_join(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> voice_connect(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace voice::cmd
