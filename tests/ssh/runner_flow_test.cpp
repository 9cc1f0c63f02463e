// The remote shell through quorin-cmd, as the interface drives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "harness.h"
#include "support/runner_client.h"

namespace {

using namespace ssh_test;
using testing_support::OJson;
using testing_support::RunnerClient;

OJson login(const std::string& id) {
  OJson a = {{"sessionId", id},
             {"host", env("QUORIN_TEST_SSH_HOST")},
             {"port", std::stoi(env("QUORIN_TEST_SSH_PORT"))},
             {"username", env("QUORIN_TEST_SSH_USER")},
             {"password", env("QUORIN_TEST_SSH_PASSWORD")},
             {"privateKey", nullptr}};
  return a;
}

// ssh_connect of a terminal of that size.
testing_support::Answer open_terminal(RunnerClient& r, const std::string& id, int cols, int rows) {
  OJson t = login(id);
  t["cols"] = cols;
  t["rows"] = rows;
  return r.call("ssh_connect", t);
}

// Terminal output of `id` until it holds `text`.
bool wait_text(RunnerClient& r, std::string& seen, const std::string& id, const std::string& text) {
  while (seen.find(text) == std::string::npos) {
    auto e = r.wait_event("ssh://output", std::chrono::seconds(20));
    if (!e) return false;
    if ((*e)["session_id"] != id) continue;
    for (auto& b : (*e)["data"]) seen.push_back(static_cast<char>(b.get<int>()));
  }
  return true;
}

// The page sends every keystroke as a call of its own without waiting for the
// answer; the shell must see them in the order typed.
TEST(SshRunner, KeystrokesSentOneByOneArriveInOrder) {
  SSH_TEST_REQUIRE_SERVER();
  testing_support::TempDir home;
  RunnerClient r(home.path());
  auto c = open_terminal(r, "keys", 200, 20);
  ASSERT_TRUE(c.ok) << c.error;
  std::string word;
  for (int i = 0; i < 150; ++i) word.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7) % 36]);
  std::vector<int> ids;
  // "WORD-end" is only in what printf prints, never in the typed line
  for (char ch : "printf '%s-%s\\n' " + word + " end\n")
    ids.push_back(r.send("ssh_write", {{"sessionId", "keys"}, {"data", std::string(1, ch)}}));
  for (int id : ids) ASSERT_TRUE(r.wait(id).ok);
  std::string seen;
  EXPECT_TRUE(wait_text(r, seen, "keys", word + "-end")) << seen;
  ASSERT_TRUE(r.call("ssh_close", {{"sessionId", "keys"}}).ok);
  EXPECT_TRUE(r.wait_event("ssh://closed"));
}

TEST(SshRunner, TerminalAndSftpThroughTheRunner) {
  SSH_TEST_REQUIRE_SERVER();
  testing_support::TempDir home;
  RunnerClient r(home.path());

  auto c = open_terminal(r, "term", 90, 20);
  ASSERT_TRUE(c.ok) << c.error;
  std::string seen;
  ASSERT_TRUE(r.call("ssh_write", {{"sessionId", "term"}, {"data", "echo hi-$((40+2)); stty size\n"}}).ok);
  EXPECT_TRUE(wait_text(r, seen, "term", "20 90")) << seen;
  EXPECT_NE(seen.find("hi-42"), std::string::npos);
  ASSERT_TRUE(r.call("ssh_close", {{"sessionId", "term"}}).ok);
  auto closed = r.wait_event("ssh://closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, OJson("term"));

  ASSERT_TRUE(r.call("sftp_connect", login("files")).ok);
  auto start = r.call("sftp_realpath", {{"sessionId", "files"}, {"path", "."}});
  ASSERT_TRUE(start.ok) << start.error;
  std::string folder = start.result.get<std::string>() + "/runner-" + std::to_string(::getpid());
  ASSERT_TRUE(r.call("sftp_mkdir", {{"sessionId", "files"}, {"path", folder}}).ok);
  write_file(home / "up.txt", "über");
  auto up =
      r.call("sftp_upload",
             {{"sessionId", "files"}, {"localPath", (home / "up.txt").string()}, {"remotePath", folder + "/a.txt"}});
  ASSERT_TRUE(up.ok) << up.error;
  ASSERT_TRUE(
      r.call("sftp_rename", {{"sessionId", "files"}, {"from", folder + "/a.txt"}, {"to", folder + "/b.txt"}}).ok);
  auto list = r.call("sftp_list", {{"sessionId", "files"}, {"path", folder}});
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.result.size(), 1u);
  EXPECT_EQ(list.result[0]["name"], "b.txt");
  EXPECT_EQ(list.result[0]["size"], 5);
  auto down =
      r.call("sftp_download",
             {{"sessionId", "files"}, {"remotePath", folder + "/b.txt"}, {"localPath", (home / "down.txt").string()}});
  ASSERT_TRUE(down.ok) << down.error;
  EXPECT_EQ(read_file(home / "down.txt"), "über");
  EXPECT_TRUE(r.call("sftp_remove", {{"sessionId", "files"}, {"path", folder + "/b.txt"}, {"isDir", false}}).ok);
  EXPECT_TRUE(r.call("sftp_remove", {{"sessionId", "files"}, {"path", folder}, {"isDir", true}}).ok);
  EXPECT_TRUE(r.call("sftp_close", {{"sessionId", "files"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(r.data_dir() / "known_hosts.json"));

  // A terminal still open when the process ends: the process ends all the same, with no event.
  OJson open = login("left-open");
  open["cols"] = 80;
  open["rows"] = 24;
  ASSERT_TRUE(r.call("ssh_connect", open).ok);
  EXPECT_EQ(r.finish(std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_TRUE(r.take_events("ssh://closed").empty());
}

}  // namespace

namespace {

// A download cut short by the process's end (asked to quit while it runs)
// leaves no part file behind.
TEST(SshRunner, ADownloadCutByTheExitLeavesNoPartFile) {
  SSH_TEST_REQUIRE_SERVER();
  const char* ssh_home = std::getenv("QUORIN_TEST_SSH_HOME");
  if (!ssh_home) GTEST_SKIP() << "QUORIN_TEST_SSH_HOME unset";
  // Sparse: large enough to be under way for seconds, nothing on the disk.
  const std::filesystem::path big = std::filesystem::path(ssh_home) / ("cut-" + std::to_string(::getpid()) + ".bin");
  { std::ofstream(big.string()); }
  std::filesystem::resize_file(big, std::uint64_t(8) << 30);
  std::filesystem::permissions(big, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  testing_support::TempDir home;
  const auto parts = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home.path()))
      if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
    return out;
  };
  {
    RunnerClient r(home.path());
    ASSERT_TRUE(r.call("sftp_connect", login("cut")).ok);
    r.send("sftp_download",
           {{"sessionId", "cut"}, {"remotePath", big.string()}, {"localPath", (home / "big.bin").string()}});
    for (int i = 0; i < 400 && parts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(parts().size(), 1u) << "the download did not start";
    r.send("app_quit");
    EXPECT_EQ(r.finish(std::chrono::seconds(20)), std::optional<int>(0));
  }
  std::filesystem::remove(big);
  EXPECT_EQ(parts(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(home / "big.bin"));
}

}  // namespace
