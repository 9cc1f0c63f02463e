// Two devices of one user, each a quorin-cmd process with its own HOME, kept in
// step through the fake service: A syncs its folder Docs, B mirrors it. The test
// plays the notifications hub: it asks for a scan (sync_rescan) or a pull
// (sync_pull_now) and waits for the outcome the service or the status reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/sha256.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeService;
using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Whole or not at all: a running engine may scan at any moment, and must not
// catch a file between its creation and its content (the scan skips *.quorin-tmp).
void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".quorin-tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << s;
  fs::rename(tmp, p);
}

std::string b64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == s.size()) {
    unsigned v = (unsigned char)s[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

struct Device {
  TempDir home;
  std::unique_ptr<RunnerClient> rc = std::make_unique<RunnerClient>(home.path());
  std::int64_t id = 0;
  std::string slug;
  fs::path docs() const { return home / "Docs"; }
  fs::path mirror_root() const { return home / "QuorinSync"; }
};

class TwoDevices : public ::testing::Test {
 protected:
  FakeService svc;
  std::string token = svc.make_user("ayse");
  Device a, b;

  void SetUp() override {
    fs::create_directories(a.docs());
    register_device(a, "Laptop A",
                    OJson::array({OJson{{"localPath", a.docs().string()},
                                        {"relPath", "Docs"},
                                        {"kind", "dir"},
                                        {"mode", "rw"},
                                        {"enabled", true}}}));
    register_device(b, "Desk B", OJson::array());
    auto m = b.rc->call(
        "sync_set_mirrors",
        {{"mirrors", OJson::array({OJson{{"sourceDeviceId", a.id}, {"sourcePath", ""}, {"enabled", true}}})}});
    ASSERT_TRUE(m.ok) << m.error;
  }

  void register_device(Device& d, const std::string& name, OJson roots) {
    auto r = d.rc->call("sync_register", {{"token", token},
                                          {"api", svc.origin()},
                                          {"name", name},
                                          {"platform", "linux"},
                                          {"replaceDeviceId", nullptr},
                                          {"roots", roots}});
    ASSERT_TRUE(r.ok) << r.error;
    d.id = r.result["deviceId"];
    d.slug = r.result["slug"];
  }

  void start(Device& d) {
    auto r = d.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}});
    ASSERT_TRUE(r.ok) << r.error;
  }

  json state() {
    auto [status, body] = svc.request("GET", "/__test/sync/state");
    return json::parse(body);
  }
  std::int64_t service_seq() {
    std::int64_t seq = 0;
    json s = state();
    for (auto& [user, feed] : s["feeds"].items())
      for (auto& e : feed) seq = std::max<std::int64_t>(seq, e["seq"]);
    return seq;
  }
  // The live node of (device, path) on the service, or null.
  json node(std::int64_t device, const std::string& path) {
    json s = state();
    for (auto& n : s["nodes"])
      if (n["deviceId"] == device && n["path"] == path && !n["deleted"].get<bool>()) return n;
    return nullptr;
  }
  std::string head_hash(std::int64_t device, const std::string& path) {
    json n = node(device, path);
    if (n.is_null() || n["headVersionId"].is_null()) return "";
    json s = state();
    for (auto& v : s["versions"])
      if (v["id"] == n["headVersionId"]) return v["hash"].is_string() ? v["hash"].get<std::string>() : "";
    return "";
  }
  std::vector<json> requests(const std::string& method, const std::string& prefix) {
    std::vector<json> out;
    for (auto& e : svc.request_log())
      if (e["method"] == method && e["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  // Waits, pumping the device's output, until `cond` holds.
  template <class F>
  bool eventually(Device& d, F cond, std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "still waiting; status " << d.rc->call("sync_status").result.dump();
        return false;
      }
      d.rc->wait_event("sync:status", 200ms);
    }
    return true;
  }

  void scan_until_gone(Device& d, std::int64_t device, const std::string& path) {
    ASSERT_TRUE(d.rc->call("sync_rescan").ok);
    ASSERT_TRUE(eventually(d, [&] { return node(device, path).is_null(); })) << path;
  }

  // A hold on the next feed request of `d`, ahead of the test's own faults;
  // `fail` answers it 500 once released.
  void hold_feed(Device& d, const std::string& name, bool fail) {
    json f = {{"method", "GET"}, {"prefix", "/api/sync/changes"}, {"device", d.id}, {"hold", name}, {"first", true}};
    if (fail) f["status"] = 500;
    svc.add_fault(f);
  }
  bool wait_held(Device& d, const std::string& name) {
    return eventually(d, [&] {
      for (auto& h : json::parse(svc.request("GET", "/__test/held").second))
        if (h["hold"] == name) return true;
      return false;
    });
  }
  void release(const std::string& name) { svc.request("POST", "/__test/release", json{{"hold", name}}.dump()); }

  // One pull that reads the feed up to the service's current position; answers the final status.
  // A pull the engine runs of its own (its timer's, its start's) ends with the
  // same status, and the one asked would come after this returned: so the
  // engine is first stopped inside a pull (its feed request held, then
  // failed), the pull asked meanwhile, and what it said before that pull
  // began is dropped.
  OJson pull(Device& d) {
    const std::int64_t seq = service_seq();
    hold_feed(d, "inside", true);
    EXPECT_TRUE(d.rc->call("sync_pull_now").ok);
    if (!wait_held(d, "inside")) return {};
    // Inside a pull: the one asked now is the next one.
    hold_feed(d, "asked", false);
    EXPECT_TRUE(d.rc->call("sync_pull_now").ok);
    release("inside");
    if (!wait_held(d, "asked")) return {};
    // Everything before it, to the answer of a call made while it waits.
    d.rc->call("sync_status");
    d.rc->take_events("sync:status");
    release("asked");
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      auto ev = d.rc->wait_event("sync:status", 1s);
      if (ev && (*ev)["lastSeq"].get<std::int64_t>() >= seq && (*ev)["transferring"].is_null() &&
          (*ev)["state"] != "syncing")
        return *ev;
    }
    ADD_FAILURE() << "no pull reached seq " << seq;
    return {};
  }

  // Starts both engines and brings one file across, so that B knows A's roots.
  void start_both() {
    start(a);
    start(b);
    spit(a.docs() / "hello.txt", "hello");
    ASSERT_TRUE(a.rc->call("sync_rescan").ok);
    ASSERT_TRUE(eventually(a, [&] { return !node(a.id, "Docs/hello.txt").is_null(); }));
    pull(b);
    ASSERT_EQ(slurp(mirror(b, "hello.txt")), "hello");
    // B's edits in its mirror are found by its watcher (sync_rescan covers
    // only own roots); the watch is set up in the pass after the folder
    // appeared, so the test waits for one edit to travel before going on.
    ASSERT_TRUE(edit_until_up(mirror(b, "hello.txt"), "Docs/hello.txt", "hello"))
        << "B's watcher never reported its mirror folder";
    pull(a);
    hello = slurp(mirror(b, "hello.txt"));
    ASSERT_EQ(slurp(a.docs() / "hello.txt"), hello);
  }
  std::string hello;  // the content of Docs/hello.txt on both after start_both
  // Writes `local` (content `base` plus a growing tail) until B's watcher has
  // taken the edit to the service as A's `rel`.
  bool edit_until_up(const fs::path& local, const std::string& rel, const std::string& base) {
    for (int i = 0; i < 10; ++i) {
      const std::string before = head_hash(a.id, rel);
      spit(local, base + std::string(i + 1, '!'));
      auto end = std::chrono::steady_clock::now() + 8s;
      while (std::chrono::steady_clock::now() < end) {
        if (head_hash(a.id, rel) != before) return true;
        b.rc->wait_event("sync:status", 200ms);
      }
    }
    return false;
  }
  fs::path mirror(Device& d, const std::string& rel) { return d.mirror_root() / a.slug / "Docs" / rel; }
};

