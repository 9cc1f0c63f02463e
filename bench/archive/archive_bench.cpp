// Archive throughput against the standard tools on the same generated tree:
// ZIP extraction against `unzip -q` and `bsdtar -xf`, tar.gz extraction against
// `bsdtar -xf`, ZIP creation against `zip -r -6`. Prints seconds and ratios
// (ours / theirs; below 1 is faster).
//
//   archive_bench [FILES=2000] [TOTAL_MIB=1024] [WORK_DIR=/tmp]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "archive/archive.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  if (st != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", st, cmd.c_str());
    std::exit(1);
  }
}

void drop(const fs::path& p) { fs::remove_all(p); }

// Text-like content (about 3:1 under Deflate) with a random block now and then.
void make_tree(const fs::path& root, int files, std::uint64_t total) {
  static const char* words[] = {"arşiv", "dosya", "klasör", "veri", "sıkıştırma", "the", "of", "and", "zip",
                                "tar", "gzip", "1234", "a", "lorem", "ipsum", "dolor", "sit", "amet"};
  std::mt19937_64 rng(7);
  std::uint64_t per = total / static_cast<std::uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    fs::path p = root / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".dat");
    fs::create_directories(p.parent_path());
    std::string s;
    s.reserve(per + 64);
    while (s.size() < per) {
      if (rng() % 50 == 0) {
        for (int k = 0; k < 512; ++k) s.push_back(static_cast<char>(rng()));
      } else {
        s += words[rng() % std::size(words)];
        s += rng() % 9 == 0 ? '\n' : ' ';
      }
    }
    s.resize(per);
    std::ofstream(p, std::ios::binary) << s;
  }
}

void report(const char* what, double ours, double theirs, const char* tool) {
  std::printf("%-28s ours %7.2f s   %-12s %7.2f s   ratio %.2f\n", what, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::uint64_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  fs::path work = fs::path(argc > 3 ? argv[3] : "/tmp") / "quorin-archive-bench";
  drop(work);
  fs::create_directories(work / "src");
  std::printf("generating %d files, %llu MiB in %s\n", files, static_cast<unsigned long long>(total >> 20),
              work.c_str());
  make_tree(work / "src" / "tree", files, total);
  run("sync");

  const std::string q = "'" + work.string() + "'";
  // ZIP creation.
  double ours_zip = seconds([&] {
    auto r = archive::create("zip", (work / "ours.zip").string(), {(work / "src" / "tree").string()});
    if (!r) std::fprintf(stderr, "create: %s\n", r.error().c_str()), std::exit(1);
  });
  double zip_tool = seconds([&] { run("cd " + q + "/src && zip -q -r -6 ../theirs.zip tree"); });
  report("ZIP creation", ours_zip, zip_tool, "zip -r -6");

  // ZIP extraction of the same archive (made by zip).
  auto extract_ours = [&](const char* archive_name) {
    drop(work / "x");
    return seconds([&] {
      auto r = archive::extract((work / archive_name).string(), (work / "x").string());
      if (!r) std::fprintf(stderr, "extract: %s\n", r.error().c_str()), std::exit(1);
    });
  };
  auto extract_tool = [&](const std::string& cmd) {
    drop(work / "x");
    fs::create_directories(work / "x");
    return seconds([&] { run(cmd); });
  };
  double ours_unzip = extract_ours("theirs.zip");
  double unzip = extract_tool("unzip -q " + q + "/theirs.zip -d " + q + "/x");
  double bsdtar_zip = extract_tool("bsdtar -xf " + q + "/theirs.zip -C " + q + "/x");
  report("ZIP extraction", ours_unzip, std::min(unzip, bsdtar_zip),
         unzip < bsdtar_zip ? "unzip -q" : "bsdtar -xf");

  // tar.gz extraction.
  run("cd " + q + "/src && bsdtar -czf ../t.tar.gz tree");
  double ours_tgz = extract_ours("t.tar.gz");
  double bsdtar_tgz = extract_tool("bsdtar -xf " + q + "/t.tar.gz -C " + q + "/x");
  report("tar.gz extraction", ours_tgz, bsdtar_tgz, "bsdtar -xf");

  drop(work);
  return 0;
}
