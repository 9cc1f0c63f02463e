// Two devices in this process that must end up alike, or hold the data and
// say why: a file replaced by a folder and back, a delete against an edit, a
// folder that comes back empty, leftovers of a killed transfer, two local
// names for one server path, a conflict copy of a long name, a large file
// whose block fails mid-file. Also the heartbeat's request form.
#include <fcntl.h>
#include <glib.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "core/base64.h"
#include "core/sha256.h"
#include "platform/host.h"
#include "support/random_bytes.h"
#include "sync/control.h"
#include "sync/safe_fs.h"
#include "two_engines.h"

namespace {

using namespace two_engines;

using testing_support::random_bytes;
std::string block_name(const std::string& s, std::size_t k) {
  return core::sha256_hex(s.substr(k * devsync::kBlockSize, devsync::kBlockSize));
}
// The sync lines written at information level since the last take, caught
// from the log (one writer for the whole process).
class InfoLines {
 public:
  InfoLines() {
    static const bool installed = [] {
      g_log_set_writer_func(
          [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
            if (level & G_LOG_LEVEL_MESSAGE)
              for (gsize i = 0; i < n; ++i)
                if (std::string_view(fields[i].key) == "MESSAGE") {
                  std::lock_guard lk(mu());
                  lines().emplace_back(static_cast<const char*>(fields[i].value));
                }
            return g_log_writer_default(level, fields, n, nullptr);
          },
          nullptr, nullptr);
      return true;
    }();
    (void)installed;
    take();
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu());
    return std::exchange(lines(), {});
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
};

bool leftovers(const fs::path& dir) {
  for (auto& [rel, content] : tree(dir))
    if (rel.find("quorin-tmp") != std::string::npos) return true;
  return false;
}

class Converge : public ::testing::Test {
 protected:
  testing_support::FakeService svc;
  TwoEngines w{svc};
  Device& a() { return *w.a; }
  Device& b() { return *w.b; }

  void SetUp() override {
    w.set_up();
    spit(a().docs() / "anchor.txt", "stays");
    ASSERT_TRUE(a().scan());
    ASSERT_TRUE(b().pull());
    ASSERT_EQ(slurp(w.mirror("anchor.txt")), "stays");
  }
  void expect_alike() { w.expect_alike(); }
  // A's edit of c.txt commits on the old version after B's: a conflict of A's.
  void edit_of_a_loses() {
    spit(a().docs() / "c.txt", "first");
    ASSERT_TRUE(w.settle());
    spit(w.mirror("c.txt"), "B's edit");
    ASSERT_TRUE(b().scan());
    spit(a().docs() / "c.txt", "A's edit");
    ASSERT_TRUE(a().scan());
  }
};

// A file replaced by a folder of the same name, and back, on either device.
TEST_F(Converge, FileReplacedByFolderAndBack) {
  struct Side {
    const char* name;
    std::function<fs::path(const std::string&)> at;
  };
  for (const Side& side : {Side{"A", [&](const std::string& r) { return a().docs() / r; }},
                           Side{"B", [&](const std::string& r) { return w.mirror(r); }}}) {
    SCOPED_TRACE(side.name);
    const std::string t = std::string("t-") + side.name;
    spit(side.at(t), "a file");
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(slurp(w.mirror(t)), "a file");

    fs::remove(side.at(t));
    spit(side.at(t + "/inner.txt"), "inside the folder");
    ASSERT_TRUE(w.settle());
    expect_alike();
    EXPECT_EQ(slurp(a().docs() / t / "inner.txt"), "inside the folder");
    EXPECT_EQ(slurp(w.mirror(t + "/inner.txt")), "inside the folder");
    EXPECT_EQ(b().status().state, "idle") << b().status().error.value_or("");

    fs::remove_all(side.at(t));
    spit(side.at(t), "a file again");
    ASSERT_TRUE(w.settle());
    expect_alike();
    EXPECT_EQ(slurp(a().docs() / t), "a file again");
    EXPECT_EQ(slurp(w.mirror(t)), "a file again");
    EXPECT_EQ(a().status().state, "idle") << a().status().error.value_or("");
    EXPECT_EQ(b().status().state, "idle") << b().status().error.value_or("");
  }
}

// A deletes a file while B edits it, in either order on the service: the edit
// stays, on both devices and as the live node.
TEST_F(Converge, EditWinsOverADeleteThatDidNotSeeIt) {
  for (bool edit_first : {true, false}) {
    SCOPED_TRACE(edit_first ? "edit committed first" : "delete committed first");
    const std::string name = edit_first ? "e1.txt" : "e2.txt";
    spit(a().docs() / name, "v1");
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(slurp(w.mirror(name)), "v1");
    fs::remove(a().docs() / name);
    spit(w.mirror(name), "B's edit");
    if (edit_first) {
      ASSERT_TRUE(b().scan());
      ASSERT_TRUE(a().scan());
    } else {
      ASSERT_TRUE(a().scan());
      ASSERT_TRUE(b().scan());
    }
    ASSERT_TRUE(w.settle());
    expect_alike();
    EXPECT_EQ(slurp(a().docs() / name), "B's edit");
    EXPECT_EQ(slurp(w.mirror(name)), "B's edit");
  }
}

// The service takes A's commit but its answer never reaches A (the run is
// stopped, the connection drops). Whatever A's user does next, and whichever
// of A's runs comes first, A learns its own change from the feed: the old path
// of a later move or delete does not stay live on the service, and A's own
// edit is not taken for another device's.
TEST_F(Converge, CommitWhoseAnswerWasLost) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // synced before the lost commit
    std::function<void(const fs::path&)> lost;    // the change whose answer is lost
    bool pull_first;                              // A pulls before the user's next change
    std::function<void(const fs::path&)> then;
  };
  auto put = [](const char* rel, const char* c) { return [=](const fs::path& d) { spit(d / rel, c); }; };
  auto move = [](const char* from, const char* to) { return [=](const fs::path& d) { fs::rename(d / from, d / to); }; };
  auto del = [](const char* rel) { return [=](const fs::path& d) { fs::remove(d / rel); }; };
  auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"new file, pulled, then moved", none, put("c1.txt", "one"), true, move("c1.txt", "c1-moved.txt")},
      {"new file, moved, scanned first", none, put("c2.txt", "two"), false, move("c2.txt", "c2-moved.txt")},
      {"new file, deleted", none, put("c3.txt", "three"), false, del("c3.txt")},
      {"edit, pulled, then moved", put("c4.txt", "four"), put("c4.txt", "four, edited"), true,
       move("c4.txt", "c4-moved.txt")},
      {"move, pulled, then deleted", put("c5.txt", "five"), move("c5.txt", "c5-moved.txt"), true, del("c5-moved.txt")},
      {"delete, then made again", put("c6.txt", "six"), del("c6.txt"), false, put("c6.txt", "six again")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before(a().docs());
    ASSERT_TRUE(w.settle());
    c.lost(a().docs());
    svc.request("POST", "/__test/sync/fault", json{{"kind", "lost"}, {"path", "/api/sync/commit"}}.dump());
    ASSERT_FALSE(a().scan());
    if (c.pull_first) {
      ASSERT_TRUE(a().pull());
    }
    c.then(a().docs());
    ASSERT_TRUE(w.settle());
    expect_alike();
    auto conflicts = devsync::sync_conflicts(*a().st);
    EXPECT_TRUE(conflicts.empty()) << conflicts.front().path;
  }
}

// A moves a file and then deletes it, both before B pulls: B's copy, still
// at the old path, goes.
TEST_F(Converge, MovedThenDeletedBeforeThePull) {
  spit(a().docs() / "m.txt", "moved, then deleted");
  ASSERT_TRUE(w.settle());
  ASSERT_EQ(slurp(w.mirror("m.txt")), "moved, then deleted");
  fs::rename(a().docs() / "m.txt", a().docs() / "m2.txt");
  ASSERT_TRUE(a().scan());
  fs::remove(a().docs() / "m2.txt");
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  EXPECT_FALSE(fs::exists(w.mirror("m.txt")));
  expect_alike();
}

// A moves a file while B's user makes a copy of it under the new name, and
// B's scan sends the copy after the move: the service answers it with the
// moved node, which B also holds at the old path. The pull then finds the
// node's new path already as it should be, and the unchanged copy left at
// the old path goes, as the move would have taken it: not left on B only.
TEST_F(Converge, ACopyAtTheNameAMoveTookLeavesNoOldPathBehind) {
  spit(a().docs() / "x y2.txt", "moved on A, copied on B");
  ASSERT_TRUE(w.settle());
  fs::rename(a().docs() / "x y2.txt", a().docs() / "x y3.txt");
  ASSERT_TRUE(a().scan());
  fs::copy_file(w.mirror("x y2.txt"), w.mirror("x y3.txt"));
  ASSERT_TRUE(b().scan());
  ASSERT_TRUE(w.settle());
  EXPECT_FALSE(fs::exists(w.mirror("x y2.txt")));
  EXPECT_EQ(slurp(w.mirror("x y3.txt")), "moved on A, copied on B");
  expect_alike();
}

