// The permission table of window "main" and the URL and path scopes of its
// scoped commands: what is granted, what is refused, and that a path is judged
// where it really leads (after "..", after symlinks).
#include "shell/permissions.h"

#include "shell/notifications.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using shell::Permissions;

constexpr const char* kOrigin = "https://quorin.example";

TEST(PermissionTable, GrantsWhatTheMainWindowMayCallAndNothingElse) {
  auto table = context::make_permission_table(kOrigin);
  // No base folders are needed, since granted() is asked only about command and window.
  Permissions perms(table, {});
  struct Case {
    const char* key;
    const char* window;
    bool granted;
  } cases[] = {
      {"plugin:store|get", "main", true},
      {"plugin:store|save", "main", true},
      {"plugin:window|is_visible", "main", true},
      {"plugin:window|set_fullscreen", "main", true},
      {"plugin:http|fetch_read_body", "main", true},
      {"plugin:updater|download_and_install", "main", true},
      {"plugin:deep-link|get_current", "main", true},
      {"plugin:fs|read_text_file", "main", true},
      {"plugin:opener|open_url", "main", true},
      {"plugin:resources|close", "main", true},
      {"plugin:window|close", "main", false},
      {"plugin:window|maximize", "main", false},
      {"plugin:window|set_title", "main", false},
      {"plugin:fs|read_dir", "main", false},
      {"plugin:fs|rename", "main", false},
      {"plugin:opener|reveal_item_in_dir", "main", false},
      {"plugin:log|log", "main", false},
      {"plugin:shell|execute", "main", false},
      {"plugin:store|get", "other", false},
      {"plugin:store|get", "", false},
  };
  // The refused rows cover three kinds: commands outside the table, such as "plugin:window|close"
  // beside the granted "is_visible"; a granted command from another window; and one from an empty
  // window name.
  for (const auto& c : cases) EXPECT_EQ(perms.granted(c.key, c.window), c.granted) << c.key << " from " << c.window;

  // The data as fixed: 153 keys, six of them with two grants, every grant for "main".
  EXPECT_EQ(table.commands.size(), 153u);
  std::vector<std::string> doubled;
  for (const auto& [key, grants] : table.commands) {
    if (grants.size() == 2) doubled.push_back(key);
    for (const auto& g : grants) EXPECT_EQ(g.window, "main") << key;
  }
  // The window commands are expected before the fs ones, so the commands are walked in the table's
  // own order, not sorted by key.
  EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:window|is_focused", "plugin:window|is_fullscreen",
                                               "plugin:window|is_minimized", "plugin:window|is_visible",
                                               "plugin:fs|open", "plugin:fs|write"}));
  // With no deny lists the table refuses by leaving things out, not by excluding them.
  for (const auto& s : table.scopes) EXPECT_TRUE(s.deny.empty());
  EXPECT_FALSE(table.app_commands_checked);
}

TEST(PermissionTable, UrlScopesMatchTheParsedAddress) {
  auto table = context::make_permission_table(kOrigin);
  Permissions perms(table, {});
  struct Case {
    const char* key;
    const char* url;
    bool allowed;
  } cases[] = {
      {"plugin:http|fetch", "https://quorin.example/api/auth/me", true},
      {"plugin:http|fetch", "https://QUORIN.example/api?x=1", true},
      {"plugin:http|fetch", "https://cdn.quorin.example/a/b", true},
      {"plugin:http|fetch", "https://a.b.quorin.example/", true},
      {"plugin:http|fetch", "http://quorin.example/api", false},
      {"plugin:http|fetch", "https://quorin.example:8443/api", false},
      {"plugin:http|fetch", "https://quorin.example.evil.test/api", false},
      {"plugin:http|fetch", "https://evil.test/.quorin.example/x", false},
      {"plugin:http|fetch", "https://evilquorin.example/", false},
      {"plugin:http|fetch", "https://quorin.example@evil.test/", false},
      {"plugin:http|fetch", "https://127.0.0.1/", false},
      {"plugin:http|fetch", "not a url", false},
      {"plugin:opener|open_url", "https://anywhere.test/x", true},
      {"plugin:opener|open_url", "http://127.0.0.1:8080/y", true},
      {"plugin:opener|open_url", "mailto:ali@quorin.example", false},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
      {"plugin:opener|open_url", "quorin://share/AB12", false},
      {"plugin:store|get", "https://quorin.example/", false},  // no URL scope at all
  };
  for (const auto& c : cases) {
    auto r = perms.check_url(c.key, c.url);
    EXPECT_EQ(r.ok(), c.allowed) << c.key << " " << c.url << (r.ok() ? "" : ": " + r.error());
    if (!r.ok()) {
      // A refusal has to name the command, so that its message shows which call was turned down.
      EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    }
  }

  // A loopback test origin keeps its port.
  auto local = context::make_permission_table("http://127.0.0.1:4321");
  Permissions lp(local, {});
  EXPECT_TRUE(lp.check_url("plugin:http|fetch", "http://127.0.0.1:4321/api/x").ok());
  // Only the last digit of the port differs, which is enough to make it another origin.
  EXPECT_FALSE(lp.check_url("plugin:http|fetch", "http://127.0.0.1:4322/api/x").ok());
}

