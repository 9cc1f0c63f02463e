#include "lib/tray.h"

#include <glib.h>

#include <atomic>
#include <memory>

#include "shell/tray.h"

namespace lib {

namespace {

std::atomic<bool> hide_hint_shown{false};
// The tray of window "main", kept alive by the application (main thread).
std::weak_ptr<shell::TrayIcon> main_tray;

bool tray_shown() {
  auto tray = main_tray.lock();
  return tray && tray->shown();
}

// Quitting from the tray or by closing a window with no tray first asks the
// page, which puts the quit button's question when work is open. A page that
// does not take the request in time (none loaded, or hung) is not waited for.
constexpr guint kQuitTakenMs = 5000;
guint quit_timer = 0;

void request_quit(shell::Application& app) {
  if (quit_timer) return;
  app.emit(kQuitRequested, nullptr);
  quit_timer = g_timeout_add(
      kQuitTakenMs,
      +[](gpointer a) -> gboolean {
        quit_timer = 0;
        static_cast<shell::Application*>(a)->exit(0);
        return G_SOURCE_REMOVE;
      },
      &app);
}

void quit_taken(const core::Json&) {
  if (quit_timer) g_source_remove(quit_timer);
  quit_timer = 0;
}

}  // namespace

core::Result<void> create_tray(shell::Application& app) {
  shell::TrayOptions o;
  o.id = "main";
  o.menu = {{"show", "Quorin'yı Aç", true}, {"quit", "Çıkış", true}};
  o.menu_on_left_click = false;
  o.tooltip = "Quorin Talvex";
  if (!app.context().config.default_window_icon.rgba.empty()) o.icon = app.context().config.default_window_icon;
  o.on_menu = [&app](const std::string& id) {
    if (id == "show")
      app.show_main();
    else if (id == "quit")
      request_quit(app);
  };
  o.on_event = [&app](const shell::TrayEvent& e) {
    if (e.kind != shell::TrayEvent::Kind::click || e.button != shell::TrayEvent::Button::left ||
        e.state != shell::TrayEvent::State::up)
      return;
    shell::Window* w = app.window("main");
    if (!w) return;
    if (w->is_visible() && w->is_focused())
      w->hide();
    else
      app.show_main();
  };
  app.listen(kQuitTaken, quit_taken);
  // The quit button says what closing the window does: it asks.
  app.listen(kTrayAsked, [&app](const core::Json&) { app.emit(kTrayState, {{"shown", tray_shown()}}); });
  auto tray = shell::TrayIcon::create(std::move(o));
  if (!tray) return std::move(tray).take_error();
  main_tray = *tray;
  app.keep(std::move(*tray));
  return {};
}

void window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested || window.label() != "main") return;
  event.prevent_close = true;
  // Hidden with no tray icon to click, the window could come back only by
  // starting the application again: closing it then quits, as "Çıkış" does.
  if (!tray_shown()) {
    request_quit(window.app());
    return;
  }
  window.hide();
  if (hide_hint_shown.exchange(true)) return;
  window.app().notify(kHideHintTitle, kHideHintBody);
}

void on_second_instance(shell::Application& app, const std::vector<std::string>&, const std::string&) {
  app.show_main();
}

}  // namespace lib
