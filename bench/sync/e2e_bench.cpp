// End to end through the fake service on loopback, two quorin-cmd devices
// (A syncs ~/Docs, B mirrors it), measured from A's engine start until B's
// pull has brought everything in:
//   1. initial sync of FILES small files (A's engine starts on the complete tree), against `rsync -a` of the same tree
//      between two local folders (target: at most 2x);
//   2. one new file of BIG_MIB MiB (target: at least 300 MB/s), then one byte
//      in the middle of it changed, from A's rescan until B has it (bench.py
//      sets both against Syncthing, bench/sync/syncthing_peer.py);
//      Then A's half alone (scan, hashing and upload, in process) against a
//      minimal block sink (bench/sync/block_sink.mjs), alternated with the same
//      against the fake service: what of A's time is the fake's; that half
//      plus B's pull is the product's own part (the same for step 1);
//   3. peak memory of each device above its idle size while syncing one file
//      of HUGE_GIB GiB (target: under 64 MiB).
//   sync_e2e_bench [FILES=10000] [BIG_MIB=1024] [HUGE_GIB=10] [SHARE=1]   (0 skips a step;
//   SHARE 0 skips A's half against the block sink)
// Needs node (the fake service) and about 3 x HUGE_GIB of free space in the
// temporary folder (TMPDIR: /dev/shm keeps the disk out of the figures).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "core/fs.h"
#include "core/http.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"
#include "sync/engine.h"
#include "sync/pull.h"
#include "sync/scan.h"

namespace fs = std::filesystem;
using testing_support::OJson;
using namespace std::chrono_literals;

namespace {

struct Device {
  testing_support::TempDir home;
  std::unique_ptr<testing_support::RunnerClient> rc = std::make_unique<testing_support::RunnerClient>(home.path());
  std::int64_t id = 0;
  std::string slug;
};

std::vector<pid_t> runner_pids() { return bench::child_pids("quorin-cmd"); }

// User plus system CPU seconds a process has used.
double cpu_seconds(pid_t p) {
  std::ifstream f("/proc/" + std::to_string(p) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resets the peak figure so that VmHWM measures from now on.
void reset_peak(pid_t p) { std::ofstream("/proc/" + std::to_string(p) + "/clear_refs") << "5"; }

// CPU seconds the two devices and the service use from its construction to text().
struct Cpu {
  std::vector<pid_t> procs;
  std::vector<double> at0;
  double total = 0;
  Cpu() {
    procs = runner_pids();
    for (pid_t q : bench::child_pids("node")) procs.push_back(q);
    for (pid_t q : procs) at0.push_back(cpu_seconds(q));
  }
  std::string text() {
    std::string each;
    total = 0;
    for (std::size_t i = 0; i < procs.size(); ++i) {
      const double c = cpu_seconds(procs[i]) - at0[i];
      total += c;
      each += fmt::format(" {} {:.2f} s", i + 1 < procs.size() ? (i == 0 ? "A" : "B") : "service", c);
    }
    return fmt::format("of both devices and the service {:.2f} s ({})", total, each);
  }
};

class Pair {
 public:
  testing_support::FakeService svc;
  std::string token = svc.make_user("bench");
  Device a, b;

  // Both registered, B mirroring A and running; A's engine starts in sync_once,
  // once the tree to send is complete.
  Pair() {
    fs::create_directories(a.home / "Docs");
    reg(a, "Bench A",
        OJson::array({OJson{{"localPath", (a.home / "Docs").string()},
                            {"relPath", "Docs"},
                            {"kind", "dir"},
                            {"mode", "rw"},
                            {"enabled", true}}}));
    reg(b, "Bench B", OJson::array());
    b.rc->call("sync_set_mirrors",
               {{"mirrors", OJson::array({OJson{{"sourceDeviceId", a.id}, {"sourcePath", ""}, {"enabled", true}}})}});
    b.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}});
  }
  fs::path mirror() const { return b.home / "QuorinSync" / a.slug / "Docs"; }
  double up_s = 0;                              // of the last sync_once: A's scan and upload
  std::chrono::system_clock::time_point wall0;  // its start
  double pause_s = 0;                           // of the last sync_once: the checks between A and B, not counted
  std::string pull_cpu;                         // of the last sync_once: the CPU used during B's pull alone

  nlohmann::json state() {
    auto [status, body] = svc.request("GET", "/__test/sync/state");
    return nlohmann::json::parse(body);
  }
  std::int64_t seq() {
    std::int64_t s = 0;
    auto all = state();
    for (auto& [u, feed] : all["feeds"].items())
      for (auto& e : feed) s = std::max<std::int64_t>(s, e["seq"]);
    return s;
  }
  std::size_t files_on_service() {
    std::size_t n = 0;
    auto all = state();  // kept: a range over a member of a temporary dangles
    for (auto& node : all["nodes"]) n += node["kind"] != "dir" && !node["deleted"].get<bool>();
    return n;
  }

