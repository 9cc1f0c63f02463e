// Archive throughput against the standard tools on the same generated tree:
// ZIP extraction against `unzip -q` and `bsdtar -xf`, tar.gz extraction against
// `bsdtar -xf`, ZIP creation against `zip -r -6`. Each is measured ROUNDS
// times, ours and the tool taking turns to go first, with `sync` before every
// run so one's dirty pages are not written back during the other's; prints the
// median seconds with their range and the ratios (ours / theirs; below 1 is
// faster), and RESULT lines for bench/bench.py. ROWS picks rows by name
// (comma-separated: create, zip, tgz), so that one can be rerun alone. With
// QUORIN_CMD naming quorin-cmd, the extraction rows are also measured as the
// user meets them, a whole process answering archive_extract beside the
// tool's process, and that process's peak memory is printed.
//
//   archive_bench [FILES=2000] [TOTAL_MIB=1024] [WORK_DIR=/tmp] [ROUNDS=3] [ROWS=create,zip,tgz]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Text-like content (about 3:1 under Deflate) with a random block now and then.
void make_tree(const fs::path& root, int files, std::uint64_t total) {
  static const char* words[] = {"arşiv", "dosya", "klasör", "veri", "sıkıştırma", "the",   "of",    "and", "zip",
                                "tar",   "gzip",  "1234",   "a",    "lorem",      "ipsum", "dolor", "sit", "amet"};
  std::mt19937_64 rng(7);
  std::uint64_t per = total / static_cast<std::uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    fs::path p =
        root / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".dat");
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

struct Times {
  std::vector<double> s;
  // Of an even count, the mean of the middle two: the upper one alone made a
  // two-round median the slower round.
  double median() const {
    auto v = s;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
  double lo() const { return *std::min_element(s.begin(), s.end()); }
  double hi() const { return *std::max_element(s.begin(), s.end()); }
};

// `rounds` of ours against the tool, taking turns to go first; `before` runs
// ahead of each timed run (outside the clock).
std::pair<Times, Times> alternate(int rounds, const std::function<void()>& before, const std::function<void()>& ours,
                                  const std::function<void()>& tool) {
  Times a, b;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool ours_now = (k == 0) == (r % 2 == 0);
      before();
      run("sync");
      (ours_now ? a : b).s.push_back(seconds(ours_now ? ours : tool));
    }
  }
  return {a, b};
}

