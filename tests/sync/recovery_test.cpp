// Two devices in this process after damage or a failure on one of them: an
// index.db that is no database any more, or whose writes fail; a disk that
// takes no more; folders emptied by the other device. Sync goes on, what is
// already in step is recorded again without transfer, and a failure is
// reported with its cause instead of passing in silence.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>

#include "core/sha256.h"
#include "two_engines.h"

namespace {

using namespace two_engines;

void run_sql(const fs::path& file, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

class Recovery : public ::testing::Test {
 protected:
  testing_support::FakeService svc;
  TwoEngines w{svc};
  Device& a() { return *w.a; }
  Device& b() { return *w.b; }
  static fs::path index_of(Device& d) { return d.home / "data" / "sync" / "index.db"; }

  void SetUp() override {
    w.set_up();
    spit(a().docs() / "one.txt", "one");
    spit(a().docs() / "sub/two.txt", "two");
    spit(a().docs() / "three.txt", "three");
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(slurp(w.mirror("sub/two.txt")), "two");
  }
  void expect_alike() { w.expect_alike(); }
};

// A damaged index is set aside and started anew: the files, equal to the
// service's, are recorded again with no block or version sent either way and
// no new version, and later changes on either side still reach the other.
TEST_F(Recovery, DamagedIndexIsRebuiltWithoutTransfer) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Damage> damages = {
      {"not a database", [](const fs::path& f) { spit(f, std::string(8192, 'x')); }},
      {"cut in half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"cut to nothing", [](const fs::path& f) { fs::resize_file(f, 0); }},
      // The first page (the schema) whole, the rows' pages overwritten: found
      // only when the rows are read.
      {"rows overwritten",
       [](const fs::path& f) {
         std::string bytes = slurp(f);
         ASSERT_GT(bytes.size(), 4096u);
         spit(f, bytes.substr(0, 4096) + std::string(bytes.size() - 4096, '\x55'));
       }},
  };
  int round = 0;
  for (const auto& damage : damages) {
    for (Device* d : {w.b.get(), w.a.get()}) {
      SCOPED_TRACE(std::string(damage.name) + (d == w.b.get() ? ", mirror side" : ", own side"));
      const fs::path idx = index_of(*d);
      ASSERT_FALSE(fs::exists(idx.string() + "-wal")) << "the index is closed between runs";
      damage.apply(idx);
      const auto versions = w.state()["versions"].size();
      svc.clear_log();
      // A damage found while reading fails that run once.
      auto s = d->scan();
      if (!s) {
        EXPECT_NE(s.error().find("index.db"), std::string::npos) << s.error();
        s = d->scan();
      }
      ASSERT_TRUE(s) << s.error();
      auto p = d->pull();
      ASSERT_TRUE(p) << p.error();
      EXPECT_TRUE(fs::exists(idx.parent_path() / "index.db.bad"));
      EXPECT_EQ(requests(svc, "PUT", "/api/sync/blocks/"), 0u);
      EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 0u);
      EXPECT_EQ(requests(svc, "GET", "/api/sync/versions/"), 0u);
      EXPECT_EQ(w.state()["versions"].size(), versions);
      EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
      ASSERT_TRUE(w.settle());
      expect_alike();

      // Still in step afterwards, both ways.
      const std::string n = std::to_string(++round);
      spit(a().docs() / ("from-a-" + n + ".txt"), "new on A");
      spit(a().docs() / "one.txt", "one, edit " + n);
      ASSERT_TRUE(w.settle());
      spit(w.mirror("from-b-" + n + ".txt"), "new on B");
      fs::remove(w.mirror("from-a-" + n + ".txt"));
      ASSERT_TRUE(w.settle());
      expect_alike();
      EXPECT_FALSE(fs::exists(a().docs() / ("from-a-" + n + ".txt")));
      EXPECT_EQ(slurp(a().docs() / ("from-b-" + n + ".txt")), "new on B");
      EXPECT_EQ(slurp(w.mirror("one.txt")), "one, edit " + n);
      for (Device* e : {w.a.get(), w.b.get()}) fs::remove(index_of(*e).parent_path() / "index.db.bad");
    }
  }
}

// A write the index refuses fails the run that made it: the scan after its
// commit, the pull before its feed position moves past the page. Once the
// index takes writes again the next runs bring everything in.
TEST_F(Recovery, RefusedIndexWriteFailsTheRun) {
  constexpr const char* kRefuse =
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'no room'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'no room'); END;";
  constexpr const char* kAllow = "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;";

  spit(a().docs() / "new.txt", "made while A's index refuses writes");
  run_sql(index_of(a()), kRefuse);
  auto s = a().scan();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("index.db"), std::string::npos) << s.error();
  EXPECT_NE(s.error().find("no room"), std::string::npos) << s.error();
  run_sql(index_of(a()), kAllow);
  ASSERT_TRUE(a().scan());

  const std::int64_t before = b().st->config().lastSeq;
  run_sql(index_of(b()), kRefuse);
  auto p = b().pull();
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("no room"), std::string::npos) << p.error();
  EXPECT_EQ(b().st->config().lastSeq, before);
  run_sql(index_of(b()), kAllow);
  ASSERT_TRUE(w.settle());
  expect_alike();
  EXPECT_EQ(slurp(w.mirror("new.txt")), "made while A's index refuses writes");
}