  // When each kind of request reached the service, relative to `t0`: the
  // first and the last arrival (a request is logged once its body is in).
  void timeline(std::chrono::system_clock::time_point t0) {
    struct Kind {
      std::size_t n = 0;
      double first = 1e100, last = 0;
    };
    std::map<std::string, Kind> kinds;
    const double base = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
    for (auto& e : svc.request_log()) {
      std::string path = e["path"];
      // Which device sent it; ids and hashes collapse into one kind.
      std::string who = "  ";
      if (e["headers"].contains("x-sync-device"))
        who = e["headers"]["x-sync-device"] == std::to_string(a.id) ? "A " : "B ";
      std::string kind = who + e["method"].get<std::string>() + " ";
      for (std::size_t i = 0; i < path.size();) {
        auto end = path.find('/', i + 1);
        std::string part = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        const bool id = part.size() > 1 && part.find_first_not_of("/0123456789abcdef") == std::string::npos;
        kind += id ? "/:id" : part;
        if (end == std::string::npos) break;
        i = end;
      }
      double at = (e["at"].get<double>() - base) / 1000.0;
      auto& k = kinds[kind];
      ++k.n;
      k.first = std::min(k.first, at);
      k.last = std::max(k.last, at);
    }
    for (auto& [name, k] : kinds) std::printf("    %-40s %6zu  %7.3f .. %7.3f s\n", name.c_str(), k.n, k.first, k.last);
  }

  // A starts and its first pass (a full scan) commits the whole tree; then B
  // pulls everything in. Seconds taken; checks that `files` arrived on B.
  // With `rescan`, A's engine is running already and is asked to rescan.
  double sync_once(std::size_t files, bool rescan = false) {
    svc.clear_log();
    wall0 = std::chrono::system_clock::now();
    auto t0 = std::chrono::steady_clock::now();
    a.rc->take_events("sync:status");
    if (rescan)
      a.rc->call("sync_rescan");
    else
      a.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}});
    bool syncing = false;
    for (;;) {
      auto ev = a.rc->wait_event("sync:status", 600s);
      if (!ev) return -1;
      if ((*ev)["state"] == "syncing") syncing = true;
      if (syncing && (*ev)["state"] == "idle" && (*ev)["queued"] == 0) break;
      if ((*ev)["state"] == "error") {
        std::fprintf(stderr, "A: %s\n", ev->dump().c_str());
        return -1;
      }
    }
    up_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The checks read the service's whole state: outside the measured time.
    if (auto held = files_on_service(); held != files)
      std::fprintf(stderr, "warning: the service holds %zu files\n", held);
    const std::int64_t target = seq();
    const auto t1 = std::chrono::steady_clock::now();
    pause_s = std::chrono::duration<double>(t1 - t0).count() - up_s;
    b.rc->take_events("sync:status");
    Cpu at_pull;
    b.rc->call("sync_pull_now");
    for (;;) {
      auto ev = b.rc->wait_event("sync:status", 600s);
      if (!ev) return -1;
      if ((*ev)["lastSeq"].get<std::int64_t>() >= target && (*ev)["transferring"].is_null() &&
          (*ev)["state"] != "syncing")
        break;
    }
    pull_cpu = at_pull.text();
    double secs = up_s + std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    std::size_t arrived = 0;
    for (auto& e : fs::recursive_directory_iterator(mirror())) arrived += e.is_regular_file();
    if (arrived != files) std::fprintf(stderr, "warning: B holds %zu of %zu files\n", arrived, files);
    return secs;
  }

 private:
  void reg(Device& d, const std::string& name, OJson roots) {
    auto r = d.rc->call("sync_register", {{"token", token},
                                          {"api", svc.origin()},
                                          {"name", name},
                                          {"platform", "linux"},
                                          {"replaceDeviceId", nullptr},
                                          {"roots", roots}});
    if (!r.ok) {
      std::fprintf(stderr, "register: %s\n", r.error.c_str());
      std::exit(1);
    }
    d.id = r.result["deviceId"];
    d.slug = r.result["slug"];
  }
};