namespace {

// `content` is on both devices, at whatever path.
void expect_held(TwoEngines& w, const std::string& content) {
  for (const fs::path& top : {w.a->docs(), w.mirror()}) {
    std::set<std::string> held;
    for (const auto& [rel, c] : tree(top)) held.insert(c);
    EXPECT_TRUE(held.count(content)) << top << ": " << content;
  }
}

}  // namespace

// B deletes a file without having seen A's edit of it; the service takes the
// delete, and B's pull brings A's edit back to go up again. Before B's scan
// sends it, a new file is made at the path (on A, after its pull took the
// delete): the service gives it the deleted node. The new file did not follow
// A's edit, a delete lies between them: A's edit is not an older version that
// gives way, it stays beside the new file, on both devices.
TEST_F(Converge, AnEditBroughtBackFromADeleteMeetsANewFileAtItsPath) {
  spit(a().docs() / "x y3.txt", "first");
  ASSERT_TRUE(w.settle());
  spit(a().docs() / "x y3.txt", "A's edit");
  ASSERT_TRUE(a().scan());
  fs::remove(w.mirror("x y3.txt"));
  ASSERT_TRUE(b().scan());
  ASSERT_TRUE(b().pull());
  ASSERT_EQ(slurp(w.mirror("x y3.txt")), "A's edit");
  ASSERT_TRUE(a().pull());
  ASSERT_FALSE(fs::exists(a().docs() / "x y3.txt"));
  spit(a().docs() / "x y3.txt", "a new file on A");
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(slurp(a().docs() / "x y3.txt"), "a new file on A");
  expect_held(w, "A's edit");
  expect_alike();
}

// A's edit lost to B's as a conflict; A's user then deletes the file and A is
// restarted before it pulls. The delete knew only A's own conflict version,
// so B's edit stays, on both devices and on the service; the conflict is
// still listed after the restart.
TEST_F(Converge, DeleteAfterAConflictAndARestartKeepsTheOtherEdit) {
  spit(a().docs() / "b0.txt", "first");
  ASSERT_TRUE(w.settle());
  ASSERT_EQ(slurp(w.mirror("b0.txt")), "first");
  spit(w.mirror("b0.txt"), "B last write");
  ASSERT_TRUE(b().scan());
  spit(a().docs() / "b0.txt", "A edit");
  ASSERT_TRUE(a().scan());
  ASSERT_EQ(devsync::sync_conflicts(*a().st).size(), 1u);
  fs::remove(a().docs() / "b0.txt");
  a().boot();
  EXPECT_EQ(devsync::sync_conflicts(*a().st).size(), 1u);
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(w.settle());
  expect_alike();
  EXPECT_EQ(slurp(a().docs() / "b0.txt"), "B last write");
  EXPECT_EQ(slurp(w.mirror("b0.txt")), "B last write");
}

// A page asks for the conflict list when the event comes: by then the
// conflict is in the index, read through a connection of its own.
TEST_F(Converge, AConflictIsListedWhenItIsAnnounced) {
  std::vector<std::size_t> listed_a, listed_b;
  a().app.on_emit = [&](std::string_view e) {
    if (e == "sync:conflict") listed_a.push_back(devsync::sync_conflicts(*a().st).size());
  };
  b().app.on_emit = [&](std::string_view e) {
    if (e == "sync:conflict") listed_b.push_back(devsync::sync_conflicts(*b().st).size());
  };
  spit(a().docs() / "c.txt", "first");
  ASSERT_TRUE(w.settle());
  spit(a().docs() / "c.txt", "A edit");
  ASSERT_TRUE(a().scan());
  spit(w.mirror("c.txt"), "B edit");
  ASSERT_TRUE(b().scan());
  ASSERT_TRUE(a().pull());
  ASSERT_TRUE(b().pull());
  EXPECT_EQ(listed_b, std::vector<std::size_t>{1});
  EXPECT_EQ(listed_a, std::vector<std::size_t>{1});
}

