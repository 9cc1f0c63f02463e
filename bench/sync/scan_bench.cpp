// A full scan of an unchanged tree (every file known to the index with its
// size and time), warm cache, against `find ROOT -type f -printf '%s %T@\n'`
// on the same tree. Target: at most 3x find's time.
//   sync_scan_bench [FILES] [DIR]   (100000 files below DIR, default /tmp)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "bench_util.h"
#include "support/fake_app.h"
#include "sync/engine.h"
#include "sync/index_db.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string base = (argc > 2 ? argv[2] : "/tmp") + std::string("/quorin-scan-bench-") + std::to_string(getpid());
  const fs::path root = fs::path(base) / "root";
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

  {
    auto idx = devsync::db(dir);
    if (!idx) {
      std::fprintf(stderr, "%s\n", idx.error().c_str());
      return 1;
    }
    (*idx)->begin();
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      struct stat sb;
      ::stat(e.path().c_str(), &sb);
      std::int64_t ms = std::int64_t(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000;
      std::string rel = "R/" + fs::relative(e.path(), root).string();
      devsync::idx_put(**idx, 1, rel, {sb.st_size, ms, "known", 1, std::nullopt, e.path().string()}, 1);
    }
    (*idx)->commit();
  }

  auto scan = [&] {
    auto r = devsync::scan_and_commit(app, st, std::nullopt);
    if (!r) std::fprintf(stderr, "scan: %s\n", r.error().c_str());
  };
  scan();  // warms the page cache and the index
  bench::sh("find '" + root.string() + "' -type f -printf '%s %T@\\n' > /dev/null");
  double ours = bench::best_of(5, scan);
  double find = bench::best_of(5, [&] { bench::sh("find '" + root.string() + "' -type f -printf '%s %T@\\n' > /dev/null"); });
  std::printf("full scan, %zu unchanged files  %8.3f s\n", files, ours);
  std::printf("find -printf '%%s %%T@'          %8.3f s\n", find);
  std::printf("ratio scan / find              %8.2f  (target <= 3)\n", ours / find);
  if (!app.events().empty()) std::printf("warning: the scan reported %zu events\n", app.events().size());
  fs::remove_all(base);
  return 0;
}
