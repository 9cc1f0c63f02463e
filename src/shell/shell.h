// The webview shell on GTK 3 and WebKitGTK: builds the application from its
// plug-ins, hooks and context, creates the configured windows with the embedded
// interface, carries invocations from the page to the invoke handler and events
// back to the page.
//
// Threads: windows, web views, the tray and every hook run on the GTK main
// thread. The core::App methods of Application may be called from any thread;
// window work is posted to the main thread, answers and events reach the page
// there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "core/app.h"
#include "core/call.h"
#include "core/states.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class Application;
class Bridge;
class Permissions;

// One window with its web view. Main thread only.
class Window {
 public:
  Window(Application& app, const context::WindowConfig& cfg);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  Application& app() { return app_; }
  void show();
  void hide();
  void unminimize();
  void set_focus();
  bool is_visible() const;
  bool is_focused() const;
  bool is_minimized() const;
  void set_fullscreen(bool on);
  bool is_fullscreen() const { return window_ && fullscreen_; }
  bool is_maximized() const { return window_ && maximized_; }

  GtkWidget* widget() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  Bridge& bridge() { return *bridge_; }

 private:
  Application& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool maximized_ = false;
  friend struct WindowSignals;
};

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused, shown, hidden };
  Kind kind;
  bool prevent_close = false;  // set by a hook to keep the window on a close request
};

// A plug-in: named, initialised in registration order with its configuration,
// answering its own commands ("plugin:NAME|COMMAND" from the page).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called on the main thread when the application is built.
  virtual core::Result<void> init(Application& app, const core::Json& config) { return {}; }
  // Answers `inv` (its name is the bare command) and returns true, or false when
  // the plug-in has no such command.
  virtual bool handle(Application& app, core::Invocation&& inv) { return false; }
  // Called on the main thread before the process exits.
  virtual void on_exit(Application& app) {}
};

// The handler of the application's own commands: returns false, leaving the
// invocation unanswered, when the name is no command.
using InvokeHandler = std::function<bool(core::Invocation&&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using SetupHook = std::function<core::Result<void>(Application&)>;
using Opener = std::function<core::Result<void>(const std::string&)>;

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> p);
  Builder& invoke_handler(InvokeHandler h);
  Builder& on_window_event(WindowEventHook h);
  Builder& setup(SetupHook h);
  // Initialises GTK and the plug-ins; fails without a display or when a plug-in fails.
  core::Result<std::unique_ptr<Application>> build(std::unique_ptr<context::Context> ctx, int argc, char** argv);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  WindowEventHook window_event_;
  SetupHook setup_;
};

class Application : public core::App {
 public:
  ~Application() override;

  // Runs the main loop: creates the configured windows, calls the setup hook, then
  // serves events until an exit is requested. Returns the requested exit status
  // after the clean-up (plug-ins' exit handling, windows and tray destroyed).
  int run();

  // core::App, from any thread.
  void emit(std::string_view event, const core::Json& payload) override;
  void show_main() override;
  void exit(int code) override;
  void restart() override;
  core::Result<void> open(const std::string& path_or_url) override;
  void notify(const std::string& title, const std::string& body) override;

  // Main thread only.
  Window* window(std::string_view label);
  const context::Context& context() const { return *ctx_; }
  const Permissions& permissions() const { return *permissions_; }
  // The executable as it was started; a restart runs what is at this path now
  // (an installed update), not the image of the running process.
  const std::string& executable() const { return executable_; }
  core::States& states() { return states_; }
  char** argv() const { return argv_; }

  // Test builds route openings elsewhere; the default opens with GIO.
  void set_opener(Opener o) { opener_ = std::move(o); }
  // Resources kept alive until the clean-up at exit (the tray icon), main thread.
  void keep(std::shared_ptr<void> resource) { kept_.push_back(std::move(resource)); }
  // Listeners of events emitted by the page (and by native code), main thread.
  void listen(std::string event, std::function<void(const core::Json&)> fn);

  // The routing of one invocation from window `window`: plug-in commands, once
  // the permission table grants them, to their plug-in; the rest to the invoke
  // handler. Main thread.
  void route(core::Invocation&& inv, std::string_view window = "main");
  void window_event(Window& w, WindowEvent& e);

 private:
  friend class Builder;
  Application() = default;
  void deliver_event(const std::string& event, const core::Json& payload);
  void finish(int code, bool restart);

  std::unique_ptr<context::Context> ctx_;
  std::unique_ptr<Permissions> permissions_;
  std::string executable_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  WindowEventHook window_event_;
  SetupHook setup_;
  core::States states_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::shared_ptr<void>> kept_;
  std::multimap<std::string, std::function<void(const core::Json&)>> native_listeners_;
  Opener opener_;
  char** argv_ = nullptr;
  int exit_code_ = 0;
  bool restart_ = false;
  bool exiting_ = false;
};

// The text of a refused or unknown plug-in or command invocation.
std::string refused_text(const std::string& command);

}  // namespace shell