// The user deletes or renames a file while its commit is on its way: what the
// service took is what the next scan moves or deletes, so that no stale copy
// stays on the service and on B.
TEST_F(Converge, FileGoneWhileItsCommitIsOnItsWay) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // what the commit carries
    std::function<void(const fs::path&)> meanwhile;
    std::map<std::string, std::string> expected;  // B's copy at the end, anchor.txt aside
  };
  const auto put = [](const char* rel, const char* c) { return [=](const fs::path& d) { spit(d / rel, c); }; };
  const auto move = [](const char* from, const char* to) {
    return [=](const fs::path& d) { fs::rename(d / from, d / to); };
  };
  const auto del = [](const char* rel) { return [=](const fs::path& d) { fs::remove(d / rel); }; };
  // The contents are those of anchor.txt, whose block the service holds:
  // the commit needs no upload.
  const Case cases[] = {
      {"new file, deleted", put("n.txt", "stays"), del("n.txt"), {}},
      {"new file, renamed", put("n.txt", "stays"), move("n.txt", "n2.txt"), {{"n2.txt", "stays"}}},
      {"moved, deleted", move("m.txt", "m2.txt"), del("m2.txt"), {}},
      {"moved, moved again", move("m.txt", "m2.txt"), move("m2.txt", "m3.txt"), {{"m3.txt", "m-content"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [rel, content] : tree(a().docs()))
      if (rel != "anchor.txt") fs::remove(a().docs() / rel);
    spit(a().docs() / "m.txt", "m-content");
    ASSERT_TRUE(w.settle());
    c.change(a().docs());
    devsync::RunCtx ctx;
    ctx.after_scan = [&] { c.meanwhile(a().docs()); };
    ASSERT_TRUE(a().scan(ctx));
    ASSERT_TRUE(w.settle());
    expect_alike();
    auto expected = c.expected;
    expected["anchor.txt"] = "stays";
    if (std::string(c.name).starts_with("new")) expected["m.txt"] = "m-content";
    EXPECT_EQ(tree(w.mirror()), expected);
  }
}

// Content replaced while size and modification time stay as they were (a swap
// through a temporary name, an extraction or a copy that keeps times) is
// still found changed and sent.
TEST_F(Converge, ReplacedContentWithTheSameSizeAndTimeIsSent) {
  const struct timespec when[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  const auto keep_time = [&](const fs::path& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), when, 0), 0); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> replace;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"swapped through a temporary name",
       [](const fs::path& d) {
         fs::rename(d / "s1.txt", d / "swap.tmp");
         fs::rename(d / "s2.txt", d / "s1.txt");
         fs::rename(d / "swap.tmp", d / "s2.txt");
       },
       {{"s1.txt", "content two"}, {"s2.txt", "content one"}}},
      {"replaced by a new file with the old time",
       [&](const fs::path& d) {
         spit(d / "new.tmp", "content new");
         keep_time(d / "new.tmp");
         fs::rename(d / "new.tmp", d / "s1.txt");
       },
       {{"s1.txt", "content new"}, {"s2.txt", "content two"}}},
      {"rewritten in place, its time set back",
       [&](const fs::path& d) {
         std::ofstream(d / "s2.txt", std::ios::binary | std::ios::trunc) << "content 2nd";
         keep_time(d / "s2.txt");
       },
       {{"s1.txt", "content one"}, {"s2.txt", "content 2nd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(a().docs() / "s1.txt", "content one");
    spit(a().docs() / "s2.txt", "content two");
    keep_time(a().docs() / "s1.txt");
    keep_time(a().docs() / "s2.txt");
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(slurp(w.mirror("s1.txt")), "content one");
    c.replace(a().docs());
    ASSERT_TRUE(w.settle());
    expect_alike();
    for (auto& [rel, content] : c.expected) EXPECT_EQ(slurp(w.mirror(rel)), content) << rel;
  }
}

// Two files of one size and time swapped by a chain of renames through a
// temporary name, the scan having caught the chain half way: its move of the
// first file is on its way while the chain completes. Both devices end with
// the swapped contents and no stale copy.
TEST_F(Converge, RenameChainRacingItsCommit) {
  const struct timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  spit(a().docs() / "p.txt", "content p");
  spit(a().docs() / "q.txt", "content q");
  for (const char* f : {"p.txt", "q.txt"}) ASSERT_EQ(::utimensat(AT_FDCWD, (a().docs() / f).c_str(), when, 0), 0);
  ASSERT_TRUE(w.settle());
  fs::rename(a().docs() / "p.txt", a().docs() / "swap");
  devsync::RunCtx ctx;
  ctx.after_scan = [&] {
    fs::rename(a().docs() / "q.txt", a().docs() / "p.txt");
    fs::rename(a().docs() / "swap", a().docs() / "q.txt");
  };
  ASSERT_TRUE(a().scan(ctx));
  ASSERT_TRUE(w.settle());
  expect_alike();
  EXPECT_EQ(tree(w.mirror()), (std::map<std::string, std::string>{
                                  {"anchor.txt", "stays"}, {"p.txt", "content q"}, {"q.txt", "content p"}}));
}

// A's edit of its own file loses to B's as a conflict, and A's next pull reads
// B's edit and the service's record of A's conflict in one page: B's edit
// comes in, A's content stays beside it as a copy, and both devices agree.
TEST_F(Converge, ConflictInTheOwnTreeBringsTheOtherEdit) {
  ASSERT_NO_FATAL_FAILURE(edit_of_a_loses());
  ASSERT_TRUE(a().pull());
  EXPECT_EQ(slurp(a().docs() / "c.txt"), "B's edit");
  int copies = 0;
  for (auto& [rel, content] : tree(a().docs())) copies += content == "A's edit";
  EXPECT_EQ(copies, 1);
  ASSERT_TRUE(w.settle());
  expect_alike();
}

// A's edit of its own file loses to B's; A keeps its edit under the name the
// resolve dialog gives it, which reaches B too and stays there until the user
// chooses. Then each choice leaves on both devices and on the service
// exactly what it says: both kept as that name, A's edit in place, or B's,
// and no other copy.
TEST_F(Converge, AResolvedConflictLeavesWhatItsChoiceSays) {
  struct Case {
    const char* action;
    std::map<std::string, std::string> after;  // besides anchor.txt
  } cases[] = {
      {"keep_both", {{"c.txt", "B's edit"}, {"c (Laptop A).txt", "A's edit"}}},
      {"make_current", {{"c.txt", "A's edit"}}},
      {"take_theirs", {{"c.txt", "B's edit"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    w.set_up();
    spit(a().docs() / "anchor.txt", "stays");
    ASSERT_NO_FATAL_FAILURE(edit_of_a_loses());
    auto listed = devsync::sync_conflicts(*a().st);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(a().pull());
    const std::map<std::string, std::string> open = {
        {"anchor.txt", "stays"}, {"c.txt", "B's edit"}, {"c (Laptop A).txt", "A's edit"}};
    EXPECT_EQ(tree(a().docs()), open);
    // Until the user chooses, the edit is on every device and on the service.
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(tree(w.mirror()), open);
    expect_alike();

    devsync::Inner in;
    in.token = w.token;
    in.api = svc.origin();
    auto client = devsync::client(in);
    ASSERT_TRUE(client);
    auto r = client->send_json("POST", fmt::format("/api/sync/versions/{}/resolve", listed[0].versionId),
                               json{{"action", c.action}});
    ASSERT_TRUE(r && r->success()) << (r ? r->body : r.error());
    devsync::sync_conflict_done(*a().st, listed[0].nodeId);
    ASSERT_TRUE(w.settle());
    auto want = c.after;
    want["anchor.txt"] = "stays";
    EXPECT_EQ(tree(a().docs()), want);
    expect_alike();
  }
}

// A synced folder that comes back empty (an unmounted drive) sends no
// deletes; the status names it until its files are back.
TEST_F(Converge, EmptyRootSendsNoDeletes) {
  spit(a().docs() / "sub/one.txt", "1");
  spit(a().docs() / "two.txt", "2");
  ASSERT_TRUE(w.settle());
  const auto before = w.service_tree();
  fs::rename(a().docs(), a().home / "Docs.unmounted");
  fs::create_directories(a().docs());
  for (bool full : {true, false}) {
    svc.clear_log();
    auto r =
        full ? a().scan()
             : devsync::scan_and_commit(a().app, *a().st, std::vector<std::string>{(a().docs() / "two.txt").string()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.service_tree(), before);
    for (auto& e : svc.request_log()) EXPECT_NE(e["path"], "/api/sync/commit") << e.dump();
    auto st = a().status();
    EXPECT_EQ(st.state, "error");
    EXPECT_NE(st.error.value_or("").find(a().docs().string()), std::string::npos) << st.error.value_or("");
  }
  // A pull does not hide it either.
  ASSERT_TRUE(a().pull());
  EXPECT_EQ(a().status().state, "error");
  // Back again: nothing was lost and the status clears.
  fs::remove(a().docs());
  fs::rename(a().home / "Docs.unmounted", a().docs());
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.service_tree(), before);
  EXPECT_EQ(a().status().state, "idle") << a().status().error.value_or("");
  expect_alike();
}

// Temporary files that an earlier process left are removed by the full scan;
// one that a transfer of this process still writes, and a fresh one, stay.
// So do the user's own files of such names, which the engine never made.
TEST_F(Converge, LeftoverTemporaryFilesGo) {
  const std::vector<fs::path> old = {a().docs() / "big.bin.quorin-tmp", a().docs() / "sub/x.txt.a1b2c3d4.quorin-tmp",
                                     w.mirror("anchor.txt.quorin-tmp"),
                                     b().mirror_root() / "device-99/Docs/y..quorin-tmp"};
  const std::vector<fs::path> users = {a().docs() / "draft.quorin-tmp", a().docs() / "sub/notes.txt.quorin-tmp",
                                       w.mirror("mine.quorin-tmp")};
  for (const auto* set : {&old, &users})
    for (auto& p : *set) {
      spit(p, "partial");
      // What the engine writes carries its mark; a user's file does not.
      if (set == &old) {
        ASSERT_EQ(::setxattr(p.c_str(), "user.quorin.tmp", "1", 1, 0), 0) << p;
      }
      timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), past, 0), 0);
    }
  spit(a().docs() / "fresh.quorin-tmp", "written after this process started");
  devsync::Fd dir(::open(a().docs().c_str(), O_RDONLY | O_DIRECTORY));
  auto live = devsync::TempFile::create(dir.get(), "live.txt.quorin-tmp");
  ASSERT_TRUE(live);
  timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::futimens(live->fd(), past), 0);

  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().scan());
  for (auto& p : old) EXPECT_FALSE(fs::exists(p)) << p;
  for (auto& p : users) EXPECT_EQ(slurp(p), "partial") << p;
  EXPECT_TRUE(fs::exists(a().docs() / "fresh.quorin-tmp"));
  EXPECT_TRUE(fs::exists(a().docs() / "live.txt.quorin-tmp"));
  EXPECT_EQ(slurp(w.mirror("anchor.txt")), "stays");
}

// A temporary file keeps its mark until it has its target's name: a process
// ended by kill -9 while it puts one in place leaves no unmarked copy under
// the temporary name, which no later scan would remove. The file it becomes
// carries no mark.
TEST(TemporaryFile, MarkedUntilItHasItsName) {
  testing_support::TempDir top;
  devsync::Fd dir(::open(top.path().c_str(), O_RDONLY | O_DIRECTORY));
  auto marked = [](const fs::path& p) {
    char v[2] = {};
    return ::getxattr(p.c_str(), "user.quorin.tmp", v, sizeof v) == 1 && v[0] == '1';
  };
  auto tmp = devsync::TempFile::create(dir.get(), "x.txt.quorin-tmp");
  ASSERT_TRUE(tmp) << tmp.error();
  ASSERT_EQ(::write(tmp->fd(), "content", 7), 7);
  const fs::path at_tmp = top / tmp->name();
  // The rename fails (a folder with a file in it holds the name).
  spit(top / "x.txt/inside.txt", "in the way");
  ASSERT_FALSE(tmp->commit("x.txt"));
  EXPECT_TRUE(marked(at_tmp));
  fs::remove_all(top / "x.txt");
  ASSERT_TRUE(tmp->commit("x.txt"));
  EXPECT_EQ(slurp(top / "x.txt"), "content");
  EXPECT_FALSE(marked(top / "x.txt"));
  EXPECT_FALSE(fs::exists(at_tmp));
}

namespace {

// This process, from now on, meets `action` at its calls of system call `nr`
// (when `arg` is set: only those whose argument `arg` has a bit of `bits`).
// For the children of a fork that stand for a process killed or refused at
// one step.
bool filter_syscall(int nr, std::uint32_t action, int arg = -1, std::uint32_t bits = 0) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  const auto arg_at = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * std::max(arg, 0));
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (arg >= 0) {
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_at));  // the low half (little-endian)
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

bool temp_marked(const fs::path& p) {
  char v[2] = {};
  return ::lgetxattr(p.c_str(), "user.quorin.tmp", v, sizeof v) == 1 && v[0] == '1';
}

// A temporary file made, written and put in place by a forked child, which
// meets `refuse` first; answers the child's wait status.
int put_in_place_in_child(const fs::path& dir, const std::function<bool()>& refuse) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    devsync::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d || !refuse()) ::_exit(3);
    auto tmp = devsync::TempFile::create(d.get(), "x.txt.quorin-tmp");
    if (!tmp) ::_exit(4);
    // Marked while it is under its temporary name.
    if (!temp_marked(dir / tmp->name())) ::_exit(5);
    if (::write(tmp->fd(), "content", 7) != 7) ::_exit(6);
    ::_exit(tmp->commit("x.txt") ? 0 : 7);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

}  // namespace

