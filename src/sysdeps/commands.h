// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"
#include "core/record.h"

namespace sysdeps::cmd {

// What the system lacks for the application, and how to install it.
struct SysdepsReport {
  bool ok = false;
  std::vector<std::string> missing;
  std::string distro;
  std::optional<std::string> install_cmd;
  bool can_install = false;
};
constexpr auto quorin_fields(const SysdepsReport*) {
  return core::fields("SysdepsReport", core::req("ok", &SysdepsReport::ok),
                      core::req("missing", &SysdepsReport::missing), core::req("distro", &SysdepsReport::distro),
                      core::opt("install_cmd", &SysdepsReport::install_cmd),
                      core::req("can_install", &SysdepsReport::can_install));
}

asio::awaitable<core::Result<void>> sysdeps_install(core::Call& c);
core::Result<SysdepsReport> sysdeps_check(core::Call& c);

}  // namespace sysdeps::cmd
