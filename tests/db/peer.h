// A hostile server of tests/peers/ (Python, on a free loopback port of its
// own choosing) for one test: started by the constructor, stopped by the
// destructor (or by its standard input closing with the test), its printed
// events read line by line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace dbtest {

class Peer {
 public:
  Peer(const std::string& script, const std::vector<std::string>& args)
      : proc_(testing_support::Process::Options{argv(script, args), {}, {}, true, true, {}}) {
    // The peer prints its port once it listens: no wait on time.
    auto line = proc_.read_line(std::chrono::seconds(30));
    if (line && line->rfind("PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
  std::uint16_t port() const { return port_; }

  // Whether the peer printed `line` within `wait` (the lines before it are dropped).
  bool said(const std::string& line, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    while (auto got = proc_.read_line(wait))
      if (*got == line) return true;
    return false;
  }

  // What the peer printed up to its next "END" (a client has gone); none when
  // it said nothing of the kind in `wait`.
  std::optional<std::vector<std::string>> until_end(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::vector<std::string> lines;
    while (auto line = proc_.read_line(wait)) {
      if (*line == "END") return lines;
      lines.push_back(*line);
    }
    return std::nullopt;
  }

 private:
  static std::vector<std::string> argv(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> v{"/usr/bin/python3",
                               (testing_support::source_dir() / "tests" / "peers" / script).string()};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }

  testing_support::Process proc_;
  std::uint16_t port_ = 0;
};

}  // namespace dbtest
