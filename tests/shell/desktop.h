// A private desktop for one shell test: an Xvfb display and a session bus of its
// own, the X11 views a window manager would have (find, map state, pixels, close
// request), and the application started in it with its own HOME and XDG folders.
#pragma once

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace shell_test {

using namespace std::chrono_literals;

class Desktop {
 public:
  // bus: start a private session bus (else DBUS_SESSION_BUS_ADDRESS names none).
  explicit Desktop(bool bus = true);
  ~Desktop();

  // The environment every process of this desktop gets.
  std::map<std::string, std::string> env() const;
  const std::filesystem::path& home() const { return home_; }
  GDBusConnection* bus() const { return bus_; }  // the test's own connection, or null

  // Starts the test build of the application (or `exe`, a copy of it) with
  // `args`; its stderr goes to a file. With QUORIN_TEST_EVAL=stdin among
  // `extra`, its stdin is a pipe for the script channel.
  std::unique_ptr<testing_support::Process> launch(std::map<std::string, std::string> extra = {},
                                                   const std::string& log_name = "app.log",
                                                   std::vector<std::string> args = {},
                                                   const std::filesystem::path& exe = {});
  std::filesystem::path log(const std::string& name = "app.log") const { return dir_.path() / name; }

  // Top-level X window whose name is `title` (0 when none).
  Window find_window(const std::string& title);
  bool viewable(Window w);
  // Fraction of the window's pixels that have exactly this RGB colour.
  double colour_fraction(Window w, unsigned rgb);
  // What a window manager sends when the user clicks the close button.
  void request_close(Window w);
  struct Size {
    int width, height, min_width, min_height;
  };
  Size size_of(Window w);
  // WM_CLASS: instance and class name.
  std::pair<std::string, std::string> wm_class(Window w);

  // Starts a Secret Service (gnome-keyring, its login keyring unlocked) on this
  // desktop's bus; false when it does not come up.
  bool start_keyring();

  // Runs the GLib main context of the test's bus connection until `cond` holds.
  bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

 private:
  testing_support::TempDir dir_;
  std::filesystem::path home_;
  std::unique_ptr<testing_support::Process> xvfb_;
  std::unique_ptr<testing_support::Process> dbus_;
  std::unique_ptr<testing_support::Process> keyring_;
  std::string display_;
  std::string bus_address_;
  Display* x_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// Plays the desktop's notification server and tray watcher on the private bus,
// recording what the application sends them. `markup`: the server says it
// reads markup in bodies.
class Peers {
 public:
  explicit Peers(GDBusConnection* bus, bool markup = false);
  ~Peers();

  std::vector<std::pair<std::string, std::string>> notifications;  // title, body
  struct Source {
    std::string app_icon, desktop_entry;  // the icon argument, the "desktop-entry" hint
  };
  std::vector<Source> sources;  // one per notification
  std::string tray_service;

  // Calls a method of the application's tray; the reply, or null.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args);

 private:
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data);

  GDBusConnection* bus_;
  bool markup_;
  GDBusNodeInfo* node_;
  std::vector<guint> regs_;
};

// The "[quorin-js] " lines of a log, without that prefix.
std::vector<std::string> page_lines(const std::filesystem::path& log);

// Waits until the file holds a line containing `needle`; returns that line.
std::optional<std::string> wait_line(const std::filesystem::path& file, const std::string& needle,
                                     std::chrono::milliseconds timeout);
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace shell_test
