// The desktop application's entry: assembles the shell from its ten plug-ins and
// three hooks, builds the application context on a thread of its own, builds the
// application and runs its loop. Returns only to end the process.
#pragma once

namespace lib {

[[noreturn]] void run(int argc, char** argv);

}  // namespace lib
