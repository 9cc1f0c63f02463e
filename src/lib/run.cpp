#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "context/context.h"
#include "core/cli.h"
#include "core/core_dumps.h"
#include "core/exit_now.h"
#include "core/runtime.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "lib/test_hooks.h"
#include "lib/tray.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/single_instance.h"
#include "shell/shell.h"

namespace lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  core::exit_now(101);
}

struct ContextJob {
  core::Result<std::unique_ptr<context::Context>> result = core::fail("not built");
};

// Test builds point the service origin and the update key at the test's own
// peers on loopback; the product always uses the values it was built with.
context::BuildSettings settings() {
  context::BuildSettings s = context::build_settings();
  if (!test_hooks_enabled()) return s;
  if (const char* origin = std::getenv("QUORIN_TEST_SERVICE_ORIGIN")) s.service_origin = origin;
  if (const char* key = std::getenv("QUORIN_TEST_UPDATER_PUBKEY")) s.updater_pubkey = key;
  return s;
}

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  if (test_hooks_enabled() && std::getenv("QUORIN_TEST_FAIL_CONTEXT"))
    job->result = core::fail("forced by the test build");
  else
    job->result = context::make_context(settings());
  return nullptr;
}

// The context is one large block of literal data: it is built on a thread with a
// stack of its own, never on the main thread's.
std::unique_ptr<context::Context> context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t t;
  if (pthread_create(&t, &attr, build_context, &job) != 0)
    fatal("failed to spawn the context thread with an 8 MiB (8388608 bytes) stack");
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
  if (!job.result) fatal("failed to create the generated application context");
  return std::move(*job.result);
}

core::Result<void> open_for_tests(const std::string& target) {
  core::Json j = {{"open", target}};
  std::string line = j.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n";
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
  return {};
}

// The start-up benchmark's mark, the same one its baseline window prints.
void report_load(shell::Application& app) {
  shell::Window* w = app.window("main");
  if (!w) return;
  g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                     if (ev != WEBKIT_LOAD_FINISHED) return;
                     std::fprintf(stderr, "load-finished\n");
                     std::fflush(stderr);
                   }),
                   nullptr);
}

}  // namespace

void run(int argc, char** argv) {
  core::disable_core_dumps();
  std::setlocale(LC_ALL, "C.UTF-8");
  // Before anything that opens the display or asks for the running instance.
  core::cli::parse(argc, argv,
                   {.program = "quorin-talvex",
                    .parameters = "[LINK…]",
                    .summary = "The Quorin Talvex desktop application. A quorin: link (quorin://share/CODE,\n"
                               "quorin://app/sync, …) opens its page; when the application already runs, its\n"
                               "window is shown and the link handed to it.",
                    .extra = gtk_get_option_group(FALSE)});
  // Starting the runtime's thread pools takes milliseconds the window need
  // not wait for: it happens beside the context and the display connection.
  std::thread runtime_start([] { (void)core::runtime(); });
  std::unique_ptr<Dispatcher> dispatcher;

  auto deep_links = shell::deep_link_plugin();
  shell::DeepLinks* links = deep_links.get();
  // A later launch's links reach the page before the window shows.
  auto second = [links](shell::Application& app, const std::vector<std::string>& args, const std::string& cwd) {
    links->hand_over(app, args);
    on_second_instance(app, args, cwd);
  };
  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin(second))
      .plugin(shell::updater_plugin())
      .plugin(std::move(deep_links))
      .plugin(shell::notification_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::http_plugin())
      .plugin(shell::store_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::fs_plugin());
  builder.invoke_handler([&dispatcher](core::Invocation&& inv) { return dispatcher->dispatch(std::move(inv)); });
  builder.on_window_event(window_event);
  builder.setup([](shell::Application& app) -> core::Result<void> {
    QTRY(create_tray(app));
    register_states(app.states());
    // Sent before the page can have loaded: the bridge must hold it.
    if (test_hooks_enabled() && std::getenv("QUORIN_TEST_EARLY_EVENT")) app.emit("test:early", {{"n", 1}});
    if (test_hooks_enabled() && std::getenv("QUORIN_TEST_REPORT_LOAD")) report_load(app);
    return {};
  });

  auto ctx = context_on_thread();
  if (test_hooks_enabled() && std::getenv("QUORIN_TEST_DIST")) {
    ctx->assets = test_assets();
    if (!ctx->assets) fatal("the test interface folder cannot be read");
  }
  auto app = builder.build(std::move(ctx), argc, argv);
  runtime_start.join();
  if (!app) fatal("error while running the application: " + app.error());
  if (test_hooks_enabled()) {
    const char* opener = std::getenv("QUORIN_TEST_OPENER");
    if (opener && std::strcmp(opener, "stderr") == 0) (*app)->set_opener(open_for_tests);
    start_test_eval(**app);
  }
  dispatcher = std::make_unique<Dispatcher>(**app, (*app)->states());

  int code = (*app)->run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Commands still running (an archive, a transfer) do not hold the exit.
  core::exit_now(code);
}

}  // namespace lib