TEST_F(TwoDevices, EditsRenamesAndDeletesTravelBothWays) {
  start_both();
  EXPECT_EQ(a.slug, "laptop-a");

  // A's new files and folders fill B's mirror folder.
  spit(a.docs() / "sub/deep/n.txt", "nested");
  spit(a.docs() / "empty.txt", "");
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(
      a, [&] { return !node(a.id, "Docs/sub/deep/n.txt").is_null() && !node(a.id, "Docs/empty.txt").is_null(); }));
  auto st = pull(b);
  EXPECT_EQ(st["state"], "idle") << st.dump();
  EXPECT_EQ(slurp(mirror(b, "sub/deep/n.txt")), "nested");
  EXPECT_EQ(slurp(mirror(b, "empty.txt")), "");

  // An edit on B reaches A's own folder within one pull.
  const std::string old_hello = head_hash(a.id, "Docs/hello.txt");
  spit(mirror(b, "hello.txt"), "hello from B");
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(b, [&] { return head_hash(a.id, "Docs/hello.txt") != old_hello; }));
  pull(a);
  EXPECT_EQ(slurp(a.docs() / "hello.txt"), "hello from B");

  // A rename on A is a rename on B, with nothing downloaded.
  svc.clear_log();
  fs::rename(a.docs() / "sub/deep/n.txt", a.docs() / "sub/renamed.txt");
  scan_until_gone(a, a.id, "Docs/sub/deep/n.txt");
  EXPECT_FALSE(node(a.id, "Docs/sub/renamed.txt").is_null());
  EXPECT_TRUE(requests("PUT", "/api/sync/blocks/").empty());
  pull(b);
  EXPECT_EQ(slurp(mirror(b, "sub/renamed.txt")), "nested");
  EXPECT_FALSE(fs::exists(mirror(b, "sub/deep/n.txt")));
  EXPECT_TRUE(requests("GET", "/api/sync/versions/").empty());
  EXPECT_TRUE(requests("GET", "/api/sync/blocks/").empty());

  // A delete on A removes B's copy when it is unchanged there, and keeps an edited one.
  spit(a.docs() / "keep.txt", "k1");
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(a, [&] { return !node(a.id, "Docs/keep.txt").is_null(); }));
  pull(b);
  ASSERT_EQ(slurp(mirror(b, "keep.txt")), "k1");
  fs::remove(a.docs() / "keep.txt");
  fs::remove(a.docs() / "empty.txt");
  scan_until_gone(a, a.id, "Docs/keep.txt");
  ASSERT_TRUE(node(a.id, "Docs/empty.txt").is_null());
  spit(mirror(b, "keep.txt"), "edited on B before the delete arrived");
  pull(b);
  EXPECT_FALSE(fs::exists(mirror(b, "empty.txt")));
  EXPECT_EQ(slurp(mirror(b, "keep.txt")), "edited on B before the delete arrived");
  // B's scan then brings the kept file back to the service, and to A.
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(b, [&] { return !node(a.id, "Docs/keep.txt").is_null(); }));
  pull(a);
  EXPECT_EQ(slurp(a.docs() / "keep.txt"), "edited on B before the delete arrived");
}