// A file that cannot be written here (the disk takes no more; here the
// file-size limit stands in for it) waits for a later pull, and the status
// says why along with the count.
TEST_F(Recovery, UnwritableDownloadShowsItsCause) {
  const std::string big(3u << 20, 'b');
  spit(a().docs() / "big.bin", big);
  ASSERT_TRUE(a().scan());
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 1u << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  auto p = b().pull();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(b().status().state, "error");
  const std::string error = b().status().error.value_or("");
  EXPECT_TRUE(error.starts_with("1 dosya henüz indirilemedi, yeniden denenecek (Docs/big.bin: ")) << error;
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(w.mirror("big.bin")));

  ASSERT_TRUE(b().pull());
  EXPECT_EQ(b().status().state, "idle") << b().status().error.value_or("");
  EXPECT_TRUE(slurp(w.mirror("big.bin")) == big);
}

// Folders that held only synced files the other device deleted or moved away
// go here too; a folder made here, or one that still holds anything, stays.
TEST_F(Recovery, FoldersEmptiedByTheOtherDeviceGo) {
  spit(a().docs() / "old/a.txt", "moves");
  spit(a().docs() / "old/deep/b.txt", "goes");
  spit(a().docs() / "gone/c.txt", "goes too");
  spit(a().docs() / "kept/d.txt", "goes, but B keeps a file of its own here");
  ASSERT_TRUE(w.settle());
  fs::create_directories(w.mirror("made-on-b"));
  spit(w.mirror("kept/only-here.txt"), "not synced");

  fs::rename(a().docs() / "old/a.txt", a().docs() / "new-a.txt");
  fs::remove(a().docs() / "old/deep/b.txt");
  fs::remove(a().docs() / "gone/c.txt");
  fs::remove(a().docs() / "kept/d.txt");
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  EXPECT_EQ(slurp(w.mirror("new-a.txt")), "moves");
  EXPECT_FALSE(fs::exists(w.mirror("old")));
  EXPECT_FALSE(fs::exists(w.mirror("gone")));
  EXPECT_TRUE(fs::is_directory(w.mirror("made-on-b")));
  EXPECT_EQ(slurp(w.mirror("kept/only-here.txt")), "not synced");
  EXPECT_TRUE(fs::is_directory(w.mirror()));
}

// index.db removed, or cut to nothing, while the device was stopped, and a
// file deleted or renamed meanwhile, here or on the other device: the device
// reads the feed from its start and compares the disk, a delete it cannot
// prove brings the file back (nothing is lost), and both end alike.
TEST_F(Recovery, LostIndexEndsAlike) {
  struct Case {
    const char* name;
    bool own_side;  // the device whose index is lost is A (its own tree) or B (the mirror)
    bool cut;       // cut to nothing instead of removed
    std::function<void()> meanwhile;
    std::map<std::string, std::string> want;  // A's tree at the end, besides the other two files
  };
  const std::vector<Case> cases = {
      {"deleted on the device that lost it",
       false,
       false,
       [&] { fs::remove(w.mirror("one.txt")); },
       {{"one.txt", "one"}}},
      {"renamed on the device that lost it",
       false,
       true,
       [&] { fs::rename(w.mirror("one.txt"), w.mirror("one-renamed.txt")); },
       {{"one.txt", "one"}, {"one-renamed.txt", "one"}}},
      {"deleted on its own tree", true, false, [&] { fs::remove(a().docs() / "one.txt"); }, {{"one.txt", "one"}}},
      {"renamed on the other device",
       false,
       false,
       [&] {
         fs::rename(a().docs() / "one.txt", a().docs() / "one-moved.txt");
         ASSERT_TRUE(a().scan());
       },
       {{"one.txt", "one"}, {"one-moved.txt", "one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device& d = c.own_side ? a() : b();
    const fs::path idx = index_of(d);
    if (c.cut)
      fs::resize_file(idx, 0);
    else
      fs::remove(idx);
    c.meanwhile();
    d.boot();
    ASSERT_TRUE(w.settle());
    expect_alike();
    auto want = c.want;
    want.emplace("sub/two.txt", "two");
    want.emplace("three.txt", "three");
    EXPECT_EQ(tree(a().docs()), want);
    for (Device* e : {w.a.get(), w.b.get()}) EXPECT_EQ(e->status().state, "idle") << e->status().error.value_or("");
    // Back to the three files for the next case.
    for (const auto& [rel, content] : tree(a().docs()))
      if (rel != "one.txt" && rel != "sub/two.txt" && rel != "three.txt") fs::remove(a().docs() / rel);
    spit(a().docs() / "one.txt", "one");
    ASSERT_TRUE(w.settle());
    for (Device* e : {w.a.get(), w.b.get()}) fs::remove(index_of(*e).parent_path() / "index.db.bad");
  }
}

}  // namespace