void report(const std::string& what, const Times& ours, const Times& theirs, const char* tool, double target) {
  const double ratio = ours.median() / theirs.median();
  std::printf("%-40s ours %7.2f s (%.2f-%.2f)   %-12s %7.2f s (%.2f-%.2f)   ratio %.2f\n", what.c_str(), ours.median(),
              ours.lo(), ours.hi(), tool, theirs.median(), theirs.lo(), theirs.hi(), ratio);
  if (target > 0)
    std::printf("RESULT\t%s\t%s\t<=\t%.2f\t%.3f\tratio range %.2f-%.2f\n", what.c_str(), tool, target, ratio,
                ours.lo() / theirs.hi(), ours.hi() / theirs.lo());
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::uint64_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  fs::path work = fs::path(argc > 3 ? argv[3] : "/tmp") / "quorin-archive-bench";
  int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
  const std::string rows = "," + std::string(argc > 5 ? argv[5] : "create,zip,tgz") + ",";
  auto want = [&](std::string_view row) { return rows.find("," + std::string(row) + ",") != std::string::npos; };
  drop(work);
  fs::create_directories(work / "src");
  std::printf("generating %d files, %llu MiB in %s; %d rounds\n", files, static_cast<unsigned long long>(total >> 20),
              work.c_str(), rounds);
  make_tree(work / "src" / "tree", files, total);
  run("sync");
  const std::string size = std::to_string(files) + " files, " + std::to_string(total >> 20) + " MiB";

  const std::string q = "'" + work.string() + "'";
  // ZIP creation.
  if (want("create")) {
    auto [ours_zip, zip_tool] = alternate(
        rounds, [&] { fs::remove(work / "ours.zip"), fs::remove(work / "theirs.zip"); },
        [&] {
          auto r = archive::create("zip", (work / "ours.zip").string(), {(work / "src" / "tree").string()});
          if (!r) std::fprintf(stderr, "create: %s\n", r.error().c_str()), std::exit(1);
        },
        [&] { run("cd " + q + "/src && zip -q -r -6 ../theirs.zip tree"); });
    report("ZIP creation, " + size, ours_zip, zip_tool, "zip -r -6", 0);
  }
  // With an even number of rounds ours went last, after theirs.zip was removed.
  if (want("zip") && !fs::exists(work / "theirs.zip")) run("cd " + q + "/src && zip -q -r -6 ../theirs.zip tree");

  // Extraction of the same archive (made by zip, then by bsdtar for tar.gz).
  auto fresh = [&] {
    drop(work / "x");
    fs::create_directories(work / "x");
  };
  auto ours = [&](const char* archive_name) {
    return [&work, archive_name] {
      auto r = archive::extract((work / archive_name).string(), (work / "x").string());
      if (!r) std::fprintf(stderr, "extract: %s\n", r.error().c_str()), std::exit(1);
    };
  };
  auto tool = [&](const std::string& cmd) { return [cmd] { run(cmd); }; };
  if (want("zip")) {
    auto [ours_unzip, unzip] =
        alternate(rounds, fresh, ours("theirs.zip"), tool("unzip -q " + q + "/theirs.zip -d " + q + "/x"));
    report("ZIP extraction, " + size, ours_unzip, unzip, "unzip -q", 1.0);
    auto [ours_zip_x, bsdtar_zip] =
        alternate(rounds, fresh, ours("theirs.zip"), tool("bsdtar -xf " + q + "/theirs.zip -C " + q + "/x"));
    report("ZIP extraction, " + size, ours_zip_x, bsdtar_zip, "bsdtar -xf", 1.0);
  }

  if (want("tgz")) {
    run("cd " + q + "/src && bsdtar -czf ../t.tar.gz tree");
    auto [ours_tgz, bsdtar_tgz] =
        alternate(rounds, fresh, ours("t.tar.gz"), tool("bsdtar -xf " + q + "/t.tar.gz -C " + q + "/x"));
    report("tar.gz extraction, " + size, ours_tgz, bsdtar_tgz, "bsdtar -xf", 1.0);
  }

  // The same as whole processes: quorin-cmd answering one archive_extract, its
  // start and exit included, against the tool's process.
  const char* cmd = std::getenv("QUORIN_CMD");
  if (cmd && *cmd) {
    const fs::path req = work / "request.json", answer = work / "answer.json";
    const std::string line = "'" + std::string(cmd) + "' < '" + req.string() + "'";
    auto process = [&] {
      run(line + " > '" + answer.string() + "'");
      if (read_all(answer).find("\"ok\":true") == std::string::npos)
        std::fprintf(stderr, "archive_extract: %s\n", read_all(answer).c_str()), std::exit(1);
    };
    for (const auto& [row, archive_name, label] :
         {std::tuple{"zip", "theirs.zip", "ZIP"}, std::tuple{"tgz", "t.tar.gz", "tar.gz"}}) {
      if (!want(row) || !fs::exists(work / archive_name)) continue;
      std::ofstream(req) << R"({"id":1,"cmd":"archive_extract","args":{"path":")" << (work / archive_name).string()
                         << R"(","dest":")" << (work / "x").string() << "\"}}\n";
      // Once alone under /usr/bin/time, for its peak memory.
      fresh();
      const fs::path peak = work / "peak.txt";
      run("/usr/bin/time -f %M -o '" + peak.string() + "' " + line + " > /dev/null");
      const double peak_mib = std::atof(read_all(peak).c_str()) / 1024;
      auto [ours_p, tool_p] =
          alternate(rounds, fresh, process, tool("bsdtar -xf " + q + "/" + archive_name + " -C " + q + "/x"));
      const std::string what = std::string(label) + " extraction through quorin-cmd, " + size;
      report(what, ours_p, tool_p, "bsdtar -xf", 1.0);
      std::printf("%s: quorin-cmd peak RSS %.1f MiB\n", what.c_str(), peak_mib);
    }
  }

  drop(work);
  return 0;
}
