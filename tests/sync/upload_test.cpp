// One upload run in process against the fake service: a file that changes
// between its hash and its upload sends no block under the old name, and a
// commit does not move the feed position.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "core/sha256.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"
#include "sync/engine.h"
#include "sync/pull.h"
#include "sync/scan.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::OJson;

void put_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

struct Registered {
  testing_support::FakeService svc;
  std::string token = svc.make_user("ayse");
  testing_support::TempDir home;
  fs::path docs = home / "Docs";
  fs::path data;

  Registered() {
    fs::create_directories(docs);
    testing_support::RunnerClient rc(home.path());
    auto r = rc.call("sync_register", {{"token", token},
                                       {"api", svc.origin()},
                                       {"name", "A"},
                                       {"platform", "linux"},
                                       {"replaceDeviceId", nullptr},
                                       {"roots", OJson::array({OJson{{"localPath", docs.string()},
                                                                     {"relPath", "Docs"},
                                                                     {"kind", "dir"},
                                                                     {"mode", "rw"},
                                                                     {"enabled", true}}})}});
    EXPECT_TRUE(r.ok) << r.error;
    data = rc.data_dir();
    rc.finish();
  }
  std::vector<json> requests(const std::string& method, const std::string& prefix) {
    std::vector<json> out;
    for (auto& e : svc.request_log())
      if (e["method"] == method && e["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
};

// A tree of this many files goes in two commits: 1000 changes, then 1.
constexpr int kTwoCommits = 1001;
std::string spread_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }

// The registered device's engine state in this process, signed in.
struct Engine : Registered {
  testing_support::FakeApp app{data};
  devsync::SyncState st;
  Engine() {
    devsync::init_dir(app, st);
    st.set_session(token, svc.origin());
  }
  // Writes the kTwoCommits files ("one <i>" each) and commits them.
  void commit_spread() {
    for (int i = 0; i < kTwoCommits; ++i) put_file(docs / spread_name(i), "one " + std::to_string(i));
    ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  }
};

TEST(Upload, FileChangedAfterItsHashIsNotSentThisRun) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  ASSERT_TRUE(st.config().deviceId);
  devsync::Locked(st)->cfg.lastSeq = 0;

  put_file(reg.docs / "steady.txt", "steady");
  put_file(reg.docs / "racy.txt", std::string(1000, 'a'));
  devsync::RunCtx ctx;
  ctx.after_scan = [&] { put_file(reg.docs / "racy.txt", std::string(1000, 'b')); };
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt, ctx));
  // Only the steady file's block went up, and only it was committed.
  EXPECT_EQ(reg.requests("PUT", "/api/sync/blocks/").size(), 1u);
  auto commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto body = json::parse(commits[0]["body"].get<std::string>());
  ASSERT_EQ(body["changes"].size(), 1u);
  EXPECT_EQ(body["changes"][0]["path"], "Docs/steady.txt");
  // The commit leaves the feed position to the pull.
  EXPECT_EQ(st.config().lastSeq, 0);

  // The next run sends the new content.
  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  body = json::parse(commits[0]["body"].get<std::string>());
  ASSERT_EQ(body["changes"].size(), 1u);
  EXPECT_EQ(body["changes"][0]["path"], "Docs/racy.txt");
  EXPECT_EQ(body["changes"][0]["size"], 1000);
  // Nothing is left to send.
  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  EXPECT_TRUE(reg.requests("POST", "/api/sync/commit").empty());
}

// The second commit of a run fails: what the first one recorded stays
// recorded, so the next run sends only the rest and replays nothing (a replay
// on the old base would come back as a conflict).
TEST(Upload, AcceptedCommitsAreRecordedEvenWhenALaterOneFails) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  reg.commit_spread();
  // A new length: the scan must see every file changed even within one mtime tick.
  for (int i = 0; i < kTwoCommits; ++i) put_file(reg.docs / spread_name(i), "second " + std::to_string(i));
  reg.svc.clear_log();
  reg.svc.add_fault({{"method", "POST"}, {"path", "/api/sync/commit"}, {"status", 503}, {"skip", 1}, {"times", 1}});
  auto failed = devsync::scan_and_commit(app, st, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(reg.requests("POST", "/api/sync/commit").size(), 2u);
  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  auto commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(json::parse(commits[0]["body"].get<std::string>())["changes"].size(), 1u);
  for (auto& e : app.events()) EXPECT_NE(e.name, "sync:conflict") << e.payload.dump();
}

