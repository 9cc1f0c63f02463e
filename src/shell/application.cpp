/*
 * Runs the application from start to exit: the builder sets up GTK and initialises the plug-ins,
 * then the main loop runs until an exit or restart is asked for. Commands from a window's page are
 * routed by name, either to a plug-in once permission is granted or to the application's own
 * handler. Events go out to the windows' pages and to native listeners. Work that touches windows
 * or exit state is passed to the main thread, so emitting, notifying and exiting go through there.
 * After the loop, teardown runs in a set order before the process returns its code or replaces
 * itself.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/exit_now.h"
#include "core/runtime.h"
#include "shell/bridge.h"
#include "shell/core_plugins.h"
#include "shell/main_thread.h"
#include "shell/notifications.h"
#include "shell/permissions.h"
#include "shell/plugins/plugin_base.h"
#include "shell/shell.h"

namespace shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// "plugin:store|get" -> {"store", "get"}; none for an application command.
std::optional<std::pair<std::string, std::string>> split_plugin_command(const std::string& name) {
  if (name.rfind(kPluginPrefix, 0) != 0) return std::nullopt;
  auto bar = name.find('|', kPluginPrefix.size());
  // Without a bar it still counts as a plug-in command, with an empty command part: "plugin:store"
  // gives {"store", ""}.
  if (bar == std::string::npos) return std::pair<std::string, std::string>{name.substr(kPluginPrefix.size()), ""};
  return std::pair<std::string, std::string>{name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size()),
                                             name.substr(bar + 1)};
}

// A target with a scheme is launched as it is; anything else is taken as a path and turned into a
// file URI, which also escapes characters such as spaces.
core::Result<void> open_with_gio(const std::string& target) {
  GError* err = nullptr;
  gboolean ok;
  if (g_uri_peek_scheme(target.c_str()) != nullptr) {
    ok = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err);
  } else {
    GFile* f = g_file_new_for_path(target.c_str());
    char* uri = g_file_get_uri(f);
    ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_free(uri);
    g_object_unref(f);
  }
  if (ok) return {};
  std::string msg = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return core::fail("{}", msg);
}

}  // namespace

std::string refused_text(const std::string& command) {
  return fmt::format("{} not allowed: invocations are accepted only from the main window's own page", command);
}

// ---- Builder ----

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook h) {
  window_event_ = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}

// Moves the hooks and plug-ins out of the builder, so a builder serves one build. The first
// plug-in whose init fails ends the build with its name in the error.
core::Result<std::unique_ptr<Application>> Builder::build(std::unique_ptr<context::Context> ctx, int argc,
                                                          char** argv) {
  // The window's class (WM_CLASS, the Wayland app id) is the identifier, both
  // halves: the desktop entry's StartupWMClass matches it.
  g_set_prgname(ctx->config.identifier.c_str());
  gdk_set_program_class(ctx->config.identifier.c_str());
  // Unlike gtk_init, this returns on a missing display instead of ending the process, so the
  // caller gets an error.
  if (!gtk_init_check(&argc, &argv)) return core::fail("cannot open the display (is DISPLAY set?)");
  std::unique_ptr<Application> app(new Application());
  app->argv_ = argv;
  app->ctx_ = std::move(ctx);
  app->invoke_ = std::move(invoke_);
  app->window_event_ = std::move(window_event_);
  app->setup_ = std::move(setup_);
  app->opener_ = open_with_gio;
  app->permissions_ = std::make_unique<Permissions>(app->ctx_->permissions, user_base_dirs());
  std::error_code ec;
  // Resolved at the start, because the link's text changes if the file is replaced or deleted
  // while running; a restart then runs whatever is at this path. argv[0] is the fallback.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  app->executable_ = ec ? std::string(argv && argv[0] ? argv[0] : "") : exe.string();
  g_set_application_name(app->ctx_->config.product_name.c_str());
  (void)core::runtime();

  // Core plug-ins go first, and `route` stops at the first name that matches, so they win over an
  // added plug-in of the same name.
  for (auto& p : core_plugins()) app->plugins_.push_back(std::move(p));
  for (auto& p : plugins_) app->plugins_.push_back(std::move(p));
  const core::Json& cfg = app->ctx_->config.plugins;
  for (auto& p : app->plugins_) {
    std::string name(p->name());
    // A plug-in without a section in the configuration gets null.
    core::Json pc = cfg.contains(name) ? cfg[name] : core::Json(nullptr);
    if (auto r = p->init(*app, pc); !r) return core::fail("plug-in {}: {}", name, r.error());
  }
  return app;
}

// ---- Application ----

Application::~Application() = default;

// The windows are created before the setup hook runs, so the hook can look them up. A failing hook
// ends the process with 101 and skips the teardown below.
int Application::run() {
  post_main([this] {
    for (const auto& wc : ctx_->config.windows) windows_.push_back(std::make_unique<Window>(*this, wc));
    if (setup_) {
      if (auto r = setup_(*this); !r) {
        std::fprintf(stderr, "error while running setup hook: %s\n", r.error().c_str());
        std::fflush(stderr);
        core::exit_now(101);
      }
    }
  });
  gtk_main();

  // Plug-ins end first, while resources and windows still exist. The windows go last, and the
  // events their destruction leaves pending are then drained.
  for (auto& p : plugins_) p->on_exit(*this);
  resources().close_all();
  kept_.clear();
  windows_.clear();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // execv discards unwritten stdio buffers, so they are flushed before it.
  std::fflush(stdout);
  std::fflush(stderr);
  if (restart_) {
    // Returns only on failure; on success the new program takes over this process with the same
    // arguments.
    execv(executable_.c_str(), argv_);
    std::fprintf(stderr, "restart failed\n");
    return 1;
  }
  return exit_code_;
}

// The first request wins: after exit(3), a later restart() changes nothing and the code stays 3. A
// restart sets no time limit, since that would end the process before execv.
void Application::finish(int code, bool restart) {
  on_main([this, code, restart] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    restart_ = restart;
    // The plug-ins' ends and the sessions' closes below may wait on a server
    // that stalls: they get this long, then the process ends without them.
    if (!restart) core::exit_within(std::chrono::milliseconds(1500), code);
    gtk_main_quit();
  });
}

void Application::exit(int code) { finish(code, false); }
void Application::restart() { finish(0, true); }

void Application::emit(std::string_view event, const core::Json& payload) {
  // The event name is copied because the view may be gone by the time the main thread runs this.
  on_main([this, e = std::string(event), payload] { deliver_event(e, payload); });
}

void Application::deliver_event(const std::string& event, const core::Json& payload) {
  for (auto& w : windows_) w->bridge().send_event(event, payload);
  auto [lo, hi] = native_listeners_.equal_range(event);
  for (auto it = lo; it != hi; ++it) it->second(payload);
}

void Application::listen(std::string event, std::function<void(const core::Json&)> fn) {
  // Changes the listener table directly, not through on_main, so call it on the main thread, where
  // `emit` has it read.
  native_listeners_.emplace(std::move(event), std::move(fn));
}

void Application::show_main() {
  on_main([this] {
    Window* w = window("main");
    if (!w) return;
    w->show();
    w->unminimize();
    w->set_focus();
  });
}

core::Result<void> Application::open(const std::string& path_or_url) { return opener_(path_or_url); }

void Application::notify(const std::string& title, const std::string& body) {
  on_main([this, title, body] { send_notification(ctx_->config.product_name, ctx_->config.identifier, title, body); });
}

// A window whose widget is gone may still be in the list, but is not found here. The pointer is
// borrowed; the application owns the window.
Window* Application::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && w->widget()) return w.get();
  return nullptr;
}

void Application::window_event(Window& w, WindowEvent& e) {
  if (window_event_) window_event_(w, e);
}

// Answers or hands on each invocation. Permission is checked on the full name before the plug-in
// is looked up, so an ungranted command of an unknown plug-in is reported as not granted.
void Application::route(core::Invocation&& inv, std::string_view window) {
  inv.window = std::string(window);
  if (auto pc = split_plugin_command(inv.name)) {
    if (!permissions_->granted(inv.name, window)) {
      inv.respond(core::fail(not_granted_text(inv.name)));
      return;
    }
    for (auto& p : plugins_) {
      if (p->name() != pc->first) continue;
      // The full name and the responder are kept, since the name is cut ("plugin:store|get"
      // reaches the plug-in as "get") and the invocation is moved away. A handler that returns
      // false leaves the answer to this code; one that returns true takes it on.
      std::string full = inv.name;
      core::Responder respond = inv.respond;
      inv.name = pc->second;
      if (!p->handle(*this, std::move(inv))) respond(core::unknown_command(full));
      return;
    }
    inv.respond(core::unknown_command(inv.name));
    return;
  }
  std::string name = inv.name;
  core::Responder respond = inv.respond;
  // The same contract holds here, and having no handler counts as an unknown command.
  if (!invoke_ || !invoke_(std::move(inv))) respond(core::unknown_command(name));
}

}  // namespace shell