// Builds a small home with links leading inside and outside it, then asks for paths whose text and
// real target disagree.
TEST(PermissionTable, PathScopesJudgeTheResolvedPath) {
  testing_support::TempDir tmp;
  // The temporary folder may itself lie behind a symlink. Without canonical the resolved path
  // compared near the end could differ from the expected one in its first part.
  fs::path root = fs::canonical(tmp.path());
  fs::path home = root / "home", outside = root / "outside";
  for (const auto& d :
       {home / "Downloads", home / "Documents", home / "Desktop", home / "Videos", home / ".local/share/app", outside})
    fs::create_directories(d);
  // The file really exists, so its refusal below cannot be put down to a missing target.
  std::ofstream(outside / "secret") << "x";
  std::ofstream(home / "notes.sql") << "select 1;";
  fs::create_symlink(outside, home / "link-out");
  fs::create_symlink(home / "Documents", home / "link-in");
  // Makes "Downloads/root/etc/passwd" look like a download although it leads to /etc/passwd.
  fs::create_symlink("/", home / "Downloads" / "root");
  // The names used in the scopes are bound to folders of this test, so the user's real home plays
  // no part.
  shell::BaseDirs dirs = {{"HOME", home},
                          {"DOWNLOAD", home / "Downloads"},
                          {"DOCUMENT", home / "Documents"},
                          {"DESKTOP", home / "Desktop"},
                          {"VIDEO", home / "Videos"},
                          {"APPDATA", home / ".local/share/app"}};
  auto table = context::make_permission_table(kOrigin);
  Permissions perms(table, dirs);
  const std::string h = home.string(), o = outside.string();
  struct Case {
    const char* key;
    // A std::string rather than a C string, because one row carries a zero byte: the length 4
    // keeps "/a", the zero and "b", where a plain literal would end after "/a".
    std::string path;
    bool allowed;
  } cases[] = {
      {"plugin:fs|read_text_file", h + "/notes.sql", true},
      {"plugin:fs|write_file", h + "/Downloads/new/file.bin", true},
      {"plugin:fs|mkdir", h + "/Downloads/a/b", true},
      {"plugin:fs|exists", h + "/sub/../notes.sql", true},
      {"plugin:fs|stat", h + "/link-in/x", true},
      {"plugin:opener|open_path", h + "/Downloads", true},
      {"plugin:fs|read_file", "/etc/passwd", false},
      {"plugin:fs|read_file", o + "/secret", false},
      {"plugin:fs|read_file", h + "/../outside/secret", false},
      {"plugin:fs|read_file", h + "/link-out/secret", false},
      {"plugin:fs|remove", h + "/link-out", false},
      {"plugin:fs|read_file", h + "/Downloads/root/etc/passwd", false},
      {"plugin:fs|remove", h, false},
      {"plugin:fs|remove", h + "/", false},
      {"plugin:fs|remove", h + "/.", false},
      {"plugin:fs|exists", "notes.sql", false},
      {"plugin:fs|exists", h + std::string("/a\0b", 4), false},
      {"plugin:opener|open_path", "/tmp", false},
      {"plugin:opener|open_path", o, false},
      // The scopes differ per command: videos are readable, not writable; the
      // data folder only readable.
      {"plugin:fs|stat", h + "/Videos/clip.mp4", true},
      {"plugin:fs|read_file", h + "/.local/share/app/auth.json", true},
      {"plugin:fs|stat", h + "/.local/share/app/auth.json", true},  // below HOME
      {"plugin:fs|read_dir", h + "/notes.sql", false},
  };
  for (const auto& c : cases) {
    // Targets need not exist: "Downloads/new/file.bin" is allowed for writing, and
    // "sub/../notes.sql" passes without a folder sub. The home folder itself may not be removed in
    // any of its three spellings, plain, with "/" and with "/.". A relative path is refused even
    // if such a file lies in the home.
    auto r = perms.check_path(c.key, c.path);
    EXPECT_EQ(r.ok(), c.allowed) << c.key << " " << c.path << (r.ok() ? "" : ": " + r.error());
    if (!r.ok()) {
      EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    }
  }

  // The operation acts on the resolved path.
  auto r = perms.check_path("plugin:fs|stat", h + "/link-in/sub/../x.txt");
  ASSERT_TRUE(r.ok()) << r.error();
  // Here link-in becomes Documents, "sub/.." cancels out and x.txt remains, although neither sub
  // nor x.txt exists. Callers must use this result and not the path they passed in.
  EXPECT_EQ(*r, home / "Documents" / "x.txt");

  // Scopes below HOME only: with a home elsewhere, the data folder alone is readable.
  shell::BaseDirs split = dirs;
  // This folder is never created and does not contain outside, so the HOME scopes cannot cover the
  // file tested below.
  split["HOME"] = root / "elsewhere";
  // In the table above the data folder lay below HOME, where a HOME scope could have allowed it;
  // set apart, its own scope has to do so.
  split["APPDATA"] = outside;
  Permissions sp(table, split);
  // The same file was refused above; only the changed base folders make it readable.
  EXPECT_TRUE(sp.check_path("plugin:fs|read_file", o + "/secret").ok());
  // Reading does not imply writing: the data folder's scope is missing from write_file.
  EXPECT_FALSE(sp.check_path("plugin:fs|write_file", o + "/secret").ok());
}

// Notification texts come from others (chat, mail subjects): markup is escaped
// for a server that reads it.
TEST(PermissionTable, NotificationMarkupIsEscaped) {
  EXPECT_EQ(shell::escape_markup("Ali <b>"), "Ali &lt;b&gt;");
  // The ampersand has to be handled before or together with the angle brackets. Escaped
  // afterwards, it would also hit the ampersands of the new entities and the text would show them
  // literally.
  EXPECT_EQ(shell::escape_markup("a & b <i>x</i>"), "a &amp; b &lt;i&gt;x&lt;/i&gt;");
}

}  // namespace
