// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "voice/voice.h"

namespace voice::cmd {

asio::awaitable<core::Result<void>> voice_set_devices(core::Call& c, std::optional<std::string> input,
                                                      std::optional<std::string> output);
core::Result<Devices> voice_devices(core::Call& c);
asio::awaitable<core::Result<void>> voice_mute_player(core::Call& c, std::string user, bool mute);
core::Result<void> voice_set_volume(core::Call& c, std::string user, float volume);
core::Result<void> voice_set_deafened(core::Call& c, bool deafened);
core::Result<void> voice_set_muted(core::Call& c, bool muted);
asio::awaitable<core::Result<void>> voice_disconnect(core::Call& c);
asio::awaitable<core::Result<void>> voice_leave(core::Call& c);
asio::awaitable<core::Result<void>> voice_join(core::Call& c, std::string room, std::optional<std::string> password,
                                               std::optional<std::uint16_t> max_users);
// The session token.
asio::awaitable<core::Result<std::string>> voice_connect(core::Call& c, std::string host, std::uint16_t port,
                                                         std::string key, std::string secret, std::string user,
                                                         std::string name);

}  // namespace voice::cmd
