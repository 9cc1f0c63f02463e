/*
 * Turns voice state into named app events with JSON payloads. The typed helpers all go through
 * emit_event, which keeps delivery failures away from the callers.
 */
#include "voice/events.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace voice {

namespace {
// A 32-bit float as the shortest decimal that reads back as the same float
// (0.1f is 0.1, not 0.10000000149011612).
double shortest(float v) {
  // Infinity and NaN are reported as 0.
  if (!std::isfinite(v)) return 0.0;
  return std::strtod(fmt::format("{}", v).c_str(), nullptr);
}
}  // namespace

void emit_event(core::App& app, const char* name, const core::Json& payload) {
  // Events are best effort: an exception here must not break off a teardown or end a task.
  try {
    app.emit(name, payload);
  } catch (...) {
  }
}

void emit_state(core::App& app, const std::optional<RoomInfo>& room) {
  // Connected but in no room, with zero counts; a given room replaces all five fields.
  VoiceStateEv ev{true, false, std::nullopt, 0, 0};
  if (room) ev = {true, true, room->room_id, room->user_count, room->max_users};
  emit_event(app, "voice:state", ev);
}

// Relies on the default values of VoiceStateEv to mean "not connected".
void emit_not_connected(core::App& app) { emit_event(app, "voice:state", VoiceStateEv{}); }

void emit_speaking(core::App& app, const std::string& user_id, bool speaking) {
  emit_event(app, "voice:speaking", SpeakingEv{user_id, speaking});
}

void emit_level(core::App& app, float mic) { emit_event(app, "voice:level", core::Json{{"mic", shortest(mic)}}); }

void emit_rtt(core::App& app, double ms) { emit_event(app, "voice:rtt", core::Json{{"ms", ms}}); }

void emit_error(core::App& app, const std::string& message) {
  emit_event(app, "voice:error", core::Json{{"message", message}});
}

}  // namespace voice
