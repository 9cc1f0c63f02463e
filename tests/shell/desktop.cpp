/*
 * Starts an X server and, on request, a session bus as child processes, connects the test to both,
 * and runs the application against them. The constructor settles the display, bus address and
 * folders, env() turns them into variables, and launch() hands these to the application, whose
 * stderr lands in a log that wait_line and page_lines read back. Peers answers the application's
 * bus calls on the test's own connection. Its handlers run only while the main context is
 * iterated, so tests wait with pump_until. A Peers must be destroyed before its Desktop, since its
 * destructor still uses that connection.
 */
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace shell_test {

namespace fs = std::filesystem;
using testing_support::Process;

// Throws std::runtime_error when a server reports nothing within 30 seconds or refuses the
// connection, so a constructed Desktop always has a usable display.
Desktop::Desktop(bool bus) {
  home_ = dir_.path() / "home";
  fs::create_directories(home_);
  fs::create_directories(dir_.path() / "run");
  // The XDG specification requires the runtime folder to be accessible to its owner alone.
  fs::permissions(dir_.path() / "run", fs::perms::owner_all);

  // -displayfd picks a free display atomically, so tests may run side by side.
  xvfb_ = std::make_unique<Process>(
      Process::Options{.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                       .pipe_stdout = true,
                       .stderr_file = dir_.path() / "xvfb.log"});
  // Xvfb writes the number once it accepts connections, so this read is also the wait for
  // readiness. A line "7" becomes display ":7".
  auto num = xvfb_->read_line(30s);
  if (!num) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *num;
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) throw std::runtime_error("cannot open " + display_);

  if (bus) {
    dbus_ = std::make_unique<Process>(
        Process::Options{.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                         .pipe_stdout = true,
                         .stderr_file = dir_.path() / "dbus.log"});
    auto addr = dbus_->read_line(30s);
    if (!addr) throw std::runtime_error("dbus-daemon did not start");
    bus_address_ = *addr;
    GError* err = nullptr;
    // The second flag makes GIO greet the bus and obtain a unique name; without it no call could
    // be routed through the daemon.
    bus_ = g_dbus_connection_new_for_address_sync(bus_address_.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &err);
    if (!bus_) throw std::runtime_error(std::string("bus: ") + err->message);
  } else {
    // Nothing listens at this path, so a client fails to connect instead of finding the bus of the
    // user's real session.
    bus_address_ = "unix:path=" + (dir_.path() / "no-bus").string();
  }
}

// Connections are closed before the servers behind them stop, because Xlib ends the whole process
// when it finds its server gone. The keyring goes before the bus it serves on. dir_ is declared
// first and therefore destroyed last, after the processes that log into it.
Desktop::~Desktop() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (x_) XCloseDisplay(x_);
  keyring_.reset();
  dbus_.reset();
  xvfb_.reset();
}

