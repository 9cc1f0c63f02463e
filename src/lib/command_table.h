// The fixed table of the 111 application commands.
#pragma once

#include <array>
#include <string_view>

#include "core/call.h"

namespace lib {

enum class Mode { sync, async };

struct CommandEntry {
  std::string_view name;
  Mode mode;
  core::SyncCommand sync_fn;
  core::AsyncCommand async_fn;
  // Asynchronous commands that must start one after another in the order they
  // arrive: a terminal's keystrokes, resizes and close come as separate calls.
  bool in_order = false;
};

inline constexpr std::size_t kCommandCount = 111;
extern const std::array<CommandEntry, kCommandCount> kCommands;

// The entry of exactly this name (case-sensitive, no trimming), or nullptr.
// Allocates nothing: a length range check, then the few names of that length.
const CommandEntry* find_command(std::string_view name);

}  // namespace lib
