#include "sysdeps/commands.h"

namespace sysdeps::cmd {

// Nothing missing, without looking: the package depends on WebKitGTK's, which
// depends on the GStreamer plug-ins it plays media with. The family is this
// build's, as app_platform's "linux-x86_64".
core::Result<SysdepsReport> sysdeps_check(core::Call&) {
  SysdepsReport r;
  r.ok = true;
  r.distro = "linux";
  return r;
}

asio::awaitable<core::Result<void>> sysdeps_install(core::Call&) { co_return core::fail("Bu platformda gerekmiyor"); }

}  // namespace sysdeps::cmd
