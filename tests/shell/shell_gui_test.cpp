// The real application under Xvfb with a private session bus: the embedded page,
// the bridge and its origin gate, close-to-tray, the tray over D-Bus, the
// second-instance hand-over (bus and lock fallback), and the start-up failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

constexpr auto kStart = 90s;  // WebKit's first start on a loaded 2-core machine
constexpr unsigned kTeal = 0x2DD4BF;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ShellGui, ShowsTheEmbeddedPageAndCarriesInvocationsAndEvents) {
  Desktop d;
  auto app = d.launch({{"QUORIN_TEST_EARLY_EVENT", "1"}});
  ASSERT_TRUE(wait_line(d.log(), "[quorin-js] ready", kStart)) << "page never got ready";
  // It holds tokens, the device key and tool passwords: no core file of it.
  EXPECT_EQ(testing_support::process_limit(app->pid(), "Max core file size"),
            (std::pair<std::string, std::string>{"0", "0"}));
  ASSERT_TRUE(wait_line(d.log(), "iframe sandboxed raw", 30s));
  ASSERT_TRUE(wait_line(d.log(), "iframe same-origin raw", 30s));
  auto lines = page_lines(d.log());

  // Invocation round trips, events both ways, and the event held until load.
  EXPECT_TRUE(has(lines, "platform linux-x86_64"));
  // A failure reaches the page as an Error of its text and its kind.
  EXPECT_TRUE(has(lines, "unknown Command no_such_command not found (not_found)"));
  EXPECT_TRUE(has(lines,
                  "raw invalid args `msg` for command `dbg_log`: expected a JSON argument object, got raw bytes "
                  "(invalid_argument)"));
  EXPECT_TRUE(has(lines, "event fixture:ping {\"n\":1}"));
  EXPECT_TRUE(has(lines, "early {\"n\":1}"));

  // Frames inside the page get no bridge, and their direct calls are refused
  // before dispatch: nothing they sent reached dbg_log.
  const std::string refused = "dbg_log not allowed: invocations are accepted only from the main window's own page";
  for (std::string frame : {"same-origin", "sandboxed"}) {
    SCOPED_TRACE(frame);
    EXPECT_TRUE(has(lines, "iframe " + frame + " shell absent"));
    EXPECT_TRUE(has(lines, "iframe " + frame + " refused: " + refused));
    for (auto& l : lines) EXPECT_EQ(l.find("from iframe"), std::string::npos) << l;
  }
  EXPECT_TRUE(has(lines, "iframe same-origin raw refused: " + refused));
  for (auto& l : lines) EXPECT_EQ(l.find("raw admitted"), std::string::npos) << l;

  // A link leaves for the system opener; a script navigation and a new window
  // without a user's click leave the page where it is.
  ASSERT_TRUE(wait_line(d.log(), "[quorin-js] still here", 30s)) << "the page navigated away";
  EXPECT_TRUE(has(page_lines(d.log()), "still here talvex://localhost/index.html"));
  for (const char* path : {"link"}) {
    std::string opened = std::string("{\"open\":\"http://127.0.0.1:3/") + path + "\"}";
    EXPECT_TRUE(wait_line(d.log(), opened, 10s)) << opened;
  }

  // The window as configured, showing the page (not blank).
  Window w = d.find_window("Quorin Talvex");
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(d.viewable(w));
  auto size = d.size_of(w);
  EXPECT_EQ(size.width, 1280);
  EXPECT_EQ(size.height, 800);
  EXPECT_EQ(size.min_width, 360);
  EXPECT_EQ(size.min_height, 600);
  EXPECT_GT(d.colour_fraction(w, kTeal), 0.5);
  // Both halves of the class are the identifier, which the desktop entry's
  // StartupWMClass names: the desktop matches the window to its entry.
  auto [instance, cls] = d.wm_class(w);
  EXPECT_EQ(instance, "com.quorin.talvex");
  EXPECT_EQ(cls, "com.quorin.talvex");
  std::ifstream entry(testing_support::source_dir() / "packaging/com.quorin.talvex.desktop");
  std::string entry_text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry_text.find("\nStartupWMClass=" + cls + "\n"), std::string::npos) << entry_text;
}

TEST(ShellGui, CloseHidesWithOneHintAndTheTrayShowsAndQuits) {
  Desktop d;
  Peers peers(d.bus());
  auto app = d.launch();
  ASSERT_TRUE(wait_line(d.log(), "[quorin-js] ready", kStart));
  ASSERT_TRUE(d.pump_until([&] { return !peers.tray_service.empty(); }, 30s)) << "tray never registered";

  // The menu: two items, in order, with their texts.
  const char* no_props[] = {nullptr};
  GVariant* layout =
      peers.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_props));
  ASSERT_NE(layout, nullptr);
  gchar* printed = g_variant_print(layout, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  auto show_at = text.find("Quorin'yı Aç"), quit_at = text.find("Çıkış");
  EXPECT_NE(show_at, std::string::npos) << text;
  EXPECT_NE(quit_at, std::string::npos) << text;
  EXPECT_LT(show_at, quit_at);

  Window w = d.find_window("Quorin Talvex");
  ASSERT_TRUE(d.viewable(w));

  // Closing twice hides twice; the hint comes once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    d.request_close(w);
    ASSERT_TRUE(d.pump_until([&] { return !d.viewable(w); }, 30s)) << "close did not hide";
    EXPECT_FALSE(app->wait(0ms)) << "the process ended on close";
    // A left click on the tray icon of a hidden window shows it.
    GVariant* r =
        peers.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    ASSERT_TRUE(d.pump_until([&] { return d.viewable(w); }, 30s)) << "tray click did not show";
  }
  ASSERT_TRUE(d.pump_until([&] { return !peers.notifications.empty(); }, 10s));
  d.pump_until([] { return false; }, 300ms);
  ASSERT_EQ(peers.notifications.size(), 1u);
  EXPECT_EQ(peers.notifications[0].first, "Quorin arka planda çalışıyor");
  EXPECT_EQ(peers.notifications[0].second,
            "Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen kapatmak "
            "için simge menüsünden Çıkış.");
  // The desktop shows it with the application's icon and entry.
  ASSERT_EQ(peers.sources.size(), 1u);
  EXPECT_EQ(peers.sources[0].app_icon, "com.quorin.talvex");
  EXPECT_EQ(peers.sources[0].desktop_entry, "com.quorin.talvex");

  // A right click neither shows nor hides.
  GVariant* r =
      peers.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  d.pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(d.viewable(w));

  // "Çıkış" ends the process with status 0, also while the window is hidden.
  d.request_close(w);
  ASSERT_TRUE(d.pump_until([&] { return !d.viewable(w); }, 30s));
  r = peers.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u));
  if (r) g_variant_unref(r);
  auto status = app->wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// With a bus the name on it decides; without one, the lock file and socket.