// A process killed at any step of making, writing and putting in place a
// temporary file leaves nothing under a temporary name that a later start
// would take for the user's: what is left is marked, and once older than the
// process the sweep removes it. The target has the whole content or is not
// there.
TEST(TemporaryFile, KilledAtAnyStepLeavesNoUnmarkedFile) {
  struct Step {
    const char* name;
    int nr;
  };
  std::vector<Step> steps = {
      {"openat", SYS_openat}, {"fsetxattr", SYS_fsetxattr}, {"linkat", SYS_linkat}, {"write", SYS_write},
      {"fsync", SYS_fsync},   {"renameat2", SYS_renameat2}, {"fstat", SYS_fstat},   {"fremovexattr", SYS_fremovexattr},
  };
#ifdef SYS_newfstatat
  steps.push_back({"newfstatat", SYS_newfstatat});
#endif
#ifdef SYS_renameat
  steps.push_back({"renameat", SYS_renameat});
#endif
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("killed at ") + step.name);
    testing_support::TempDir top;
    const int status =
        put_in_place_in_child(top.path(), [&] { return filter_syscall(step.nr, SECCOMP_RET_KILL_PROCESS); });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no system call filter here";
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
    for (const auto& e : fs::directory_iterator(top.path())) {
      const std::string name = e.path().filename().string();
      if (name == "x.txt") {
        EXPECT_EQ(slurp(e.path()), "content");
        continue;
      }
      EXPECT_TRUE(name.ends_with(".quorin-tmp")) << name;
      EXPECT_TRUE(temp_marked(e.path())) << name << " is left unmarked";
      timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), past, AT_SYMLINK_NOFOLLOW), 0);
    }
    devsync::Fd dir(::open(top.path().c_str(), O_RDONLY | O_DIRECTORY));
    devsync::sweep_leftovers(dir.get());
    for (const auto& e : fs::directory_iterator(top.path())) EXPECT_EQ(e.path().filename(), "x.txt");
  }
}

