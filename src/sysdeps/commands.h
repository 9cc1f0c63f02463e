// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace sysdeps::cmd {

asio::awaitable<core::Result<core::Json>> sysdeps_install(core::Call& c);
core::Result<core::Json> sysdeps_check(core::Call& c);

}  // namespace sysdeps::cmd
