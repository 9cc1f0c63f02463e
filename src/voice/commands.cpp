/*
 * Adapts dispatcher calls to the voice engine: each routine fetches the VoiceState from the call,
 * adds the app where events may be emitted, and moves its arguments on to the engine function of
 * the same name. Operations that touch the network or restart audio are coroutines; the others
 * finish on the calling thread. No state is kept here.
 */
#include "voice/commands.h"

#include "voice/engine.h"

namespace voice::cmd {

namespace {

// Builds a new result, so a failure carries on what r.error() yields and a success carries no
// value.
core::Result<void> null_or_error(const core::Result<void>& r) {
  if (!r) return core::fail(r.error());
  return {};
}

}  // namespace

asio::awaitable<core::Result<std::string>> voice_connect(core::Call& c, std::string host, std::uint16_t port,
                                                         std::string key, std::string secret, std::string user,
                                                         std::string name) {
  // Aggregate initialisation goes by position: the order here must match the fields of
  // ConnectArgs, as four neighbouring strings would swap without a compile error.
  ConnectArgs a{std::move(host), port, std::move(key), std::move(secret), std::move(user), std::move(name)};
  co_return co_await voice::voice_connect(c.app(), *c.state<VoiceState>(), std::move(a));
}

asio::awaitable<core::Result<void>> voice_join(core::Call& c, std::string room, std::optional<std::string> password,
                                               std::optional<std::uint16_t> max_users) {
  co_return null_or_error(
      co_await voice::voice_join(c.app(), *c.state<VoiceState>(), std::move(room), std::move(password), max_users));
}

asio::awaitable<core::Result<void>> voice_leave(core::Call& c) {
  co_return null_or_error(co_await voice::voice_leave(c.app(), *c.state<VoiceState>()));
}

asio::awaitable<core::Result<void>> voice_disconnect(core::Call& c) {
  // Succeeds even when no session exists, since the engine function has no result to pass on.
  co_await voice::voice_disconnect(c.app(), *c.state<VoiceState>());
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> voice_mute_player(core::Call& c, std::string user, bool mute) {
  co_return null_or_error(co_await voice::voice_mute_player(*c.state<VoiceState>(), std::move(user), mute));
}

core::Result<Devices> voice_devices(core::Call& c) { return voice::voice_devices(*c.state<VoiceState>()); }

asio::awaitable<core::Result<void>> voice_set_devices(core::Call& c, std::optional<std::string> input,
                                                      std::optional<std::string> output) {
  co_return null_or_error(
      co_await voice::voice_set_devices(*c.state<VoiceState>(), std::move(input), std::move(output)));
}

core::Result<void> voice_set_volume(core::Call& c, std::string user, float volume) {
  // Without a session the engine ignores the volume, and the command still succeeds; the mute and
  // deafen commands below behave alike.
  voice::voice_set_volume(*c.state<VoiceState>(), user, volume);
  return {};
}

core::Result<void> voice_set_muted(core::Call& c, bool muted) {
  voice::voice_set_muted(*c.state<VoiceState>(), muted);
  return {};
}

core::Result<void> voice_set_deafened(core::Call& c, bool deafened) {
  voice::voice_set_deafened(*c.state<VoiceState>(), deafened);
  return {};
}

}  // namespace voice::cmd
