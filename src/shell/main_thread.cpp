/*
 * Hands functions to the GLib main loop as one-shot sources, each owning a heap copy of its
 * function until it has run.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace shell {

namespace {

gboolean run_once(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

}  // namespace

// True while the calling thread holds the default context, as it does inside the running main
// loop.
bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_main(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were attached.
  GSource* src = g_idle_source_new();
  // Raised from idle priority so that redraws and other events cannot hold posted work back.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, run_once, new std::function<void()>(std::move(fn)), nullptr);
  g_source_attach(src, nullptr);
  g_source_unref(src);
}

void on_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  post_main(std::move(fn));
}

}  // namespace shell
