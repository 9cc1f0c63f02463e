// The pure parts of the agent: the result cap, the job reader, labels and
// time-outs, URL segments, the readers of stored settings and arguments, the
// command-line splitter and the upload names.
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "core/text.h"

namespace {

using agent::Json;

// Gives at most the asked number of bytes, always a whole number of two-byte letters, so an odd
// count is rounded down: twobyte(5) is 4 bytes.
std::string twobyte(std::size_t bytes) {  // "ş" repeated
  std::string s;
  while (s.size() + 2 <= bytes) s += "\xC5\x9F";
  return s;
}

// Pins how an oversized result is shrunk: long strings are cut, row lists are halved, and what
// still cannot fit is replaced by an error object. The limit is on the serialized JSON, not on the
// raw content.
TEST(Fit, CaseTable) {
  struct Case {
    const char* name;
    Json in;
    // Each check sees only the shrunk value; the size limit itself is asserted once for every case
    // in the loop below.
    std::function<void(const Json& out)> check;
  };
  Json rows = Json::array();
  // Each row takes 12 to 16 bytes as written, plus a comma, so the full list is about 1.7 MB.
  // Plain halving goes 50,000, 25,000, 12,500; 25,000 rows still need about 414,000 bytes, while
  // 12,500 need about 201,000.
  for (int i = 0; i < 100000; ++i) rows.push_back(Json::array({i, "satır"}));
  Json exact = Json::object();
  // The empty wrapper takes 14 bytes, so the text is 262,144 - 14 = 262,130 letters and the whole
  // object lands exactly on the limit.
  exact["content"] = std::string(agent::kResultLimit - std::string(R"({"content":""})").size(), 'x');
  Json huge_one = Json::object();
  // A list with a single element larger than the limit: halving has nothing smaller to offer that
  // still holds a row.
  huge_one["rows"] = Json::array({std::string(300000, 'y')});

  std::vector<Case> cases = {
      {"300,000-byte stdout",
       Json{{"exitCode", 0}, {"stdout", std::string(300000, 'a')}, {"stderr", std::string(20, 'e')}},
       [](const Json& o) {
         // A long string is cut to a third of the limit: 262,144 / 3 = 87,381, rounded down.
         EXPECT_EQ(o["stdout"].get<std::string>().size(), 87381u);
         // Shorter than the cut length, so it stays whole even though its neighbour was cut.
         EXPECT_EQ(o["stderr"].get<std::string>(), std::string(20, 'e'));
         // The input had no marker, so one is added after the existing keys, making four keys out
         // of three.
         EXPECT_EQ(o.back(), true);
         EXPECT_EQ((std::prev(o.end())).key(), "truncated");
         EXPECT_EQ(o["exitCode"], 0);
         EXPECT_EQ(o.size(), 4u);
       }},
      {"two-byte letters cut at a boundary", Json{{"content", twobyte(300000)}, {"truncated", false}},
       [](const Json& o) {
         // The cut at 87,381 would fall inside a two-byte letter, so it moves back one byte to
         // keep the text valid UTF-8.
         EXPECT_EQ(o["content"].get<std::string>().size(), 87380u);
         EXPECT_EQ(o["truncated"], true);
         EXPECT_EQ(o.begin().key(), "content");  // the marker replaced in place
       }},
      {"100,000 rows halved", Json{{"columns", {"a", "b"}}, {"rows", rows}, {"rowCount", 100000}, {"truncated", false}},
       [](const Json& o) {
         EXPECT_LT(o["rows"].size(), 100000u);
         EXPECT_GT(o["rows"].size(), 1000u);
         // Rows are dropped from the end, so the first row is still row 0.
         EXPECT_EQ(o["rows"][0], Json::array({0, "satır"}));
         EXPECT_EQ(o["columns"], Json::array({"a", "b"}));
         // The count is left as the tool reported it, so a reader can tell how many rows there
         // were before the cut.
         EXPECT_EQ(o["rowCount"], 100000);
         std::vector<std::string> keys;
         for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
         // Key order must survive. Sorted keys would put rowCount before rows, so this also fails
         // if the JSON type stops keeping insertion order.
         EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "rowCount", "truncated"}));
         EXPECT_EQ(o["truncated"], true);
         // Halving stops at the first size that fits: twice as many rows would not.
         Json twice = o;
         // Appends the kept rows a second time to estimate the next larger size. The kept rows
         // have the smallest numbers, so the real next rows would be at least as long and the
         // estimate is never too high. The bound reads o, which does not grow.
         for (std::size_t i = 0; i < o["rows"].size(); ++i) twice["rows"].push_back(o["rows"][i]);
         EXPECT_GT(twice.dump().size(), agent::kResultLimit);
       }},
      {"exactly 262,144 bytes unchanged", exact,
       [&exact](const Json& o) {
         // The limit is inclusive: a result of exactly that size gets no marker and no cut.
         EXPECT_EQ(o, exact);
         EXPECT_EQ(o.dump().size(), agent::kResultLimit);
       }},
      {"one huge element", huge_one,
       [](const Json& o) {
         // The extra parentheses keep the macro from splitting its argument at the commas inside
         // the braces.
         EXPECT_EQ(o, (Json{{"error", "Sonuç 256 KB sınırını aşıyor"}, {"truncated", true}}));
       }},
      {"bare array over the limit", Json::array({std::string(300000, 'z')}),
       [](const Json& o) { EXPECT_EQ(o["error"], "Sonuç 256 KB sınırını aşıyor"); }},
      {"a Redis value alone over the limit", Json{{"type", "string"}, {"value", std::string(300000, 'v')}, {"ttl", -1}},
       [](const Json& o) { EXPECT_EQ(o["error"], "Sonuç 256 KB sınırını aşıyor"); }},
      {"small values untouched", Json{{"a", 1}},
       [](const Json& o) {
         EXPECT_EQ(o, (Json{{"a", 1}}));
       }},
      {"escapes counted as written", Json{{"stdout", std::string(140000, '\n')}},
       [](const Json& o) {
         // 140,000 line breaks are under the limit as raw bytes but take 280,000 once written as
         // two-byte escapes. The cut still counts content bytes, so 87,381 remain, written as
         // 174,762.
         EXPECT_EQ(o["stdout"].get<std::string>().size(), 87381u);
         EXPECT_LE(o.dump().size(), agent::kResultLimit);
       }},
  };
  for (auto& c : cases) {
    // Names the case in any failure, since the assertions inside the lambdas do not say which row
    // they belong to.
    SCOPED_TRACE(c.name);
    Json out = agent::fit(c.in);
    EXPECT_LE(out.dump().size(), agent::kResultLimit);
    c.check(out);
  }
}