// A's half of one run in process (scan, hashing, check, upload, commit) of
// the tree at `docs` against the service at `api`; seconds.
double upload_half(const fs::path& docs, const std::string& api, const std::string& token,
                   std::optional<std::pair<std::int64_t, std::string>> device) {
  testing_support::TempDir data;
  testing_support::FakeApp app(data / "app");
  devsync::SyncState st;
  {
    devsync::Locked in(st);
    in->dir = data / "sync";
    in->cfg.deviceId = device ? device->first : 1;
    if (device) in->cfg.deviceKey = device->second;
    in->cfg.roots = {{docs.string(), "Docs", "dir", "rw", true}};
  }
  st.set_session(token, api);
  auto t0 = std::chrono::steady_clock::now();
  auto r = devsync::scan_and_commit(app, st, std::nullopt);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) std::fprintf(stderr, "upload half: %s\n", r.error().c_str());
  return secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A's half against the fake service and against the block sink, alternated;
// a fresh one of each per round, so that every block is missing again.
// Answers the median against the block sink (0 when it could not be run).
double fake_share(const fs::path& docs, const std::string& what) {
  std::vector<double> fake, bare;
  for (int r = 0; r < 3; ++r) {
    testing_support::Process::Options o;
    o.argv = {"node", (testing_support::source_dir() / "bench/sync/block_sink.mjs").string()};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    testing_support::Process sink(o);
    auto line = sink.read_line(std::chrono::seconds(60));
    if (!line) {
      std::fprintf(stderr, "block sink did not start\n");
      return 0;
    }
    const std::string sink_api = "http://127.0.0.1:" + std::to_string(nlohmann::json::parse(*line)["port"].get<int>());
    testing_support::FakeService svc;
    const std::string token = svc.make_user("share");
    core::http::Request reg;
    reg.method = "POST";
    reg.url = svc.origin() + "/api/sync/devices";
    reg.body = nlohmann::json{{"name", "Share"}, {"fingerprint", "f"}}.dump();
    reg.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    auto answer = core::http::perform(reg);
    auto dev = nlohmann::json::parse(answer ? answer->body : "{}", nullptr, false);
    if (!dev.is_object() || !dev.contains("deviceKey")) {
      std::fprintf(stderr, "device registration: %s\n", answer ? answer->body.c_str() : answer.error().c_str());
      return 0;
    }
    std::pair<std::int64_t, std::string> device{dev["device"]["id"].get<std::int64_t>(),
                                                dev["deviceKey"].get<std::string>()};
    if (r % 2) {
      bare.push_back(upload_half(docs, sink_api, "t", std::nullopt));
      fake.push_back(upload_half(docs, svc.origin(), token, device));
    } else {
      fake.push_back(upload_half(docs, svc.origin(), token, device));
      bare.push_back(upload_half(docs, sink_api, "t", std::nullopt));
    }
  }
  const double f = median(fake), b = median(bare);
  std::printf(
      "A's half alone, %s: fake service %6.2f s, minimal block sink %6.2f s (medians of 3 alternated):\n"
      "  the fake's share of A's half %.0f %%\n",
      what.c_str(), f, b, 100 * (f - b) / f);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is known
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const long big_mib = argc > 2 ? std::atol(argv[2]) : 1024;
  const long huge_gib = argc > 3 ? std::atol(argv[3]) : 10;
  const bool share = argc > 4 ? std::atoi(argv[4]) != 0 : true;

  if (files > 0) {
    Pair p;
    fs::path src = p.a.home / "Docs" / "small";
    for (int i = 0; i < files; ++i) {
      fs::path dir = src / ("d" + std::to_string(i / 500));
      if (i % 500 == 0) fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "small file " << i << "\n";
    }
    // The tree is on disk before the clock starts, as files saved a while ago
    // are: B's flushes then write only what B wrote.
    ::sync();
    Cpu cpu;
    double ours = p.sync_once(static_cast<std::size_t>(files));
    std::string cpu_text = cpu.text();
    testing_support::TempDir rs;
    double rsync =
        bench::best_of(1, [&] { bench::sh("rsync -a '" + src.string() + "/' '" + (rs / "dst").string() + "/'"); });
    std::printf("initial sync, %d small files A->B  %8.2f s\n", files, ours);
    std::printf("  of which A's scan and upload     %8.2f s, B's pull %.2f s\n", p.up_s, ours - p.up_s);
    std::printf("rsync -a of the same tree          %8.2f s\n", rsync);
    std::printf("ratio sync / rsync                 %8.2f  (target <= 2)\n", ours / rsync);
    std::printf("  CPU %s\n", cpu_text.c_str());
    // The service answers on one thread: its CPU here bounds B's pull.
    std::printf("  CPU during B's pull alone %s\n", p.pull_cpu.c_str());
    std::printf("  requests (count, first .. last arrival; B's after an uncounted pause of %.2f s):\n", p.pause_s);
    p.timeline(p.wall0);
    if (share) {
      const double pull = ours - p.up_s;
      const double sink = fake_share(p.a.home / "Docs", std::to_string(files) + " small files");
      if (sink > 0)
        std::printf(
            "the product's own part %8.2f s (A's half with the block sink %.2f s + B's pull %.2f s), ratio to "
            "rsync %.2f\n",
            sink + pull, sink, pull, (sink + pull) / rsync);
    }
  }

  if (big_mib > 0) {
    Pair p;
    bench::sh("head -c " + std::to_string(big_mib << 20) + " /dev/urandom > '" + (p.a.home / "Docs/big.bin").string() +
              "'");
    Cpu cpu;
    double secs = p.sync_once(1);
    const double big_pull = secs - p.up_s;
    std::string cpu_text = cpu.text();
    std::printf("one new %ld MiB file A->B           %8.2f s  %8.0f MB/s  (target >= 300)\n", big_mib, secs,
                double(big_mib << 20) / 1e6 / secs);
    std::printf("  of which A's scan and upload     %8.2f s, B's pull %.2f s\n", p.up_s, secs - p.up_s);
    // Under load the wall time mostly waits for a core; the CPU the two
    // devices and the service used tells what the work itself costs.
    std::printf("  CPU %s: %.0f MB per CPU second\n", cpu_text.c_str(), double(big_mib << 20) / 1e6 / cpu.total);
    std::printf("  CPU during B's pull alone %s\n", p.pull_cpu.c_str());
    std::printf("  requests (count, first .. last arrival; B's after an uncounted pause of %.2f s):\n", p.pause_s);
    p.timeline(p.wall0);

    // One byte in the middle of it changed on A: from A's rescan until B has it.
    const fs::path big = p.a.home / "Docs/big.bin";
    const off_t at = static_cast<off_t>(big_mib << 19) + 12345;
    char byte = 0;
    {
      core::Fd fd(::open(big.c_str(), O_RDWR | O_CLOEXEC));
      if (::pread(fd.get(), &byte, 1, at) != 1) std::fprintf(stderr, "cannot read %s\n", big.c_str());
      byte = static_cast<char>(byte ^ 0x5a);
      if (::pwrite(fd.get(), &byte, 1, at) != 1) std::fprintf(stderr, "cannot write %s\n", big.c_str());
    }
    Cpu edit_cpu;
    double edit = p.sync_once(1, true);
    std::string edit_cpu_text = edit_cpu.text();
    char there = 0;
    {
      core::Fd fd(::open((p.mirror() / "big.bin").c_str(), O_RDONLY | O_CLOEXEC));
      if (::pread(fd.get(), &there, 1, at) != 1 || there != byte) std::fprintf(stderr, "warning: B lacks the byte\n");
    }
    std::printf("one-byte edit of the %ld MiB file   %8.2f s\n", big_mib, edit);
    std::printf("  of which A's scan and upload     %8.2f s, B's pull %.2f s\n", p.up_s, edit - p.up_s);
    std::printf("  CPU %s\n", edit_cpu_text.c_str());
    std::printf("  CPU during B's pull alone %s\n", p.pull_cpu.c_str());
    p.timeline(p.wall0);
    if (share) {
      // B's pull still has the fake serve the blocks: its CPU during the pull is above.
      const double sink = fake_share(p.a.home / "Docs", std::to_string(big_mib) + " MiB");
      if (sink > 0)
        std::printf(
            "one new %ld MiB file, the product's own part %8.2f s (A's half with the block sink %.2f s + B's "
            "pull %.2f s)\n",
            big_mib, sink + big_pull, sink, big_pull);
    }
  }

  if (huge_gib > 0) {
    Pair p;
    bench::sh("head -c " + std::to_string(huge_gib << 30) + " /dev/urandom > '" +
              (p.a.home / "Docs/huge.bin").string() + "'");
    auto pids = runner_pids();
    std::vector<long> idle;
    for (pid_t q : pids) {
      idle.push_back(bench::status_kb(q, "VmRSS"));
      reset_peak(q);
    }
    double secs = p.sync_once(1);
    for (std::size_t i = 0; i < pids.size(); ++i) {
      long peak = bench::status_kb(pids[i], "VmHWM");
      std::printf("device %zu, %ld GiB file: idle %6ld KiB, peak %6ld KiB, above idle %6.1f MiB  (target < 64)\n", i,
                  huge_gib, idle[i], peak, (peak - idle[i]) / 1024.0);
    }
    std::printf("took %.1f s\n", secs);
  }
  return 0;
}
