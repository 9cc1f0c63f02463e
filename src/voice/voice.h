// Public surface of this module: its state type and what other modules call.
#pragma once

namespace voice {

// Registered once by the setup hook; lives until the process ends.
struct VoiceState {};

}  // namespace voice