// Where the file system makes no unnamed files, or refuses to link one in, a
// temporary file is made by its name, marked, and put in place the same.
TEST(TemporaryFile, MadeByNameWhereUnnamedFilesAreRefused) {
  struct Case {
    const char* name;
    std::function<bool()> refuse;
  };
  const std::vector<Case> cases = {
      {"unnamed files refused",
       [] { return filter_syscall(SYS_openat, SECCOMP_RET_ERRNO | EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY); }},
      {"linking refused", [] { return filter_syscall(SYS_linkat, SECCOMP_RET_ERRNO | EPERM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir top;
    spit(top / "x.txt.quorin-tmp", "a user's own file of that name");
    const int status = put_in_place_in_child(top.path(), c.refuse);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no system call filter here";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(top / "x.txt"), "content");
    EXPECT_EQ(slurp(top / "x.txt.quorin-tmp"), "a user's own file of that name");
    EXPECT_EQ(std::distance(fs::directory_iterator(top.path()), fs::directory_iterator()), 2);
  }
}

// Feed entries that cannot or must not come in. The engine's own names (its
// rules file, its temporary files) are never written, in any tree, and never
// replace the user's rules; a name this disk cannot hold (300 bytes) waits in
// the retry list, named with its cause in the status, while the rest of the
// feed comes in, the position moves on and uploads go on.
TEST_F(Converge, FeedNamesThatCannotComeIn) {
  spit(a().docs() / ".quorinignore", "*.log\n");
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa7";  // 300 bytes of UTF-8
  long_name += ".txt";
  auto inject = [&](const std::string& rel, const std::string& content) {
    json body = {{"user", "ayse"},
                 {"deviceId", a().id},
                 {"path", "Docs/" + rel},
                 {"contentB64", core::base64_encode(content)},
                 {"authorDeviceId", nullptr}};
    auto [status, text] = svc.request("POST", "/__test/sync/inject", body.dump());
    ASSERT_EQ(status, 200) << text;
  };
  inject(".quorinignore", "*\n");
  inject("sub/.quorinignore", "*\n");
  inject("sub/y.txt.quorin-tmp", "a temporary file");
  inject(long_name, "a long name");
  inject("after.txt", "after them");
  for (Device* d : {&a(), &b()}) {
    auto p = d->pull();
    ASSERT_TRUE(p) << p.error();
  }
  EXPECT_EQ(slurp(a().docs() / ".quorinignore"), "*.log\n");
  for (const fs::path& top : {a().docs(), w.mirror()}) {
    SCOPED_TRACE(top.string());
    EXPECT_EQ(slurp(top / "after.txt"), "after them");
    EXPECT_FALSE(fs::exists(top / "sub/.quorinignore"));
    EXPECT_FALSE(fs::exists(top / "sub/y.txt.quorin-tmp"));
  }
  EXPECT_FALSE(fs::exists(w.mirror(".quorinignore")));
  for (Device* d : {&a(), &b()}) {
    auto st = d->status();
    EXPECT_EQ(st.lastSeq, w.service_seq());
    EXPECT_EQ(st.state, "error");
    const std::string err = st.error.value_or("");
    EXPECT_NE(err.find("1 dosya henüz indirilemedi, yeniden denenecek"), std::string::npos) << err;
    EXPECT_NE(err.find(long_name), std::string::npos) << err;
    EXPECT_NE(err.find("File name too long"), std::string::npos) << err;
  }
  // The user's rules still hold, and what they let through goes up.
  spit(a().docs() / "later.txt", "later");
  spit(a().docs() / "skipped.log", "ignored");
  ASSERT_TRUE(a().scan());
  auto on_service = w.service_tree();
  EXPECT_EQ(on_service.count("later.txt"), 1u);
  EXPECT_EQ(on_service.count("skipped.log"), 0u);
  EXPECT_EQ(on_service.at(".quorinignore"), core::sha256_hex("*\n"));  // the injected one, never sent over
  // Tried again on the next pull, and still waiting.
  ASSERT_TRUE(a().pull());
  EXPECT_NE(a().status().error.value_or("").find(long_name), std::string::npos);
}

namespace {

// Two devices on a service whose state can be copied aside and later put
// back, as a restore from backup would.
struct Restorable {
  testing_support::TempDir keep;
  const fs::path data = keep / "service", older = keep / "older";
  testing_support::FakeService svc{data};
  TwoEngines w{svc};
  Restorable() { w.set_up(); }
  void take_copy() {
    svc.stop();
    fs::copy(data, older, fs::copy_options::recursive);
    svc.restart();
  }
  void restore_copy() {
    svc.stop();
    fs::remove_all(data);
    fs::copy(older, data, fs::copy_options::recursive);
    svc.restart();
  }
};

}  // namespace

// The service stopped, its data replaced by an older copy of itself (as a
// restore from backup would) and started again, while three devices go on:
// A syncs Docs, B and C mirror it. The service hands out again the node and
// version ids the devices hold for other files. No device loses a file it
// holds, the service gets back what it lost, and all end alike.
// A commits a new file after the copy the service comes back from, and then
// pulls nothing until B, after the restore, has edited a file and made
// another: the service gives B's new file the node id A learnt for its own,
// with a higher version, at a position the feed had reached before. Nothing
// in the feed's positions says so; the node's version list, which lacks the
// version A recorded, does. A's file is not moved over, and stays on both
// devices and on the service.
TEST(Restore, AnIdGivenAgainAfterTheFeedGrewBackKeepsTheFile) {
  Restorable r;
  auto& w = r.w;
  spit(w.a->docs() / "anchor.txt", "stays");
  spit(w.a->docs() / "old.txt", "old");
  ASSERT_TRUE(w.settle());
  r.take_copy();

  spit(w.a->docs() / "mine.txt", "A's file after the copy");
  ASSERT_TRUE(w.a->scan());
  r.restore_copy();
  // B's edit takes the version id A's file had, B's new file its node id.
  spit(w.mirror("old.txt"), "old, edited on B");
  ASSERT_TRUE(w.b->scan());
  spit(w.mirror("theirs.txt"), "B's file after the restore");
  ASSERT_TRUE(w.b->scan());

  (void)w.a->pull();  // ends where the ids stop being the ones it knows
  ASSERT_TRUE(w.settle());
  const std::map<std::string, std::string> want = {{"anchor.txt", "stays"},
                                                   {"mine.txt", "A's file after the copy"},
                                                   {"old.txt", "old, edited on B"},
                                                   {"theirs.txt", "B's file after the restore"}};
  EXPECT_EQ(tree(w.a->docs()), want);
  w.expect_alike();
}

TEST(Restore, ServiceBackFromAnOlderCopyLosesNoFile) {
  Restorable r;
  auto& w = r.w;
  Device c;
  w.enrol(c, "Ofis C", {});
  auto m = run(devsync::sync_set_mirrors(
      c.app, *c.st, {devsync::MirrorCfg{.sourceDeviceId = w.a->id, .sourcePath = "", .enabled = true}}, std::nullopt));
  ASSERT_TRUE(m) << m.error();
  std::vector<Device*> all = {w.a.get(), w.b.get(), &c};
  const fs::path a_docs = w.a->docs();
  auto top_of = [&](Device* d) { return d == w.a.get() ? a_docs : d->mirror_root() / w.a->slug / "Docs"; };
  auto round = [&] { scan_and_pull(all); };
  // Two rounds in a row that change nothing on the service.
  auto settle = [&] {
    for (int i = 0, quiet = 0; i < 12; ++i) {
      const auto before = w.service_seq();
      round();
      quiet = w.service_seq() == before ? quiet + 1 : 0;
      if (quiet == 2) return true;
    }
    return false;
  };

  for (int i = 1; i <= 3; ++i) spit(a_docs / fmt::format("f{}.txt", i), fmt::format("first {}", i));
  ASSERT_TRUE(settle());
  // The copy the service comes back from.
  r.take_copy();

  for (int i = 1; i <= 3; ++i) spit(a_docs / fmt::format("g{}.txt", i), fmt::format("second {}", i));
  spit(a_docs / "f2.txt", "f2 edited after the copy");
  ASSERT_TRUE(settle());
  for (Device* d : all) ASSERT_EQ(slurp(top_of(d) / "g3.txt"), "second 3");

  r.restore_copy();
  // A makes new files first: the service gives them the ids of the g files.
  for (int i = 1; i <= 3; ++i) spit(a_docs / fmt::format("h{}.txt", i), fmt::format("third {}", i));
  ASSERT_TRUE(w.a->scan());
  ASSERT_TRUE(settle());

  std::set<std::string> written = {"f2 edited after the copy"};
  for (int i = 1; i <= 3; ++i)
    for (const char* kind : {"first", "second", "third"}) written.insert(fmt::format("{} {}", kind, i));
  written.erase("first 2");  // edited since
  const auto on_a = tree(a_docs);
  std::map<std::string, std::string> hashes;
  for (const auto& [rel, content] : on_a) hashes[rel] = core::sha256_hex(content);
  EXPECT_EQ(w.service_tree(), hashes);
  for (Device* d : all) {
    SCOPED_TRACE(top_of(d).string());
    const auto here = tree(top_of(d));
    EXPECT_EQ(here, on_a);
    std::set<std::string> held;
    for (const auto& [rel, content] : here) held.insert(content);
    for (const auto& content : written) EXPECT_TRUE(held.count(content)) << "lost: " << content;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(slurp(top_of(d) / fmt::format("g{}.txt", i)), fmt::format("second {}", i));
      EXPECT_EQ(slurp(top_of(d) / fmt::format("h{}.txt", i)), fmt::format("third {}", i));
    }
    // The newest edit, synced everywhere, at its path; the older version the
    // service came back with is at most one copy.
    EXPECT_EQ(slurp(top_of(d) / "f2.txt"), "f2 edited after the copy");
    int copies = 0;
    for (const auto& [rel, content] : here) copies += content == "f2 edited after the copy" || content == "first 2";
    EXPECT_LE(copies, 2);
  }
  for (Device* d : all) {
    // Said once, in the status of the pull that found it.
    int said = 0;
    bool shown = false;
    for (const auto& e : d->app.events()) {
      if (e.name != "sync:status") continue;
      const json err = e.payload.value("error", json());
      const bool now =
          err.is_string() && err.get<std::string>().find("Sunucu daha eski bir duruma") != std::string::npos;
      said += now && !shown;
      shown = now;
    }
    EXPECT_EQ(said, 1) << top_of(d);
    EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
  }
}

// The newest edit of f.txt, made after the copy the service comes back
// from, by the owner A or by B, is synced on all three devices. Each one
// reads the feed again before any of them has sent anything: its copy, which
// the service had taken, is not a change of its own made beside the older
// version. It stays at its path and goes up again, and the older version the
// service came back with is at most one copy on each device.
TEST(Restore, TheNewestSyncedContentStaysAtItsPath) {
  for (bool by_owner : {true, false}) {
    SCOPED_TRACE(by_owner ? "edited on A" : "edited on B");
    Restorable r;
    auto& w = r.w;
    Device c;
    const std::vector<fs::path> tops = {w.a->docs(), w.mirror(), w.enrol_mirror(c, "Ofis C")};
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::vector<Device*> all = {w.a.get(), w.b.get(), &c};
    auto round = [&] { scan_and_pull(all); };
    spit(w.a->docs() / "anchor.txt", "stays");
    spit(w.a->docs() / "f.txt", "first");
    round();
    round();
    r.take_copy();
    spit(by_owner ? w.a->docs() / "f.txt" : w.mirror("f.txt"), "newest");
    for (int i = 0; i < 2; ++i) round();
    for (const auto& top : tops) ASSERT_EQ(slurp(top / "f.txt"), "newest");

    r.restore_copy();
    for (Device* d : {&c, w.b.get(), w.a.get()}) (void)d->pull();
    for (int i = 0; i < 4; ++i) round();
    for (const auto& top : tops) {
      SCOPED_TRACE(top.string());
      const auto here = tree(top);
      EXPECT_EQ(slurp(top / "f.txt"), "newest");
      int newest = 0, older = 0;
      for (const auto& [rel, content] : here) {
        newest += content == "newest";
        older += content == "first";
      }
      EXPECT_EQ(newest, 1);
      EXPECT_LE(older, 1);
      EXPECT_EQ(here, tree(tops[0]));
    }
  }
}

// A's delete, taken by the service after the copy it comes back from, is
// lost with the restore. The pull that finds the restore ends early, on its
// way through the feed read again from the start (the service stalls, or A
// is ended and started again): the next pull reads A's own changes there as
// news all the same, and A takes its file back as B does, instead of holding
// nothing where the service and B hold it.
TEST(Restore, AReadingOfTheFeedAgainCutShortGoesOnLater) {
  struct Case {
    const char* label;
    bool restart;
  };
  for (const Case& c : {Case{"the next pull", false}, Case{"after a restart", true}}) {
    SCOPED_TRACE(c.label);
    Restorable r;
    auto& svc = r.svc;
    auto& w = r.w;
    spit(w.a->docs() / "anchor.txt", "stays");
    spit(w.a->docs() / "mine.txt", "mine");
    ASSERT_TRUE(w.settle());
    r.take_copy();
    fs::remove(w.a->docs() / "mine.txt");
    ASSERT_TRUE(w.settle());
    ASSERT_FALSE(fs::exists(w.mirror("mine.txt")));

    r.restore_copy();
    // The first page of the feed read again fails.
    svc.add_fault({{"method", "GET"}, {"path", "/api/sync/changes"}, {"skip", 1}, {"status", 503}});
    ASSERT_FALSE(w.a->pull());
    if (c.restart) w.a->boot();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(slurp(w.a->docs() / "mine.txt"), "mine");
    EXPECT_EQ(slurp(w.mirror("mine.txt")), "mine");
    w.expect_alike();
  }
}

// B finds the restore, but its pull ends before the feed read again has
// given its rows their versions. A edits a file meanwhile, and B, unaware of
// that edit, deletes the file: the delete knew no version, and the edit wins
// over it, as over any delete that did not see it.
TEST(Restore, ADeleteThatKnewNoVersionLosesToAnEditItDidNotSee) {
  Restorable r;
  auto& svc = r.svc;
  auto& w = r.w;
  spit(w.a->docs() / "anchor.txt", "stays");
  spit(w.a->docs() / "f.txt", "one");
  ASSERT_TRUE(w.settle());
  r.take_copy();
  spit(w.a->docs() / "g.txt", "after the copy");
  ASSERT_TRUE(w.settle());

  r.restore_copy();
  svc.add_fault({{"method", "GET"}, {"path", "/api/sync/changes"}, {"skip", 1}, {"status", 503}});
  ASSERT_FALSE(w.b->pull());
  ASSERT_TRUE(w.a->pull());
  spit(w.a->docs() / "f.txt", "two, edited on A");
  ASSERT_TRUE(w.a->scan());
  fs::remove(w.mirror("f.txt"));
  ASSERT_TRUE(w.b->scan());
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(slurp(w.a->docs() / "f.txt"), "two, edited on A");
  EXPECT_EQ(slurp(w.a->docs() / "g.txt"), "after the copy");
  w.expect_alike();
}

// B's delete and edit, taken by the service after the copy it comes back
// from, are lost with the restore, which goes back to a point after B's last
// pull: the feed B reads next goes on from where B left it, as if nothing
// had happened, but it ends below the position the service gave B's commit.
// B reads the feed again and takes back what the service and A still hold,
// and the service gets B's edit back; none of it is left on one side only.
TEST(Restore, AFeedEndingBelowAnAnsweredCommitIsRestored) {
  Restorable r;
  auto& w = r.w;
  spit(w.a->docs() / "anchor.txt", "stays");
  spit(w.a->docs() / "gone.txt", "deleted on B");
  spit(w.a->docs() / "mine.txt", "B's file");
  ASSERT_TRUE(w.settle());
  spit(w.mirror("mine.txt"), "B's file, edited");
  ASSERT_TRUE(w.b->scan());
  ASSERT_TRUE(w.a->pull());
  r.take_copy();

  fs::remove(w.mirror("gone.txt"));
  spit(w.mirror("mine.txt"), "B's file, edited again");
  ASSERT_TRUE(w.b->scan());
  r.restore_copy();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(slurp(w.mirror("gone.txt")), "deleted on B");
  expect_held(w, "B's file, edited again");
  w.expect_alike();
}

// A's edit of f.txt, never pulled by B, meets B's edit of it: in the first
// case A's lost a conflict to B's before the copy the service comes back
// from; in the second the service lost A's edit with the restore and B made
// its own afterwards. A finds the restore (B's new file, or B's edit, comes
// with ids A holds for other content) and reads the feed again from the
// start, where its row of f.txt has lost its version. A's content is not the
// service's lost newer one, sent as an edit over B's: both stay, B's at the
// path, on both devices and on the service.
TEST(Restore, AnEditThatLostToAnotherStaysBesideIt) {
  struct Case {
    const char* label;
    bool conflict_before_copy;
  };
  for (const Case& c : {Case{"lost a conflict before the copy", true}, Case{"B's edit after the restore", false}}) {
    SCOPED_TRACE(c.label);
    Restorable r;
    auto& w = r.w;
    spit(w.a->docs() / "anchor.txt", "stays");
    spit(w.a->docs() / "f.txt", "one");
    ASSERT_TRUE(w.settle());
    if (c.conflict_before_copy) {
      spit(w.mirror("f.txt"), "B's edit");
      ASSERT_TRUE(w.b->scan());
      spit(w.a->docs() / "f.txt", "A's edit");
      ASSERT_TRUE(w.a->scan());  // a conflict: A has not seen B's edit
      r.take_copy();
      spit(w.a->docs() / "g.txt", "after the copy");
      ASSERT_TRUE(w.a->scan());
      r.restore_copy();
      spit(w.mirror("theirs.txt"), "B's file after the restore");  // given g.txt's ids
      ASSERT_TRUE(w.b->scan());
    } else {
      r.take_copy();
      spit(w.a->docs() / "f.txt", "A's edit");
      ASSERT_TRUE(w.a->scan());
      r.restore_copy();
      spit(w.mirror("f.txt"), "B's edit");  // given the version id of A's
      ASSERT_TRUE(w.b->scan());
    }
    (void)w.a->pull();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(slurp(w.a->docs() / "f.txt"), "B's edit");
    expect_held(w, "A's edit");
    w.expect_alike();
  }
}

// All of one root's files moved to another root of the device, the first
// left empty: a move like any other (nothing sent or fetched again, no copy
// kept on the other device, no notice), while a root emptied on its own
// still sends no deletes (EmptyRootSendsNoDeletes).
TEST_F(Converge, RootEmptiedByAMoveToAnotherRootIsAMove) {
  const fs::path notes = a().home / "Notes";
  fs::create_directories(notes);
  auto set = run(devsync::sync_set_roots(
      a().app, *a().st,
      {devsync::RootCfg{
           .localPath = a().docs().string(), .relPath = "Docs", .kind = "dir", .mode = "rw", .enabled = true},
       devsync::RootCfg{
           .localPath = notes.string(), .relPath = "Notes", .kind = "dir", .mode = "rw", .enabled = true}}));
  ASSERT_TRUE(set) << set.error();
  spit(a().docs() / "sub/one.txt", "one");
  spit(a().docs() / "two.txt", "two");
  ASSERT_TRUE(w.settle());
  const fs::path b_docs = w.mirror(), b_notes = b().mirror_root() / a().slug / "Notes";
  ASSERT_EQ(slurp(b_docs / "sub/one.txt"), "one");
  for (const auto& e : fs::directory_iterator(a().docs())) fs::rename(e.path(), notes / e.path().filename());
  svc.clear_log();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(requests(svc, "PUT", "/api/sync/blocks/"), 0u);
  EXPECT_EQ(requests(svc, "GET", "/api/sync/versions/"), 0u);
  EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 0u);
  EXPECT_TRUE(w.service_tree().empty());
  const std::map<std::string, std::string> moved = {
      {"anchor.txt", "stays"}, {"sub/one.txt", "one"}, {"two.txt", "two"}};
  EXPECT_EQ(tree(notes), moved);
  EXPECT_EQ(tree(b_notes), moved);
  EXPECT_TRUE(tree(b_docs).empty());
  for (Device* d : {&a(), &b()}) EXPECT_EQ(d->status().state, "idle") << d->status().error.value_or("");
}

// Two local names that map to one server path: neither is sent, the status
// names both, and once one is gone the other goes up.
TEST_F(Converge, TwoNamesForOneServerPathAreHeldAndShown) {
  struct Pair {
    std::string first, second, rel;
  };
  for (const Pair& pr :
       {Pair{"n\xff.txt", "n\xfe.txt", "n\xef\xbf\xbd.txt"}, Pair{"bs\\q.txt", "bs/q.txt", "bs/q.txt"}}) {
    SCOPED_TRACE(pr.rel);
    spit(a().docs() / pr.first, "first");
    spit(a().docs() / pr.second, "second");
    ASSERT_TRUE(a().scan());
    EXPECT_EQ(w.service_tree().count(pr.rel), 0u);
    auto st = a().status();
    EXPECT_EQ(st.state, "error");
    EXPECT_NE(st.error.value_or("").find(platform::utf8_lossy((a().docs() / pr.second).string())), std::string::npos)
        << st.error.value_or("");
    ASSERT_TRUE(a().pull());
    EXPECT_EQ(a().status().state, "error");

    fs::remove(a().docs() / pr.first);
    ASSERT_TRUE(a().scan());
    EXPECT_EQ(w.service_tree()[pr.rel], core::sha256_hex("second"));
    EXPECT_EQ(a().status().state, "idle") << a().status().error.value_or("");
    ASSERT_TRUE(b().pull());
    EXPECT_EQ(slurp(w.mirror(pr.rel)), "second");
  }
}

// The conflict copy of a name near the length limit fits: the pull keeps the
// local edit aside and goes through instead of retrying for ever.
TEST_F(Converge, ConflictCopyOfALongNameFits) {
  std::string stem;
  while (stem.size() < 246) stem += "ş";  // two bytes each: a cut could split one
  const std::string name = stem + ".txt";
  ASSERT_LE(name.size(), 255u);
  spit(a().docs() / name, "v1");
  ASSERT_TRUE(w.settle());
  spit(w.mirror(name), "B's unsynced edit");
  spit(a().docs() / name, "A's edit");
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  EXPECT_EQ(b().status().state, "idle") << b().status().error.value_or("");
  EXPECT_EQ(slurp(w.mirror(name)), "A's edit");
  std::string copy;
  for (auto& [p, c] : tree(w.mirror()))
    if (c == "B's unsynced edit") copy = p;
  ASSERT_FALSE(copy.empty());
  EXPECT_LE(copy.size(), 255u);
  EXPECT_TRUE(copy.ends_with(").txt")) << copy;
  EXPECT_NE(copy.find("çakışan kopya"), std::string::npos) << copy;
  EXPECT_EQ(platform::utf8_lossy(copy), copy);  // cut on a character boundary
  ASSERT_TRUE(w.settle());
  expect_alike();
}

// The heartbeat has no body, and so no content type.
TEST_F(Converge, HeartbeatCarriesNoContentType) {
  svc.clear_log();
  ASSERT_EQ(devsync::heartbeat(*a().st), true);
  auto log = svc.request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/sync/heartbeat");
  EXPECT_FALSE(log[0]["headers"].contains("content-type")) << log[0].dump();
}

// B holds one version of a large file; A's next one, with no block in common,
// meets a fault on one block in the middle while others are in flight.
TEST_F(Converge, AFailedBlockLeavesTheOldVersionAndTheNextPullCompletes) {
  constexpr std::size_t kSize = 5 * devsync::kBlockSize + 777;  // past the size fetched block by block
  std::string held = random_bytes(kSize, 1);
  spit(a().docs() / "big.bin", held);
  ASSERT_TRUE(a().scan());
  svc.clear_log();
  auto p = b().pull();
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(slurp(w.mirror("big.bin")) == held);
  EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 6u);
  EXPECT_EQ(requests(svc, "GET", "/api/sync/versions/"), 0u);

  struct Case {
    std::string label;
    nlohmann::json fault;  // {"path"} is added: the middle block's
    bool sync_fault;       // one of the block store's own faults, else one of the request router
    bool offline;          // the pull ends without an answer, else the file waits for a retry
  } cases[] = {
      {"damaged", {{"kind", "corrupt"}}, true, false},
      {"refused", {{"method", "GET"}, {"status", 503}}, false, false},
      // Twice: libcurl tries a request again, once, when a reused connection dies before any answer.
      {"connection dropped", {{"method", "GET"}, {"drop", true}, {"times", 2}}, false, true},
      {"cut mid-block", {{"kind", "truncate"}}, true, true},
  };
  std::uint64_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string next = random_bytes(kSize, seed++);
    spit(a().docs() / "big.bin", next);
    ASSERT_TRUE(a().scan());
    nlohmann::json fault = c.fault;
    fault["path"] = "/api/sync/blocks/" + block_name(next, 2);
    if (c.sync_fault)
      svc.request("POST", "/__test/sync/fault", fault.dump());
    else
      svc.add_fault(fault);
    p = b().pull();
    if (c.offline) {
      ASSERT_FALSE(p);
      EXPECT_TRUE(core::no_answer(p.code())) << p.error();
    } else {
      ASSERT_TRUE(p) << p.error();
      // The cause is shown with the count: the same block fails on every pull until the service mends it.
      EXPECT_TRUE(
          b().status().error.value_or("").starts_with("1 dosya henüz indirilemedi, yeniden denenecek (Docs/big.bin: "))
          << b().status().error.value_or("");
    }
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == held) << "the old version stays whole";
    EXPECT_FALSE(leftovers(w.mirror()));

    svc.request("DELETE", "/__test/sync/fault");
    svc.request("DELETE", "/__test/fault");
    p = b().pull();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(b().status().state, "idle");
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == next);
    EXPECT_FALSE(leftovers(w.mirror()));
    held = next;
  }
}