// The window is hidden first: closed into the tray a host shows on the bus,
// and, with no bus and so no tray, by the page (the quit button's fallback).
class SecondLaunch : public ::testing::TestWithParam<bool> {};

TEST_P(SecondLaunch, ShowsTheRunningWindowAndExitsZero) {
  Desktop d(GetParam());
  std::unique_ptr<Peers> peers;
  if (GetParam()) peers = std::make_unique<Peers>(d.bus());
  auto first = d.launch({{"QUORIN_TEST_EVAL", "stdin"}});
  ASSERT_TRUE(wait_line(d.log(), "[quorin-js] ready", kStart));
  Window w = d.find_window("Quorin Talvex");
  ASSERT_TRUE(d.viewable(w));
  if (peers) {
    ASSERT_TRUE(d.pump_until([&] { return !peers->tray_service.empty(); }, 30s)) << "tray never registered";
    d.request_close(w);
  } else {
    first->write_stdin(R"({"id":1,"js":"await window.__QUORIN_INTERNALS__.invoke('plugin:window|hide'); return 1"})"
                       "\n");
    ASSERT_TRUE(wait_line(d.log(), R"([quorin-eval] {"id":1,"ok":1})", 30s));
  }
  ASSERT_TRUE(d.pump_until([&] { return !d.viewable(w); }, 30s));

  auto second = d.launch({}, "second.log");
  auto status = second->wait(60s);
  ASSERT_TRUE(status) << "second launch did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(d.pump_until([&] { return d.viewable(w); }, 30s)) << "running window not shown";
  EXPECT_FALSE(first->wait(0ms)) << "the first process ended";
  EXPECT_EQ(d.find_window("Quorin Talvex"), w) << "a second window appeared";
}

INSTANTIATE_TEST_SUITE_P(Bus, SecondLaunch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SessionBus" : "LockAndSocket"; });

// Hidden with no tray icon, the window could not be brought back: without a
// tray host (no bus, no watcher on it, or a watcher that went away after the
// icon registered) closing the window quits with 0.
enum class Host { no_bus, no_watcher, watcher_gone };
class CloseWithoutTray : public ::testing::TestWithParam<Host> {};

TEST_P(CloseWithoutTray, QuitsWithZero) {
  const Host host = GetParam();
  Desktop d(host != Host::no_bus);
  std::unique_ptr<Peers> peers;
  if (host == Host::watcher_gone) peers = std::make_unique<Peers>(d.bus());
  auto app = d.launch();
  ASSERT_TRUE(wait_line(d.log(), "[quorin-js] ready", kStart));
  Window w = d.find_window("Quorin Talvex");
  ASSERT_TRUE(d.viewable(w));
  if (peers) {
    ASSERT_TRUE(d.pump_until([&] { return !peers->tray_service.empty(); }, 30s)) << "tray never registered";
    GVariant* r = g_dbus_connection_call_sync(
        d.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    // Answered by the application's main loop after the watcher's departure,
    // which the bus told it first.
    const char* no_props[] = {nullptr};
    r = peers->call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 0, no_props));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }
  d.request_close(w);
  auto status = app->wait(30s);
  ASSERT_TRUE(status) << "closing without a tray did not quit";
  EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Host, CloseWithoutTray, ::testing::Values(Host::no_bus, Host::no_watcher, Host::watcher_gone),
                         [](const auto& info) {
                           switch (info.param) {
                             case Host::no_bus: return "NoBus";
                             case Host::no_watcher: return "NoWatcher";
                             case Host::watcher_gone: return "WatcherGone";
                           }
                           return "";
                         });

TEST(ShellGui, ContextFailurePrintsOneLineAndExits101) {
  Desktop d;
  auto app = d.launch({{"QUORIN_TEST_FAIL_CONTEXT", "1"}});
  auto status = app->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  auto lines = read_lines(d.log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "failed to create the generated application context");
  EXPECT_EQ(d.find_window("Quorin Talvex"), 0u);
}

TEST(ShellGui, NoDisplayIsOneClearLineAndExit101) {
  Desktop d;
  auto env = d.env();
  auto app = std::make_unique<testing_support::Process>(
      testing_support::Process::Options{.argv = {(testing_support::build_dir() / "quorin-talvex").string()},
                                        .env = {{"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""},
                                                {"HOME", env["HOME"]},
                                                {"XDG_RUNTIME_DIR", env["XDG_RUNTIME_DIR"]},
                                                {"DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"]}},
                                        .stderr_file = d.log("nodisplay.log")});
  auto status = app->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  auto lines = read_lines(d.log("nodisplay.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error while running the application: cannot open the display (is DISPLAY set?)");
}

}  // namespace
