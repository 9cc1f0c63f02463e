// The fixed table of the application commands (rows in lib/command_rows.h).
// Each row names the command, the typed routine it calls and that routine's
// argument keys; the routine's signature gives the argument types, the answer's
// type and the mode (an awaitable is asynchronous). The table is also written
// out as JSON for the interface.
#pragma once

#include <span>
#include <string_view>

#include "core/call.h"

namespace lib {

enum class Mode { sync, async };

// One argument of a command as the interface sees it. The type is a JSON
// description: "string", "integer", "number", "boolean", "object", "any",
// {"array": T} or {"map": T} (a record argument read by its own reader is "any").
struct ArgSpec {
  std::string_view key;
  bool optional;
  core::Json (*type)();
};

struct CommandEntry {
  std::string_view name;
  Mode mode;
  // The entry point by mode; both null in the descriptions the type generator
  // reads.
  core::SyncCommand sync_fn;
  core::AsyncCommand async_fn;
  // Asynchronous commands that must start one after another in the order they
  // arrive: a terminal's keystrokes, resizes and close come as separate calls.
  bool in_order = false;
  std::span<const ArgSpec> args = {};
  // The answer's type (core/describe.h).
  core::Json (*result)() = nullptr;
  // A synchronous command whose work has no bound (an archive, a wait for a
  // thread): the dispatcher starts it in its turn but runs it on the blocking
  // pool, so that the synchronous commands after it need not wait for it.
  bool blocking = false;
};

extern const std::span<const CommandEntry> kCommands;

// The entry of exactly this name (case-sensitive, no trimming), or nullptr.
// Allocates nothing: a length range check, then the few names of that length.
const CommandEntry* find_command(std::string_view name);

// The table as the interface's type generator reads it: one object per
// command, in table order, with its name, mode, in_order mark, arguments and
// answer type.
core::Json table_json(std::span<const CommandEntry> table = kCommands);

}  // namespace lib
