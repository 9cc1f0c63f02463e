// Ends the process at once: no destructors, no atexit handlers, so commands
// still running (an archive, a transfer) and the web view's teardown do not
// hold the exit. A leak-checking build checks for leaks first, which _exit
// alone would skip, and ends with the checker's status when it finds one.
#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace core {

// Files written beside their target until they are whole (a download's part
// file): one the process leaves unfinished goes with it, at any exit below or
// at the end of main. Any thread.
class PartFiles {
 public:
  void add(const std::string& path) {
    std::lock_guard lk(mu_);
    paths_.insert(path);
  }
  void done(const std::string& path) {
    std::lock_guard lk(mu_);
    paths_.erase(path);
  }
  void remove_all() {
    std::lock_guard lk(mu_);
    for (const auto& p : paths_) ::unlink(p.c_str());
    paths_.clear();
  }

 private:
  std::mutex mu_;
  std::set<std::string> paths_;
};
inline PartFiles& part_files() {
  static auto* files = new PartFiles;  // never destroyed: an exit may run beside static destructors
  return *files;
}

[[noreturn]] inline void exit_now(int code) {
  part_files().remove_all();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(code);
}

// The bound of an orderly exit: what runs beside it (an engine's request to a
// service that stalls, a server that never closes) is given `grace` to end,
// then the process ends as exit_now does. Call once the exit has begun.
inline void exit_within(std::chrono::milliseconds grace, int code) {
  std::thread([grace, code] {
    std::this_thread::sleep_for(grace);
    exit_now(code);  // no flush: a thread blocked on a full pipe holds the stream's lock
  }).detach();
}

}  // namespace core
