#include "sysdeps/commands.h"

namespace sysdeps::cmd {

// The desktop build reports nothing missing, so the interface never offers an install.
core::Result<SysdepsReport> sysdeps_check(core::Call&) {
  SysdepsReport r;
  r.ok = true;
  r.distro = "macos";  // the fixed report the interface expects of the desktop build
  return r;
}

asio::awaitable<core::Result<void>> sysdeps_install(core::Call&) { co_return core::fail("Bu platformda gerekmiyor"); }

}  // namespace sysdeps::cmd
