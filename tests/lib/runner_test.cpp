// The headless runner end to end: protocol lines, every command name, exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "lib/command_table.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

using testing_support::OJson;
using testing_support::Process;
using testing_support::TempDir;

std::vector<std::string> run_lines(const std::string& input, const TempDir& home, int* exit_code) {
  Process::Options o;
  o.argv = {(testing_support::build_dir() / "quorin-cmd").string()};
  o.env = {{"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_CACHE_HOME", (home / "cache").string()}};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  Process p(o);
  p.write_stdin(input);
  p.close_stdin();
  std::vector<std::string> lines;
  while (auto l = p.read_line(std::chrono::seconds(20))) lines.push_back(*l);
  auto st = p.wait(std::chrono::seconds(20));
  *exit_code = st.value_or(-999);
  return lines;
}

TEST(Runner, ExactLinesAndExit) {
  TempDir home;
  int code = -1;
  auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"app_platform\"}\n"
      "this is not json\n"
      "{\"id\":\"x\",\"cmd\":\"no_such_command\"}\n",
      home, &code);
  EXPECT_EQ(code, 0);
  std::set<std::string> got(lines.begin(), lines.end());
  EXPECT_TRUE(got.count(R"({"id":1,"ok":true,"result":"linux-x86_64"})")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(got.count(R"({"id":"x","ok":false,"error":"Command no_such_command not found","code":"not_found"})"))
      << ::testing::PrintToString(lines);
  bool non_json = false;
  for (auto& l : lines) non_json |= l.rfind(R"({"id":null,"ok":false,"error":)", 0) == 0;
  EXPECT_TRUE(non_json) << ::testing::PrintToString(lines);
}

TEST(Runner, AppQuitAnswersThenExitsZero) {
  TempDir home;
  int code = -1;
  auto lines = run_lines("{\"id\":1,\"cmd\":\"app_quit\"}\n{\"id\":2,\"cmd\":\"app_platform\"}\n", home, &code);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], R"({"id":1,"ok":true,"result":null})");
}

// Every command of the table is known to the runner; none is answered with the
// shell's not-found text. Commands that end or replace the process are left out.
TEST(Runner, EveryCommandIsDispatched) {
  TempDir home;
  testing_support::RunnerClient rc(home.path());
  std::vector<std::pair<std::string, int>> ids;
  for (const auto& e : lib::kCommands) {
    std::string name(e.name);
    if (name == "app_quit" || name == "app_restart") continue;
    ids.emplace_back(name, rc.send(name, OJson::object()));
  }
  for (auto& [name, id] : ids) {
    auto a = rc.wait(id, std::chrono::seconds(60));
    EXPECT_TRUE(a.raw.is_object()) << name << " gave no answer";
    EXPECT_EQ(a.error.find("not found"), std::string::npos) << name << ": " << a.error;
  }
  EXPECT_EQ(rc.finish(), 0);
}

TEST(Runner, RawPayloadReachesTheCommand) {
  TempDir home;
  testing_support::RunnerClient rc(home.path());
  // A raw payload where JSON arguments are expected is an argument failure naming the key.
  auto a = rc.wait(rc.send_raw("dbg_log", "abc", {{"x-upload-id", "u1"}}));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("`msg`"), std::string::npos) << a.error;
  EXPECT_EQ(rc.finish(), 0);
}

// A key given twice fails the argument that holds it, whether it repeats inside
// a record or in the argument object itself; a repeated key no argument reads,
// or one in a JSON value passed through, is no concern of the readers it skips.
TEST(Runner, KeysGivenTwiceFailTheirArgument) {
  TempDir home;
  testing_support::RunnerClient rc(home.path());
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // empty: the command answers as usual
  } cases[] = {
      {"db_create_table",
       R"({"sessionId":"x","schema":"s","table":"t","columns":[{"name":"a","dataType":"int","nullable":true,"isPk":false,"name":"b"}]})",
       "invalid args `columns` for command `db_create_table`: element 0: duplicate field `name`"},
      {"clip_copy", R"({"item":{"id":1,"deviceId":2,"kind":"text","kind":"image","text":"a"}})",
       "invalid args `item` for command `clip_copy`: duplicate field `kind`"},
      {"agent_run_job", R"({"job":{"jobId":"a","jobId":"b","kind":"db_query","connectionId":1}})",
       "invalid args `job` for command `agent_run_job`: duplicate field `jobId`"},
      {"agent_run_job", R"({"job":{"jobId":"a","kind":"db_query","connectionId":1,"args":{"query":"x","query":"y"}}})",
       "invalid args `job` for command `agent_run_job`: field `args`: duplicate field `query`"},
      {"upload_send", R"({"args":{"id":"u1","id":"u2","url":"http://127.0.0.1:9/","fileName":"x.txt"}})",
       "invalid args `args` for command `upload_send`: duplicate field `id`"},
      {"db_close", R"({"sessionId":"a","sessionId":"b"})",
       "invalid args `sessionId` for command `db_close`: duplicate field `sessionId`"},
      {"net_tcp_ping", R"({"host":"127.0.0.1","port":1,"count":1,"count":2})",
       "invalid args `count` for command `net_tcp_ping`: duplicate field `count`"},
      {"db_close", R"({"sessionId":"never","extra":1,"extra":{"a":1,"a":2}})", ""},
  };
  for (const auto& c : cases) {
    auto a = rc.wait(rc.send_text(c.cmd, c.args));
    if (*c.error) {
      EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
      EXPECT_EQ(a.error, c.error) << c.args;
    } else {
      EXPECT_TRUE(a.ok) << c.cmd << " " << c.args << ": " << a.error;
    }
  }
  EXPECT_EQ(rc.finish(), 0);

  int code = -1;
  auto lines = run_lines("{\"id\":1,\"cmd\":\"app_platform\",\"cmd\":\"app_quit\"}\n", home, &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":false,"error":"request repeats `cmd`","code":"other"})");
}

