// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace voice::cmd {

asio::awaitable<core::Result<core::Json>> voice_set_devices(core::Call& c);
core::Result<core::Json> voice_devices(core::Call& c);
asio::awaitable<core::Result<core::Json>> voice_mute_player(core::Call& c);
core::Result<core::Json> voice_set_volume(core::Call& c);
core::Result<core::Json> voice_set_deafened(core::Call& c);
core::Result<core::Json> voice_set_muted(core::Call& c);
asio::awaitable<core::Result<core::Json>> voice_disconnect(core::Call& c);
asio::awaitable<core::Result<core::Json>> voice_leave(core::Call& c);
asio::awaitable<core::Result<core::Json>> voice_join(core::Call& c);
asio::awaitable<core::Result<core::Json>> voice_connect(core::Call& c);

}  // namespace voice::cmd