TEST_F(TwoDevices, OneBlockChangeInABigFileMovesOneBlockEachWay) {
  start_both();
  std::string big = random_bytes(40u << 20, 7);
  spit(a.docs() / "big.bin", big);
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(
      a, [&] { return !node(a.id, "Docs/big.bin").is_null(); }, 120s));
  pull(b);
  ASSERT_TRUE(slurp(mirror(b, "big.bin")) == big);

  svc.clear_log();
  big[5u << 20] ^= 0x5a;  // inside block 1 of 10
  spit(a.docs() / "big.bin", big);
  std::string old_head = head_hash(a.id, "Docs/big.bin");
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(
      a, [&] { return head_hash(a.id, "Docs/big.bin") != old_head; }, 120s));
  EXPECT_EQ(requests("PUT", "/api/sync/blocks/").size(), 1u);
  pull(b);
  EXPECT_TRUE(slurp(mirror(b, "big.bin")) == big);
  EXPECT_EQ(requests("GET", "/api/sync/blocks/").size(), 1u);
  EXPECT_TRUE(requests("GET", "/api/sync/versions/").empty());
}

TEST_F(TwoDevices, ConcurrentEditsGiveOneConflictAndKeepBothContents) {
  start_both();
  std::string before = head_hash(a.id, "Docs/hello.txt");
  spit(a.docs() / "hello.txt", "A's edit");
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(a, [&] { return head_hash(a.id, "Docs/hello.txt") != before; }));
  // B edited before it heard of A's edit and commits on the old base: the
  // service answers a conflict.
  spit(mirror(b, "hello.txt"), "B's edit");
  b.rc->take_events("sync:conflict");
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  auto conflict = b.rc->wait_event("sync:conflict", 20s);
  if (!conflict)
    for (auto& c : requests("POST", "/api/sync/commit")) ADD_FAILURE() << c.dump();
  ASSERT_TRUE(conflict) << b.rc->call("sync_status").result.dump();
  EXPECT_EQ((*conflict)["path"], "Docs/hello.txt");
  EXPECT_EQ((*conflict)["deviceId"], a.id);
  EXPECT_NE((*conflict)["versionId"], 0);

  pull(b);
  // B now holds A's version at the path and its own content beside it.
  EXPECT_EQ(slurp(mirror(b, "hello.txt")), "A's edit");
  std::vector<std::string> contents;
  for (auto& p : files_below(mirror(b, ""))) contents.push_back(slurp(p));
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "B's edit"), 1);
  EXPECT_EQ(b.rc->call("sync_conflicts").result.size(), 1u);

  // A learns of the conflict from the feed, with the version to resolve it by.
  pull(a);
  auto list = a.rc->call("sync_conflicts").result;
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["nodeId"], (*conflict)["nodeId"]);
  EXPECT_EQ(list[0]["versionId"], (*conflict)["versionId"]);
  EXPECT_EQ(slurp(a.docs() / "hello.txt"), "A's edit");
  // The same conflict reported again is not listed twice.
  pull(a);
  EXPECT_EQ(a.rc->call("sync_conflicts").result.size(), 1u);
  // The kept copy reaches A as a file of its own.
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(b, [&] {
    int n = 0;
    json s = state();
    for (auto& x : s["nodes"]) n += x["deviceId"] == a.id && !x["deleted"].get<bool>();
    return n >= 2;
  }));
  pull(a);
  contents.clear();
  for (auto& p : files_below(a.docs())) contents.push_back(slurp(p));
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "B's edit"), 1);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "A's edit"), 1);
}

}  // namespace

namespace {

// The fault cases: what the engine must not lose, write or skip.
class TwoDevicesFaults : public TwoDevices {
 protected:
  // The status that ends the next pull, whether it got through or failed.
  OJson pull_outcome(Device& d) {
    const std::int64_t seq = service_seq();
    d.rc->take_events("sync:status");
    EXPECT_TRUE(d.rc->call("sync_pull_now").ok);
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      auto ev = d.rc->wait_event("sync:status", 1s);
      if (!ev || (*ev)["state"] == "syncing") continue;
      if ((*ev)["lastSeq"].get<std::int64_t>() >= seq && (*ev)["transferring"].is_null()) return *ev;
      if (!(*ev)["error"].is_null()) return *ev;
    }
    ADD_FAILURE() << "no pull ended";
    return {};
  }
  json inject(const json& body) {
    auto [status, text] = svc.request("POST", "/__test/sync/inject", body.dump());
    EXPECT_EQ(status, 200) << text;
    return json::parse(text);
  }
  void commit_file(const std::string& rel, const std::string& content) {
    const std::string before = head_hash(a.id, "Docs/" + rel);
    spit(a.docs() / rel, content);
    ASSERT_TRUE(a.rc->call("sync_rescan").ok);
    ASSERT_TRUE(eventually(a, [&] { return head_hash(a.id, "Docs/" + rel) != before; })) << rel;
  }
};