// A failed command is told at debug level by its name and code only: neither
// an argument nor the failure text (which quotes one here) reaches the log. The
// answer carries the code beside the text. A name that is no command is told
// too, quoted.
TEST(Runner, FailedCommandsAreLoggedByNameAndCode) {
  TempDir home;
  const auto log = home / "stderr.log";
  const std::string format = "fmt-never-logged-8812", dir = "/nonexistent/dir-never-logged-5521";
  {
    testing_support::RunnerClient rc(home.path(), {}, {"--verbose"}, log);
    auto bad_format =
        rc.call("archive_create", {{"format", format}, {"output", dir + "/a.zip"}, {"items", OJson::array()}});
    ASSERT_FALSE(bad_format.ok);
    ASSERT_NE(bad_format.error.find(format), std::string::npos) << bad_format.error;
    EXPECT_EQ(bad_format.raw["code"], "other") << bad_format.raw.dump();
    auto missing = rc.call("archive_list", {{"path", dir + "/a.zip"}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.raw["code"], "not_found") << missing.raw.dump();
    auto wrong_type = rc.call("archive_list", {{"path", 7}});
    ASSERT_FALSE(wrong_type.ok);
    EXPECT_EQ(wrong_type.raw["code"], "invalid_argument") << wrong_type.raw.dump();
    // a name that is no command, with a line break that must not start a line of its own
    auto unknown = rc.call("no_such\ncommand");
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.raw["code"], "not_found") << unknown.raw.dump();
    ASSERT_TRUE(rc.call("app_platform").ok);
    EXPECT_EQ(rc.finish(), 0);
    for (const auto& a : {bad_format, missing})
      EXPECT_EQ(a.raw.size(), 4u) << "id, ok, error and code: " << a.raw.dump();
  }
  const std::string text = testing_support::read_file(log);
  for (const char* line :
       {"archive_create: başarısız (other)", "archive_list: başarısız (not_found)",
        "archive_list: başarısız (invalid_argument)", R"("no_such\ncommand": bilinmeyen komut (not_found))"})
    EXPECT_NE(text.find(line), std::string::npos) << "no line \"" << line << "\" in\n" << text;
  EXPECT_EQ(text.find("app_platform"), std::string::npos) << "a command that answered is not told:\n" << text;
  for (const std::string& secret : {format, std::string("dir-never-logged-5521"), std::string("desteklenmeyen")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;
}

// An archive job holds no other synchronous command: while archive_list waits
// on a pipe nobody writes yet, app_platform and a mute toggle answer; the
// listing answers once the archive arrives.
TEST(Runner, OtherCommandsAnswerDuringAnArchiveJob) {
  TempDir home;
  const auto pipe = home / "incoming.tar";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  testing_support::RunnerClient rc(home.path());
  const int listing = rc.send("archive_list", {{"path", pipe.string()}});
  auto platform = rc.call("app_platform");
  EXPECT_TRUE(platform.ok) << platform.error;
  EXPECT_EQ(platform.result, "linux-x86_64");
  auto muted = rc.call("voice_set_muted", {{"muted", true}});
  EXPECT_TRUE(muted.ok) << muted.error;
  // An empty tar: two zero blocks.
  const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string end(1024, '\0');
  EXPECT_EQ(::write(fd, end.data(), end.size()), static_cast<ssize_t>(end.size()));
  ::close(fd);
  auto listed = rc.wait(listing);
  EXPECT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.result, OJson::array());
  EXPECT_EQ(rc.finish(), 0);
}

}  // namespace
