// The five events of the voice engine; payload keys are snake_case, in this
// order. A failure to deliver an event is ignored.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "core/json.h"
#include "core/record.h"
#include "voice/shared.h"

namespace voice {

struct VoiceStateEv {
  bool connected = false;
  bool in_room = false;
  std::optional<std::string> room_id;
  int user_count = 0;
  int max_users = 0;
};
constexpr auto quorin_fields(const VoiceStateEv*) {
  return core::fields("VoiceStateEv", core::req("connected", &VoiceStateEv::connected),
                      core::req("in_room", &VoiceStateEv::in_room), core::opt("room_id", &VoiceStateEv::room_id),
                      core::req("user_count", &VoiceStateEv::user_count),
                      core::req("max_users", &VoiceStateEv::max_users));
}

struct SpeakingEv {
  std::string user_id;
  bool speaking = false;
};
constexpr auto quorin_fields(const SpeakingEv*) {
  return core::fields("SpeakingEv", core::req("user_id", &SpeakingEv::user_id),
                      core::req("speaking", &SpeakingEv::speaking));
}

void emit_event(core::App& app, const char* name, const core::Json& payload);

// `voice:state` of a connected session, from its room watch.
void emit_state(core::App& app, const std::optional<RoomInfo>& room);
void emit_not_connected(core::App& app);
void emit_speaking(core::App& app, const std::string& user_id, bool speaking);
void emit_level(core::App& app, float mic);
void emit_rtt(core::App& app, double ms);
void emit_error(core::App& app, const std::string& message);

}  // namespace voice