// Bytes this process has read through read-like calls so far.
std::uint64_t bytes_read() {
  std::ifstream f("/proc/self/io");
  std::string key;
  std::uint64_t v = 0;
  while (f >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

// One block of a large file changed on A. B rebuilds it from its own copy,
// which it reads once, when the copy is as B's index recorded it (twice when
// only its content is: once to vouch for it); a copy changed on B since (even
// with its size and time kept) is kept beside the new version instead.
TEST_F(Converge, OneChangedBlockRebuildsFromTheRecordedCopy) {
  constexpr std::size_t kSize = 10 * devsync::kBlockSize + 99;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> local;  // what happens to B's copy before the pull
    bool kept;                                   // B's copy is kept as a conflict copy
    int reads = 1;                               // times B reads its copy at most, when not kept
  } cases[] = {
      {"untouched", [](const fs::path&) {}, false},
      {"touched, content kept", [](const fs::path& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); },
       false, 2},
      {"rewritten in place, size and time kept",
       [](const fs::path& p) {
         struct stat was;
         ASSERT_EQ(::stat(p.c_str(), &was), 0);
         std::string s = slurp(p);
         s[7] ^= 0x11;
         std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << s;
         const struct timespec keep[2] = {{0, UTIME_OMIT}, was.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), keep, 0), 0);
       },
       true},
      {"appended to", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }, true},
  };
  std::uint64_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string held = random_bytes(kSize, seed++);
    spit(a().docs() / "big.bin", held);
    ASSERT_TRUE(a().scan());
    ASSERT_TRUE(b().pull());
    ASSERT_TRUE(slurp(w.mirror("big.bin")) == held);
    c.local(w.mirror("big.bin"));
    const std::string local = slurp(w.mirror("big.bin"));

    std::string next = held;
    next[3 * devsync::kBlockSize + 5] ^= 0x5a;
    spit(a().docs() / "big.bin", next);
    ASSERT_TRUE(a().scan());
    svc.clear_log();
    InfoLines log;
    const std::uint64_t before = bytes_read();
    auto p = b().pull();
    const std::uint64_t read = bytes_read() - before;
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == next);
    // The rebuild says so at information level, naming the local file it read.
    const std::string said = "sync: blok birleştirme " + w.mirror("big.bin").string() + " → 10/11 blok yerelden";
    auto lines = log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), c.kept ? 0 : 1) << said;
    std::size_t copies = 0;
    for (auto& [rel, content] : tree(w.mirror()))
      if (rel.find("çakışan kopya") != std::string::npos) {
        ++copies;
        EXPECT_TRUE(content == local) << rel;
        fs::remove(w.mirror(rel));
      }
    EXPECT_EQ(copies, c.kept ? 1u : 0u);
    if (!c.kept) {
      EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 1u);
      EXPECT_LT(read, c.reads * kSize + kSize / 2) << "the local copy is read " << c.reads << " time(s)";
    }
    EXPECT_FALSE(leftovers(w.mirror()));
    ASSERT_TRUE(w.settle());
    expect_alike();
  }
}

