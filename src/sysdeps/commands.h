// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace sysdeps::cmd {

// What the system lacks for the application, and how to install it.
struct SysdepsReport {
  bool ok = false;
  std::vector<std::string> missing;
  std::string distro;
  std::optional<std::string> install_cmd;
  bool can_install = false;
};
QUORIN_JSON_RECORD(SysdepsReport, ok, missing, distro, install_cmd, can_install)

asio::awaitable<core::Result<void>> sysdeps_install(core::Call& c);
core::Result<SysdepsReport> sysdeps_check(core::Call& c);

}  // namespace sysdeps::cmd