// Blocks go up on several connections, but at most four large ones at once
// (and a few more held in memory); the rest wait their turn and all arrive.
TEST(Upload, LargeBlocksInFlightAreBounded) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  // Six full blocks, then a small seventh: seven jobs in this order.
  constexpr std::size_t kBlock = 4u << 20;
  std::string content;
  std::set<std::string> large;
  for (int i = 0; i < 6; ++i) {
    std::string block(kBlock, static_cast<char>('a' + i));
    large.insert(core::sha256_hex(block));
    content += block;
  }
  content += "the tail";
  const std::string tail = core::sha256_hex("the tail");
  put_file(reg.docs / "big.bin", content);
  reg.svc.add_fault({{"method", "PUT"}, {"prefix", "/api/sync/blocks/"}, {"hold", "up"}, {"times", 100}});
  std::optional<core::Result<void>> result;
  std::thread run([&] { result = devsync::scan_and_commit(app, st, std::nullopt); });

  // Four large blocks and the small one reach the service; two large ones
  // wait for a turn although connections are free.
  json held;
  auto held_large = [&] {
    std::size_t n = 0;
    bool has_tail = false;
    for (auto& h : held) {
      auto name = h["path"].get<std::string>().substr(std::strlen("/api/sync/blocks/"));
      n += large.count(name);
      has_tail |= name == tail;
    }
    return std::pair{n, has_tail};
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until;) {
    held = json::parse(reg.svc.request("GET", "/__test/held").second);
    auto [n, has_tail] = held_large();
    if (n >= 4 && has_tail) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A fifth large block would follow at once (each is read and hashed in a
  // few ms): it stays out over a window many times that long.
  for (int look = 0; look < 30; ++look) {
    held = json::parse(reg.svc.request("GET", "/__test/held").second);
    const bool bounded = held_large() == std::pair<std::size_t, bool>{4, true} && held.size() == 5;
    EXPECT_TRUE(bounded) << held.dump();
    if (!bounded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  reg.svc.request("DELETE", "/__test/fault");
  reg.svc.request("POST", "/__test/release", R"({"hold":"up"})");
  run.join();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
  EXPECT_EQ(reg.requests("PUT", "/api/sync/blocks/").size(), 7u);
  auto commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto body = json::parse(commits[0]["body"].get<std::string>());
  ASSERT_EQ(body["changes"].size(), 1u);
  EXPECT_EQ(body["changes"][0]["size"], content.size());
}

// A commit goes as soon as the blocks of its changes are up, while later
// blocks still go; a block that then fails ends the run with the first
// commit recorded, and the next run sends only what is left.
TEST(Upload, ChunksAreCommittedWhileLaterBlocksGoUp) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  reg.commit_spread();
  // The scan meets the files in the same order each run: the last change of the first run is the one held next.
  auto first = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(first.size(), 2u);
  const std::string last = json::parse(first[1]["body"].get<std::string>())["changes"][0]["path"];
  const std::string last_content = "second " + last;
  for (int i = 0; i < kTwoCommits; ++i) {
    const std::string rel = "Docs/" + spread_name(i);
    put_file(reg.docs / spread_name(i), rel == last ? last_content : "second " + std::to_string(i));
  }
  reg.svc.clear_log();
  reg.svc.add_fault({{"method", "PUT"},
                     {"path", "/api/sync/blocks/" + core::sha256_hex(last_content)},
                     {"hold", "last"},
                     {"status", 503},
                     {"times", 1}});
  std::optional<core::Result<void>> result;
  std::thread run([&] { result = devsync::scan_and_commit(app, st, std::nullopt); });
  bool committed_while_held = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !committed_while_held && std::chrono::steady_clock::now() < until;) {
    committed_while_held = !reg.requests("POST", "/api/sync/commit").empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(committed_while_held);
  reg.svc.request("POST", "/__test/release", R"({"hold":"last"})");
  run.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  auto commits = reg.requests("POST", "/api/sync/commit");
  EXPECT_EQ(commits.size(), 1u);  // the other 1000 (too long for the log's body text)

  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto body = json::parse(commits[0]["body"].get<std::string>());
  ASSERT_EQ(body["changes"].size(), 1u);
  EXPECT_EQ(body["changes"][0]["path"], last);
  EXPECT_EQ(reg.requests("PUT", "/api/sync/blocks/").size(), 1u);
  for (auto& e : app.events()) EXPECT_NE(e.name, "sync:conflict") << e.payload.dump();
}

// The scan takes a folder's entries in server-path order, which is not the
// file system's: names around "/" in byte order ("a!", "a-b", "a.txt" and the
// folder "a"), a name that is not UTF-8 and one with a backslash. A second
// scan of the unchanged tree sends nothing; deleted files are each found.
TEST(Upload, UnchangedTreeInAnyNameOrderSendsNothingAndDeletionsAreFound) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  const char* names[] = {"a.txt", "a/x/y", "a/x.txt", "a-b/y", "a!", "ab", "b\xff.txt", "c\\d"};
  for (const char* n : names) put_file(reg.docs / n, std::string("content of ") + n);
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  auto commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(json::parse(commits[0]["body"].get<std::string>())["changes"].size(), std::size(names));

  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  EXPECT_TRUE(reg.requests("POST", "/api/sync/").empty());

  fs::remove(reg.docs / "a.txt");
  fs::remove(reg.docs / "a/x/y");
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  std::set<std::string> deleted;
  const auto body = json::parse(commits[0]["body"].get<std::string>());
  for (auto& ch : body["changes"]) {
    EXPECT_EQ(ch["delete"], true) << ch.dump();
    deleted.insert(ch["path"].get<std::string>());
  }
  EXPECT_EQ(deleted, (std::set<std::string>{"Docs/a.txt", "Docs/a/x/y"}));
}

// A file large enough to go up while it is hashed: each distinct block goes
// up once (a repeated block too), the commit names every position, and a
// touched copy with the same content sends nothing.
TEST(Upload, LargeFileSendsEachBlockOnceWhileHashedAndATouchSendsNothing) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  constexpr std::size_t kBlock = 4u << 20;
  std::string content;
  for (char c : std::string("abacd")) content += std::string(kBlock, c);
  content += "tail";
  put_file(reg.docs / "big.bin", content);
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  std::multiset<std::string> put;
  for (auto& e : reg.requests("PUT", "/api/sync/blocks/")) put.insert(e["path"].get<std::string>().substr(17));
  std::set<std::string> want;
  for (char c : std::string("abcd")) want.insert(core::sha256_hex(std::string(kBlock, c)));
  want.insert(core::sha256_hex("tail"));
  EXPECT_EQ(put, (std::multiset<std::string>(want.begin(), want.end())));
  auto commits = reg.requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto change = json::parse(commits[0]["body"].get<std::string>())["changes"][0];
  EXPECT_EQ(change["blocks"].size(), 6u);
  EXPECT_EQ(change["hash"], core::sha256_hex(content));

  reg.svc.clear_log();
  auto later = fs::last_write_time(reg.docs / "big.bin") + std::chrono::seconds(5);
  fs::last_write_time(reg.docs / "big.bin", later);
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  EXPECT_TRUE(reg.requests("PUT", "/api/sync/blocks/").empty());
  EXPECT_TRUE(reg.requests("POST", "/api/sync/commit").empty());
}

