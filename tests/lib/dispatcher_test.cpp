/*
 * Sends commands through the dispatcher and checks that they reach their routine, get their
 * arguments decoded and are answered in the right order, on the right thread and before a stop
 * returns. The fixture uses the application's own command table and waits for each answer through
 * a promise; the overlap, order, wake-up, stop and blocking tests bring small tables of local
 * routines instead. Those routines and their tests share process-wide atomics and a vector under a
 * mutex, so what one test leaves there is seen by the next. The remaining tests compare the
 * table's JSON description with the interface's types, or decode arguments without a dispatcher.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <numeric>
#include <set>

#include "core/runtime.h"
#include "lib/command_rows.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "support/command_harness.h"
#include "support/fake_app.h"
#include "support/process.h"

namespace {

using core::Json;

// With handled false the command was not taken, and the other two fields say nothing. A string
// result keeps its JSON quotes in text, so app_platform gives "linux-x86_64" with the quotes
// included.
struct Outcome {
  bool handled;
  bool ok;
  std::string text;  // error text, or the result dumped
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the dispatcher exists before the states are
  // registered; no command is sent until the test's own body.
  DispatcherTest() { lib::register_states(states); }

  // Makes one call look synchronous: the callback fills a promise and the caller waits on its
  // future.
  Outcome run(const std::string& name, core::Payload payload = Json::object(), core::Headers headers = {}) {
    std::promise<core::Result<Json>> p;
    auto f = p.get_future();
    // The callback holds p by reference. After a missed deadline f.get() goes on waiting, so p is
    // not destroyed while the answer is still to come.
    core::Invocation inv{name, std::move(payload), std::move(headers),
                         [&p](core::Result<Json> r) { p.set_value(std::move(r)); }};
    // An untaken command is reported at once; waiting for an answer here would hang.
    if (!dispatcher.dispatch(std::move(inv))) return {false, false, ""};
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    auto r = f.get();
    return {true, r.ok(), r.ok() ? r->dump() : r.error()};
  }

  // Declared in this order so that the dispatcher, which works with the app and the states, is
  // built last and destroyed first.
  testing_support::FakeApp app;
  core::States states;
  lib::Dispatcher dispatcher{app, states};
};

TEST_F(DispatcherTest, TableHasEveryCommandOnceWithItsMode) {
  std::set<std::string_view> names;
  for (const auto& e : lib::kCommands) {
    // insert reports false in second for a name already present, which makes this the test for
    // duplicates.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // Together the two comparisons demand that a row has the function of its own mode and leaves
    // the other one null.
    EXPECT_EQ(e.mode == lib::Mode::sync, e.sync_fn != nullptr) << e.name;
    EXPECT_EQ(e.mode == lib::Mode::async, e.async_fn != nullptr) << e.name;
    // Addresses are compared, so the lookup has to lead to this very row and not to an equal one.
    EXPECT_EQ(lib::find_command(e.name), &e);
  }
}

// A type description as the interface's generator reads it (core/describe.h).
std::string type_fault(const Json& t) {
  // An empty return means that the type reads; otherwise the text names the first fault, found
  // depth first.
  static const std::set<std::string> plain = {"string", "integer", "number", "boolean", "null", "object", "any"};
  if (t.is_string()) return plain.count(t.get<std::string>()) ? "" : "unknown type " + t.dump();
  if (!t.is_object()) return "not a type: " + t.dump();
  // The three wrappers have a single key whose value is the inner type:
  // {"nullable":{"array":"string"}} goes to {"array":"string"}, then to "string", and returns
  // empty.
  if (t.size() == 1 && (t.contains("array") || t.contains("map") || t.contains("nullable")))
    return type_fault(t.begin().value());
  // A tuple or union holds a list of types, and the first faulty element decides the answer.
  for (const char* list : {"tuple", "union"})
    if (t.size() == 1 && t.contains(list) && t[list].is_array()) {
      for (const auto& e : t[list])
        if (auto f = type_fault(e); !f.empty()) return f;
      return "";
    }
  // A record has exactly its name and its fields; a further key makes it fall through to "not a
  // type".
  if (t.size() == 2 && t.contains("record") && t["record"].is_string() && t.contains("fields") &&
      t["fields"].is_array()) {
    std::set<std::string> keys;
    for (const auto& f : t["fields"]) {
      // A field is marked by the presence of "optional", which must then be true.
      // {"name":"a","type":"string"} passes, and the same with "optional":false is a bad field.
      bool marked = f.is_object() && f.contains("optional");
      if (!f.is_object() || f.size() != (marked ? 3u : 2u) || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("type") || (marked && f["optional"] != true))
        return "bad field in " + t["record"].get<std::string>();
      // Names are collected per record, so nested records may reuse a name of the outer one.
      if (!keys.insert(f["name"].get<std::string>()).second)
        return "field " + f["name"].get<std::string>() + " twice in " + t["record"].get<std::string>();
      if (auto fault = type_fault(f["type"]); !fault.empty()) return fault;
    }
    return "";
  }
  // Reached by objects of no known shape, such as one with both "array" and "map".
  return "not a type: " + t.dump();
}

// The JSON the generator writes from the rows alone is the table the dispatcher
// routes by, every type in it reads, and the committed interface types name
// exactly its commands.
TEST(CommandTableJson, GeneratorDescriptionsRoundTrip) {
  static constexpr auto kDescribed = lib::table_entries<lib::CommandRows, false>();
  Json table = lib::table_json();
  EXPECT_EQ(lib::table_json(kDescribed), table);
  std::set<std::string> names;
  for (const auto& row : table) {
    const std::string name = row["name"];
    EXPECT_EQ(type_fault(row["result"]), "") << name;
    for (const auto& a : row["args"]) EXPECT_EQ(type_fault(a["type"]), "") << name << " " << a["name"];
    names.insert(name);
  }

  // Read from the source tree, so this test needs the sources at hand as well as the build.
  const auto committed = testing_support::source_dir() / "ui/src/shell/commands.d.ts";
  std::ifstream in(committed);
  ASSERT_TRUE(in) << committed;
  std::string line, block;
  std::map<std::string, std::set<std::string>> generated;
  // The file is read by its layout, not parsed: an interface opens at the start of a line, its
  // members are indented by two spaces, and a lone brace closes it.
  while (std::getline(in, line)) {
    if (line.rfind("export interface Command", 0) == 0) {
      // "export interface " is 17 characters long, so for "export interface CommandArgs {" the
      // text from there to the next space is CommandArgs.
      block = line.substr(17, line.find(' ', 17) - 17);
    } else if (line == "}") {
      block.clear();
    } else if (!block.empty()) {
      // The window's plug-in commands are quoted ("plugin:fs|stat") and come
      // from the shell's rows, which the generated-file test checks.
      if (line.rfind("  \"plugin:", 0) == 0) continue;
      // The name lies between the two-space indent and the first colon: "  app_show: ..." gives
      // app_show. The quoted plug-in names have a colon of their own and would be cut short,
      // another reason to pass over them first.
      auto colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      generated[block].insert(line.substr(2, colon - 2));
    }
  }
  // Sets are compared whole, so a command missing from the file fails just as one left over in it
  // does.
  EXPECT_EQ(generated["CommandArgs"], names);
  EXPECT_EQ(generated["CommandResults"], names);
}

// What the interface's command types are generated from: each row's mode, order
// mark, argument keys with their types and optionality, and declared answer.
TEST(CommandTableJson, RowsCarryTheirRoutinesSignatures) {
  Json table = lib::table_json();
  ASSERT_EQ(table.size(), lib::kCommands.size());
  // Hands out a copy of the row. For an unknown name it records a failure and returns null, so the
  // comparisons that follow fail too instead of ending the run.
  auto row = [&](std::string_view name) {
    for (const auto& r : table)
      if (r["name"] == name) return r;
    ADD_FAILURE() << "no row " << name;
    return Json();
  };
  // An argument carries "optional" even when it is false, while a record's field has the key only
  // when it is true. The helpers for arguments and for fields are therefore not interchangeable.
  auto arg = [](const char* name, Json type, bool optional = false) {
    return Json{{"name", name}, {"type", std::move(type)}, {"optional", optional}};
  };
  auto field = [](const char* name, Json type) { return Json{{"name", name}, {"type", std::move(type)}}; };
  // a field an argument's reader may go without
  auto may_lack = [](const char* name, Json type) {
    return Json{{"name", name}, {"type", std::move(type)}, {"optional", true}};
  };
  struct Case {
    const char* name;
    const char* mode;
    bool in_order;
    Json args;
    Json result;
  };
  // A braced list of pairs that begin with a string becomes an object, so {{"array", "string"}} is
  // {"array":"string"}; lists that must stay lists are spelled Json::array.
  const Case cases[] = {
      {"app_show", "sync", false, Json::array(), "null"},
      {"dbg_log", "sync", false, Json::array({arg("msg", "string")}), "null"},
      {"db_query",
       "async",
       false,
       Json::array({arg("sessionId", "string"), arg("sql", "string")}),
       {{"record", "ShownResult"},
        {"fields", Json::array({field("columns", {{"array", "string"}}), field("rows", {{"array", {{"map", "any"}}}}),
                                field("affected", {{"nullable", "integer"}}), field("total", {{"nullable", "integer"}}),
                                field("resultId", {{"nullable", "integer"}})})}}},
      {"db_table_csv", "async", false,
       Json::array({arg("sessionId", "string"), arg("schema", "string"), arg("table", "string")}), "string"},
      {"db_result_csv", "async", false, Json::array(), "string"},
      {"db_schemas", "async", false, Json::array({arg("sessionId", "string")}), {{"array", "string"}}},
      {"db_insert", "async", false,
       Json::array(
           {arg("sessionId", "string"), arg("schema", "string"), arg("table", "string"), arg("values", "object")}),
       "integer"},
      {"db_create_schema", "async", false, Json::array({arg("sessionId", "string"), arg("name", "string")}), "null"},
      {"voice_join", "async", false,
       Json::array({arg("roomId", "string"), arg("password", "string", true), arg("maxUsers", "integer", true)}),
       "null"},
      {"voice_set_volume", "sync", false, Json::array({arg("userId", "string"), arg("volume", "number")}), "null"},
      {"redis_connect", "async", false,
       Json::array({arg("sessionId", "string"), arg("host", "string"), arg("port", "integer"),
                    arg("username", "string", true), arg("password", "string", true), arg("db", "integer", true),
                    arg("cluster", "boolean", true), arg("nodes", {{"array", "string"}}, true)}),
       "null"},
      {"sync_set_roots", "async", false,
       Json::array({arg("roots", {{"array",
                                   {{"record", "RootCfg"},
                                    {"fields", Json::array({field("localPath", "string"), field("relPath", "string"),
                                                            field("kind", "string"), field("mode", "string"),
                                                            field("enabled", "boolean")})}}}})}),
       "null"},
      {"agent_run_job", "sync", false,
       Json::array({arg("job", {{"record", "AgentJob"},
                                {"fields", Json::array({field("jobId", "string"), field("kind", "string"),
                                                        may_lack("connectionId", {{"nullable", "integer"}}),
                                                        may_lack("connectionName", {{"nullable", "string"}}),
                                                        may_lack("args", "any"),
                                                        may_lack("timeoutSeconds", {{"nullable", "integer"}})})}})}),
       "null"},
      {"agent_identity",
       "sync",
       false,
       Json::array(),
       {{"nullable",
         {{"record", "AgentIdentity"},
          {"fields", Json::array({field("deviceId", "integer"), field("deviceKey", "string")})}}}}},
      {"net_http",
       "async",
       false,
       Json::array({arg("url", "string"), arg("method", "string")}),
       {{"record", "HttpResult"},
        {"fields", Json::array({field("ok", "boolean"), field("status", "integer"), field("statusText", "string"),
                                field("headers", {{"array", {{"tuple", Json::array({"string", "string"})}}}}),
                                field("elapsedMs", "integer"), field("finalUrl", "string"),
                                may_lack("serverIp", {{"nullable", "string"}})})}}},
      {"redis_command", "async", false,
       Json::array(
           {arg("sessionId", "string"),
            arg("args",
                {{"array",
                  {{"union",
                    Json::array({"string",
                                 {{"record", "RedisBytes"},
                                  {"fields", Json::array({{{"name", "text"}, {"type", "string"}, {"optional", true}},
                                                          field("hex", "string")})}}})}}}})}),
       "any"},
      {"ssh_write", "async", true, Json::array({arg("sessionId", "string"), arg("data", "string")}), "null"},
      {"upload_chunk", "async", false, Json::array(), "integer"},
  };
  for (const auto& c : cases) {
    Json r = row(c.name);
    // Each part is compared whole, so the order of the arguments and of a record's fields counts
    // as well.
    EXPECT_EQ(r["mode"], c.mode) << c.name;
    EXPECT_EQ(r["in_order"], c.in_order) << c.name;
    EXPECT_EQ(r["args"], c.args) << c.name;
    EXPECT_EQ(r["result"], c.result) << c.name;
  }
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Near misses of real names: cut short, one letter too long, other case, spaces at either end, a
  // trailing newline. The last needs its length of 9 given, because a string made from the bare
  // literal would end at the zero byte and be just "app_".
  for (const std::string& name : std::vector<std::string>{"", "app", "app_sho", "App_quit", "app_quit ", " app_quit",
                                                          "app_quitx", std::string(19, 'a'), std::string(26, 'a'),
                                                          "sync_status\n", std::string("app_\0quit", 9)}) {
    EXPECT_FALSE(run(name).handled) << "name: [" << name << "]";
  }
  const core::Error unknown = core::unknown_command("nope");
  EXPECT_EQ(unknown.message, "Command nope not found");
  EXPECT_EQ(unknown.code, core::Code::not_found);
}

TEST_F(DispatcherTest, ArgumentDecodingTable) {
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    // An empty needle on a row that succeeds means that only the status is compared.
    const char* needle;  // in the failure text (or in the result when ok)
  };
  // A missing key and a null one get different messages. Keys a command does not know are ignored,
  // and commands without arguments take an array or null as their payload.
  const Case cases[] = {
      {"dbg_log", Json::object(), false, "missing required key msg"},
      {"dbg_log", {{"msg", nullptr}}, false, "invalid args `msg` for command `dbg_log`: invalid type: null"},
      {"dbg_log", {{"msg", 5}}, false, "invalid args `msg` for command `dbg_log`: invalid type: integer `5`"},
      {"dbg_log", {{"msg", "x"}, {"extra", 1}}, true, "null"},
      {"android_bg_service", {{"enable", "yes"}}, false, "invalid args `enable`"},
      {"android_bg_service", {{"enable", false}}, true, "null"},
      {"android_bg_service", {{"enable", true}, {"ignored", {1, 2}}}, true, "null"},
      {"app_hostname", {{"whatever", 1}}, true, ""},
      {"sysdeps_check", Json::array(), true, "\"ok\":true"},
      {"app_platform", nullptr, true, "\"linux-x86_64\""},
  };
  for (const auto& c : cases) {
    auto o = run(c.cmd, c.args);
    ASSERT_TRUE(o.handled) << c.cmd;
    EXPECT_EQ(o.ok, c.ok) << c.cmd << " " << c.args.dump() << " -> " << o.text;
    // The host name differs from machine to machine, so its row has nothing to look for in the
    // text.
    if (!c.ok || std::string(c.needle).size()) {
      EXPECT_NE(o.text.find(c.needle), std::string::npos) << c.cmd << " " << c.args.dump() << " -> " << o.text;
    }
  }
}

TEST(Decode, ValueTable) {
  using core::decode;
  struct IntCase {
    Json v;
    bool ok;
  };
  // u32 range: -1 and 2^32 refused; fractions and booleans refused.
  for (auto [v, ok] : std::vector<IntCase>{{Json(0), true},
                                           {Json(4294967295u), true},
                                           {Json(-1), false},
                                           {Json(4294967296ull), false},
                                           {Json(1.5), false},
                                           {Json(2.0), false},
                                           {Json(true), false},
                                           {Json("7"), false}})
    EXPECT_EQ(decode<std::uint32_t>(v).ok(), ok) << v.dump();
  // 65535 is 2^16-1, the largest value of 16 bits; one more has to be refused, not wrapped to 0.
  EXPECT_FALSE(decode<std::uint16_t>(Json(65536)).ok());
  EXPECT_TRUE(decode<std::uint16_t>(Json(65535)).ok());
  // The smallest 64-bit value is written as a difference because 9223372036854775808 alone does
  // not fit a long long, and the minus sign would be applied only afterwards.
  EXPECT_TRUE(decode<std::int64_t>(Json(-9223372036854775807ll - 1)).ok());
  // This is 2^63, one past the largest signed value. JSON holds it as unsigned, and a plain cast
  // would turn it negative.
  EXPECT_FALSE(decode<std::int64_t>(Json(9223372036854775808ull)).ok());
  // A whole number is accepted where a float is wanted, while the table above refuses 2.0 where an
  // integer is wanted.
  EXPECT_TRUE(decode<float>(Json(1)).ok());
  EXPECT_FALSE(decode<float>(Json("1")).ok());
  auto list = decode<std::vector<std::int64_t>>(Json::parse("[1,2,\"x\"]"));
  ASSERT_FALSE(list.ok());
  // Elements are counted from zero, so the bad third one is reported as element 2.
  EXPECT_NE(list.error().find("element 2"), std::string::npos) << list.error();
  EXPECT_FALSE(decode<core::JsonObject>(Json::array()).ok());
  // Null counts as a valid absence for an optional, though a plain string argument refuses it.
  EXPECT_TRUE(decode<std::optional<std::string>>(Json(nullptr)).ok());
}

TEST(Decode, CallArgsStopAtTheFirstFailureInOrder) {
  testing_support::FakeApp app;
  core::States states;
  // Both cols and rows are wrong here; the error has to name cols, the first of them in parameter
  // order.
  core::Invocation inv{"ssh_resize", Json{{"sessionId", "s"}, {"cols", -1}, {"rows", "x"}}, {}, {}};
  core::Call call(std::move(inv), app, states);
  auto r = call.args(core::Arg<std::string>{"sessionId"}, core::Arg<std::uint32_t>{"cols"},
                     core::Arg<std::uint32_t>{"rows"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`cols`"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("ssh_resize"), std::string::npos) << r.error();

  // 4294967296 is 2^32, one past the range, and has to be refused rather than cut down to 0.
  core::Invocation big{"ssh_resize", Json{{"sessionId", "s"}, {"cols", 4294967296ull}, {"rows", 1}}, {}, {}};
  core::Call call2(std::move(big), app, states);
  auto r2 = call2.args(core::Arg<std::string>{"sessionId"}, core::Arg<std::uint32_t>{"cols"});
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error().find("`cols`"), std::string::npos) << r2.error();

  // The password is null and maxUsers is not there at all; both have to come out as empty
  // optionals.
  core::Invocation opt{"voice_join", Json{{"roomId", "r"}, {"password", nullptr}}, {}, {}};
  core::Call call3(std::move(opt), app, states);
  auto r3 = call3.args(core::Arg<std::string>{"roomId"}, core::Opt<std::string>{"password"},
                       core::Opt<std::uint16_t>{"maxUsers"});
  ASSERT_TRUE(r3.ok()) << r3.error();
  EXPECT_FALSE(std::get<1>(*r3).has_value());
  EXPECT_FALSE(std::get<2>(*r3).has_value());

  // A payload of raw bytes has no keys to look up, so the failure says so besides naming the
  // argument and the command.
  core::Invocation raw{"db_query", core::Bytes{1, 2, 3}, {}, {}};
  core::Call call4(std::move(raw), app, states);
  auto r4 = call4.arg<std::string>("sql");
  ASSERT_FALSE(r4.ok());
  EXPECT_NE(r4.error().find("`sql`"), std::string::npos);
  EXPECT_NE(r4.error().find("db_query"), std::string::npos);
  EXPECT_NE(r4.error().find("raw bytes"), std::string::npos);
}

// The window bridge's message as the page sends it: keys repeated in `args` fail
// the argument that holds them, in parameter order; one of the message itself is
// the message's failure.
TEST(Decode, RepeatedKeysOfAMessageReachTheirArgument) {
  testing_support::FakeApp app;
  core::States states;
  // Here rows stands twice, its first value holds b twice, and x is repeated without being a
  // parameter. The repeats are listed beside the parsed value, which by itself could no longer
  // show them.
  auto msg = core::parse_json_noting_repeats(
      R"({"token":"t","cmd":"ssh_resize","args":{"sessionId":"s","cols":1,"rows":{"a":[{"b":1,"b":2}]},"rows":2,"x":1,"x":1}})");
  ASSERT_TRUE(msg);
  core::Invocation inv{"ssh_resize", msg->value["args"], {}, {}};
  // An empty answer means that no repeat lies in the message itself; those inside args are noted
  // on the invocation and come up when their argument is read.
  EXPECT_FALSE(core::note_repeated_args(inv, msg->repeated));
  core::Call call(std::move(inv), app, states);
  EXPECT_TRUE(call.arg<std::string>("sessionId").ok());
  // The nested repeat comes before the second rows in the text and is the one reported, with the
  // path leading to it. The repeated x fails nothing, as no argument asks for it.
  EXPECT_EQ(call.arg<std::uint32_t>("rows").error(),
            "invalid args `rows` for command `ssh_resize`: field `a`: element 0: duplicate field `b`");
  EXPECT_TRUE(call.arg<std::uint32_t>("cols").ok());

  auto twice = core::parse_json_noting_repeats(R"({"cmd":"a","args":{},"cmd":"b"})");
  core::Invocation env{"b", Json::object(), {}, {}};
  // The repeat is outside args, so it belongs to no argument and the key's name is returned for
  // the caller to refuse the message.
  EXPECT_EQ(core::note_repeated_args(env, twice->repeated), "cmd");
  EXPECT_FALSE(core::parse_json_noting_repeats(R"({"a":)"));
}

TEST_F(DispatcherTest, PlatformCommands) {
  EXPECT_EQ(run("app_platform").text, "\"linux-x86_64\"");
  EXPECT_EQ(run("sysdeps_check").text,
            R"({"ok":true,"missing":[],"distro":"linux","install_cmd":null,"can_install":false})");
  // The failure is the platform's refusal, not one about arguments: the unknown key is ignored.
  auto inst = run("sysdeps_install", Json{{"any", 1}});
  EXPECT_FALSE(inst.ok);
  EXPECT_EQ(inst.text, "Bu platformda gerekmiyor");
  for (auto name : {"android_notif_granted", "android_battery_status", "android_storage_granted"})
    EXPECT_EQ(run(name).text, "true") << name;
  EXPECT_EQ(run("android_manufacturer").text, "\"\"");
  EXPECT_EQ(run("app_show").text, "null");
  // The fake app counts the calls, so this shows that the command reached it once and did not
  // merely answer null.
  EXPECT_EQ(app.shown, 1);
  EXPECT_EQ(run("app_quit").text, "null");
  EXPECT_EQ(app.exit_code, 0);
  // Refused here only because enable is missing; with the argument present the same command
  // succeeds.
  EXPECT_FALSE(run("android_bg_service").ok);
}

// The clipboard sync and the agent hold the sync state by its service part: the
// shell registers the one object under both types, so a device unlinked by the
// sync commands leaves no clipboard settings behind in memory.
TEST(RegisteredStates, ClipboardSeesTheSyncStatesSettings) {
  testing_support::TempDir tmp;
  std::filesystem::create_directories(tmp / "data/sync");
  // Written before the harness is built, so the settings are there whenever a state first loads
  // them. The temporary stream closes at the end of the statement.
  std::ofstream(tmp / "data/sync/config.json")
      << R"({"roots":[],"mirrors":[],"lastSeq":3,"paused":false,"clipAutoReceiveFrom":[7],"clipSendText":true})";
  testing_support::CommandHarness h(tmp / "data", tmp / "cache");
  // Reading the settings first proves that they were loaded; without it the empty ones after the
  // unlink could just mean that the file was not read.
  auto before = h.run("clip_settings");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["autoReceiveFrom"], Json({7}));
  EXPECT_EQ((*before)["sendText"], true);

  auto unlinked = h.run("sync_unlink");
  ASSERT_TRUE(unlinked) << unlinked.error();
  auto after = h.run("clip_settings");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["autoReceiveFrom"], Json::array());
  EXPECT_EQ((*after)["sendText"], false);
  auto cfg = h.run("sync_config");
  ASSERT_TRUE(cfg) << cfg.error();
  // The file had 3, so the sync state itself was reset along with the clipboard's part.
  EXPECT_EQ((*cfg)["lastSeq"], 0);
}

// Two asynchronous calls that wait on each other can only finish if they run
// side by side; a synchronous call is answered while both are still pending.
std::atomic<int> g_waiting{0};

// Counts itself in and waits until two calls have done so. The counter only goes up here, so it
// has to stand at 0 beforehand or a single call would finish alone.
asio::awaitable<core::Result<Json>> rendezvous(core::Call&) {
  auto ex = co_await asio::this_coro::executor;
  ++g_waiting;
  asio::steady_timer t(ex);
  while (g_waiting.load() < 2) {
    t.expires_after(std::chrono::milliseconds(5));
    // Waiting on a timer suspends the coroutine and leaves its thread free for the partner; a
    // blocking wait could keep the second call from starting.
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return Json("met");
}

core::Result<Json> instant(core::Call&) { return Json("inline"); }

// An invocation without arguments whose answer lands in `p`.
core::Invocation inv(const char* name, std::promise<std::string>& p) {
  // Reads the result without looking for an error, so it suits only routines that succeed. The
  // promise is held by reference and has to outlive the answer.
  return core::Invocation{name, Json::object(), {}, [&p](core::Result<Json> r) { p.set_value(r->dump()); }};
}

TEST(DispatcherOverlap, AsyncCallsOverlapWhileSyncCompletes) {
  // The entries give name, mode, synchronous function and asynchronous function, and the function
  // that does not fit the mode is null.
  static const lib::CommandEntry table[] = {
      {"test_rendezvous", lib::Mode::async, nullptr, &rendezvous},
      {"test_instant", lib::Mode::sync, &instant, nullptr},
  };
  testing_support::FakeApp app;
  core::States states;
  lib::Dispatcher d(app, states, table);
  std::promise<std::string> a, b, c;
  auto fa = a.get_future(), fb = b.get_future(), fc = c.get_future();
  ASSERT_TRUE(d.dispatch(inv("test_rendezvous", a)));
  ASSERT_EQ(fc.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(d.dispatch(inv("test_instant", c)));
  // This get returns while the first rendezvous is still pending, which shows that an asynchronous
  // call does not hold up the synchronous ones.
  EXPECT_EQ(fc.get(), "\"inline\"");
  EXPECT_EQ(fa.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // still waiting for its partner
  // The partner brings the counter to 2, and both loops end at their next look.
  ASSERT_TRUE(d.dispatch(inv("test_rendezvous", b)));
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fa.get(), "\"met\"");
  EXPECT_EQ(fb.get(), "\"met\"");
  EXPECT_TRUE(d.wait_idle(std::chrono::seconds(1)));
}

TEST_F(DispatcherTest, SyncCommandsRunInArrivalOrderOffTheCallerThread) {
  std::vector<int> order;
  std::mutex mu;
  // One promise per call, so that the wait below covers the twenty answers one by one.
  std::vector<std::promise<void>> done(20);
  auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop moves on before the answer comes; the rest
    // is shared by reference.
    core::Invocation inv{"app_hostname", Json::object(), {}, [&, i](core::Result<Json>) {
                           if (std::this_thread::get_id() == caller) on_caller = true;
                           std::lock_guard lk(mu);
                           order.push_back(i);
                           done[i].set_value();
                         }};
    ASSERT_TRUE(dispatcher.dispatch(std::move(inv)));
  }
  // The results of these waits are not looked at: a lost answer leaves order short, and the
  // comparison below fails.
  for (auto& d : done) d.get_future().wait_for(std::chrono::seconds(5));
  // The last answer may still hold `mu` after its promise woke this thread:
  // the locals it uses stay until every answer has returned.
  EXPECT_TRUE(dispatcher.wait_idle(std::chrono::seconds(5)));
  // order holds the call numbers as they were answered, so arrival order means exactly 0 to 19.
  std::vector<int> want(20);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(order, want);
  EXPECT_FALSE(on_caller);
}

// A terminal sends each keystroke as its own asynchronous call; the pool's
// threads would take them side by side, so the in_order ones keep their order
// while other asynchronous calls still overlap them.
std::mutex g_seen_mu;
// Filled by record in the order in which its calls run; guarded by g_seen_mu.
std::vector<int> g_seen;

asio::awaitable<core::Result<Json>> record(core::Call& c) {
  auto a = c.args(core::Arg<int>{"n"});
  if (!a) co_return std::move(a).take_error();
  // Nothing is awaited while the lock is held, so it is released on the thread that took it.
  std::lock_guard lk(g_seen_mu);
  g_seen.push_back(std::get<0>(*a));
  co_return Json(nullptr);
}

TEST(DispatcherOrder, InOrderAsyncCommandsStartInArrivalOrder) {
  // The trailing true marks test_record as in_order; test_rendezvous leaves the mark at its
  // default.
  static const lib::CommandEntry table[] = {
      {"test_record", lib::Mode::async, nullptr, &record, true},
      {"test_rendezvous", lib::Mode::async, nullptr, &rendezvous},
  };
  testing_support::FakeApp app;
  core::States states;
  lib::Dispatcher d(app, states, table);
  // An earlier rendezvous leaves the counter at 2, and then the first call would not wait for its
  // partner.
  g_waiting = 0;
  std::promise<std::string> a, b;
  auto fa = a.get_future(), fb = b.get_future();
  // Sent before the numbered calls, with its partner after them, so one ordinary asynchronous call
  // is pending all the while they are queued.
  ASSERT_TRUE(d.dispatch(inv("test_rendezvous", a)));
  constexpr int kCalls = 20000;
  // These calls have no callback, so only the idle wait below tells when the last of them has run.
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(d.dispatch({"test_record", Json{{"n", i}}, {}, {}}));
  ASSERT_TRUE(d.dispatch(inv("test_rendezvous", b)));
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(d.wait_idle(std::chrono::seconds(10)));
  std::vector<int> want(kCalls);
  std::iota(want.begin(), want.end(), 0);
  std::lock_guard lk(g_seen_mu);
  EXPECT_EQ(g_seen, want);
}

// The worker spins briefly after each command, then parks. Commands that arrive
// while it spins, just as it parks, and long after must all be answered, and
// stop() still runs what was queued before it.
core::Result<Json> counted(core::Call& c) {
  // A state that was not registered comes back null, and the command then answers without
  // counting.
  if (auto* n = c.state<std::atomic<int>>().get()) ++*n;
  return Json(nullptr);
}

TEST(DispatcherWakeUp, EveryCommandIsAnsweredWhateverTheGapBeforeIt) {
  static const lib::CommandEntry table[] = {{"test_counted", lib::Mode::sync, &counted, nullptr}};
  testing_support::FakeApp app;
  core::States states;
  auto ran = std::make_shared<std::atomic<int>>(0);
  // Registered under its own type, std::atomic<int>, which is the type counted asks for.
  states.manage(ran);
  lib::Dispatcher d(app, states, table);
  std::atomic<int> answered{0};
  // Answers are counted apart from runs, so that a command that ran but was not answered shows up.
  auto send = [&] { return d.dispatch({"test_counted", Json::object(), {}, [&](core::Result<Json>) { ++answered; }}); };
  // Around the worker's watch of the queue on both sides, and well past it.
  const std::chrono::microseconds gaps[] = {
      std::chrono::microseconds(0),   std::chrono::microseconds(2),   std::chrono::microseconds(4),
      std::chrono::microseconds(5),   std::chrono::microseconds(6),   std::chrono::microseconds(10),
      std::chrono::microseconds(40),  std::chrono::microseconds(50),  std::chrono::microseconds(60),
      std::chrono::microseconds(300), std::chrono::microseconds(3000)};
  int sent = 0;
  // Thirty rounds over eleven gaps make 330 commands, so each gap meets the worker's parking
  // several times over.
  for (int round = 0; round < 30; ++round) {
    for (auto gap : gaps) {
      ASSERT_TRUE(send());
      ++sent;
      auto until = std::chrono::steady_clock::now() + gap;
      // Spins instead of sleeping, because a sleep of a few microseconds may last far longer and
      // miss the moment aimed at.
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  ASSERT_TRUE(d.wait_idle(std::chrono::seconds(10))) << answered << " of " << sent;
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(d.pending(), 0u);

  // Queued without a pause and followed at once by stop(), so that some are likely to be still
  // waiting when it is called. None may be dropped: 330 and 50 make 380 for both counters.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(send());
  d.stop();
  EXPECT_EQ(answered, sent + 50);
  EXPECT_EQ(*ran, sent + 50);
}

// A dispatcher may be destroyed as soon as its last answer arrives (the runner
// at the end of its input, a test's teardown); stop() waits for asynchronous
// commands still running, which use the app and the states.
std::atomic<bool> g_release{false};

// Finishes without suspending, so its answer comes as early as an asynchronous one can.
asio::awaitable<core::Result<Json>> quick(core::Call&) { co_return Json("quick"); }

// Stays pending until the test sets g_release, looking every two milliseconds without occupying a
// thread in between.
asio::awaitable<core::Result<Json>> held(core::Call&) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!g_release.load()) {
    t.expires_after(std::chrono::milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return Json("released");
}

TEST(DispatcherStop, DestroyedRightAfterTheLastAnswer) {
  static const lib::CommandEntry table[] = {{"test_quick", lib::Mode::async, nullptr, &quick}};
  testing_support::FakeApp app;
  core::States states;
  // The moment between the answer and the end of the command is short, so the attempt is repeated
  // with a new dispatcher 200 times.
  for (int i = 0; i < 200; ++i) {
    auto d = std::make_unique<lib::Dispatcher>(app, states, table);
    std::promise<std::string> p;
    auto f = p.get_future();
    ASSERT_TRUE(d->dispatch(inv("test_quick", p)));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Destroyed as soon as the future is ready, when the dispatcher may still be finishing the
    // call that answered.
    d.reset();
    // The value lives in the state shared by promise and future, so it can be read after the
    // dispatcher is gone.
    EXPECT_EQ(f.get(), "\"quick\"");
  }
}

TEST(DispatcherStop, WaitsForAsynchronousCommands) {
  static const lib::CommandEntry table[] = {{"test_held", lib::Mode::async, nullptr, &held}};
  testing_support::FakeApp app;
  core::States states;
  lib::Dispatcher d(app, states, table);
  // Cleared before the command is sent, or a value left at true would let it end at once.
  g_release = false;
  std::promise<std::string> p;
  auto f = p.get_future();
  ASSERT_TRUE(d.dispatch(inv("test_held", p)));
  // stop() blocks here, so it runs on a thread of its own while this one watches it and later
  // releases the command.
  auto stopped = std::async(std::launch::async, [&] { d.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  g_release = true;
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A wait of zero: the answer must already have been given when stop() returns, not some time
  // after.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f.get(), "\"released\"");
}

// A blocking synchronous command starts in its turn, after the synchronous
// commands before it, but the ones after it answer while it runs; stop() waits
// for it.
std::atomic<bool> g_sync_release{false};
// The number of quick commands that have run, from which held_sync learns how many came before it.
std::atomic<int> g_instant_answers{0};
// Stays at -1 until held_sync starts, which tells "not started" from "started before any other",
// which would be 0.
std::atomic<int> g_instants_before_held{-1};

// Notes the count first and then holds its thread with real sleeps, as a long synchronous command
// would.
core::Result<Json> held_sync(core::Call&) {
  g_instants_before_held = g_instant_answers.load();
  while (!g_sync_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Json("released");
}

core::Result<Json> counted_instant(core::Call&) {
  ++g_instant_answers;
  return Json("inline");
}

TEST(DispatcherBlocking, LaterSyncCommandsAnswerWhileABlockingOneRuns) {
  static const lib::CommandEntry table[] = {
      {.name = "test_held", .mode = lib::Mode::sync, .sync_fn = &held_sync, .async_fn = nullptr, .blocking = true},
      {.name = "test_instant", .mode = lib::Mode::sync, .sync_fn = &counted_instant, .async_fn = nullptr},
  };
  testing_support::FakeApp app;
  core::States states;
  lib::Dispatcher d(app, states, table);
  // The three globals are set back before the first dispatch, since the routines read them as soon
  // as they run.
  g_sync_release = false;
  g_instant_answers = 0;
  g_instants_before_held = -1;
  std::promise<std::string> first, held, later;
  auto f_first = first.get_future(), f_held = held.get_future(), f_later = later.get_future();
  ASSERT_TRUE(d.dispatch(inv("test_instant", first)));
  ASSERT_TRUE(d.dispatch(inv("test_held", held)));
  ASSERT_TRUE(d.dispatch(inv("test_instant", later)));
  // The command sent last has to answer while the held one in front of it is still running; if
  // both shared one thread, this wait would run out.
  ASSERT_EQ(f_later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f_later.get(), "\"inline\"");
  EXPECT_EQ(f_first.get(), "\"inline\"");
  // Still unanswered, so the quick answer above did come during the blocking command and not after
  // it.
  EXPECT_EQ(f_held.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  auto stopped = std::async(std::launch::async, [&] { d.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  g_sync_release = true;
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // As with the asynchronous commands, the answer has to be there by the time stop() has returned.
  ASSERT_EQ(f_held.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f_held.get(), "\"released\"");
  // It started once the command before it had run, not before.
  EXPECT_GE(g_instants_before_held.load(), 1);
}

// The application's long synchronous commands are the blocking ones; the
// quick ones the page calls during them stay on the worker.
TEST(DispatcherBlocking, LongCommandsOfTheTableAreBlocking) {
  for (const char* name : {"archive_create", "archive_extract", "archive_list", "sync_unlink", "voice_devices"}) {
    const auto* e = lib::find_command(name);
    ASSERT_NE(e, nullptr) << name;
    // Blocking is a property of synchronous commands here, so a row turned asynchronous would fail
    // as well as one that lost its mark.
    EXPECT_EQ(e->mode, lib::Mode::sync) << name;
    EXPECT_TRUE(e->blocking) << name;
  }
  for (const char* name : {"app_platform", "voice_set_muted", "sync_status"})
    EXPECT_FALSE(lib::find_command(name)->blocking) << name;
}

}  // namespace
