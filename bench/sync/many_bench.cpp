// A sync root of many small files on one quorin-cmd device against the fake
// service on loopback:
//   1. the first sync of FILES files (the engine starts on the complete tree):
//      its time, the device's peak memory (VmHWM of the engine's process,
//      the first sync and its read-back; target: at most 400 MiB) and its
//      memory once idle again (target: at most 64 MiB);
//   2. CHANGED of them rewritten while the device reads its own changes of
//      the first sync back from the feed: from the writes until they are sent
//      (target: within 10 s of the 3 s debounce, however long the read-back);
//   3. CHANGED others rewritten once idle: from the writes until the device is idle
//      with all of them sent, found by the watcher (target: within 10 s of
//      the 3 s debounce);
//   4. CHANGED others rewritten and found by a forced full rescan instead.
//   sync_many_bench [FILES=100000] [CHANGED=100]
// Needs node (the fake service); TMPDIR holds the tree (/dev/shm keeps the disk
// out of the figures).
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "bench_util.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace fs = std::filesystem;
using testing_support::OJson;
using namespace std::chrono_literals;

namespace {

fs::path file_of(const fs::path& docs, int i) {
  return docs / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".txt");
}

// Waits until the scans since the call have queued `want` changes in all and
// the device is idle again; seconds, or -1.
double until_sent(testing_support::RunnerClient& rc, std::size_t want, std::chrono::steady_clock::time_point t0) {
  std::size_t queued = 0;
  bool syncing = false;  // a run's start is the change to "syncing"; its other updates keep the state
  for (;;) {
    auto ev = rc.wait_event("sync:status", 900s);
    if (!ev) return -1;
    if ((*ev)["state"] == "error") {
      std::fprintf(stderr, "device: %s\n", ev->dump().c_str());
      return -1;
    }
    const bool now_syncing = (*ev)["state"] == "syncing";
    if (now_syncing && !syncing) queued += (*ev)["queued"].get<std::size_t>();
    syncing = now_syncing;
    if (queued >= want && (*ev)["state"] == "idle" && (*ev)["queued"] == 0)
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int changed = argc > 2 ? std::atoi(argv[2]) : 100;

  testing_support::FakeService svc;
  const std::string token = svc.make_user("many");
  testing_support::TempDir home;
  testing_support::RunnerClient rc(home.path());
  const fs::path docs = home.path() / "Docs";
  for (int i = 0; i < files; ++i) {
    if (i % 1000 == 0) fs::create_directories(file_of(docs, i).parent_path());
    std::ofstream(file_of(docs, i)) << "small file " << i << "\n";
  }
  auto r = rc.call(
      "sync_register",
      {{"token", token},
       {"api", svc.origin()},
       {"name", "Many"},
       {"platform", "linux"},
       {"replaceDeviceId", nullptr},
       {"roots",
        OJson::array({OJson{
            {"localPath", docs.string()}, {"relPath", "Docs"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}}})}});
  if (!r.ok) {
    std::fprintf(stderr, "register: %s\n", r.error.c_str());
    return 1;
  }
  const auto pids = bench::child_pids("quorin-cmd");
  if (pids.size() != 1) {
    std::fprintf(stderr, "expected one quorin-cmd, found %zu\n", pids.size());
    return 1;
  }
  const pid_t dev = pids[0];
  const long rss0 = bench::status_kb(dev, "VmRSS");

  auto rewrite = [&](int from) {
    for (int k = 0; k < changed; ++k) {
      // Spread over the tree, each a new content.
      const int i = static_cast<int>((static_cast<long long>(from + k) * 7919) % files);
      std::ofstream(file_of(docs, i)) << "changed " << from << " " << i << "\n";
    }
  };
  auto t0 = std::chrono::steady_clock::now();
  rc.take_events("sync:status");
  rc.call("sync_start", {{"token", token}, {"api", svc.origin()}});
  const double first = until_sent(rc, static_cast<std::size_t>(files), t0);
  std::printf("first sync of %d small files   %8.2f s\n", files, first);
  // The same pass then reads the device's own changes back from the feed;
  // CHANGED files rewritten meanwhile are to go before that ends.
  const auto t1 = std::chrono::steady_clock::now();
  rewrite(2 * changed + 1);
  double echoed = -1, during = -1;
  std::size_t queued = 0;
  bool syncing = false;
  while (echoed < 0 || during < 0) {
    auto ev = rc.wait_event("sync:status", 900s);
    if (!ev) break;
    if ((*ev)["state"] == "error") {
      std::fprintf(stderr, "device: %s\n", ev->dump().c_str());
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (echoed < 0 && (*ev)["lastSeq"].get<std::int64_t>() >= files)
      echoed = std::chrono::duration<double>(now - t0).count() - first;
    const bool now_syncing = (*ev)["state"] == "syncing";
    if (now_syncing && !syncing) queued += (*ev)["queued"].get<std::size_t>();
    syncing = now_syncing;
    if (during < 0 && queued >= static_cast<std::size_t>(changed) && (*ev)["state"] == "idle" && (*ev)["queued"] == 0)
      during = std::chrono::duration<double>(now - t1).count();
  }
  const long peak = bench::status_kb(dev, "VmHWM");
  // Idle: what the device keeps once the run is over and a few passes went by.
  std::this_thread::sleep_for(5s);
  const long idle = bench::status_kb(dev, "VmRSS");
  std::printf("  then its own changes read back from the feed %.2f s\n", echoed);
  std::printf("%d files changed during the read-back sent in %.2f s, %.2f s after the debounce  (target <= 10)\n",
              changed, during, during - 3.0);
  std::printf("device memory: at start %.1f MiB, peak %.1f MiB, idle after the first sync %.1f MiB\n", rss0 / 1024.0,
              peak / 1024.0, idle / 1024.0);
  std::printf("peak memory during the first sync %.1f MiB  (target <= 400)\n", peak / 1024.0);
  std::printf("idle memory after the first sync %.1f MiB  (target <= 64)\n", idle / 1024.0);

  // The watcher sees the writes; the engine sends them once they are 3 s quiet.
  rc.take_events("sync:status");
  t0 = std::chrono::steady_clock::now();
  rewrite(1);
  const double watched = until_sent(rc, static_cast<std::size_t>(changed), t0);
  std::printf("%d changed files by the watcher %8.2f s from the writes, %.2f s after the debounce  (target <= 10)\n",
              changed, watched, watched - 3.0);

  rc.take_events("sync:status");
  t0 = std::chrono::steady_clock::now();
  rewrite(changed + 1);
  rc.call("sync_rescan");
  const double rescan = until_sent(rc, static_cast<std::size_t>(changed), t0);
  std::printf("%d changed files by a full rescan %8.2f s\n", changed, rescan);
  std::printf("device memory after the changes %.1f MiB\n", bench::status_kb(dev, "VmRSS") / 1024.0);
  return 0;
}
