// Ends the process at once: no destructors, no atexit handlers, so commands
// still running (an archive, a transfer) and the web view's teardown do not
// hold the exit. A leak-checking build checks for leaks first, which _exit
// alone would skip, and ends with the checker's status when it finds one.
#pragma once

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace core {

[[noreturn]] inline void exit_now(int code) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(code);
}

}  // namespace core
