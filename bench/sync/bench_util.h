// Timing helpers shared by the sync benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Best wall time of `runs` runs, in seconds.
inline double best_of(int runs, const std::function<void()>& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

// Children of this process whose command name starts with `name`.
inline std::vector<pid_t> child_pids(const std::string& name) {
  std::vector<pid_t> out;
  for (auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "children");
    pid_t p;
    while (f >> p) {
      std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
      std::string comm_name;
      comm >> comm_name;
      if (comm_name.rfind(name, 0) == 0) out.push_back(p);
    }
  }
  return out;
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM); -1 when absent.
inline long status_kb(pid_t p, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(p) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

}  // namespace bench
