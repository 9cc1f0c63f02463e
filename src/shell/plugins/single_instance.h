// The single-instance guard: the first process owns the application's name on
// the session bus (or, without a bus, a lock file with a socket beside it in
// $XDG_RUNTIME_DIR); a later launch hands its arguments and working directory to
// it and exits 0 before any window exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

// Called on the main thread of the running process for every later launch.
using SecondInstanceCallback =
    std::function<void(Application&, const std::vector<std::string>& args, const std::string& cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback on_second);

}  // namespace shell
