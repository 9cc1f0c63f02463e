// An application handle for in-process tests: records events, openings and
// notifications instead of showing anything.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace testing_support {

class FakeApp : public core::App {
 public:
  struct Event {
    std::string name;
    core::Json payload;
  };

  explicit FakeApp(std::filesystem::path data = {}, std::filesystem::path cache = {})
      : data_(std::move(data)), cache_(std::move(cache)) {}

  void emit(std::string_view event, const core::Json& payload) override {
    if (on_emit) on_emit(event);
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  // Runs as each event is sent, as a page that reads on an event would.
  std::function<void(std::string_view)> on_emit;
  void show_main() override { ++shown; }
  void exit(int code) override { exit_code = code; }
  void restart() override { ++restarts; }
  core::Result<void> open(const std::string& p) override {
    std::lock_guard lk(mu_);
    opened.push_back(p);
    return {};
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lk(mu_);
    notifications.emplace_back(title, body);
  }
  std::filesystem::path data_dir() const override { return data_.empty() ? App::data_dir() : data_; }
  std::filesystem::path cache_dir() const override { return cache_.empty() ? App::cache_dir() : cache_; }

  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Waits for the n-th (1-based) event of that name.
  std::optional<core::Json> wait_event(const std::string& name, std::chrono::milliseconds timeout, int nth = 1) {
    std::unique_lock lk(mu_);
    std::optional<core::Json> found;
    cv_.wait_for(lk, timeout, [&] {
      int n = 0;
      for (auto& e : events_)
        if (e.name == name && ++n == nth) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }

  std::atomic<int> shown{0};
  std::atomic<int> restarts{0};
  std::optional<int> exit_code;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> notifications;

 private:
  std::filesystem::path data_, cache_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace testing_support
