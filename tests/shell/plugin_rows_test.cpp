// The plug-in rows as the page reaches them: every command the permission
// table grants has a row, a raw call's arguments come from its headers, and
// bytes and requests are read with the refusals the page has always seen.
#include <gtest/gtest.h>

#include <set>

#include "context/context.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "support/fake_app.h"

namespace {

using shell::ByteArray;

// Wraps a command name, payload and headers into the Call that the argument readers take, so the
// tests below read arguments without a page or a running shell. Leaving headers out gives an empty
// set, which the missing-header case relies on.
core::Call call_of(std::string name, core::Payload payload, core::Headers headers = {}) {
  // Static, so the app and states outlive each Call returned from here. All calls in this test
  // binary share the one pair.
  static testing_support::FakeApp app;
  static core::States states;
  core::Invocation inv;
  inv.name = std::move(name);
  inv.payload = std::move(payload);
  inv.headers = std::move(headers);
  return core::Call(std::move(inv), app, states);
}

// A granted command of a plug-in the shell has, without a row, would answer
// "not found" to the page.
TEST(PluginRows, EveryGrantedCommandOfAPlugInHasOneRow) {
  static constexpr auto kRows = shell::PluginCommandRows::descriptions();
  std::set<std::string_view> names, plugins;
  // insert().second is false when the name is already in the set, which is how a duplicate row
  // shows up. The plug-in names gathered alongside decide which grants are checked below.
  for (const auto& e : kRows) {
    EXPECT_TRUE(names.insert(e.name).second) << "two rows for " << e.name;
    plugins.insert(e.plugin);
  }
  auto table = context::make_permission_table("https://quorin.example");
  std::size_t checked = 0;
  for (const auto& [key, grants] : table.commands) {
    std::string_view k = key;
    // Keys have the form plugin:NAME|COMMAND and the prefix is 7 characters long. For
    // "plugin:fs|read_dir" the bar is at 9, so 9 - 7 = 2 characters from position 7 give "fs".
    std::string_view plugin = k.substr(7, k.find('|') - 7);
    // A plug-in counts as one the shell has once at least one row names it; grants for others are
    // skipped.
    if (!plugins.count(plugin)) continue;
    ++checked;
    EXPECT_TRUE(names.count(key)) << key << " is granted but has no row";
  }
  // Keeps the test from passing on nothing: if the table came back empty or the key format
  // changed, the loop would skip everything without a failure.
  EXPECT_GT(checked, 50u);
}

// The plug-ins' option records are read by their field lists: a wrong type
// anywhere, also in a nested filter, is refused with its place, and every key
// may be left out.
TEST(PluginRows, OptionRecordsAreReadStrictly) {
  struct Case {
    const char* text;
    const char* error;  // empty: read
  } cases[] = {
      {R"({})", ""},
      {R"({"title":null,"filters":[{"name":"SQL","extensions":["sql"]}]})", ""},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"multiple":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"filters":[{"name":"SQL"}]})", "element 0: missing field `extensions`"},
      {R"({"filters":[{"name":"SQL","extensions":"sql"}]})", "element 0: invalid type: string, expected a sequence"},
      {R"("x")", "invalid type: string, expected struct DialogOptions"},
  };
  for (const auto& c : cases) {
    auto r = core::decode<shell::DialogOptions>(core::Json::parse(c.text));
    // Success is mapped to the empty string, so one exact comparison covers both outcomes: a
    // record read despite an expected refusal fails too.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.text;
  }
  // An explicit null is accepted for a key and leaves it testing false, while true comes through.
  auto open = core::decode<shell::OpenOptions>(core::Json::parse(R"({"read":true,"create":null})"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->read, true);
  EXPECT_FALSE(open->create);
}