TEST(Fit, CountsSizesAsTheWriterWrites) {
  // The values cover each way a written length can differ from the stored one: a control character
  // becomes six bytes, a quote, backslash or tab two, while é stays as its two raw bytes. Empty
  // containers, a large double and the largest unsigned integer check the remaining forms.
  for (const Json& v : {Json::parse(R"({"a":[1,2.5,-3,true,null,"x\"\\\u0001é"],"b":{},"c":[]})"), Json(1e300),
                        Json("\t\b\f\r"), Json::array(), Json::object(), Json(18446744073709551615ull)})
    EXPECT_EQ(agent::compact_size(v), v.dump().size()) << v.dump();
}

// A job may be an object with named fields or an array in the fixed order jobId, kind,
// connectionId, connectionName, args, timeoutSeconds. The array may stop after the second element
// but may not have a seventh.
TEST(Job, ReaderTable) {
  struct Case {
    const char* json;
    const char* error;  // substring; nullptr = accepted
  };
  // Null counts as absent for the optional fields, and an unknown key such as createdAt is
  // ignored. Numbers are not converted: 1.0 is refused as an id although it is whole, and -1 is an
  // invalid value where 2.5 is an invalid type.
  const Case cases[] = {
      {R"({"jobId":"a","kind":"ssh_exec"})", nullptr},
      {R"({"jobId":"a","kind":"k","connectionId":null,"connectionName":null,"args":null,"timeoutSeconds":null,"createdAt":"x"})",
       nullptr},
      {R"(["a","k",7,"n",{"x":1},30])", nullptr},
      {R"(["a","k"])", nullptr},
      {R"(["a"])", "struct AgentJob"},
      {R"(["a","k",7,"n",{},30,1])", "struct AgentJob"},
      {R"({"kind":"k"})", "missing field `jobId`"},
      {R"({"jobId":"a"})", "missing field `kind`"},
      {R"({"jobId":1,"kind":"k"})", "invalid type"},
      {R"({"jobId":"a","kind":"k","timeoutSeconds":-1})", "invalid value"},
      {R"({"jobId":"a","kind":"k","timeoutSeconds":2.5})", "invalid type"},
      {R"({"jobId":"a","kind":"k","connectionId":"7"})", "invalid type"},
      {R"({"jobId":"a","kind":"k","connectionId":1.0})", "invalid type"},
      {R"("job")", "struct AgentJob"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = agent::read_job(Json::parse(c.json));
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      // Must stop the test here, because the next line reads an error that an accepted job does
      // not have.
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  auto full = agent::read_job(Json::parse(R"(["a","k",7,"n",{"x":1},30])"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->connectionId, 7);
  EXPECT_EQ(full->connectionName, "n");
  EXPECT_EQ(full->args, (Json{{"x", 1}}));
  EXPECT_EQ(full->timeoutSeconds, 30u);
  auto bare = agent::read_job(Json::parse(R"({"jobId":"a","kind":"k"})"));
  // Absent args stay null rather than becoming an empty object.
  EXPECT_TRUE(bare->args.is_null());
}

TEST(Job, LabelsAndTimeouts) {
  struct L {
    const char* kind;
    // No name falls back to the word "bağlantı", but an empty name is used as it is, leaving
    // nothing before the suffix.
    std::optional<std::string> conn;
    const char* label;
  };
  // Kinds are matched exactly, including case, so SSH_EXEC gets the same general label as an
  // unknown kind.
  const L labels[] = {
      {"ssh_exec", std::nullopt, "Asistan: bağlantı'da komut çalıştırıyor"},
      {"sftp_list", "web", "Asistan: web'da klasör listeliyor"},
      {"sftp_read", "", "Asistan: 'da dosya okuyor"},
      {"sftp_write", "w", "Asistan: w'da dosya yazıyor"},
      {"sftp_mkdir", "w", "Asistan: w'da klasör oluşturuyor"},
      {"sftp_delete", "w", "Asistan: w'da siliyor"},
      {"sftp_rename", "w", "Asistan: w'da yeniden adlandırıyor"},
      {"sftp_fetch", "w", "Asistan: w'da dosya alıyor"},
      {"sftp_put", "w", "Asistan: w'da dosya gönderiyor"},
      {"db_query", "pg", "Asistan: pg'da sorgu çalıştırıyor"},
      {"db_tables", "pg", "Asistan: pg'da şemaya bakıyor"},
      {"db_columns", "pg", "Asistan: pg'da şemaya bakıyor"},
      {"redis_keys", "r", "Asistan: r'da Redis'e bakıyor"},
      {"redis_get", "r", "Asistan: r'da Redis'e bakıyor"},
      {"redis_command", "r", "Asistan: r'da Redis komutu çalıştırıyor"},
      {"SSH_EXEC", "r", "Asistan: r'da iş yapıyor"},
      {"shell_exec", "r", "Asistan: r'da iş yapıyor"},
  };
  for (auto& l : labels) {
    // Filled by position, so the order of the fields in AgentJob matters here: id, kind,
    // connection id, connection name, args, time-out.
    agent::AgentJob j{"id", l.kind, std::nullopt, l.conn, nullptr, std::nullopt};
    EXPECT_EQ(agent::label(j), l.label);
  }
  // An absent time-out means 60 seconds; a given one is clamped to 5 through 3600, so 0 becomes 5
  // rather than meaning no limit.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> times[] = {
      {std::nullopt, 60}, {0, 5}, {4, 5}, {5, 5}, {3600, 3600}, {100000, 3600}};
  for (auto& [in, want] : times) {
    agent::AgentJob j{"id", "k", std::nullopt, std::nullopt, nullptr, in};
    EXPECT_EQ(agent::timeout_of(j), want);
  }
}

TEST(Job, ShortenAndSegments) {
  // The limit counts letters, not bytes; a byte limit of 500 would leave only 250 of these.
  EXPECT_EQ(agent::shorten(twobyte(1400)), twobyte(1000));  // 700 letters -> 500
  EXPECT_EQ(agent::shorten("kısa"), "kısa");
  EXPECT_EQ(core::percent_encode("7f3a"), "7f3a");
  // The slash is escaped too, so a value stays within one URL segment and cannot add a path level
  // or start a query.
  EXPECT_EQ(core::percent_encode("a/b c?d#e%"), "a%2Fb%20c%3Fd%23e%25");
  EXPECT_EQ(core::percent_encode("../x"), "..%2Fx");
  EXPECT_EQ(core::percent_encode("ç-._~"), "%C3%A7-._~");
}

TEST(Conn, AccessorTable) {
  auto conn = [](const char* record) { return agent::make_conn(Json::parse(record)); };
  // connectionData as JSON text is found as if it were an object.
  auto text = conn(R"({"type":"ssh","connectionData":"{\"host\":\"h\",\"port\":\"2222\"}"})");
  EXPECT_EQ(text.s("host"), "h");
  EXPECT_EQ(text.n("port"), 2222);
  // A text that is not JSON: every key falls back to the record.
  auto word = conn(R"({"type":"ssh","connectionData":"bozuk"})");
  EXPECT_EQ(word.s("type"), "ssh");
  EXPECT_EQ(word.s("host"), std::nullopt);
  // A key the data has decides, even with a wrong type.
  auto decides = conn(R"({"cluster":true,"connectionData":{"cluster":"true"}})");
  // The text "true" is not a boolean, so the answer is false; the record's own true is not
  // consulted.
  EXPECT_FALSE(decides.b("cluster"));

  // Integers and decimal text with at most one sign are accepted, and the whole text must be
  // consumed: "22a" and " 22" give nothing. One past the largest 64-bit value gives nothing
  // instead of wrapping, while the smallest is accepted.
  const std::pair<const char*, std::optional<std::int64_t>> ports[] = {{R"("2222")", 2222},
                                                                       {R"("22a")", std::nullopt},
                                                                       {R"(" 22")", std::nullopt},
                                                                       {R"("")", std::nullopt},
                                                                       {"5432.0", std::nullopt},
                                                                       {"9223372036854775808", std::nullopt},
                                                                       {R"("+7")", 7},
                                                                       {R"("-")", std::nullopt},
                                                                       {R"("-12")", -12},
                                                                       {R"("+-1")", std::nullopt},
                                                                       {"true", std::nullopt},
                                                                       {"-9223372036854775808", INT64_MIN}};
  for (auto& [v, want] : ports) {
    EXPECT_EQ(agent::int_of(Json::parse(v)), want) << v;
    EXPECT_EQ(agent::arg_n(Json{{"maxRows", Json::parse(v)}}, "maxRows"), want) << v;
  }
  auto texts = conn(R"({"connectionData":{"host":"","a":5432,"b":2.5,"c":true,"d":[1]}})");
  // For stored settings an empty text counts as not set, and numbers are turned into text.
  EXPECT_EQ(texts.s("host"), std::nullopt);
  EXPECT_EQ(texts.s("a"), "5432");
  EXPECT_EQ(texts.s("b"), "2.5");
  EXPECT_EQ(texts.s("c"), std::nullopt);
  EXPECT_EQ(texts.s("d"), std::nullopt);
  // Tool arguments are stricter than stored settings: an empty text is kept as given, and a number
  // is not accepted as text.
  EXPECT_EQ(agent::arg_s(Json{{"path", ""}}, "path"), "");
  EXPECT_EQ(agent::arg_s(Json{{"path", 5}}, "path"), std::nullopt);
  EXPECT_EQ(agent::arg_s(Json::array({"path"}), "path"), std::nullopt);
}

TEST(Conn, PortsOutOfRangeFailBeforeConnecting) {
  const std::pair<const char*, std::string> cases[] = {{R"({"port":70000})", "Geçersiz port: 70000"},
                                                       {R"({"port":-1})", "Geçersiz port: -1"},
                                                       {R"({"port":65535})", ""},
                                                       {R"({"port":"6380"})", ""},
                                                       {R"({})", ""}};
  for (auto& [data, err] : cases) {
    auto c = agent::make_conn(Json{{"connectionData", Json::parse(data)}});
    auto p = agent::port_of(c, 22);
    // An empty expected error means the port must be accepted.
    EXPECT_EQ(p.ok() ? "" : p.error(), err) << data;
  }
  EXPECT_EQ(*agent::port_of(agent::make_conn(Json{{"connectionData", {{"port", "6380"}}}}), 1), 6380);
  // The caller's default applies only when no port is stored.
  EXPECT_EQ(*agent::port_of(agent::make_conn(Json::object()), 3306), 3306);
}

TEST(Redis, SplitCommandLines) {
  using V = std::vector<std::string>;
  // Quotes group characters and disappear without ending the word, so a"b c"d is one word and
  // 'it''s' joins to its. An empty pair still yields an empty argument, unlike plain blanks. A
  // backslash outside quotes is literal, and an unclosed quote runs to the end of the line.
  const std::pair<const char*, V> cases[] = {
      {R"(SET greeting "hello world")", {"SET", "greeting", "hello world"}},
      {R"(GET "")", {"GET", ""}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"('it''s')", {"its"}},
      {R"("say \"hi\"")", {"say \"hi\""}},
      {R"(a\b)", {"a\\b"}},
      {R"(GET "open)", {"GET", "open"}},
      {"   ", {}},
      {"", {}},
      {"\tA\u00a0B\u3000C  ", {"A", "B", "C"}},
      {R"("a\)", {"a"}},
      {R"("x'y" 'q"r')", {"x'y", "q\"r"}},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(agent::split_cmd(in), want) << in;
}

TEST(Storage, UploadNames) {
  EXPECT_EQ(agent::upload_name("/srv/logs/app.log"), "app.log");
  // Nothing follows the last slash, so the fallback name is used, as for an empty path.
  EXPECT_EQ(agent::upload_name("/srv/logs/"), "dosya");
  EXPECT_EQ(agent::upload_name("notlar.txt"), "notlar.txt");
  EXPECT_EQ(agent::upload_name(""), "dosya");
  // Line breaks are percent-encoded because a raw one would end a header line; spaces and
  // non-ASCII letters pass unchanged.
  EXPECT_EQ(agent::disposition_name("a\r\nb"), "a%0D%0Ab");
  EXPECT_EQ(agent::disposition_name("düz ad.txt"), "düz ad.txt");
}

TEST(Sql, ReadGuard) {
  enum Dialect { both, pg, my };
  struct Case {
    const char* sql;
    bool ok;
    // Rows that leave this out are checked under both dialects; the others have syntax or
    // functions that only one dialect treats this way.
    Dialect only = both;
  } cases[] = {
      {"  SELECT 1", true},
      {"with x as (select 1) select * from x", true},
      {"show tables", true},
      {"DESCRIBE t", true},
      {"explain select 1", true},
      {"TABLE t", true},
      {"values (1)", true},
      {"selectx", true},
      {"-- c\nselect 1", false},
      {"/* c */ select 1", false},
      {"update t set a=1", false},
      {"delete from t", false},
      {"", false},
      // Leading white space is any Unicode white space.
      {"\u00a0\u3000select 1", true},
      {"\u2028\tSELECT 1", true},
      {"\u200bselect 1", false},
      // File writes on the database host, however written; the words alone are harmless.
      {"SELECT * FROM t INTO OUTFILE '/tmp/x'", false},
      {"select 1 into   dumpfile '/tmp/y'", false},
      {"select 1 INTO\nOUTFILE '/tmp/z'", false},
      {"select 1 /*! into outfile '/tmp/x' */", false, my},
      {"select 1 into/*M!*/outfile '/tmp/x'", false},
      {"select 1 into/* c */outfile '/tmp/x'", false},
      {"select 1 into -- c\n outfile '/tmp/x'", false},
      {"select 1 into#c\noutfile '/tmp/x'", false, my},
      {"select 1 /*!50001 into dumpfile '/tmp/x'*/", false, my},
      {"SELECT 'a' INTO @v", true},
      {"SELECT 'dumpfile', 'into outfile' AS x", true},
      {"select outfile_log, dumpfile from logs", true},
      {"select `into` outfile from t", true, my},
      {"select \"into\" outfile from t", true, pg},
      // A quote escaped by a backslash or not: read both ways.
      {"select 'a\\' into outfile '/tmp/x' -- '", false, my},
      {"select 'it''s' into outfile '/x'", false, my},
      // MySQL reads "--x" as two minus signs, not a comment.
      {"select 1 --1 into outfile '/tmp/x'", false, my},
      // PostgreSQL functions with effects outside the transaction.
      {"select lo_export(16401, '/tmp/x')", false, pg},
      {"SELECT pg_catalog.LO_IMPORT('/etc/passwd')", false, pg},
      {"select \"lo_unlink\"(1)", false, pg},
      {"select pg_catalog.\"pg_terminate_backend\"(1)", false, pg},
      {"select pg_cancel_backend /* c */ (1)", false, pg},
      {"select pg_create_physical_replication_slot('x', true)", false, pg},
      {"select * from pg_drop_replication_slot('keep_me')", false, pg},
      {"select pg_reload_conf()", false, pg},
      {"select pg_rotate_logfile()", false, pg},
      {"select pg_promote()", false, pg},
      {"select pg_stat_reset()", false, pg},
      {"select pg_stat_reset_shared('bgwriter')", false, pg},
      {"select pg_switch_wal()", false, pg},
      {"select dblink_exec('db', 'drop table t')", false, pg},
      {"select pg_advisory_lock(1)", false, pg},
      {"select pg_try_advisory_lock_shared(1)", false, pg},
      {"select pg_advisory_xact_lock(1)", true, pg},
      {"select pg_replication_origin_create('o')", false, pg},
      {"select query_to_xml('select pg_terminate_backend(1)', true, true, '')", false, pg},
      {"select U&\"\\006Co_export\"(1, '/x')", false, pg},
      {"select U&\"lo\"(1)", true, pg},
      {"select 1 from t where note = 'lo_export' and x = $q$pg_terminate_backend(1)$q$", true, pg},
      {"select 1 -- pg_terminate_backend(1)\n", true, pg},
      {"select /* lo_export( /* nested */ */ 1", true, pg},
      {"select e'\\'' , lo_export(1, '/x') -- '", false, pg},
      {"select lo_export(16401, '/tmp/x')", true, my},
  };
  // The second argument selects MySQL. For text whose quoting is ambiguous, one harmful reading is
  // enough to refuse: in 'a\' into outfile '/tmp/x' the string ends after the backslash if it does
  // not escape, which leaves INTO OUTFILE as live SQL.
  for (auto& c : cases) {
    if (c.only != my) {
      EXPECT_EQ(agent::read_only_text(c.sql, false), c.ok) << "PostgreSQL: " << c.sql;
    }
    if (c.only != pg) {
      EXPECT_EQ(agent::read_only_text(c.sql, true), c.ok) << "MySQL: " << c.sql;
    }
  }
}

// The names looked up in the catalog: however a name is spelt, it is there.
TEST(Sql, NamesOfAText) {
  struct Case {
    const char* sql;
    bool mysql;
    // Lower case and sorted, with a name found in both readings listed once; the vectors are
    // compared in order.
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT Public.\"Agent_Kill\"/* c */(1) -- agent_x", false, {"agent_kill", "public", "select"}},
      {"select 'not_a_name', $t$ nor_this $t$, e'\\'' , x", false, {"e", "select", "x"}},
      {"select `Db`.`F`() /*! + G() */ # h", true, {"db", "f", "g", "select"}},
      // A double-quoted MySQL string is a name under ANSI_QUOTES; a backslash may
      // or may not escape, so both readings' names are there.
      {"select \"F\"(), 'a\\' , k -- '", true, {"f", "k", "select"}},
  };
  for (auto& c : cases) EXPECT_EQ(agent::sql_names(c.sql, c.mysql), c.names) << c.sql;
}

}  // namespace
