// The application handle of the headless runner: events, openings and
// notifications become lines on standard output; there is no window.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"

namespace runner {

class Output {
 public:
  // Writes one line and flushes, whole, whatever thread calls.
  void line(const std::string& text);
  // Writes `v` as one line, its JSON text members as they are.
  void line(const core::Json& v);

 private:
  std::mutex mu_;
};

class HeadlessApp : public core::App {
 public:
  HeadlessApp(Output& out, char** argv) : out_(out), argv_(argv) {}

  void emit(std::string_view event, const core::Json& payload) override;
  void show_main() override {}
  void exit(int code) override { exit_code_ = code; }
  void restart() override;
  core::Result<void> open(const std::string& path_or_url) override;
  void notify(const std::string& title, const std::string& body) override;

  // The exit code requested by a command, once one was.
  std::optional<int> exit_requested() const {
    int c = exit_code_.load();
    return c < 0 ? std::nullopt : std::optional<int>(c);
  }

 private:
  Output& out_;
  char** argv_;
  std::atomic<int> exit_code_{-1};
};

}  // namespace runner