// A pull whose feed or download gets no answer says the service is out of
// reach, rather than a failure of its own; the next pull that gets through
// brings the file.
TEST_F(TwoDevicesFaults, DroppedConnectionsMeanOffline) {
  start_both();
  for (std::string prefix : {"/api/sync/changes", "/api/sync/versions/"}) {
    SCOPED_TRACE(prefix);
    const std::string name = "after-drop" + std::to_string(prefix.size()) + ".txt";
    commit_file(name, "arrives later");
    svc.add_fault({{"method", "GET"}, {"prefix", prefix}, {"drop", true}, {"times", 1000}});
    auto st = pull_outcome(b);
    EXPECT_EQ(st["state"], "offline") << st.dump();
    EXPECT_EQ(st["error"], "Sunucuya ulaşılamıyor") << st.dump();
    EXPECT_EQ(slurp(mirror(b, name)), "<missing>");
    svc.request("DELETE", "/__test/fault");
    st = pull(b);
    EXPECT_EQ(st["state"], "idle") << st.dump();
    EXPECT_EQ(slurp(mirror(b, name)), "arrives later");
  }
}

// F1 and F3: a remote change never replaces content that exists only here.
TEST_F(TwoDevicesFaults, UnsyncedLocalContentIsKeptBesideTheRemoteVersion) {
  start_both();
  // B's edits come after A's commits and just before the pull, so that B's
  // watcher (3 s of quiet) cannot upload them first.
  commit_file("hello.txt", "A's second version");
  commit_file("fresh.txt", "A's file of the same name");
  spit(mirror(b, "hello.txt"), "B's unsynced edit");
  spit(mirror(b, "fresh.txt"), "B's new file, never uploaded");
  pull(b);
  EXPECT_EQ(slurp(mirror(b, "hello.txt")), "A's second version");
  EXPECT_EQ(slurp(mirror(b, "fresh.txt")), "A's file of the same name");
  std::vector<std::string> contents;
  for (auto& p : files_below(mirror(b, ""))) contents.push_back(slurp(p));
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "B's unsynced edit"), 1);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "B's new file, never uploaded"), 1);
  EXPECT_EQ(contents.size(), 4u);

  // A move by node id does not overwrite an unsynced file at the new place.
  fs::rename(a.docs() / "hello.txt", a.docs() / "moved.txt");
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(a, [&] { return !node(a.id, "Docs/moved.txt").is_null(); }));
  spit(mirror(b, "moved.txt"), "B's own moved.txt");
  pull(b);
  contents.clear();
  for (auto& p : files_below(mirror(b, ""))) contents.push_back(slurp(p));
  EXPECT_EQ(slurp(mirror(b, "moved.txt")), "A's second version");
  EXPECT_EQ(std::count(contents.begin(), contents.end(), "B's own moved.txt"), 1);
}

// F2: a folder deleted elsewhere takes only what this device synced with it.
TEST_F(TwoDevicesFaults, RemoteFolderDeleteKeepsUnsyncedAndIgnoredFiles) {
  start_both();
  commit_file("sub/synced.txt", "s");
  commit_file("sub/changed.txt", "c1");
  pull(b);
  ASSERT_EQ(slurp(mirror(b, "sub/synced.txt")), "s");
  for (std::string path : {"Docs/sub", "Docs", ""})
    inject({{"user", "ayse"},
            {"deviceId", a.id},
            {"path", path},
            {"kind", "dir"},
            {"deleted", true},
            {"authorDeviceId", b.id}});
  // The edits come after the injections, just before the pull, so that A's
  // watcher (3 s of quiet) cannot commit them first on a slow machine.
  spit(a.docs() / "sub/node_modules/pkg.js", "ignored, never uploaded");
  spit(a.docs() / "sub/changed.txt", "changed here, not yet scanned");
  pull(a);
  EXPECT_FALSE(fs::exists(a.docs() / "sub/synced.txt"));
  EXPECT_EQ(slurp(a.docs() / "sub/node_modules/pkg.js"), "ignored, never uploaded");
  EXPECT_EQ(slurp(a.docs() / "sub/changed.txt"), "changed here, not yet scanned");
  EXPECT_TRUE(fs::is_directory(a.docs()));
  EXPECT_EQ(slurp(a.docs() / "hello.txt"), "<missing>");  // synced and unchanged: deleted with the tree
  // On the mirror side the device folder and the mirror root stay.
  pull(b);
  EXPECT_TRUE(fs::is_directory(b.mirror_root() / a.slug));
  EXPECT_FALSE(fs::exists(mirror(b, "sub/synced.txt")));
}

// F6 and F17: a damaged or cut download is never installed; it is tried again
// and the status says so meanwhile.
TEST_F(TwoDevicesFaults, DamagedDownloadsAreRetriedNotInstalled) {
  start_both();
  for (std::string kind : {"corrupt", "truncate", "status404"}) {
    SCOPED_TRACE(kind);
    std::string name = kind + ".txt";
    std::string content = "content of " + kind + std::string(100000, 'x');
    commit_file(name, content);
    if (kind == "status404")
      svc.add_fault({{"method", "GET"},
                     {"prefix", "/api/sync/versions/"},
                     {"status", 404},
                     {"body", "{\"error\":\"yok\"}"},
                     {"contentType", "application/json"},
                     {"times", 1}});
    else
      svc.request("POST", "/__test/sync/fault", json{{"kind", kind}, {"prefix", "/api/sync/versions/"}}.dump());
    auto st = pull_outcome(b);
    EXPECT_NE(st["error"], nullptr) << st.dump();
    EXPECT_NE(st["state"], "idle");
    EXPECT_EQ(slurp(mirror(b, name)), "<missing>");
    for (auto& p : files_below(mirror(b, ""))) EXPECT_EQ(p.filename().string().find("quorin-tmp"), std::string::npos);
    st = pull_outcome(b);
    EXPECT_EQ(st["state"], "idle") << st.dump();
    EXPECT_EQ(st["error"], nullptr);
    EXPECT_EQ(slurp(mirror(b, name)), content);
  }
}

