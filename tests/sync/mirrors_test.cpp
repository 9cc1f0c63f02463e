// Roots, mirrors, share mirrors and the mirror root, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/use_future.hpp>
#include <fstream>

#include "core/runtime.h"
#include "support/fake_app.h"
#include "support/process.h"
#include "sync/mirrors.h"
#include "sync/state.h"

namespace {

namespace fs = std::filesystem;
using devsync::Locked;
using devsync::MirrorCfg;
using testing_support::FakeApp;
using testing_support::TempDir;

// Starts the awaitable on the shared runtime and blocks the test thread in get() until it ends. An
// exception thrown inside the coroutine comes out here.
template <class A>
auto run(A a) {
  return asio::co_spawn(core::runtime().executor(), std::move(a), asio::use_future).get();
}

// Parent folders come first because ofstream creates none. The stream is a temporary, closed at
// the end of its statement, so the text is on disk on return. An existing file is overwritten.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A scratch device: its own home, data folder and sync state. Member order matters: app takes its
// path from tmp, and destruction runs in reverse, so tmp outlives app and st. HOME belongs to the
// whole process, so tests using a World cannot run side by side in one process.
struct World {
  TempDir tmp;
  // Read before the constructor body replaces HOME, so that the destructor can put it back. The
  // test for null is needed because a std::string cannot be built from a null pointer.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  FakeApp app{tmp / "data"};
  devsync::SyncState st;
  World() {
    setenv("HOME", (tmp / "home").c_str(), 1);
    fs::create_directories(tmp / "home");
  }
  ~World() { setenv("HOME", old_home.c_str(), 1); }
  std::string home() const { return (tmp / "home").string(); }
  // A config file that does not exist reads as an empty string, so a search in it fails the
  // expectation instead of crashing the test.
  std::string saved() {
    std::ifstream f(tmp / "data/sync/config.json");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

// Covers how the typed root is normalised and when it is stored. Trailing slashes go, so "//"
// shrinks to nothing and counts as no choice. Typing the default folder in full also leaves
// cfg.mirrorRoot absent.
TEST(MirrorRoot, ArgumentTable) {
  struct Case {
    std::optional<std::string> root;
    std::string want;  // "@" stands for the home folder
    bool absent;       // cfg.mirrorRoot absent afterwards
  } cases[] = {
      {std::nullopt, "@/QuorinSync", true},
      {"/vol/Data/Sync///", "/vol/Data/Sync", false},
      {"//", "@/QuorinSync", true},
      {"~/Sync", "@/Sync", false},
      {"~", "@/", false},
      {"@/QuorinSync", "@/QuorinSync", true},
  };
  // Taken by value because c.root is rewritten below. The home folder differs with each World, so
  // "@" can only be filled in inside the loop.
  for (auto c : cases) {
    World w;
    auto at = [&](std::string s) {
      if (s.starts_with("@")) s = w.home() + s.substr(1);
      return s;
    };
    if (c.root) c.root = at(*c.root);
    auto r = devsync::sync_set_mirror_root(w.app, w.st, c.root, false);
    ASSERT_TRUE(r) << r.error();
    // Compared as text, not as a path: "~" gives the home folder with a slash after it, and that
    // slash counts.
    EXPECT_EQ(*r, at(c.want));
    EXPECT_EQ(!Locked(w.st)->cfg.mirrorRoot, c.absent) << *r;
    EXPECT_EQ(Locked(w.st)->cfg.lastSeq, 0);
    EXPECT_TRUE(w.st.pull_now.load());
    EXPECT_NE(w.saved().find("\"lastSeq\": 0"), std::string::npos);
  }
  // Relative forms are used as typed, relative to the working folder.
  for (std::string typed : {"~Sync", "Sync", "~\\Sync"}) {
    // "~Sync" has no slash after the tilde, so it is not a home path. On POSIX a backslash is an
    // ordinary character in a name, so "~\Sync" is one folder name too.
    World w;
    auto old = fs::current_path();
    fs::current_path(w.tmp.path());
    auto r = devsync::sync_set_mirror_root(w.app, w.st, typed, false);
    // Goes back before the ASSERT, which returns from the test on failure and would leave later
    // tests in the scratch folder.
    fs::current_path(old);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, typed);
    EXPECT_TRUE(fs::is_directory(w.tmp / typed));
  }
}

// Which folders follow the root: laptop is a known slug with a free target and moves. The slug
// desk is known too, but new/desk exists already, so the old folder stays where it is and nothing
// is merged.
TEST(MirrorRoot, MovesKnownFoldersAndKeepsWhatIsInTheWay) {
  World w;
  fs::path old_root = w.tmp / "home/QuorinSync", new_root = w.tmp / "new";
  touch(old_root / "laptop/a.txt", "a");
  touch(old_root / "desk/b.txt", "b");
  touch(old_root / "device-9/c.txt", "c");  // not in the slug cache: stays
  touch(old_root / "ayse/share/d.txt", "d");
  touch(new_root / "desk/other.txt", "in the way");
  // The state is opened before its fields are filled by hand. A command on an unopened state loads
  // config.json first, and that load must not come after them.
  devsync::init_dir(w.app, w.st);
  Locked(w.st)->slugs = {{1, "laptop"}, {2, "desk"}, {3, "../escape"}};
  // The share mirror is disabled, yet its owner's folder ayse still moves: the name alone makes it
  // a known folder.
  Locked(w.st)->cfg.shareMirrors = {{.shareId = 1,
                                     .ownerUsername = "ayse",
                                     .deviceId = 7,
                                     .deviceSlug = "share",
                                     .path = "",
                                     .kind = "dir",
                                     .mode = "rw",
                                     .enabled = false}};
  touch(w.tmp / "escape/e.txt", "outside");
  auto r = devsync::sync_set_mirror_root(w.app, w.st, new_root.string(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(new_root / "laptop/a.txt"));
  EXPECT_TRUE(fs::exists(new_root / "ayse/share/d.txt"));
  EXPECT_TRUE(fs::exists(old_root / "desk/b.txt"));
  EXPECT_TRUE(fs::exists(old_root / "device-9/c.txt"));
  EXPECT_TRUE(fs::exists(w.tmp / "escape/e.txt"));  // a hostile slug moves nothing
  EXPECT_EQ(Locked(w.st)->cfg.mirrorRoot, new_root.string());
}

// The slug cache and the share mirrors are both empty here, so there is no list to choose by and x
// and y both move. With names in the cache an unlisted folder stays, as device-9 does in the test
// above. A plain file directly in the root stays either way.
TEST(MirrorRoot, WithoutNamesEveryFolderMoves) {
  World w;
  fs::path old_root = w.tmp / "home/QuorinSync";
  touch(old_root / "x/1");
  touch(old_root / "y/2");
  touch(old_root / "loose-file");
  auto r = devsync::sync_set_mirror_root(w.app, w.st, (w.tmp / "n").string(), true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::exists(w.tmp / "n/x/1") && fs::exists(w.tmp / "n/y/2"));
  EXPECT_TRUE(fs::exists(old_root / "loose-file"));
}

// Neither root may lie inside the other when folders are to be moved. The dotted case shows that
// the check works on resolved paths: home/x/../QuorinSync/laptop is home/QuorinSync/laptop, inside
// the old root, although home/x does not exist.
TEST(MirrorRoot, AMoveIntoItselfIsRefusedBeforeAnythingIsCopied) {
  struct Case {
    const char* what;
    std::string old_rel, new_rel;  // below the scratch folder
    const char* error;             // start of the failure text
  } cases[] = {
      {"into a mirror folder", "home/QuorinSync", "home/QuorinSync/laptop/inner", "Yeni ayna klasörü eski"},
      {"into the old root itself", "home/QuorinSync", "home/QuorinSync/new", "Yeni ayna klasörü eski"},
      {"through dots", "home/QuorinSync", "home/x/../QuorinSync/laptop", "Yeni ayna klasörü eski"},
      {"the old root inside the new one", "home/QuorinSync", "home", "Eski ayna klasörü yeni"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    fs::path old_root = w.tmp / c.old_rel;
    touch(old_root / "laptop/a.txt", "a");
    devsync::init_dir(w.app, w.st);
    // Stored explicitly, although it equals the default, so that the check after the refusal can
    // tell a kept value from an absent one.
    Locked(w.st)->cfg.mirrorRoot = old_root.string();
    auto r = devsync::sync_set_mirror_root(w.app, w.st, (w.tmp / c.new_rel).string(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(Locked(w.st)->cfg.mirrorRoot, old_root.string());
    // A refused call asks for no pull, just as it leaves the stored root alone.
    EXPECT_FALSE(w.st.pull_now.load());
    std::vector<std::string> left;
    // Walks the whole old tree, so a target folder created too early, such as new or laptop/inner,
    // would show up as an extra entry.
    for (auto& e : fs::recursive_directory_iterator(old_root))
      left.push_back(fs::relative(e.path(), old_root).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"laptop", "laptop/a.txt"}));
    // Without a move the same root is simply taken.
    EXPECT_TRUE(devsync::sync_set_mirror_root(w.app, w.st, (w.tmp / c.new_rel).string(), false));
  }
}

// blocker is a plain file, so no folder can be made below it. The failure has to come before the
// config is touched: mirrorRoot stays absent and no pull is asked.
TEST(MirrorRoot, UncreatableRootChangesNothing) {
  World w;
  touch(w.tmp / "blocker");
  auto r = devsync::sync_set_mirror_root(w.app, w.st, (w.tmp / "blocker/sub").string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Klasör oluşturulamadı: ", 0), 0u) << r.error();
  EXPECT_FALSE(Locked(w.st)->cfg.mirrorRoot);
  EXPECT_FALSE(w.st.pull_now.load());
}

TEST(ApplyMirrors, ComparesAsSets) {
  World w;
  // apply_mirrors_local gets the state but not the app, so the state has to know its sync folder
  // beforehand for the save that saved() reads.
  devsync::init_dir(w.app, w.st);
  MirrorCfg a{1, "", true}, b{2, "Docs", true};
  Locked(w.st)->cfg.mirrors = {a, a};
  // A non-zero lastSeq and a filled slug cache act as markers: a list taken as unchanged leaves
  // them alone, a changed one clears both.
  Locked(w.st)->cfg.lastSeq = 9;
  Locked(w.st)->slugs = {{1, "x"}};
  EXPECT_FALSE(devsync::apply_mirrors_local(w.st, {a, b}));  // same length, every stored one found
  EXPECT_EQ(Locked(w.st)->cfg.lastSeq, 9);
  Locked(w.st)->cfg.mirrors = {a, b};
  EXPECT_FALSE(devsync::apply_mirrors_local(w.st, {b, a}));
  // Has to stand before the real change below, which raises the flag; nothing in this test lowers
  // it again.
  EXPECT_FALSE(w.st.pull_now.load());
  MirrorCfg b_off = b;
  // Only the enabled flag differs, and that is enough to count as a change.
  b_off.enabled = false;
  EXPECT_TRUE(devsync::apply_mirrors_local(w.st, {a, b_off}));
  EXPECT_EQ(Locked(w.st)->cfg.lastSeq, 0);
  EXPECT_TRUE(Locked(w.st)->slugs.empty());
  EXPECT_TRUE(w.st.pull_now.load());
  EXPECT_NE(w.saved().find("\"enabled\": false"), std::string::npos);
}

// The list is empty before and after, yet lastSeq falls from 4 to 0 and a pull is asked. Unlike
// apply_mirrors_local, this command does not skip an unchanged list.
TEST(ShareMirrors, AlwaysRestartTheFeed) {
  World w;
  Locked(w.st)->cfg.lastSeq = 4;
  ASSERT_TRUE(devsync::sync_set_share_mirrors(w.app, w.st, {}));
  EXPECT_EQ(Locked(w.st)->cfg.lastSeq, 0);
  EXPECT_TRUE(w.st.pull_now.load());
  EXPECT_NE(w.saved().find("\"shareMirrors\": []"), std::string::npos);
}

// A roots command before any other sync command still loads config.json first
// and saves into the sync folder (not the working folder).
TEST(SetRoots, LoadsTheFileFirstAndStoresEvenWhenUnregistered) {
  World w;
  devsync::SyncConfig stored;
  // The key and the mirror are markers. If the command saved without loading first, defaults would
  // overwrite both in the file.
  stored.deviceKey = "keep";
  stored.mirrors = {{.sourceDeviceId = 3, .sourcePath = "", .enabled = true}};
  ASSERT_TRUE(devsync::save_cfg(w.tmp / "data/sync", stored));
  auto old = fs::current_path();
  // With the scratch folder as working folder, a config.json saved to a bare relative path would
  // land where the check below looks for it.
  fs::current_path(w.tmp.path());
  auto r = run(devsync::sync_set_roots(w.app, w.st, {{"/r", "r", "dir", "rw", true}}));
  fs::current_path(old);
  // The call fails because the device is not registered, but the new root is already in the file
  // by then. An error here does not mean that nothing was stored.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kayıtlı değil");
  EXPECT_FALSE(fs::exists(w.tmp / "config.json"));
  auto saved = devsync::parse_sync_config(w.saved());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->deviceKey, "keep");
  EXPECT_EQ(saved->mirrors.size(), 1u);
  EXPECT_EQ(saved->roots.size(), 1u);
  EXPECT_TRUE(Locked(w.st)->pending.empty());
}

TEST(LocalPathAndDeviceFolder, AnswerOnlyWhatExists) {
  World w;
  devsync::init_dir(w.app, w.st);
  {
    // The inner block ends this Locked object before the calls below are handed the same state.
    Locked in(w.st);
    auto& cfg = in->cfg;
    cfg.deviceId = 1;
    cfg.mirrorRoot = (w.tmp / "m").string();
    cfg.roots = {
        {.localPath = (w.tmp / "docs").string(), .relPath = "Docs", .kind = "dir", .mode = "rw", .enabled = true}};
    cfg.mirrors = {{.sourceDeviceId = 2, .sourcePath = "", .enabled = true}};
  }
  touch(w.tmp / "docs/a.txt");
  EXPECT_EQ(devsync::sync_local_path(w.app, w.st, 1, "Docs/a.txt"), (w.tmp / "docs/a.txt").string());
  EXPECT_EQ(devsync::sync_local_path(w.app, w.st, 2, "Docs/a.txt"), std::nullopt);
  EXPECT_EQ(devsync::sync_local_path(w.app, w.st, 1, "Docs/../../etc/passwd"), std::nullopt);

  // The same call goes through three stages as the test supplies what is missing: first no slug,
  // then a slug without a folder, then both. The two refusals have separate texts.
  auto no_slug = devsync::sync_open_device_folder(w.app, w.st, 2);
  EXPECT_EQ(no_slug.error(), "Cihaz bilgisi henüz yüklenmedi, biraz sonra tekrar dene");
  Locked(w.st)->slugs[2] = "desk";
  auto missing = devsync::sync_open_device_folder(w.app, w.st, 2);
  EXPECT_EQ(missing.error(), "Bu cihazda o cihazın aynası yok. Önce \"Aynalar\"dan klasör seç.");
  fs::create_directories(w.tmp / "m/desk");
  auto ok = devsync::sync_open_device_folder(w.app, w.st, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (w.tmp / "m/desk").string());
  auto own = devsync::sync_open_device_folder(w.app, w.st, 1);  // this device: the mirror root itself
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (w.tmp / "m").string());
  // Exactly two entries, in call order: the refused calls opened nothing.
  EXPECT_EQ(w.app.opened, (std::vector<std::string>{(w.tmp / "m/desk").string(), (w.tmp / "m").string()}));
}

}  // namespace
