// Posting work to the GTK main thread, which owns windows, web views and the tray.
#pragma once

#include <functional>

namespace shell {

// Runs `fn` on the main thread: at once when called there, else posted to the
// main loop (in posting order).
void on_main(std::function<void()> fn);
// Always queues `fn` behind the work already posted, even from the main thread.
void post_main(std::function<void()> fn);
bool is_main_thread();

}  // namespace shell
