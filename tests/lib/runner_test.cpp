// The headless runner end to end: protocol lines, every command name, exit.
#include <gtest/gtest.h>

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
  EXPECT_TRUE(got.count(R"({"id":"x","ok":false,"error":"Command no_such_command not found"})"))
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
  EXPECT_EQ(lines[0], R"({"id":1,"ok":false,"error":"request repeats `cmd`"})");
}

}  // namespace
