// xclip as the other program on the clipboard of a test's X server.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace testing_support {

// What the clipboard holds in `type`, as xclip -o gives it (through a file, so
// binary data keeps every byte).
inline std::string xclip_out(const std::string& type) {
  TempDir tmp;
  auto out = tmp / "out";
  Process::Options o;
  o.argv = {"sh", "-c", "xclip -selection clipboard -o -t '" + type + "' > '" + out.string() + "' 2>/dev/null"};
  Process(o).wait(std::chrono::seconds(60));
  std::ifstream f(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// xclip owning the selection: in the foreground (-quiet) it serves the data
// until the test ends it or another program takes over.
class XclipOwners {
 public:
  // Puts `data` as `type` and returns once the clipboard serves it.
  void put(const std::string& type, const std::string& data) {
    Process::Options o;
    o.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i"};
    o.pipe_stdin = true;
    o.stderr_file = "/dev/null";
    owners_.push_back(std::make_unique<Process>(o));
    owners_.back()->write_stdin(data);
    owners_.back()->close_stdin();
    // xclip gives no sign of having taken the selection, and the previous owner
    // may offer the same type: wait until the clipboard serves these bytes.
    for (int i = 0; i < 400; ++i) {
      if (xclip_out(type) == data) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  void clear() { owners_.clear(); }

 private:
  std::vector<std::unique_ptr<Process>> owners_;
};

}  // namespace testing_support
