// The tray icon: a StatusNotifierItem on the session bus with a menu of our own
// (com.canonical.dbusmenu). A left click reaches the application as an event
// (Activate) instead of opening the menu; the host opens the menu on a right click.
// Created and used on the main thread; destroyed by releasing the last reference.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "core/result.h"

namespace shell {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
  int x = 0, y = 0;
};

struct TrayOptions {
  std::string id;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::string tooltip;
  std::optional<context::Image> icon;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The bus name the item is exported under; empty when there is no session bus
  // (then there is no tray, and the window is reached by launching again).
  virtual std::string service_name() const = 0;
  // Whether a tray host shows the icon: a watcher on the bus has taken its
  // registration and is still there. Without one the window has no way back
  // from being hidden.
  virtual bool shown() const = 0;

  static core::Result<std::shared_ptr<TrayIcon>> create(TrayOptions opts);
};

}  // namespace shell
