// A call that must not wait on a FIFO: run on a thread of its own, given a
// while to return; if it hangs in open(), a writer opened on the FIFO lets it
// go on, so that a failing test ends instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace fifo_guard {

inline bool returns_at_once(const std::filesystem::path& fifo, const std::function<void()>& f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (w >= 0) ::close(w);
  done.wait();
  return false;
}

}  // namespace fifo_guard