// Many new files are fetched several at a time ahead of their turn, on
// across the end of a feed page when pages are short: each still lands whole,
// a damaged one is not installed but waits for the next pull, and an unsynced
// file at a new file's place is kept.
class FetchedTogether : public TwoDevicesFaults, public ::testing::WithParamInterface<int> {};

TEST_P(FetchedTogether, NewFilesLandWholeOrWait) {
  start_both();
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i)
    files["many/" + std::string(i % 2 ? "x" : "y") + "/f" + std::to_string(i) + ".txt"] =
        "file " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 997, 'a' + i % 26);
  for (auto& [rel, content] : files) spit(a.docs() / rel, content);
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(a, [&] {
    for (auto& [rel, content] : files)
      if (head_hash(a.id, "Docs/" + rel).empty()) return false;
    return true;
  }));
  spit(mirror(b, "many/y/f4.txt"), "B's own f4, never uploaded");
  // Damaged on every download until the faults are dropped, whether a file was
  // fetched ahead of its turn or only in it.
  for (std::string rel : {"many/x/f7.txt", "many/y/f12.txt"}) {
    auto v = node(a.id, "Docs/" + rel)["headVersionId"].get<std::int64_t>();
    svc.request(
        "POST", "/__test/sync/fault",
        json{{"kind", "corrupt"}, {"path", "/api/sync/versions/" + std::to_string(v) + "/download"}, {"times", 1000}}
            .dump());
  }
  svc.request("POST", "/__test/sync/page", json{{"limit", GetParam()}}.dump());
  auto st = pull_outcome(b);
  EXPECT_NE(st["error"], nullptr) << st.dump();
  for (auto& [rel, content] : files) {
    if (rel == "many/x/f7.txt" || rel == "many/y/f12.txt")
      EXPECT_EQ(slurp(mirror(b, rel)), "<missing>") << rel;
    else
      EXPECT_TRUE(slurp(mirror(b, rel)) == content) << rel;
  }
  int kept = 0;
  std::string kept_rel;
  for (auto& p : files_below(mirror(b, ""))) {
    EXPECT_EQ(p.filename().string().find("quorin-tmp"), std::string::npos) << p;
    if (slurp(p) != "B's own f4, never uploaded") continue;
    ++kept;
    kept_rel = fs::relative(p, mirror(b, "")).string();
  }
  EXPECT_EQ(kept, 1);
  // B's next scan sends the copy it kept; its status must not pass for the
  // end of the next pull.
  ASSERT_TRUE(eventually(b, [&] { return !node(a.id, "Docs/" + kept_rel).is_null(); })) << kept_rel;
  svc.request("DELETE", "/__test/sync/fault");
  st = pull_outcome(b);
  EXPECT_EQ(st["state"], "idle") << st.dump();
  for (auto& [rel, content] : files) EXPECT_TRUE(slurp(mirror(b, rel)) == content) << rel;
}

// One page holds them all; pages of 7 changes.
INSTANTIATE_TEST_SUITE_P(PageSizes, FetchedTogether, ::testing::Values(1000, 7));

// F4: B's own commit does not move its feed position past A's change.
TEST_F(TwoDevicesFaults, CommitBetweenPullsSkipsNoOtherChange) {
  start_both();
  commit_file("from-a.txt", "made on A");
  const std::string before = head_hash(a.id, "Docs/hello.txt");
  spit(mirror(b, "hello.txt"), "made on B");
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(b, [&] { return head_hash(a.id, "Docs/hello.txt") != before; }));
  pull(b);
  EXPECT_EQ(slurp(mirror(b, "from-a.txt")), "made on A");
  EXPECT_EQ(slurp(mirror(b, "hello.txt")), "made on B");
}

// F5: a new mirror root without moving the old folder deletes nothing of A's.
TEST_F(TwoDevicesFaults, MirrorRootChangeWithoutMoveDeletesNothing) {
  start_both();
  commit_file("two.txt", "2");
  pull(b);
  const fs::path fresh = b.home / "Elsewhere";
  auto r = b.rc->call("sync_set_mirror_root", {{"root", fresh.string()}, {"moveExisting", false}});
  ASSERT_TRUE(r.ok) << r.error;
  // The new place gets its folders but none of the files yet (every download
  // refused): rows of the old place must not turn into deletions, whatever B scans.
  svc.add_fault({{"method", "GET"}, {"prefix", "/api/sync/versions/"}, {"status", 404}, {"times", 1000}});
  pull(b);
  ASSERT_TRUE(fs::is_directory(fresh / a.slug / "Docs"));
  EXPECT_FALSE(fs::exists(fresh / a.slug / "Docs/two.txt"));
  svc.clear_log();
  ASSERT_TRUE(edit_until_up(fresh / a.slug / "Docs/marker.txt", "Docs/marker.txt", "m"));
  EXPECT_FALSE(node(a.id, "Docs/two.txt").is_null());
  svc.request("DELETE", "/__test/fault");
  pull(b);
  EXPECT_EQ(slurp(fresh / a.slug / "Docs/two.txt"), "2");
  // A real local delete at the new place still goes up.
  fs::remove(fresh / a.slug / "Docs/marker.txt");
  ASSERT_TRUE(eventually(b, [&] { return node(a.id, "Docs/marker.txt").is_null(); }));
  EXPECT_FALSE(node(a.id, "Docs/two.txt").is_null());
  EXPECT_FALSE(node(a.id, "Docs/hello.txt").is_null());
  EXPECT_EQ(slurp(a.docs() / "two.txt"), "2");
  for (auto& c : requests("POST", "/api/sync/commit")) {
    auto body = json::parse(c["body"].get<std::string>());
    for (auto& ch : body["changes"]) EXPECT_NE(ch["path"], "Docs/two.txt") << c["body"];
  }
}