TEST(PluginRows, ARawCallReadsItsArgumentsFromItsHeaders) {
  using Params = std::tuple<std::string, ByteArray, std::optional<shell::WriteOptions>>;
  // Here error is only the beginning of the expected message; the last case stops after the
  // command name and leaves the rest of the wording open.
  struct Case {
    core::Headers headers;
    const char* error;  // empty: read
  } cases[] = {
      {{{"path", "%2Ftmp%2Fa%20b%C3%BC"}, {"options", R"({"append":true})"}}, ""},
      {{{"path", "/tmp/x"}}, ""},
      {{{"options", "{}"}}, "invalid args `path` for command `write_file`: missing header path"},
      {{{"path", "%zz"}}, "invalid args `path` for command `write_file`: not percent-encoded"},
      {{{"path", "/tmp/x"}, {"options", "{append"}}, "invalid args `options` for command `write_file`: not JSON"},
      {{{"path", "/tmp/x"}, {"options", R"({"append":"yes"})"}}, "invalid args `options` for command `write_file`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.count("path") ? c.headers.at("path") : "(no path)");
    auto call = call_of("write_file", core::Bytes{0, 1, 255}, c.headers);
    // The names pair with the tuple's elements by position. No case has a "data" header: that
    // element is filled from the raw body.
    auto r = shell::rows::read_args<Params, "path", "data", "options">(call);
    if (*c.error) {
      ASSERT_FALSE(r.ok());
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
      EXPECT_EQ(r.code(), core::Code::invalid_argument);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The explicit length 3 is needed because the literal starts with a NUL; without it the
    // expected string would be empty.
    EXPECT_EQ(std::get<1>(*r).bytes, std::string("\0\1\xff", 3));
  }
  // The table checks only the body, so the first case is read again for its decoded values: %2F
  // becomes a slash, %20 a space, and %C3%BC the two UTF-8 bytes of ü.
  auto call =
      call_of("write_file", core::Bytes{}, {{"path", "%2Ftmp%2Fa%20b%C3%BC"}, {"options", R"({"append":true})"}});
  auto r = shell::rows::read_args<Params, "path", "data", "options">(call);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<0>(*r), "/tmp/a bü");
  ASSERT_TRUE(std::get<2>(*r));
  EXPECT_EQ(std::get<2>(*r)->append, true);
  EXPECT_FALSE(std::get<2>(*r)->createNew);

  // A resource id in a header is a number, as in a JSON call.
  using Rid = std::tuple<std::uint32_t, ByteArray>;
  auto ok = call_of("write", core::Bytes{7}, {{"rid", "12"}});
  auto rid = shell::rows::read_args<Rid, "rid", "data">(ok);
  ASSERT_TRUE(rid.ok()) << rid.error();
  EXPECT_EQ(std::get<0>(*rid), 12u);
  // Not a number, a negative one for an unsigned id, and a quoted string instead of a number.
  for (const char* bad : {"x", "-1", "\"12\""}) {
    auto refused = call_of("write", core::Bytes{7}, {{"rid", bad}});
    // The extra parentheses keep the commas of the template argument list from splitting the
    // macro's argument.
    EXPECT_FALSE((shell::rows::read_args<Rid, "rid", "data">(refused)).ok()) << bad;
  }
  auto none = call_of("write", core::Bytes{7});
  auto missing = shell::rows::read_args<Rid, "rid", "data">(none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "invalid args `rid` for command `write`: missing header rid");
}

TEST(PluginRows, BytesAndRequestsAreReadWithThePagesRefusals) {
  struct Case {
    const char* key;
    const char* json;
    const char* error;  // empty: read
  } cases[] = {
      {"data", "[0, 128, 255]", ""},
      {"data", "\"text\"", ""},
      {"data", "[256]", "invalid args `data` for command `c`: expected an array of bytes"},
      {"data", "[1.5]", "invalid args `data` for command `c`: expected an array of bytes"},
      {"data", "{}", "invalid args `data` for command `c`: expected an array of bytes"},
      {"clientConfig", R"({"url":"http://127.0.0.1/","headers":[["a","b"]],"data":null})", ""},
      {"clientConfig", R"({"method":"GET"})",
       "invalid args `clientConfig` for command `c`: expected an object with a url"},
      {"clientConfig", "[]", "invalid args `clientConfig` for command `c`: expected an object with a url"},
      {"clientConfig", R"({"url":"u","headers":[["a"]]})",
       "invalid args `clientConfig` for command `c`: headers are [name, value] pairs"},
      {"clientConfig", R"({"url":"u","data":[300]})",
       "invalid args `clientConfig` for command `c`: field `data`: expected an array of bytes"},
      {"clientConfig", R"({"url":"u","connectTimeout":"5"})",
       "invalid args `clientConfig` for command `c`: field `connectTimeout`: invalid type: string, expected a signed "
       "integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A single pair that starts with a string builds an object, so the third case sends
    // {"data":[256]}.
    auto call = call_of("c", core::Json{{c.key, core::Json::parse(c.json)}});
    std::string error;
    // The string_view makes this compare text; two const char* would compare addresses.
    if (std::string_view(c.key) == "data") {
      auto r = call.arg<ByteArray>("data");
      if (!r) error = r.error();
    } else {
      auto r = call.arg<shell::FetchConfig>("clientConfig");
      if (!r) error = r.error();
      if (r) {
        // Runs for each accepted clientConfig, so a new accepted case also needs a first header
        // whose value is "b".
        EXPECT_EQ(r->headers->at(0).second, "b");
      }
    }
    // The whole message is compared, and error stays empty when the read succeeded.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
