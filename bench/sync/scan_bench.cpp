// A full scan of an unchanged tree (every file known to the index with its
// size and time), warm cache, against `find ROOT -type f -printf '%s %T@\n'`
// on the same tree, in alternated rounds (find first in odd ones); medians.
// Targets: at most 1.3x find's time at 100k files, 1.5x at 1M, and a scan
// peak of at most 150 MB at 1M files. Also prints what building the index
// itself cost (time and peak), which is not the scan's.
//   sync_scan_bench [FILES] [DIR] [ROUNDS]   (100000 files below DIR, default /tmp; 5 rounds)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "bench_util.h"
#include "support/fake_app.h"
#include "sync/engine.h"
#include "sync/index_db.h"
#include "sync/paths.h"
#include "sync/pull.h"
#include "sync/scan.h"

namespace fs = std::filesystem;

namespace {

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(std::string(key) + ":", 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return -1;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string base =
      (argc > 2 ? argv[2] : "/tmp") + std::string("/quorin-scan-bench-") + std::to_string(getpid());
  const fs::path root = fs::path(base) / "root";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::size_t per_dir = 500;
  for (std::size_t i = 0; i < files; ++i) {
    fs::path dir = root / ("d" + std::to_string(i / per_dir / 20)) / ("e" + std::to_string(i / per_dir));
    if (i % per_dir == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << i;
  }

  testing_support::FakeApp app(fs::path(base) / "data");
  devsync::SyncState st;
  const fs::path dir = fs::path(base) / "sync";
  {
    devsync::Locked in(st);
    in->dir = dir;
    in->cfg.deviceId = 1;
    in->cfg.roots = {{root.string(), "R", "dir", "rw", true}};
  }
  st.set_session("bench", "http://127.0.0.1:9");  // never reached: nothing changed

  const double build_s = seconds([&] {
    auto idx = devsync::db(dir);
    if (!idx) {
      std::fprintf(stderr, "%s\n", idx.error().c_str());
      std::exit(1);
    }
    (*idx)->begin();
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      struct stat sb;
      ::stat(e.path().c_str(), &sb);
      std::int64_t ms = std::int64_t(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000;
      std::string rel = "R/" + fs::relative(e.path(), root).string();
      devsync::idx_put(**idx, 1, rel,
                       {sb.st_size, ms, "known", 1, std::nullopt, e.path().string(), devsync::stamp_of(sb)}, 1);
    }
    (*idx)->commit();
  });
  const long build_peak = status_kb("VmHWM");

  auto scan = [&] {
    auto r = devsync::scan_and_commit(app, st, std::nullopt);
    if (!r) std::fprintf(stderr, "scan: %s\n", r.error().c_str());
  };
  const std::string find_cmd = "find '" + root.string() + "' -type f -printf '%s %T@\\n' > /dev/null";
  auto find = [&] { bench::sh(find_cmd); };
  // Warms the page cache and the index; the peak is measured from here on.
  find();
  const long before = status_kb("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  scan();
  const long scan_peak = status_kb("VmHWM");
  std::vector<double> ours, theirs, ratios;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    if (r % 2) {
      b = seconds(find);
      a = seconds(scan);
    } else {
      a = seconds(scan);
      b = seconds(find);
    }
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("index build, %zu rows            %8.3f s, peak %ld KiB (not the scan's)\n", files, build_s, build_peak);
  std::printf("full scan, %zu unchanged files  %8.3f s (median of %d)\n", files, median(ours), rounds);
  std::printf("find -printf '%%s %%T@'          %8.3f s\n", median(theirs));
  std::printf("ratio scan / find              %8.2f  (median of the rounds' ratios; target <= %s)\n", median(ratios),
              files >= 1000000 ? "1.5" : "1.3");
  std::printf("scan peak RSS                  %8.1f MiB  (%.1f MiB before it; target <= 150 MB at 1M files)\n",
              scan_peak / 1024.0, before / 1024.0);
  if (!app.events().empty()) std::printf("warning: the scan reported %zu events\n", app.events().size());
  fs::remove_all(base);
  return 0;
}
