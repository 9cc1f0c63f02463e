// Public surface of the voice chat engine: its state type. The engine holds at
// most one connection to the voice server; see engine.h for its operations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"

namespace platform::audio {
class Host;
}

namespace voice {

// The audio devices by name, as voice_devices answers them.
struct Devices {
  std::vector<std::string> inputs, outputs;
  std::optional<std::string> default_input, default_output;
};
constexpr auto quorin_fields(const Devices*) {
  return core::fields("Devices", core::req("inputs", &Devices::inputs), core::req("outputs", &Devices::outputs),
                      core::opt("default_input", &Devices::default_input),
                      core::opt("default_output", &Devices::default_output));
}

// Registered once by the setup hook; lives until the process ends. Holds the
// chosen device names and the session slot. The engine is stopped at the
// runtime's shutdown and when the state is destroyed.
struct VoiceState {
  VoiceState();  // the process's audio host
  // An audio host chosen by the caller (tests), asked for at each start.
  explicit VoiceState(std::function<std::shared_ptr<platform::audio::Host>()> audio_host);
  ~VoiceState();
  VoiceState(const VoiceState&) = delete;
  VoiceState& operator=(const VoiceState&) = delete;

  struct Engine;
  std::shared_ptr<Engine> engine;
};

}  // namespace voice
