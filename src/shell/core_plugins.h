// The shell's own plug-ins, ahead of the application's ten: `event` (emit from
// the page to every listener) and `app` (name, version, identifier).
#pragma once

#include <memory>
#include <vector>

#include "shell/shell.h"

namespace shell {

std::vector<std::unique_ptr<Plugin>> core_plugins();

}  // namespace shell
