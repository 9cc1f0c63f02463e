#include "voice/commands.h"

#include "voice/engine.h"

namespace voice::cmd {

namespace {

using core::Arg;
using core::Json;
using core::Opt;

core::Result<Json> null_or_error(const core::Result<void>& r) {
  if (!r) return core::fail(r.error());
  return Json(nullptr);
}

}  // namespace

asio::awaitable<core::Result<Json>> voice_connect(core::Call& c) {
  auto args = c.args(Arg<std::string>{"host"}, Arg<std::uint16_t>{"port"}, Arg<std::string>{"apiKey"},
                     Arg<std::string>{"apiSecret"}, Arg<std::string>{"userId"}, Arg<std::string>{"displayName"});
  if (!args) co_return std::move(args).take_error();
  auto& [host, port, key, secret, user, name] = *args;
  ConnectArgs a{std::move(host), port, std::move(key), std::move(secret), std::move(user), std::move(name)};
  auto token = co_await voice::voice_connect(c.app(), *c.state<VoiceState>(), std::move(a));
  if (!token) co_return std::move(token).take_error();
  co_return Json(std::move(*token));
}

asio::awaitable<core::Result<Json>> voice_join(core::Call& c) {
  auto args = c.args(Arg<std::string>{"roomId"}, Opt<std::string>{"password"}, Opt<std::uint16_t>{"maxUsers"});
  if (!args) co_return std::move(args).take_error();
  auto& [room, password, max_users] = *args;
  co_return null_or_error(co_await voice::voice_join(c.app(), *c.state<VoiceState>(), std::move(room),
                                                     std::move(password), max_users));
}

asio::awaitable<core::Result<Json>> voice_leave(core::Call& c) {
  co_return null_or_error(co_await voice::voice_leave(c.app(), *c.state<VoiceState>()));
}

asio::awaitable<core::Result<Json>> voice_disconnect(core::Call& c) {
  co_await voice::voice_disconnect(c.app(), *c.state<VoiceState>());
  co_return Json(nullptr);
}

asio::awaitable<core::Result<Json>> voice_mute_player(core::Call& c) {
  auto args = c.args(Arg<std::string>{"userId"}, Arg<bool>{"mute"});
  if (!args) co_return std::move(args).take_error();
  auto& [user, mute] = *args;
  co_return null_or_error(co_await voice::voice_mute_player(*c.state<VoiceState>(), std::move(user), mute));
}

core::Result<Json> voice_devices(core::Call& c) { return Json(voice::voice_devices(*c.state<VoiceState>())); }

asio::awaitable<core::Result<Json>> voice_set_devices(core::Call& c) {
  auto args = c.args(Opt<std::string>{"input"}, Opt<std::string>{"output"});
  if (!args) co_return std::move(args).take_error();
  auto& [input, output] = *args;
  co_return null_or_error(
      co_await voice::voice_set_devices(*c.state<VoiceState>(), std::move(input), std::move(output)));
}

core::Result<Json> voice_set_volume(core::Call& c) {
  auto args = c.args(Arg<std::string>{"userId"}, Arg<float>{"volume"});
  if (!args) return std::move(args).take_error();
  auto& [user, volume] = *args;
  voice::voice_set_volume(*c.state<VoiceState>(), user, volume);
  return Json(nullptr);
}

core::Result<Json> voice_set_muted(core::Call& c) {
  auto muted = c.arg<bool>("muted");
  if (!muted) return std::move(muted).take_error();
  voice::voice_set_muted(*c.state<VoiceState>(), *muted);
  return Json(nullptr);
}

core::Result<Json> voice_set_deafened(core::Call& c) {
  auto deafened = c.arg<bool>("deafened");
  if (!deafened) return std::move(deafened).take_error();
  voice::voice_set_deafened(*c.state<VoiceState>(), *deafened);
  return Json(nullptr);
}

}  // namespace voice::cmd
