#include "lib/tray.h"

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
      app.exit(0);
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
    window.app().exit(0);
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