// The one changed block of a rebuild fails (once) early on, while many local
// blocks after it are still to be copied: the rebuild ends without waiting
// for the block that will not come, and the whole version is fetched instead.
TEST_F(Converge, AFailedBlockEndsTheRebuildAndTheVersionIsFetchedWhole) {
  constexpr std::size_t kSize = 12 * devsync::kBlockSize + 3;
  constexpr std::size_t kBlocks = 13;
  std::string now = random_bytes(kSize, 91);
  spit(a().docs() / "big.bin", now);
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  struct Case {
    const char* label;
    nlohmann::json fault;  // {"path"} is added: the changed block's
    bool sync_fault;       // one of the block store's own faults, else one of the request router
  } cases[] = {
      {"refused", {{"method", "GET"}, {"status", 503}}, false},
      {"damaged", {{"kind", "corrupt"}}, true},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string next = now;
    next[devsync::kBlockSize + 17 + round++] ^= 0x44;
    spit(a().docs() / "big.bin", next);
    ASSERT_TRUE(a().scan());
    nlohmann::json fault = c.fault;
    fault["path"] = "/api/sync/blocks/" + block_name(next, 1);
    if (c.sync_fault)
      svc.request("POST", "/__test/sync/fault", fault.dump());
    else
      svc.add_fault(fault);
    svc.clear_log();
    auto p = b().pull();
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == next);
    EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 1u + kBlocks) << "the failed block, then the whole version";
    EXPECT_FALSE(leftovers(w.mirror()));
    svc.request("DELETE", "/__test/sync/fault");
    svc.request("DELETE", "/__test/fault");
    now = next;
  }
  ASSERT_TRUE(w.settle());
  expect_alike();
}

// A version whose block list does not make its hash (the service's list out
// of step) is not installed from B's copy: B fetches the whole version.
TEST_F(Converge, ARebuildThatMissesTheVersionsHashIsNotInstalled) {
  constexpr std::size_t kSize = 6 * devsync::kBlockSize + 7;
  const std::string held = random_bytes(kSize, 77);
  spit(a().docs() / "big.bin", held);
  ASSERT_TRUE(a().scan());
  ASSERT_TRUE(b().pull());
  std::string next = held;
  next[4 * devsync::kBlockSize + 1] ^= 0x21;
  spit(a().docs() / "big.bin", next);
  ASSERT_TRUE(a().scan());
  svc.request("POST", "/__test/sync/fault", json{{"kind", "misorder"}, {"prefix", "/api/sync/nodes/"}}.dump());
  svc.clear_log();
  auto p = b().pull();
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(slurp(w.mirror("big.bin")) == next);
  // The one changed block for the rebuild, then every block of the version.
  EXPECT_EQ(requests(svc, "GET", "/api/sync/blocks/"), 1u + 7u);
  EXPECT_FALSE(leftovers(w.mirror()));
  ASSERT_TRUE(w.settle());
  expect_alike();
}

// A scan of the watcher's paths takes what they cover: each path, what is
// below it, and the other entries of its folder (a file gone from there
// included); nothing beside.
TEST_F(Converge, ADirtyScanTakesWhatItsPathsCover) {
  const std::vector<std::string> files = {"top.txt", "d1/x.txt", "d1/y.txt", "d2/z.txt", "d2/sub/w.txt", "d2-x/v.txt"};
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // below Docs
    std::set<std::string> sent;      // the changes the service then has
  } cases[] = {
      {"a file", {"d1/x.txt"}, {"d1/x.txt", "d1/y.txt"}},
      {"a file deep down", {"d2/sub/w.txt"}, {"d2/sub/w.txt"}},
      {"a folder and the tree's own folder",
       {"d2/sub", "d1"},
       {"top.txt", "d1/x.txt", "d1/y.txt", "d2/sub/w.txt", "d2/z.txt", "d2-x/v.txt"}},
      {"two files, one a name's prefix of the other's folder",
       {"d2/z.txt", "d2-x/v.txt"},
       {"d2/z.txt", "d2/sub/w.txt", "d2-x/v.txt"}},
      {"a file gone", {"d1/y.txt"}, {"d1/x.txt", "d1/y.txt"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    for (const auto& f : files) spit(a().docs() / f, f + " " + std::to_string(round));
    ASSERT_TRUE(a().scan());
    const auto before = w.service_tree();
    for (const auto& f : files)
      if (f == "d1/y.txt")
        fs::remove(a().docs() / f);
      else
        spit(a().docs() / f, f + " changed " + std::to_string(round));
    std::vector<std::string> dirty;
    for (const auto& p : c.paths) dirty.push_back((a().docs() / p).string());
    auto r = devsync::scan_and_commit(a().app, *a().st, dirty);
    ASSERT_TRUE(r) << r.error();
    const auto after = w.service_tree();
    for (const auto& f : files) {
      const bool changed = f == "d1/y.txt" ? !after.count(f) : after.at(f) != before.at(f);
      EXPECT_EQ(changed, c.sent.count(f) > 0) << f;
    }
    ASSERT_TRUE(a().scan());
  }
}

}  // namespace