// F11 to F13: hostile names from the service write nothing outside the tree.
TEST_F(TwoDevicesFaults, HostileFeedPathsStayInsideTheTree) {
  TempDir outside;
  svc.request("POST", "/__test/sync/device", json{{"id", a.id}, {"slug", "../escaped"}}.dump());
  a.slug = "device-" + std::to_string(a.id);
  start_both();  // the slug is unusable: A's folder is device-<id>
  EXPECT_TRUE(fs::is_directory(b.mirror_root() / ("device-" + std::to_string(a.id))));
  EXPECT_FALSE(fs::exists(b.home / "escaped"));
  for (std::string path : std::vector<std::string>{"../x.txt", "Docs/../../x.txt", std::string("Docs/a\0b", 8),
                                                   std::string("..\0", 3) + "/x.txt", "/abs.txt",
                                                   "Docs/" + (outside / "abs2.txt").string()})
    inject({{"user", "ayse"},
            {"deviceId", a.id},
            {"path", path},
            {"contentB64", b64("bad")},
            {"authorDeviceId", nullptr}});
  // A folder of the mirror replaced by a link to elsewhere is not written through.
  fs::path dev = b.mirror_root() / ("device-" + std::to_string(a.id)) / "Docs";
  fs::create_symlink(outside.path(), dev / "linked");
  inject({{"user", "ayse"},
          {"deviceId", a.id},
          {"path", "Docs/linked/through.txt"},
          {"contentB64", b64("bad")},
          {"authorDeviceId", nullptr}});
  pull(b);
  EXPECT_TRUE(files_below(outside.path()).empty());
  EXPECT_FALSE(fs::exists(b.mirror_root() / "x.txt"));
  EXPECT_FALSE(fs::exists(b.home / "x.txt"));
  EXPECT_FALSE(fs::exists(b.mirror_root() / "Docs"));
  // Nothing of it reached A either.
  pull(a);
  EXPECT_TRUE(files_below(outside.path()).empty());
  EXPECT_FALSE(fs::exists(a.home / "x.txt"));
}

// F16: a read-only root takes no change that another device made through its
// mirror; a change the service made itself (no author) still arrives.
TEST_F(TwoDevicesFaults, ReadOnlyRootKeepsOtherDevicesChangesOut) {
  start(a);
  commit_file("mine.txt", "A's own");
  commit_file("kept.txt", "stays");
  auto ro = a.rc->call("sync_set_roots", {{"roots", OJson::array({OJson{{"localPath", a.docs().string()},
                                                                        {"relPath", "Docs"},
                                                                        {"kind", "dir"},
                                                                        {"mode", "ro"},
                                                                        {"enabled", true}}})}});
  ASSERT_TRUE(ro.ok) << ro.error;
  const auto by_b = [&](const std::string& path, const std::string& content, bool deleted = false) {
    inject({{"user", "ayse"},
            {"deviceId", a.id},
            {"path", path},
            {"contentB64", b64(content)},
            {"deleted", deleted},
            {"authorDeviceId", b.id}});
  };
  by_b("Docs/mine.txt", "B's edit");
  by_b("Docs/from-b.txt", "B's new file");
  by_b("Docs/kept.txt", "", true);
  by_b("Docs", "", true);
  inject({{"user", "ayse"},
          {"deviceId", a.id},
          {"path", "Docs/restored.txt"},
          {"contentB64", b64("restored")},
          {"authorDeviceId", nullptr}});
  auto st = pull(a);
  EXPECT_EQ(st["state"], "idle") << st.dump();
  EXPECT_EQ(slurp(a.docs() / "mine.txt"), "A's own");
  EXPECT_EQ(slurp(a.docs() / "kept.txt"), "stays");
  EXPECT_FALSE(fs::exists(a.docs() / "from-b.txt"));
  EXPECT_EQ(slurp(a.docs() / "restored.txt"), "restored");
  // The same change on a writable root goes through.
  auto rw = a.rc->call("sync_set_roots", {{"roots", OJson::array({OJson{{"localPath", a.docs().string()},
                                                                        {"relPath", "Docs"},
                                                                        {"kind", "dir"},
                                                                        {"mode", "rw"},
                                                                        {"enabled", true}}})}});
  ASSERT_TRUE(rw.ok) << rw.error;
  by_b("Docs/mine.txt", "B's second edit");
  pull(a);
  EXPECT_EQ(slurp(a.docs() / "mine.txt"), "B's second edit");
}

