// The command-line flags both executables share: --help, --version and
// --verbose. Parsed before anything else starts, so asking for help touches no
// display, bus or running instance.
#pragma once

#include <glib.h>

namespace core::cli {

struct Usage {
  const char* program;            // "quorin-talvex"
  const char* parameters;         // after the options in the usage line ("[LINK…]"); null: none accepted
  const char* summary;            // one paragraph under the usage line
  GOptionGroup* extra = nullptr;  // another library's flags (GTK's), owned by the parse
};

struct Flags {
  bool verbose = false;
};

// Parses a copy of argv (the caller's argv is left as it was, for the toolkit
// and for a restart). --help prints the help and exits 0, --version prints
// "PROGRAM VERSION" and exits 0; an unknown flag, or an argument where none is
// accepted, prints one line and a hint on standard error and exits 2.
// --verbose switches on the debug lines of core/log.
Flags parse(int argc, char** argv, const Usage& usage);

}  // namespace core::cli
