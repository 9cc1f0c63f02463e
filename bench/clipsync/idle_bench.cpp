// The watcher's CPU use while nothing changes: automatic sending on, one text
// on the clipboard that was already seen, the real X11 clipboard on a private
// Xvfb. Prints the process's CPU time over the window as a share of one core.
//   clip_idle_bench [SECONDS]   (default 60; target: under 0.5 %)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "clipsync/clipsync.h"
#include "core/runtime.h"
#include "support/fake_app.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  testing_support::Xvfb x;
  testing_support::Process::Options o;
  o.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"};
  o.pipe_stdin = true;
  o.stderr_file = "/dev/null";
  testing_support::Process owner(o);
  owner.write_stdin("the same text all along");
  owner.close_stdin();

  testing_support::TempDir tmp;
  testing_support::FakeApp app(tmp / "data", tmp / "cache");
  auto st = std::make_shared<devsync::ServiceState>();
  auto clip = std::make_shared<clipsync::ClipState>();
  (void)st->change_config([](devsync::SyncConfig& c) {
    c.clipAutoSend = true;
    c.clipSendText = true;
  });
  // Seen already: the watcher reads it every second and sends nothing.
  clip->inner->last_seen_hash = clipsync::sha("the same text all along");
  clipsync::start_watcher(app, st, clip);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past start-up

  double cpu0 = cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = cpu_seconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("window               %8.1f s\n", wall);
  std::printf("cpu time             %8.1f ms\n", cpu * 1000);
  std::printf("share of one core    %8.3f %%  (target < 0.5 %%)\n", 100.0 * cpu / wall);
  core::shutdown_runtime();
  return 0;
}