// On-demand download of a file no mirror covers; the next scan sends nothing.
TEST_F(TwoDevicesFaults, DownloadOfACloudOnlyFileLandsInTheDeviceFolder) {
  start_both();
  auto cloud = inject({{"user", "ayse"},
                       {"deviceId", a.id},
                       {"path", "Other/report.pdf"},
                       {"contentB64", b64("pdf!")},
                       {"authorDeviceId", a.id}});
  auto r = b.rc->call(
      "sync_download",
      {{"deviceId", a.id}, {"path", "Other/report.pdf"}, {"versionId", cloud["versionId"]}, {"hash", cloud["hash"]}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, (b.mirror_root() / a.slug / "Other/report.pdf").string());
  EXPECT_EQ(slurp(r.result.get<std::string>()), "pdf!");
  // A wrong hash is refused and leaves nothing behind.
  auto bad = b.rc->call("sync_download", {{"deviceId", a.id},
                                          {"path", "Other/second.pdf"},
                                          {"versionId", cloud["versionId"]},
                                          {"hash", std::string(64, '0')}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(fs::exists(b.mirror_root() / a.slug / "Other/second.pdf"));
  // F22: a newer version does not replace content the index does not know;
  // once the file holds what was downloaded, it does.
  const fs::path report = b.mirror_root() / a.slug / "Other/report.pdf";
  spit(report, "B's notes in the report, never synced");
  auto v2 = inject({{"user", "ayse"},
                    {"deviceId", a.id},
                    {"path", "Other/report.pdf"},
                    {"contentB64", b64("pdf v2")},
                    {"authorDeviceId", a.id}});
  auto refused = b.rc->call(
      "sync_download",
      {{"deviceId", a.id}, {"path", "Other/report.pdf"}, {"versionId", v2["versionId"]}, {"hash", v2["hash"]}});
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("eşitlenmemiş yerel değişiklikler"), std::string::npos) << refused.error;
  EXPECT_EQ(slurp(report), "B's notes in the report, never synced");
  spit(report, "pdf!");
  r = b.rc->call(
      "sync_download",
      {{"deviceId", a.id}, {"path", "Other/report.pdf"}, {"versionId", v2["versionId"]}, {"hash", v2["hash"]}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(slurp(report), "pdf v2");
  for (auto& p : files_below(report.parent_path()))
    EXPECT_EQ(p.filename().string().find("quorin-tmp"), std::string::npos);
  for (std::string p : std::vector<std::string>{"../x", "/etc/x", std::string("a\0b", 3)})
    EXPECT_FALSE(b.rc->call("sync_download", {{"deviceId", a.id}, {"path", p}, {"versionId", 1}, {"hash", "x"}}).ok);
  // Inside a mirrored tree the download lands in the mirror folder, and the
  // next scan commits nothing for it.
  auto in_tree = inject({{"user", "ayse"},
                         {"deviceId", a.id},
                         {"path", "Docs/cloud.txt"},
                         {"contentB64", b64("c")},
                         {"authorDeviceId", a.id}});
  r = b.rc->call(
      "sync_download",
      {{"deviceId", a.id}, {"path", "Docs/cloud.txt"}, {"versionId", in_tree["versionId"]}, {"hash", in_tree["hash"]}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, mirror(b, "cloud.txt").string());
  svc.clear_log();
  spit(mirror(b, "marker.txt"), "m");
  ASSERT_TRUE(b.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(b, [&] { return !node(a.id, "Docs/marker.txt").is_null(); }));
  auto commits = requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto body = json::parse(commits[0]["body"].get<std::string>());
  ASSERT_EQ(body["changes"].size(), 1u) << body.dump();
  EXPECT_EQ(body["changes"][0]["path"], "Docs/marker.txt");
}

// A version whose body never ends, fetched on demand: the download stops a
// little past the size the service lists for it, and leaves nothing behind.
TEST_F(TwoDevicesFaults, OnDemandDownloadStopsPastTheListedSize) {
  start_both();
  for (std::string path : {"Other/five.bin", "Other/older.bin"}) {
    SCOPED_TRACE(path);
    auto v = inject(
        {{"user", "ayse"}, {"deviceId", a.id}, {"path", path}, {"contentB64", b64("five!")}, {"authorDeviceId", a.id}});
    // The second is fetched as an older version: its size comes from the version list.
    if (path == "Other/older.bin")
      inject({{"user", "ayse"},
              {"deviceId", a.id},
              {"path", path},
              {"contentB64", b64("newer")},
              {"authorDeviceId", a.id}});
    const std::string download =
        "/api/sync/versions/" + std::to_string(v["versionId"].get<std::int64_t>()) + "/download";
    svc.request("POST", "/__test/sync/fault", json{{"kind", "endless"}, {"path", download}}.dump());
    auto r = b.rc->call("sync_download",
                        {{"deviceId", a.id}, {"path", path}, {"versionId", v["versionId"]}, {"hash", v["hash"]}});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("over"), std::string::npos) << r.error;
    const fs::path folder = b.mirror_root() / a.slug / "Other";
    EXPECT_FALSE(fs::exists(b.mirror_root() / a.slug / path));
    for (auto& p : files_below(folder)) EXPECT_EQ(p.filename().string().find("quorin-tmp"), std::string::npos) << p;
    // Without the fault the same version comes down whole.
    r = b.rc->call("sync_download",
                   {{"deviceId", a.id}, {"path", path}, {"versionId", v["versionId"]}, {"hash", v["hash"]}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(r.result.get<std::string>()), "five!");
  }
  // A version the service does not list is not fetched at all.
  svc.clear_log();
  auto r = b.rc->call(
      "sync_download",
      {{"deviceId", a.id}, {"path", "Other/none.bin"}, {"versionId", 987654}, {"hash", std::string(64, '0')}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Sürümün boyutu öğrenilemedi: Other/none.bin");
  EXPECT_TRUE(requests("GET", "/api/sync/versions/").empty());
}

// A feed page that says more follows without moving or bringing a change
// ends the pull with an error, instead of being asked for again and again.
TEST_F(TwoDevicesFaults, FeedThatSaysMoreWithoutMovingEndsThePull) {
  start_both();
  svc.request("POST", "/__test/sync/fault",
              json{{"kind", "stuck"}, {"prefix", "/api/sync/changes"}, {"times", 1000}}.dump());
  svc.clear_log();
  auto st = pull_outcome(b);
  EXPECT_EQ(st["state"], "error") << st.dump();
  EXPECT_NE(st["error"].get<std::string>().find("ilerlemeden devam ediyor"), std::string::npos) << st.dump();
  // The page and the one asked ahead of it; the next try waits for the next pull.
  std::this_thread::sleep_for(1s);
  EXPECT_LE(requests("GET", "/api/sync/changes").size(), 2u);
  svc.request("DELETE", "/__test/sync/fault");
  commit_file("after-stuck.txt", "moves again");
  pull(b);
  EXPECT_EQ(slurp(mirror(b, "after-stuck.txt")), "moves again");
}

// A failure on the third page leaves the position at the end of the second.
// (The first page of a pull also carries the change last applied, read again
// to tell that the service is still the one it was: it brings one new change.)
TEST_F(TwoDevicesFaults, FailedPageKeepsThePositionOfTheLastWholePage) {
  start_both();
  pull(b);
  const std::int64_t s0 = service_seq();
  for (int i = 0; i < 5; ++i)
    inject({{"user", "ayse"},
            {"deviceId", a.id},
            {"path", "Docs/p" + std::to_string(i) + ".txt"},
            {"contentB64", b64("p")},
            {"authorDeviceId", a.id}});
  svc.request("POST", "/__test/sync/page", json{{"limit", 2}}.dump());
  svc.request("POST", "/__test/sync/fault",
              json{{"kind", "status"}, {"path", "/api/sync/changes"}, {"skip", 2}, {"status", 500}}.dump());
  auto st = pull_outcome(b);
  EXPECT_EQ(st["state"], "error") << st.dump();
  EXPECT_EQ(b.rc->call("sync_config").result["lastSeq"], s0 + 3);
  EXPECT_TRUE(fs::exists(mirror(b, "p2.txt")));
  EXPECT_FALSE(fs::exists(mirror(b, "p3.txt")));
  st = pull_outcome(b);
  EXPECT_EQ(st["lastSeq"], s0 + 5);
  EXPECT_TRUE(fs::exists(mirror(b, "p4.txt")));
}

// A long read-back of A's own commits (pages of one change, each answered
// slowly): an edit found by A's watcher meanwhile goes up before the pull
// ends, and a kill -9 later in the pull loses and resends nothing: after the
// restart A commits nothing, every file has one version on the service, and
// the pull ends at the feed's end.
TEST_F(TwoDevicesFaults, LongReadBackLetsAnEditGoAndSurvivesAKill) {
  start(a);
  ASSERT_TRUE(eventually(a, [&] { return a.rc->call("sync_status").result["state"] == "idle"; }));
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["r/f" + std::to_string(i) + ".txt"] = "read back " + std::to_string(i);
  svc.request("POST", "/__test/sync/page", json{{"limit", 1}}.dump());
  svc.add_fault({{"method", "GET"}, {"prefix", "/api/sync/changes"}, {"delayMs", 250}, {"times", 100000}});
  for (auto& [rel, content] : files) spit(a.docs() / rel, content);
  ASSERT_TRUE(a.rc->call("sync_rescan").ok);
  ASSERT_TRUE(eventually(a, [&] { return !node(a.id, "Docs/r/f39.txt").is_null(); }));
  const std::int64_t end = service_seq();
  ASSERT_TRUE(a.rc->call("sync_pull_now").ok);
  auto position = [&] { return a.rc->call("sync_config").result["lastSeq"].get<std::int64_t>(); };
  ASSERT_TRUE(eventually(a, [&] { return position() > end - 35; }));
  spit(a.docs() / "edited.txt", "written during the read-back");
  ASSERT_TRUE(eventually(a, [&] { return !node(a.id, "Docs/edited.txt").is_null(); }));
  EXPECT_LT(position(), end - 5) << "the edit waited for the read-back";

  ASSERT_TRUE(eventually(a, [&] { return position() > end - 15; }));
  a.rc->kill_hard();
  const auto on_disk = json::parse(slurp(a.rc->data_dir() / "sync/config.json"))["lastSeq"].get<std::int64_t>();
  EXPECT_LT(on_disk, end);
  svc.request("DELETE", "/__test/fault");
  svc.clear_log();
  a.rc = std::make_unique<RunnerClient>(a.home.path());
  start(a);
  const std::int64_t last = service_seq();
  ASSERT_TRUE(eventually(a, [&] {
    auto st = a.rc->call("sync_status").result;
    return st["lastSeq"].get<std::int64_t>() >= last && st["state"] == "idle";
  }));
  EXPECT_TRUE(requests("POST", "/api/sync/commit").empty());
  json s = state();
  std::map<std::int64_t, int> versions;
  for (auto& v : s["versions"]) ++versions[v["nodeId"].get<std::int64_t>()];
  files["edited.txt"] = "written during the read-back";
  for (auto& [rel, content] : files) {
    json n = node(a.id, "Docs/" + rel);
    ASSERT_FALSE(n.is_null()) << rel;
    EXPECT_EQ(versions[n["id"].get<std::int64_t>()], 1) << rel;
    EXPECT_EQ(head_hash(a.id, "Docs/" + rel), core::sha256_hex(content)) << rel;
    EXPECT_EQ(slurp(a.docs() / rel), content) << rel;
  }
  EXPECT_TRUE(a.rc->call("sync_conflicts").result.empty());
}

}  // namespace