// A first sync of more files than the blocks of one go are checked and sent
// for (32 commits of 1000): files of the later part sharing a content of the
// earlier part send no block again, each block goes once, every commit but
// the last is full, and a second scan finds everything sent.
TEST(Upload, FirstSyncBeyondOneBlockWindowSendsEachBlockOnceInFullCommits) {
  Engine reg;
  auto& app = reg.app;
  auto& st = reg.st;
  constexpr int kFiles = 32 * 1000 + 1500;
  constexpr int kContents = 32 * 1000;  // the last 1500 files repeat the first contents
  for (int i = 0; i < kFiles; ++i) put_file(reg.docs / spread_name(i), "c " + std::to_string(i % kContents));
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  std::set<std::string> put;
  std::size_t puts = 0;
  for (auto& e : reg.requests("PUT", "/api/sync/blocks/")) {
    put.insert(e["path"].get<std::string>());
    ++puts;
  }
  EXPECT_EQ(puts, static_cast<std::size_t>(kContents));
  EXPECT_EQ(put.size(), static_cast<std::size_t>(kContents));
  EXPECT_EQ(reg.requests("POST", "/api/sync/commit").size(), 34u);  // 33 of 1000, then 500
  reg.svc.clear_log();
  ASSERT_TRUE(devsync::scan_and_commit(app, st, std::nullopt));
  EXPECT_TRUE(reg.requests("POST", "/api/sync/commit").empty());
  EXPECT_TRUE(reg.requests("PUT", "/api/sync/blocks/").empty());
  for (auto& e : app.events()) EXPECT_NE(e.name, "sync:conflict") << e.payload.dump();
}

}  // namespace
