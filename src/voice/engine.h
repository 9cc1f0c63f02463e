// The voice engine's operations behind the voice_* commands. The commands of
// the async runtime are coroutines; the session slot's mutex is a blocking one
// and is only ever taken on the blocking pool or the dispatcher thread, never
// on an io thread (a device change holds it for up to 5 s).
#pragma once

#include <asio.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/audio.h"
#include "voice/audio_engine.h"
#include "voice/link.h"
#include "voice/shared.h"
#include "voice/tasks.h"
#include "voice/voice.h"

namespace voice {

// One connection to the voice server, owned by the session slot.
struct Session {
  std::optional<AudioStop> audio_stop;  // none after a failed device change
  std::string token;
  std::vector<Task> tasks;          // forwarder, receiver, ticker, then one forwarder per restart
  std::optional<std::string> room;  // the room id given to the last successful join
  std::shared_ptr<Link> link;
  std::shared_ptr<Shared> shared;
  RoomWatch::Writer room_writer;
  RoomWatch::Reader room_reader;
};

struct VoiceState::Engine {
  std::function<std::shared_ptr<platform::audio::Host>()> audio_host;

  std::mutex devices_mu;
  std::optional<std::string> input_device, output_device;

  std::mutex slot_mu;
  std::unique_ptr<Session> session;

  // Ends the session for the end of the process: tasks and audio are stopped
  // and waited for, and the server is told we leave.
  void shutdown();
};

struct ConnectArgs {
  std::string host;
  std::uint16_t port = 0;
  std::string api_key, api_secret;  // sent once in the Auth packet, kept nowhere
  std::string user_id, display_name;
};

// The session token.
asio::awaitable<core::Result<std::string>> voice_connect(core::App& app, VoiceState& st, ConnectArgs args);
asio::awaitable<core::Result<void>> voice_join(core::App& app, VoiceState& st, std::string room_id,
                                               std::optional<std::string> password,
                                               std::optional<std::uint16_t> max_users);
asio::awaitable<core::Result<void>> voice_leave(core::App& app, VoiceState& st);
asio::awaitable<void> voice_disconnect(core::App& app, VoiceState& st);
asio::awaitable<core::Result<void>> voice_mute_player(VoiceState& st, std::string user_id, bool mute);

Devices voice_devices(VoiceState& st);
asio::awaitable<core::Result<void>> voice_set_devices(VoiceState& st, std::optional<std::string> input,
                                                      std::optional<std::string> output);
void voice_set_volume(VoiceState& st, const std::string& user_id, float volume);
void voice_set_muted(VoiceState& st, bool muted);
void voice_set_deafened(VoiceState& st, bool deafened);

}  // namespace voice