// A pull that gives way stops at the end of its page with the position of that
// page on disk, and the next one, in a new process too, goes on from there.
TEST_F(Converge, PullThatGivesWayGoesOnFromItsPage) {
  for (int i = 0; i < 5; ++i) spit(a().docs() / ("p" + std::to_string(i) + ".txt"), "page " + std::to_string(i));
  ASSERT_TRUE(a().scan());
  const std::int64_t from = b().st->config().lastSeq;
  // Pages of two new changes: the first page also carries the change last
  // applied, read again to tell that the service is still the one it was.
  svc.request("POST", "/__test/sync/page", json{{"limit", 3}}.dump());
  devsync::RunCtx ctx;
  int asked = 0;
  ctx.yield = [&] { return ++asked == 1; };
  auto r = b().pull(ctx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(b().st->pull_now.exchange(false));  // the rest comes in the next pass
  EXPECT_EQ(b().st->config().lastSeq, from + 2);
  EXPECT_NE(b().status().lastSeq, from + 2);  // not shown as a pull that ended
  std::set<std::string> there;
  for (auto& [rel, content] : tree(w.mirror())) there.insert(rel);
  EXPECT_EQ(there, (std::set<std::string>{"anchor.txt", "p0.txt", "p1.txt"}));  // no temporary file left

  b().boot();
  EXPECT_EQ(b().st->config().lastSeq, from + 2);
  svc.clear_log();
  ASSERT_TRUE(b().pull());
  EXPECT_EQ(requests(svc, "GET", "/api/sync/versions/"), 3u);  // the first page's files are not fetched again
  EXPECT_EQ(b().st->config().lastSeq, w.service_seq());
  expect_alike();
}

// A move the service took after the copy it comes back from is lost with
// the restore: the service holds the file at its old path again. The device
// that moved it still holds it at the new path only, so the move is sent
// again; no device ends with the file at both paths. Still open: today the
// feed read again brings the old path back beside the new one on every
// device (nothing lost, the file doubled); run with
// --gtest_also_run_disabled_tests.
TEST(Restore, DISABLED_AMoveTheRestoreLostStaysAMove) {
  Restorable r;
  auto& w = r.w;
  spit(w.a->docs() / "anchor.txt", "stays");
  spit(w.a->docs() / "m.txt", "moved");
  ASSERT_TRUE(w.settle());
  r.take_copy();
  fs::rename(w.a->docs() / "m.txt", w.a->docs() / "n.txt");
  ASSERT_TRUE(w.settle());
  ASSERT_EQ(slurp(w.mirror("n.txt")), "moved");
  r.restore_copy();
  (void)w.a->pull();
  ASSERT_TRUE(w.settle());
  const std::map<std::string, std::string> want = {{"anchor.txt", "stays"}, {"n.txt", "moved"}};
  EXPECT_EQ(tree(w.a->docs()), want);
  EXPECT_EQ(tree(w.mirror()), want);
  EXPECT_EQ(w.service_tree().count("m.txt"), 0u);
}

// C deletes x.txt and B deletes (or renames) y.txt; A, not yet pulled, edits
// x.txt, and the service takes the edit over C's delete. A meets C's delete
// in the feed with a version older than the one its own commit just got:
// normal, not a service gone back, so nothing is read again or sent again.
// B's delete or rename holds on every device, A's edit is x.txt everywhere.
TEST(EditRacingADelete, IsNotTakenForARestore) {
  struct Case {
    const char* label;
    bool rename;
  };
  for (const Case& k : {Case{"B deletes y.txt", false}, Case{"B renames y.txt", true}}) {
    SCOPED_TRACE(k.label);
    testing_support::FakeService svc;
    TwoEngines w{svc};
    w.set_up();
    Device c;
    const fs::path c_docs = w.enrol_mirror(c, "Ofis C");
    ASSERT_FALSE(::testing::Test::HasFailure());
    spit(w.a->docs() / "x.txt", "x");
    spit(w.a->docs() / "y.txt", "y");
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(c.pull());
    ASSERT_EQ(slurp(c_docs / "y.txt"), "y");

    fs::remove(c_docs / "x.txt");
    ASSERT_TRUE(c.scan());
    if (k.rename)
      fs::rename(w.mirror("y.txt"), w.mirror("y2.txt"));
    else
      fs::remove(w.mirror("y.txt"));
    ASSERT_TRUE(w.b->scan());
    spit(w.a->docs() / "x.txt", "x, edited on A");
    ASSERT_TRUE(w.a->scan());
    for (int i = 0; i < 3; ++i)
      for (Device* d : {w.a.get(), w.b.get(), &c}) {
        auto p = d->pull();
        EXPECT_TRUE(p) << p.error();
        auto s = d->scan();
        EXPECT_TRUE(s) << s.error();
      }
    std::map<std::string, std::string> want = {{"x.txt", "x, edited on A"}};
    if (k.rename) want.emplace("y2.txt", "y");
    EXPECT_EQ(tree(w.a->docs()), want);
    EXPECT_EQ(tree(w.mirror()), want);
    EXPECT_EQ(tree(c_docs), want);
    for (Device* d : {w.a.get(), w.b.get(), &c})
      EXPECT_EQ(d->status().error.value_or(""), "") << d->status().error.value_or("");
  }
}

// A folder replaced by a file on one device while another adds a file inside
// the folder, in either order on the service, or a service that holds a file
// where its files below that path live on (as a race of devices that lost
// their index may leave it): the folder with its files stays, the file comes
// in beside it as a conflict copy, and the devices end alike, all idle.
TEST_F(Converge, AFileWhereTheOtherSideKeepsAFolderWithFiles) {
  enum class How { replaced_first, added_first, on_the_service, with_its_copy };
  struct Case {
    const char* name;
    bool replaced_on_a;  // else on B, the mirror
    How how;
  };
  for (const Case& c :
       {Case{"on A, replaced first", true, How::replaced_first}, Case{"on A, added first", true, How::added_first},
        Case{"on B, replaced first", false, How::replaced_first}, Case{"on B, added first", false, How::added_first},
        Case{"a file over live files on the service", true, How::on_the_service},
        Case{"the same, its copy beside already", true, How::with_its_copy}}) {
    SCOPED_TRACE(c.name);
    const std::string f = "f-" + std::to_string(static_cast<int>(c.how)) + (c.replaced_on_a ? "a" : "b");
    spit(a().docs() / f / "g" / "x.txt", "was inside");
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(slurp(w.mirror(f + "/g/x.txt")), "was inside");
    Device& replacer = c.replaced_on_a ? a() : b();
    Device& adder = c.replaced_on_a ? b() : a();
    auto at = [&](Device& d, const std::string& rel) { return &d == &a() ? a().docs() / rel : w.mirror(rel); };
    auto replace = [&] {
      if (c.how == How::on_the_service || c.how == How::with_its_copy) {
        std::vector<std::string> paths = {f};
        if (c.how == How::with_its_copy) paths.push_back(f + " (çakışan kopya 2026-01-02 030405)");
        for (const auto& p : paths) {
          json body = {{"user", "ayse"},
                       {"deviceId", a().id},
                       {"path", "Docs/" + p},
                       {"contentB64", core::base64_encode("a file now")},
                       {"authorDeviceId", nullptr}};
          auto [status, text] = svc.request("POST", "/__test/sync/inject", body.dump());
          ASSERT_EQ(status, 200) << text;
        }
        return;
      }
      fs::remove_all(at(replacer, f));
      spit(at(replacer, f), "a file now");
      ASSERT_TRUE(replacer.scan());
    };
    auto add = [&] {
      spit(at(adder, f + "/new.txt"), "added inside");
      ASSERT_TRUE(adder.scan());
    };
    if (c.how == How::added_first) {
      add();
      replace();
    } else {
      replace();
      add();
    }
    // A change that waits is tried again by the pull after the one that met it.
    EXPECT_TRUE(w.settle());
    w.pull_both();
    EXPECT_TRUE(w.settle());
    expect_alike();
    std::multiset<std::string> contents;
    for (auto& [rel, content] : tree(a().docs()))
      if (rel.starts_with(f + "/") || rel.starts_with(f + " (")) contents.insert(content);
    if (c.how == How::with_its_copy)
      EXPECT_EQ(contents.count("a file now"), 1u);
    else
      EXPECT_GE(contents.count("a file now"), 1u);
    EXPECT_EQ(contents.count("added inside"), 1u);
    EXPECT_EQ(a().status().state, "idle") << a().status().error.value_or("");
    EXPECT_EQ(b().status().state, "idle") << b().status().error.value_or("");
  }
}
