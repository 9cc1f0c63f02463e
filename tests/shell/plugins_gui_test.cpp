// The plug-ins driven from a real page in the real shell under Xvfb: the
// fixture's plug-in scenario (started by its link) against the fake service on
// loopback, with a HOME prepared to be escaped from, a notification server that
// reads markup, a second launch carrying a link, a dialog closed as a user
// would, and a signed update installed over a copy of the executable that then
// restarts into the new version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "desktop.h"
#include "platform/secret_store.h"
#include "signer.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;
using namespace std::chrono_literals;

constexpr auto kStart = 90s;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The scenario's outcome of `step`, parsed.
core::Json outcome(const fs::path& log, const std::string& step) {
  const std::string prefix = "P " + step + " ";
  for (const auto& l : page_lines(log))
    if (l.rfind(prefix, 0) == 0) return core::Json::parse(l.substr(prefix.size()), nullptr, false);
  return core::Json("(missing)");
}

std::string query(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

TEST(ShellPlugins, EveryPluginFromThePageWithinItsPermissions) {
  Desktop d;
  Peers peers(d.bus(), /*markup=*/true);  // answers the notification plug-in
  testing_support::FakeService svc;
  SigningKey key;

  // A HOME to be escaped from: a folder beside it and a symlink leading there.
  fs::path home = fs::canonical(d.home());
  fs::path outside = home.parent_path() / "outside";
  fs::create_directories(home / "Downloads");
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "do not read";
  fs::create_symlink(outside, home / "link-out");

  // The application runs from a copy that the update replaces.
  fs::path bin = home.parent_path() / "bin";
  fs::create_directories(bin);
  fs::path exe = bin / "quorin-talvex-test";
  fs::copy_file(testing_support::build_dir() / "tests/shell/quorin-talvex-test", exe);
  const std::string package = "#!/bin/sh\necho \"relaunched 0.2.0 $*\" >&2\n";
  auto control = [&](const std::string& path, const core::Json& body) {
    auto [st, text] = svc.request("POST", path, body.dump());
    ASSERT_EQ(st, 200) << path << ": " << text;
  };
  control("/__test/update-packages", {{"name", "pkg"}, {"base64", core::base64_encode(package)}});
  control("/__test/updates",
          {{"manifest",
            {{"version", "0.2.0"},
             {"notes", "Yenilikler"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", svc.origin() + "/updates/packages/pkg"}, {"signature", key.release(package, "0.2.0")}}}}}}}});
  // The first download arrives tampered with.
  control("/__test/fault", {{"method", "GET"},
                            {"path", "/updates/packages/pkg"},
                            {"status", 200},
                            {"body", "#!/bin/sh\necho evil\n"},
                            {"contentType", "application/octet-stream"}});
  // A request that never answers, to be cancelled.
  control("/__test/fault", {{"method", "GET"}, {"path", "/api/slow"}, {"delayMs", 60000}, {"status", 200}});

  std::string link = "quorin://test/plugins?home=" + query(home.string()) + "&origin=" + query(svc.origin()) +
                     "&outside=" + query(outside.string());
  auto app = d.launch({{"QUORIN_TEST_SERVICE_ORIGIN", svc.origin()}, {"QUORIN_TEST_UPDATER_PUBKEY", key.public_file()}},
                      "app.log", {link}, exe);
  // Pumped: the notification server of this test answers on its main context.
  ASSERT_TRUE(d.pump_until([&] { return wait_line(d.log(), "P waiting-for-link", 0ms).has_value(); }, kStart))
      << slurp(d.log());
  // The notification reached the desktop's server, escaped because that server
  // reads markup (the page sent "Ali <b>" and "a & b <i>x</i>").
  ASSERT_TRUE(d.pump_until([&] { return !peers.notifications.empty(); }, 15s)) << "no notification reached D-Bus";
  d.pump_until([] { return false; }, 300ms);
  ASSERT_EQ(peers.notifications.size(), 1u);
  EXPECT_EQ(peers.notifications[0].first, "Ali &lt;b&gt;");
  EXPECT_EQ(peers.notifications[0].second, "a &amp; b &lt;i&gt;x&lt;/i&gt;");
  ASSERT_EQ(peers.sources.size(), 1u);
  EXPECT_EQ(peers.sources[0].app_icon, "com.quorin.talvex");
  EXPECT_EQ(peers.sources[0].desktop_entry, "com.quorin.talvex");

  // A later launch hands its link to the page, then ends with 0.
  auto second = d.launch({}, "second.log", {"quorin://share/AB12"});
  auto status = second->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  ASSERT_TRUE(wait_line(d.log(), "P new-url", 30s));
  EXPECT_EQ(outcome(d.log(), "new-url"), core::Json::array({"quorin://share/AB12"}));

  // The file chooser, closed by the user: nothing chosen.
  ASSERT_TRUE(wait_line(d.log(), "P dialog-shown", 30s));
  Window chooser = 0;
  ASSERT_TRUE(d.pump_until([&] { return (chooser = d.find_window("Pick the test file")) != 0; }, 30s));
  d.request_close(chooser);
  ASSERT_TRUE(wait_line(d.log(), "P dialog-open", 30s));
  EXPECT_EQ(outcome(d.log(), "dialog-open"), (core::Json{{"ok", nullptr}}));

  // The update: the tampered package is refused, the signed one installed and
  // the restart runs it.
  ASSERT_TRUE(wait_line(d.log(), "relaunched 0.2.0", 60s)) << slurp(d.log());
  EXPECT_TRUE(wait_line(d.log(), "relaunched 0.2.0 " + link, 1s));
  EXPECT_EQ(slurp(exe), package);
  EXPECT_EQ(mode_of(exe) & 0100, 0100u);
  core::Json tampered = outcome(d.log(), "update-tampered");
  EXPECT_EQ(tampered.value("version", ""), "0.2.0") << tampered;
  EXPECT_NE(tampered["result"].value("err", "").find("does not match its signature"), std::string::npos) << tampered;
  core::Json good = outcome(d.log(), "update-good");
  EXPECT_EQ(good["result"], (core::Json{{"ok", nullptr}})) << good;
  EXPECT_EQ(good["events"], (core::Json::array({"Started", "Progress", "Finished"}))) << good;
  auto exited = app->wait(30s);
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, 0);

  // Every other step, as the page saw it: ok values, or a part of the refusal.
  struct Expect {
    const char* step;
    core::Json ok;        // the value, when it succeeds
    const char* refused;  // part of the failure, when it must fail
  } expected[] = {
      {"window-close", nullptr, "plugin:window|close not allowed"},
      {"window-maximize", nullptr, "plugin:window|maximize not allowed"},
      {"fs-read-dir", nullptr, "plugin:fs|read_dir not allowed"},
      {"is-visible", true, nullptr},
      {"set-fullscreen", nullptr, nullptr},
      {"is-fullscreen", true, nullptr},
      {"version", "0.1.2", nullptr},
      {"store-save", nullptr, nullptr},
      {"store-get", {{"dark", true}}, nullptr},
      {"store-missing", nullptr, nullptr},
      {"store-escape", nullptr, "invalid store path ../escape.json"},
      {"auth-save", nullptr, nullptr},
      {"auth-get", "tok-session-1", nullptr},
      {"open-url", nullptr, nullptr},
      {"open-mailto", nullptr, "plugin:opener|open_url not allowed"},
      {"open-path", nullptr, nullptr},
      {"open-path-out", nullptr, "plugin:opener|open_path not allowed"},
      {"mkdir", nullptr, nullptr},
      {"write-file", nullptr, nullptr},
      {"read-text", "merhaba dünya", nullptr},
      {"exists", true, nullptr},
      {"write-raw", 3, nullptr},
      {"write-json", 2, nullptr},
      {"close", nullptr, nullptr},
      {"read-file", {1, 2, 3, 4, 5}, nullptr},
      {"read-outside", nullptr, "plugin:fs|read_file not allowed"},
      {"read-dotdot", nullptr, "plugin:fs|read_file not allowed"},
      {"read-symlink", nullptr, "plugin:fs|read_file not allowed"},
      {"write-symlink", nullptr, "plugin:fs|write_file not allowed"},
      {"remove", nullptr, nullptr},
      {"exists-after", false, nullptr},
      {"http-foreign", nullptr, "plugin:http|fetch not allowed"},
      {"http-redirect-out", nullptr, "plugin:http|fetch not allowed"},
      {"http-abort", nullptr, "Request cancelled"},
      {"notify-granted", true, nullptr},
      {"notify-request", "granted", nullptr},
      {"notify", nullptr, nullptr},
  };
  for (const auto& e : expected) {
    core::Json got = outcome(d.log(), e.step);
    if (e.refused) {
      EXPECT_NE(got.value("err", "").find(e.refused), std::string::npos) << e.step << ": " << got;
    } else {
      EXPECT_EQ(got, (core::Json{{"ok", e.ok}})) << e.step;
    }
  }
  EXPECT_EQ(outcome(d.log(), "download-dir"), (core::Json{{"ok", (home / "Downloads").string()}}));
  EXPECT_EQ(outcome(d.log(), "join"), (core::Json{{"ok", (home / "b.txt").string()}}));
  EXPECT_EQ(outcome(d.log(), "stat"), (core::Json{{"isFile", true}, {"size", 14}}));
  EXPECT_EQ(outcome(d.log(), "http-get"),
            (core::Json{{"status", 200}, {"type", "application/json"}, {"body", "{\"updateAvailable\":false}"}}));
  core::Json post = outcome(d.log(), "http-post");
  EXPECT_EQ(post.value("status", 0), 200) << post;
  EXPECT_NE(post.value("body", "").find("\"name\":\"veli\""), std::string::npos) << post;
  EXPECT_EQ(outcome(d.log(), "http-big"), (core::Json{{"status", 200}, {"length", 1 << 20}}));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_EQ(slurp(outside / "secret"), "do not read");

  // The opener saw exactly the two allowed targets.
  std::vector<std::string> opened;
  for (const auto& l : read_lines(d.log()))
    if (l.rfind("{\"open\":", 0) == 0) opened.push_back(core::Json::parse(l)["open"].get<std::string>());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/page", (home / "Downloads").string()}));

  // Stores: atomically written JSON; without a Secret Service the tokens stay in
  // auth.json, which only its owner may read.
  fs::path data = home / ".local/share/com.quorin.talvex";
  EXPECT_EQ(core::Json::parse(slurp(data / "settings.json")), (core::Json{{"theme", {{"dark", true}}}}));
  core::Json auth = core::Json::parse(slurp(data / "auth.json"), nullptr, false);
  EXPECT_EQ(auth.value("authToken", ""), "tok-session-1");
  EXPECT_EQ(auth.value("trustToken", ""), "tok-trust-1");
  EXPECT_EQ(mode_of(data / "auth.json"), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_FALSE(fs::exists(home / ".local/share/escape.json"));
}

}  // namespace

namespace {

TEST(ShellPlugins, SessionTokensMoveToTheSecretService) {
  Desktop d;
  ASSERT_TRUE(d.start_keyring()) << "gnome-keyring did not come up on the private bus";
  // A plain token left in the file by a run without a Secret Service.
  fs::path data = d.home() / ".local/share/com.quorin.talvex";
  fs::create_directories(data);
  std::ofstream(data / "auth.json") << R"({"authToken":"plain-old","other":1})";

  auto app = d.launch({}, "app.log", {"quorin://test/tokens"});
  ASSERT_TRUE(wait_line(d.log(), "P token-save", kStart)) << slurp(d.log());
  EXPECT_EQ(outcome(d.log(), "token-moved"), (core::Json{{"ok", "plain-old"}}));
  EXPECT_EQ(outcome(d.log(), "other-kept"), (core::Json{{"ok", 1}}));
  EXPECT_EQ(outcome(d.log(), "token-save"), (core::Json{{"ok", nullptr}}));

  // The file keeps everything but the tokens; the keyring holds them.
  EXPECT_EQ(core::Json::parse(slurp(data / "auth.json")), (core::Json{{"other", 1}}));
  EXPECT_EQ(mode_of(data / "auth.json"), 0600u);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", d.env()["DBUS_SESSION_BUS_ADDRESS"].c_str(), 1);
  auto secrets = platform::secret_service();
  ASSERT_NE(secrets, nullptr);
  // The keyring gets them from its own thread, after the save has answered.
  auto kept = [&](const char* key, const std::string& value) {
    auto v = secrets->lookup(key);
    return v.ok() && v->value_or("") == value;
  };
  EXPECT_TRUE(d.pump_until([&] { return kept("authToken", "plain-old"); }, 30s));
  EXPECT_TRUE(d.pump_until([&] { return kept("trustToken", "trust-2"); }, 30s));
  // Nothing of the shell's own output names a token (the page's lines are the test's).
  for (const auto& l : read_lines(d.log())) {
    if (l.rfind("[quorin-js] ", 0) != 0) {
      EXPECT_EQ(l.find("plain-old"), std::string::npos) << "logged: " << l;
    }
  }
}

}  // namespace