std::map<std::string, std::string> Desktop::env() const {
  // Only home_ and the run folder exist from the start; the three XDG folders below home_ are
  // merely named here.
  return {
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"HOME", home_.string()},
      {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
}

std::unique_ptr<Process> Desktop::launch(std::map<std::string, std::string> extra, const std::string& log_name,
                                         std::vector<std::string> args, const fs::path& exe) {
  auto env = this->env();
  // Set before extra is merged, so a test can replace it, like every other variable.
  env["QUORIN_TEST_OPENER"] = "stderr";
  for (auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> argv = {
      (exe.empty() ? testing_support::build_dir() / "tests/shell/quorin-talvex-test" : exe).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A script channel is on stdin ("[quorin-eval]" answers on stderr).
  const bool eval = env.count("QUORIN_TEST_EVAL") != 0;
  // Only the presence of QUORIN_TEST_EVAL decides about the pipe, not its value.
  return std::make_unique<Process>(
      Process::Options{.argv = argv, .env = env, .pipe_stdin = eval, .stderr_file = dir_.path() / log_name});
}

// Looks only at direct children of the root window. That is enough because no window manager runs
// here that would move the application's window into a frame.
Window Desktop::find_window(const std::string& title) {
  Window root = DefaultRootWindow(x_), parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    // Windows without a name are skipped; the name is Xlib's allocation and is freed after the
    // comparison.
    if (XFetchName(x_, children[i], &name) && name) {
      XWindowAttributes a;
      // GTK also names a 1x1 leader window; the real one is the big one.
      if (title == name && XGetWindowAttributes(x_, children[i], &a) && a.width > 100) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool Desktop::viewable(Window w) {
  XWindowAttributes a;
  // Zero, which find_window returns for no match, is sorted out first: asking X about it would
  // raise a protocol error.
  if (!w || !XGetWindowAttributes(x_, w, &a)) return false;
  // A mapped window with an unmapped ancestor is not viewable either.
  return a.map_state == IsViewable;
}

// Samples every fourth pixel in both directions: a 200x100 window gives 50 x 25 = 1250 samples.
// The result is also 0 when the window cannot be read.
double Desktop::colour_fraction(Window w, unsigned rgb) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_, w, &a)) return 0;
  XImage* img = XGetImage(x_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  long hits = 0, total = 0;
  for (int y = 0; y < a.height; y += 4) {
    for (int x = 0; x < a.width; x += 4) {
      ++total;
      // The mask drops the bits above the 24 of colour, so rgb is written as 0xRRGGBB.
      if ((XGetPixel(img, x, y) & 0xFFFFFF) == rgb) ++hits;
    }
  }
  XDestroyImage(img);
  return total ? double(hits) / double(total) : 0;
}

// Only asks: the application receives the message and decides itself whether to close, hide or
// ignore it.
void Desktop::request_close(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask X delivers the event to the client that created the window.
  XSendEvent(x_, w, False, NoEventMask, &ev);
  // Xlib buffers requests; without the flush the event could stay unsent while the test waits for
  // its effect.
  XFlush(x_);
}

Desktop::Size Desktop::size_of(Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(x_, w, &a);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(x_, w, &hints, &supplied);
  // Minimum sizes count only if the window set PMinSize; otherwise they are reported as 0.
  return {a.width, a.height, (hints.flags & PMinSize) ? hints.min_width : 0,
          (hints.flags & PMinSize) ? hints.min_height : 0};
}

std::pair<std::string, std::string> Desktop::wm_class(Window w) {
  XClassHint hint{};
  if (!XGetClassHint(x_, w, &hint)) return {};
  // Copied into strings before Xlib's memory is freed below.
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool Desktop::start_keyring() {
  // Without a bus the service would have nowhere to appear.
  if (!bus_) return false;
  auto env = this->env();
  keyring_ = std::make_unique<Process>(
      Process::Options{.argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                       .env = env,
                       .pipe_stdin = true,
                       .stderr_file = dir_.path() / "keyring.log"});
  keyring_->write_stdin("test-password");
  // The daemon reads the password up to end of input, so it goes on only after the pipe is closed.
  keyring_->close_stdin();
  // Up once its name is on the bus and the login collection answers.
  return pump_until(
      [&] {
        // NO_AUTO_START keeps the bus from launching a service of its own in place of this one.
        // Until the daemon owns the name the call fails with null and is simply tried again.
        GVariant* r =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
        if (!r) return false;
        const char* path = nullptr;
        g_variant_get(r, "(&o)", &path);
        // The service answers "/" when no collection has the alias, so that still counts as not
        // ready. path points into r and must be read before the unref.
        bool ok = path && std::string(path) != "/";
        g_variant_unref(r);
        return ok;
      },
      30s);
}

// Tests cond before the clock, so a condition that already holds succeeds even with a zero
// timeout. cond runs again about every 20 ms and must tolerate repetition.
bool Desktop::pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles all pending events of the default context without blocking; this is where
    // Peers::on_method gets called.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Peers::Peers(GDBusConnection* bus, bool markup) : bus_(bus), markup_(markup) {
  const char* xml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method></interface>"
      "<interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "</interface></node>";
  node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vt = {on_method, nullptr, nullptr, {}};
  // Objects are registered before the names are requested, so a client that sees a name appear
  // finds its object there. this is handed to on_method, so the Peers must stay at its address
  // until unregistered.
  regs_.push_back(g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node_->interfaces[0], &vt,
                                                    this, nullptr, nullptr));
  regs_.push_back(g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node_->interfaces[1], &vt, this,
                                                    nullptr, nullptr));
  for (const char* name : {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"}) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
}

Peers::~Peers() {
  // Ends the registrations first, so that no call can reach a destroyed object.
  for (guint r : regs_) g_dbus_connection_unregister_object(bus_, r);
  g_dbus_node_info_unref(node_);
}

// Works only after the tray has registered, because tray_service is empty until then. The caller
// owns the reply and must unref it.
GVariant* Peers::call(const char* path, const char* iface, const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus_, tray_service.c_str(), path, iface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

// Serves both interfaces, told apart by method name alone. Each branch has to answer inv, or the
// application would wait for its reply.
void Peers::on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* self = static_cast<Peers*>(data);
  std::string m = method;
  if (m == "GetCapabilities") {
    const char* plain[] = {"body", nullptr};
    const char* markup[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", self->markup_ ? markup : plain));
  } else if (m == "Notify") {
    const char *icon, *summary, *body;
    GVariant* hints = nullptr;
    // The strings are borrowed from params, while hints is a new reference that needs its own
    // unref.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, &icon, &summary, &body, nullptr, &hints, nullptr);
    const char* entry = nullptr;
    if (!g_variant_lookup(hints, "desktop-entry", "&s", &entry)) entry = "";
    // entry may point into hints, so it is copied before that is released. Both lists grow by one
    // per call, so sources[i] belongs to notifications[i].
    self->sources.push_back({icon, entry});
    g_variant_unref(hints);
    self->notifications.emplace_back(summary, body);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  } else if (m == "RegisterStatusNotifierItem") {
    const char* service;
    g_variant_get(params, "(&s)", &service);
    // An item may register by object path instead of bus name. "/Item" sent by ":1.7" is stored as
    // ":1.7", which call() can address.
    self->tray_service = service[0] == '/' ? sender : service;
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

std::vector<std::string> page_lines(const fs::path& log) {
  std::vector<std::string> out;
  for (auto& l : read_lines(log))
    if (l.rfind("[quorin-js] ", 0) == 0) out.push_back(l.substr(12));
  return out;
}

// A missing file gives an empty list, so waiting may begin before the log exists.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the file from its start each round, so a line written before the call also counts, and the
// first match wins.
std::optional<std::string> wait_line(const fs::path& file, const std::string& needle,
                                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& l : read_lines(file))
      if (l.find(needle) != std::string::npos) return l;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace shell_test
