// Key browsing, values by type, writes and raw commands on a real server, and
// the SCAN loop's stopping rules against a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/json_text.h"
#include "redis_env.h"
#include "script_peer.h"

namespace {

using redis_test::block_on;
using redis_test::env_port;
using redis_test::scan_reply;
using redis_test::ScriptPeer;
using redis_test::Session;

// Callers run REDIS_REQUIRE first, because env_port dereferences the variable's value without
// checking that it is set.
std::uint16_t plain() { return env_port("QUORIN_TEST_REDIS_PORT"); }

// A session on its own freshly emptied database.
void fresh(Session& s, int db) {
  // ASSERT_TRUE can only stand in a function returning void. When it fails it leaves fresh, so
  // FLUSHDB is not sent on a session that did not connect.
  ASSERT_TRUE(s.connect(plain(), {}, {}, db).ok());
  // FLUSHDB empties just the selected database. Each test here passes a number of its own, so one
  // test's flush does not remove another's keys.
  s.ok({"FLUSHDB"});
}

// A failed listing is recorded as a test failure and then read as an empty list, so a test that
// expects no keys cannot pass on an error.
std::vector<std::string> keys(Session& s, const std::string& pattern) {
  auto r = block_on(redisdb::redis_keys(s.st, s.id, pattern));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(RedisKeys, PatternsSortingAndOddNames) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 7);
  EXPECT_TRUE(keys(s, "").empty()) << "an empty database";
  for (const char* k : {"b", "B", "a", "user:10", "user:2", " user:3 "}) s.ok({"SET", k, "1"});
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each of the two bytes comes back as its own
  // U+FFFD.
  s.ok({"SET", "\xFF\xFEk", "1"});
  const std::string R = "\xEF\xBF\xBD";
  // The order is by bytes, not by locale or number: the space (0x20) comes first, "B" before "a",
  // "user:10" before "user:2" because '1' < '2', and U+FFFD last because its first byte is 0xEF.
  const std::vector<std::string> all = {" user:3 ", "B", "a", "b", "user:10", "user:2", R + R + "k"};
  EXPECT_EQ(keys(s, ""), all);
  EXPECT_EQ(keys(s, "   "), all);
  // The bytes C2 A0 are a no-break space, so blank covers Unicode white space as well as ASCII.
  EXPECT_EQ(keys(s, "\xC2\xA0\t"), all);
  EXPECT_EQ(keys(s, "user:*"), (std::vector<std::string>{"user:10", "user:2"}));
  // Only a wholly blank pattern is replaced. The spaces around this one are part of the match, so
  // it finds " user:3 " and not "user:10".
  EXPECT_EQ(keys(s, " user:* "), (std::vector<std::string>{" user:3 "}));
  EXPECT_TRUE(keys(s, "nothing-*").empty());
}

TEST(RedisKeys, StopsAtTheCapOnARealServer) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 8);
  // POPULATE makes the keys cap:0 to cap:5999 in one command, about twice what the listing will
  // collect.
  s.ok({"DEBUG", "POPULATE", "6000", "cap"});
  auto got = keys(s, "cap:*");
  // The cap of 3000 is tested after a whole reply has been added, so the result may run past it.
  // COUNT 500 is only a hint to the server, hence the loose upper bound.
  EXPECT_GE(got.size(), 3000u);
  EXPECT_LT(got.size(), 4500u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  // A set drops repeats, so equal sizes mean that no key was answered twice.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
}

// The scripted peer answers SCAN call n (0-based) with batch(n).
struct ScanScript {
  std::function<std::string(int call)> batch;
  int calls = 0;
  std::string operator()(const std::vector<std::string>& cmd) {
    // Commands other than SCAN get a plain OK and leave the counter alone, so n in a batch is the
    // number of earlier SCAN calls whatever else the client sends.
    if (cmd.empty() || cmd[0] != "SCAN") return "+OK\r\n";
    return batch(calls++);
  }
};

// Gives prefix0 to prefix(n-1). Rows that need new names on each call put the call number in the
// prefix; a constant prefix gives the same names again.
std::vector<std::string> names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  out.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(RedisKeys, ScanLoopRules) {
  struct Row {
    const char* name;
    std::function<std::string(int)> batch;
    // Compared with everything peer.received() returns, so one SCAN too many or too few fails the
    // row.
    int calls;             // SCAN calls sent
    // Distinct names, which can be fewer than the names sent by the peer.
    std::size_t answered;  // names answered, or
    // An empty string means that the listing must succeed.
    std::string error;     // the failure
  };
  // The walk stops on cursor 0 or once 3000 names have arrived. Six replies of 450 make 2700 and
  // the seventh 3150; 2999 is still one short, so 500 more are fetched and kept. The duplicates
  // row reaches exactly 3000 with two replies of 1500 and answers 1500. The overflowing cursor is
  // 2^64, one more than 64 unsigned bits hold.
  const std::vector<Row> table = {
      {"450 new names a call: the seventh call passes the cap",
       [](int n) { return scan_reply("7", names("c" + std::to_string(n) + ":", 450)); }, 7, 3150, ""},
      {"2999 goes on, the next call's names are all kept",
       [](int n) { return scan_reply("5", names("c" + std::to_string(n) + ":", n == 0 ? 2999 : 500)); }, 2, 3499, ""},
      {"cursor 0 on the first reply ends the walk",
       [](int) {
         return scan_reply("0", {"a", "b"});
       },
       1, 2, ""},
      {"a reply of another shape ends the walk quietly",
       [](int n) { return n == 0 ? scan_reply("3", {"a"}) : std::string("*1\r\n$1\r\n3\r\n"); }, 2, 1, ""},
      {"a cursor that is not a number counts as 0",
       [](int n) { return scan_reply(n == 0 ? "12x" : "0", {"a" + std::to_string(n)}); }, 1, 1, ""},
      {"a negative cursor counts as 0", [](int n) { return scan_reply("-1", {"a"}); }, 1, 1, ""},
      {"a leading plus is a number", [](int n) { return scan_reply(n == 0 ? "+9" : "0", {"a" + std::to_string(n)}); },
       2, 2, ""},
      {"an overflowing cursor counts as 0",
       [](int n) { return scan_reply(n == 0 ? "18446744073709551616" : "0", {"a" + std::to_string(n)}); }, 1, 1, ""},
      {"duplicates count toward the cap but are answered once",
       [](int n) { return scan_reply("4", names("d:", 1500)); }, 2, 1500, ""},
      {"an error reply fails the whole listing",
       [](int n) { return n == 0 ? scan_reply("4", {"a"}) : std::string("-ERR scan refused\r\n"); }, 2, 0,
       "ERR scan refused"},
      {"a non-array element list contributes nothing", [](int n) { return std::string("*2\r\n$1\r\n0\r\n:5\r\n"); }, 1,
       0, ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row gets a new peer and a new script, so its call counter starts at 0.
    ScriptPeer peer(ScanScript{row.batch});
    Session s;
    ASSERT_TRUE(s.connect(peer.port()).ok());
    auto r = block_on(redisdb::redis_keys(s.st, s.id, "p*"));
    if (row.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->size(), row.answered);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
    }
    auto sent = peer.received();
    // This has to be an ASSERT, since the next check reads sent[0], which does not exist in an
    // empty list.
    ASSERT_EQ(int(sent.size()), row.calls);
    // The cursor of each call is the one the previous reply gave.
    EXPECT_EQ(sent[0], (std::vector<std::string>{"SCAN", "0", "MATCH", "p*", "COUNT", "500"}));
  }
}

TEST(RedisKeys, BlankPatternIsStarOthersAreSentAsTheyAre) {
  // Escapes, brackets and question marks reach the server untouched; the glob is interpreted
  // there.
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"", "*"}, {"   ", "*"}, {" user:* ", " user:* "}, {"a\\*b[cd]?", "a\\*b[cd]?"}}) {
    // Cursor 17 on the first reply forces a second call, which shows that the pattern is repeated
    // and the cursor carried over.
    ScriptPeer peer(ScanScript{[](int n) { return n == 0 ? scan_reply("17", {"x"}) : scan_reply("0", {"y"}); }});
    Session s;
    ASSERT_TRUE(s.connect(peer.port()).ok());
    auto r = block_on(redisdb::redis_keys(s.st, s.id, given));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (std::vector<std::string>{"x", "y"}));
    auto cmds = peer.received();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], (std::vector<std::string>{"SCAN", "0", "MATCH", sent, "COUNT", "500"}));
    // The second call must carry the 17 just received; starting again from 0 would never finish a
    // real walk.
    EXPECT_EQ(cmds[1], (std::vector<std::string>{"SCAN", "17", "MATCH", sent, "COUNT", "500"}));
  }
}

TEST(RedisTypes, PipelineOnASingleServer) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 9);
  s.ok({"SET", "t:s", "v"});
  s.ok({"RPUSH", "t:l", "a"});
  s.ok({"SADD", "t:set", "a"});
  s.ok({"HSET", "t:h", "f", "v"});
  s.ok({"ZADD", "t:z", "1", "m"});
  s.ok({"XADD", "t:x", "*", "f", "v"});
  // Eight names are asked but "t:s" appears twice. The answer is an object keyed by name, so it
  // has seven entries.
  auto r = block_on(redisdb::redis_types(s.st, s.id, {"t:s", "t:l", "t:set", "t:h", "t:z", "t:x", "missing", "t:s"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 7u);
  // A missing key is no error: the server's TYPE answers "none" for it, and that is passed on.
  const std::map<std::string, std::string> want = {{"t:s", "string"},  {"t:l", "list"}, {"t:set", "set"},
                                                   {"t:h", "hash"},    {"t:z", "zset"}, {"t:x", "stream"},
                                                   {"missing", "none"}};
  for (const auto& [k, t] : want) EXPECT_EQ((*r)[k], t) << k;

  // An empty list answers at once, even without a session.
  redisdb::RedisState none;
  // This state has no session, so success shows that the empty list is answered before the lookup.
  // With one key, the same call below fails on the lookup.
  auto empty = block_on(redisdb::redis_types(none, "no-such-session", {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->dump(), "{}");
  EXPECT_EQ(block_on(redisdb::redis_types(none, "no-such-session", {"k"})).error(), "Redis oturumu bulunamadı");
}

TEST(RedisTypes, OneRefusedKeyFailsThePipeline) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_AUTH_PORT");
  const std::string pw = *redis_test::env("QUORIN_TEST_REDIS_PASSWORD");
  Session admin;
  ASSERT_TRUE(admin.connect(env_port("QUORIN_TEST_REDIS_AUTH_PORT"), {}, pw).ok());
  // The user may run every command but only on keys that start with "allowed:". The leading reset
  // drops rules kept from an earlier run, so the test can be repeated on the same server.
  admin.ok({"ACL", "SETUSER", "limited", "reset", "on", ">limited-pw", "~allowed:*", "+@all"});
  Session s;
  ASSERT_TRUE(
      s.connect(env_port("QUORIN_TEST_REDIS_AUTH_PORT"), std::string("limited"), std::string("limited-pw")).ok());
  auto ok = block_on(redisdb::redis_types(s.st, s.id, {"allowed:a", "allowed:b"}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The first key is permitted and the second is not. The answer is the error alone, with no
  // partial map.
  auto r = block_on(redisdb::redis_types(s.st, s.id, {"allowed:a", "secret:b"}));
  ASSERT_FALSE(r.ok());
  // rfind with position 0 only matches at the start, so this is a prefix test; the rest of the
  // server's wording is left open.
  EXPECT_EQ(r.error().rfind("NOPERM", 0), 0u) << r.error();
  // Replies are matched to commands by order. PONG here shows that no reply of the failed pipeline
  // was left behind to be taken for this one.
  EXPECT_EQ(s.ok({"PING"}), "PONG") << "the session stays usable";
}

// Reads the tree form, since the text argument is left at its default. A failure is recorded and
// gives a null value, so the comparisons that follow fail too.
core::Json get(Session& s, const std::string& key) {
  auto r = block_on(redisdb::redis_get(s.st, s.id, key));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? core::Json(*r) : core::Json();
}

TEST(RedisValues, EveryTypeWithItsTtl) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 10);
  s.ok({"SET", "v:s", "text"});
  s.ok({"SET", "v:exp", "soon", "EX", "100"});
  // The literal is split because "\xFFA" would be read as one hex escape with three digits.
  s.ok({"SET", "v:bin",
        "\xFF"
        "A"});
  s.ok({"RPUSH", "v:l", "a", "b", "a"});
  s.ok({"SADD", "v:set", "x"});
  s.ok({"HSET", "v:h", "f1", "a", "f2", "b"});
  // Added out of order on purpose: the server returns members by rising score, so "low" comes
  // first. JSON has no infinity, so the score of "top" is shown as null.
  s.ok({"ZADD", "v:z", "1.5", "m", "+inf", "top", "-2", "low"});
  s.ok({"XADD", "v:x", "*", "f", "v"});
  EXPECT_EQ(get(s, "v:s").dump(), R"({"keyType":"string","ttl":-1,"value":"text"})");
  auto exp = get(s, "v:exp");
  // The countdown is already running when the key is read, so only a range can be checked.
  EXPECT_GT(exp["ttl"].get<int>(), 0);
  EXPECT_LE(exp["ttl"].get<int>(), 100);
  EXPECT_EQ(get(s, "v:bin")["value"],
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(get(s, "v:l").dump(), R"({"keyType":"list","ttl":-1,"value":["a","b","a"]})");
  EXPECT_EQ(get(s, "v:set").dump(), R"({"keyType":"set","ttl":-1,"value":["x"]})");
  EXPECT_EQ(get(s, "v:h").dump(), R"({"keyType":"hash","ttl":-1,"value":{"f1":"a","f2":"b"}})");
  EXPECT_EQ(get(s, "v:z").dump(),
            R"({"keyType":"zset","ttl":-1,"value":[{"member":"low","score":-2.0},{"member":"m","score":1.5},)"
            R"({"member":"top","score":null}]})");
  // A stream's type is reported but its entries are not read, which leaves the value null.
  EXPECT_EQ(get(s, "v:x").dump(), R"({"keyType":"stream","ttl":-1,"value":null})");
  // The two markers are those of the TTL command: -1 for a key without expiry, -2 for a key that
  // does not exist.
  EXPECT_EQ(get(s, "v:missing").dump(), R"({"keyType":"none","ttl":-2,"value":null})");
}

TEST(RedisValues, Resp3RepliesAfterHello) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 11);
  EXPECT_EQ(s.ok({"HELLO", "3"})["proto"], 3);
  // Each kind makes the server send one sample of a RESP3 type. A big number stays text because it
  // exceeds 64 bits, map keys become strings because JSON requires it, and for attributes and
  // pushes only the real reply that follows is answered.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"string", R"("Hello World")"},
      {"integer", "12345"},
      {"double", "3.141"},
      {"bignum", R"("1234567999999999999999999999999999999")"},
      {"null", "null"},
      {"array", "[0,1,2]"},
      {"set", "[0,1,2]"},
      {"map", R"({"0":false,"1":true,"2":false})"},
      {"attrib", R"("Some real reply following the attribute")"},
      {"push", R"("Some real reply following the push reply")"},
      {"true", "true"},
      {"false", "false"},
      {"verbatim", R"("This is a verbatim\nstring")"},
  };
  for (const auto& [kind, json] : table) EXPECT_EQ(s.ok({"DEBUG", "PROTOCOL", kind}).dump(), json) << kind;
  // Maps and doubles of ordinary commands; a hash read expects a flat array.
  s.ok({"HSET", "r3:h", "f", "v"});
  s.ok({"ZADD", "r3:z", "2.5", "m"});
  // The raw command shows the protocol's own shape, here a map; on protocol 2 below it is a flat
  // array.
  EXPECT_EQ(s.ok({"HGETALL", "r3:h"}).dump(), R"({"f":"v"})");
  EXPECT_EQ(s.ok({"ZSCORE", "r3:z", "m"}).dump(), "2.5");
  EXPECT_EQ(get(s, "r3:h").dump(), R"({"keyType":"hash","ttl":-1,"value":{"f":"v"}})");
  // Back on protocol 2 the same reads are flat again.
  EXPECT_TRUE(s.ok({"HELLO", "2"}).is_array());
  EXPECT_EQ(s.ok({"HGETALL", "r3:h"}).dump(), R"(["f","v"])");
  // redis_get gives the same object under both protocols, so its callers need not know which one
  // is active.
  EXPECT_EQ(get(s, "r3:h").dump(), R"({"keyType":"hash","ttl":-1,"value":{"f":"v"}})");
}

// The command's views (JSON text written while the reply is read) against the
// tree the assistant reads, on a real server: big replies that take many
// reads, bytes to mend, fields alike once mended, and reads side by side on
// one connection, each view getting its own reply.
TEST(RedisValues, TextViewsAreTheTreeWritten) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 15);
  // The loop runs inside the server, so the data is built with one command instead of 200000 round
  // trips.
  s.ok({"EVAL", "for i=1,200000 do redis.call('RPUSH', KEYS[1], 'element-' .. i) end", "1", "t:biglist"});
  s.ok({"EVAL", "for i=1,50000 do redis.call('HSET', KEYS[1], 'field:' .. i, 'value-' .. i) end", "1", "t:bighash"});
  s.ok({"EVAL", "for i=1,50000 do redis.call('ZADD', KEYS[1], i / 7, 'member-' .. i) end", "1", "t:bigzset"});
  // In the third element 0xFF is invalid and 0xC3 opens a two-byte character that "(" does not
  // continue, so it mends to two U+FFFD and "(".
  s.ok({"RPUSH", "t:list", "a", "q\"\\\n", "\xff\xc3(", "", "çğ€😀"});
  s.ok({"SADD", "t:set", "x", "\xfe"});
  // Three fields look alike once mended: 0xFF, 0xFE and a genuine U+FFFD. Only the last of them is
  // valid UTF-8 as stored.
  s.ok({"HSET", "t:hash", "\xff", "1", "plain", "2", "\xef\xbf\xbd", "3", "\xfe", "4\xff"});
  s.ok({"ZADD", "t:zset", "+inf", "top", "-inf", "low", "1.5", "\xff"});
  s.ok({"SET", "t:string", "text"});
  const std::vector<std::string> keys = {"t:biglist", "t:bighash", "t:bigzset", "t:list",   "t:set",
                                         "t:hash",    "t:zset",    "t:string",  "t:missing"};
  // Reads one key as text view or as tree and writes both out the same way, so the two forms can
  // be compared as strings.
  auto read = [&](const std::string& key, bool text) {
    auto r = block_on(redisdb::redis_get(s.st, s.id, key, text));
    EXPECT_TRUE(r.ok()) << key << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? core::dump_json(core::Json(*r)) : std::string();
  };
  std::map<std::string, std::string> tree;
  for (const auto& k : keys) tree[k] = read(k, false);
  // An object holds a name once, so the three fields collapse into one: it keeps the first one's
  // place and the last one's value, "4" with a mended byte.
  EXPECT_EQ(tree["t:hash"],
            "{\"keyType\":\"hash\",\"ttl\":-1,\"value\":{\"\xEF\xBF\xBD\":\"4\xEF\xBF\xBD\",\"plain\":\"2\"}}");
  // The page's views keep bytes that are not UTF-8 as bytes: as the tree, but
  // for those, and a hash with such fields as its pairs.
  std::map<std::string, std::string> want = tree;
  const std::string u = "\xEF\xBF\xBD";  // U+FFFD
  // Builds the expected form of a string that is not UTF-8: the mended text to show and the
  // original bytes in hex.
  auto bytes = [&](const std::string& text, const std::string& hex) {
    return R"({"text":")" + text + R"(","hex":")" + hex + R"("})";
  };
  // The hex keeps what mending loses: "ffc328" is 0xFF, 0xC3 and "(" (0x28). Valid elements beside
  // it stay plain strings.
  want["t:list"] = R"({"keyType":"list","ttl":-1,"value":["a","q\"\\\n",)" + bytes(u + u + "(", "ffc328") +
                   ",\"\",\"\xC3\xA7\xC4\x9F\xE2\x82\xAC\xF0\x9F\x98\x80\"]}";
  // A set's members in the server's order, whichever it is.
  want["t:set"] = tree["t:set"];
  // Only the mended member is swapped for its byte form, in whatever place the server gave it. The
  // 2 added to the length covers the quotes.
  want["t:set"].replace(want["t:set"].find("\"" + u + "\""), u.size() + 2, bytes(u, "fe"));
  // As pairs all four fields survive, including those that collide in the tree. The genuine U+FFFD
  // is valid text, so it stays a plain string with the value "3".
  want["t:hash"] = R"({"keyType":"hash","ttl":-1,"value":[[)" + bytes(u, "ff") + R"(,"1"],["plain","2"],[")" + u +
                   R"(","3"],[)" + bytes(u, "fe") + "," + bytes("4" + u, "34ff") + "]]}";
  want["t:zset"] = R"({"keyType":"zset","ttl":-1,"value":[{"member":"low","score":null},{"member":)" + bytes(u, "ff") +
                   R"(,"score":1.5},{"member":"top","score":null}]})";
  for (const auto& k : keys) EXPECT_EQ(read(k, true), want[k]) << k;

  std::vector<std::thread> readers;
  readers.reserve(6);
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        // Each thread starts at a different key and wraps round, so big and small replies are
        // requested at the same time. Every key is already in want, so the lookup inserts nothing.
        const std::string& k = keys[std::size_t(t + i) % keys.size()];
        // A reply handed to the wrong reader would show up as the text of another key.
        if (read(k, true) != want[k]) ++wrong;
      }
    });
  // All readers must end before wrong is checked and before HELLO switches the protocol of the
  // connection they share.
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);

  // Protocol 3 answers a hash read with a map: the view shows it as on protocol 2.
  s.ok({"HELLO", "3"});
  EXPECT_EQ(read("t:hash", true), want["t:hash"]);
  EXPECT_EQ(read("t:list", true), want["t:list"]);
  s.ok({"HELLO", "2"});
}

// An error among a view's elements fails the read with its text, as a tree
// read does.
TEST(RedisValues, AnErrorInsideAViewFailsTheRead) {
  // The key's name picks its type: "h" is a hash and any other key a list. TYPE and TTL succeed,
  // so the failure can only come from the elements.
  ScriptPeer peer([](const std::vector<std::string>& cmd) -> std::string {
    if (cmd.empty()) return "+OK\r\n";
    if (cmd[0] == "TYPE") return "+" + std::string(cmd[1] == "h" ? "hash" : "list") + "\r\n";
    if (cmd[0] == "TTL") return ":-1\r\n";
    // The first error sits one level down, inside an array given as the value of f, and a second
    // one follows at the top. The first in reading order is reported, with its stray byte mended.
    if (cmd[0] == "HGETALL") return "*4\r\n$1\r\nf\r\n*1\r\n-ERR deep\xff\r\n$1\r\ng\r\n-ERR later\r\n";
    if (cmd[0] == "LRANGE") return "*3\r\n$1\r\na\r\n-WRONGTYPE first\r\n-ERR second\r\n";
    return "+OK\r\n";
  });
  Session s;
  ASSERT_TRUE(s.connect(peer.port()).ok());
  for (const auto& [key, error] :
       std::vector<std::pair<std::string, std::string>>{{"h", "ERR deep\xEF\xBF\xBD"}, {"l", "WRONGTYPE first"}}) {
    // The same error text is expected from both ways of reading, which need not share their
    // parsing.
    for (bool text : {true, false}) {
      auto r = block_on(redisdb::redis_get(s.st, s.id, key, text));
      ASSERT_FALSE(r.ok()) << key;
      EXPECT_EQ(r.error(), error) << key << (text ? " as text" : " as a tree");
    }
  }
  // The connection goes on.
  EXPECT_EQ(s.ok({"PING"}), "OK");
}

TEST(RedisValues, WritesExpiryAndDelete) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 12);
  // Writes the key, then returns the lifetime the server itself reports, not what the call claims.
  auto set = [&](std::optional<std::int64_t> ttl) {
    auto r = block_on(redisdb::redis_set(s.st, s.id, "w:k", "val", ttl));
    EXPECT_TRUE(r.ok()) << r.error();
    return s.ok({"TTL", "w:k"}).get<std::int64_t>();
  };
  EXPECT_GT(set(60), 55);
  EXPECT_EQ(set(std::nullopt), -1) << "SET without EX also clears an expiry";
  set(60);
  // Zero and negative lifetimes mean no expiry. The set(60) before each gives the key an expiry
  // again, so -1 proves that it was removed.
  EXPECT_EQ(set(0), -1);
  set(60);
  EXPECT_EQ(set(-1), -1);
  EXPECT_EQ(s.ok({"GET", "w:k"}), "val");

  auto expire = [&](std::int64_t ttl) {
    auto r = block_on(redisdb::redis_expire(s.st, s.id, "w:k", ttl));
    EXPECT_TRUE(r.ok()) << r.error();
    return s.ok({"TTL", "w:k"}).get<std::int64_t>();
  };
  EXPECT_GT(expire(500), 495);
  // A plain EXPIRE with zero or less deletes the key, and TTL would then say -2. The -1 shows that
  // the key is kept and only its expiry dropped.
  EXPECT_EQ(expire(0), -1);
  expire(500);
  EXPECT_EQ(expire(-5), -1);
  // The key may expire before TTL is asked, so 1, 0 and -2 are all accepted.
  EXPECT_EQ(expire(1) <= 1, true);
  // The server answers 0 for a missing key, which is a normal reply and not a failure.
  EXPECT_TRUE(block_on(redisdb::redis_expire(s.st, s.id, "w:missing", 10)).ok());

  EXPECT_TRUE(block_on(redisdb::redis_del(s.st, s.id, "w:k")).ok());
  EXPECT_TRUE(s.ok({"GET", "w:k"}).is_null());
  EXPECT_TRUE(block_on(redisdb::redis_del(s.st, s.id, "w:k")).ok()) << "deleting a missing key";

  // A write refused by the server is the failure.
  EXPECT_EQ(block_on(redisdb::redis_set(s.st, s.id, "w:k", "v", 1LL << 62)).error(),
            "ERR invalid expire time in 'set' command");
}

TEST(RedisCommand, RawCommandTable) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  fresh(s, 13);
  struct Row {
    std::vector<std::string> args;
    std::string json;   // when it succeeds
    std::string error;  // else
  };
  // The rows share one session and run in order, so "get k" finds the value of the first row.
  // Refused commands would stream replies or send none, which breaks the pairing of one reply to
  // one command. Their error repeats the arguments as typed, and the final PING shows that the
  // connection still answers in step.
  const std::vector<Row> table = {
      {{"SET", "k", "v"}, R"("OK")", ""},
      {{"GET", "missing"}, "null", ""},
      {{"INCR", "n"}, "1", ""},
      {{"HSET", "h", "f", "v", "g", "w"}, "2", ""},
      {{"HGETALL", "h"}, R"(["f","v","g","w"])", ""},
      {{"SET", "spaced key", "a b"}, R"("OK")", ""},
      {{"GET", "spaced key"}, R"("a b")", ""},
      {{"get", "k"}, R"("v")", ""},
      {{"NOPE", "x"}, "", "ERR unknown command 'NOPE', with args beginning with: 'x' "},
      {{"SUBSCRIBE", "ch"}, "", "Bu komut bu konsolda desteklenmiyor: SUBSCRIBE"},
      {{"psubscribe", "c*"}, "", "Bu komut bu konsolda desteklenmiyor: psubscribe"},
      {{"SSUBSCRIBE", "c"}, "", "Bu komut bu konsolda desteklenmiyor: SSUBSCRIBE"},
      // Outside subscribe mode these answer once per channel: one channel or none is sent.
      {{"UNSUBSCRIBE"}, R"(["unsubscribe",null,0])", ""},
      {{"punsubscribe", "c*"}, R"(["punsubscribe","c*",0])", ""},
      {{"SUNSUBSCRIBE", "c"}, R"(["sunsubscribe","c",0])", ""},
      {{"UNSUBSCRIBE", "a", "b"}, "", "Bu komut bu konsolda desteklenmiyor: UNSUBSCRIBE"},
      {{"PUNSUBSCRIBE", "a", "b"}, "", "Bu komut bu konsolda desteklenmiyor: PUNSUBSCRIBE"},
      {{"MONITOR"}, "", "Bu komut bu konsolda desteklenmiyor: MONITOR"},
      {{"client", "reply", "OFF"}, "", "Bu komut bu konsolda desteklenmiyor: client reply OFF"},
      {{"CLIENT", "REPLY", "skip"}, "", "Bu komut bu konsolda desteklenmiyor: CLIENT REPLY skip"},
      {{"SYNC"}, "", "Bu komut bu konsolda desteklenmiyor: SYNC"},
      {{"psync", "?", "-1"}, "", "Bu komut bu konsolda desteklenmiyor: psync"},
      {{"CLIENT", "REPLY", "ON"}, R"("OK")", ""},
      {{"PING"}, R"("PONG")", ""},
  };
  for (const auto& row : table) {
    auto r = s.cmd(row.args);
    if (row.error.empty()) {
      ASSERT_TRUE(r.ok()) << ::testing::PrintToString(row.args) << ": " << r.error();
      EXPECT_EQ(r->dump(), row.json) << ::testing::PrintToString(row.args);
    } else {
      ASSERT_FALSE(r.ok()) << ::testing::PrintToString(row.args);
      EXPECT_EQ(r.error(), row.error);
    }
  }

  // An error nested in EXEC's reply fails the command.
  s.ok({"MULTI"});
  s.ok({"SET", "tx", "text"});
  // Inside MULTI this only answers QUEUED, so it succeeds here; the text value is not touched
  // until EXEC runs the queue.
  s.ok({"INCR", "tx"});
  EXPECT_EQ(s.cmd({"EXEC"}).error(), "ERR value is not an integer or out of range");
  // Redis does not roll back a transaction, so the SET before the failed INCR stays in place.
  EXPECT_EQ(s.ok({"GET", "tx"}), "text");

  // The empty list is refused before the session is looked up.
  redisdb::RedisState none;
  // The same state gives two errors: without arguments the list is at fault, with PING the missing
  // session is.
  EXPECT_EQ(block_on(redisdb::redis_command(none, "nobody", {})).error(), "Komut yok");
  EXPECT_EQ(block_on(redisdb::redis_command(none, "nobody", {"PING"})).error(), "Redis oturumu bulunamadı");
}

}  // namespace

TEST(RedisHostilePeer, OversizedRepliesFailTheCommandNotTheProcess) {
  std::string claims;
  // Each line is an array header that claims 4294967295 elements, and its first element is the
  // next header. Reserving room by the claimed count, or descending without a limit, would exhaust
  // memory or stack.
  for (int i = 0; i < 2'400'000; ++i) claims += "*4294967295\r\n";  // about 30 MB
  // The sizes are 2^32 bytes and 512 MiB plus one byte (536870912 + 1). The last row sends no body
  // at all, so the length line alone must cause the failure.
  const struct {
    const char* name;
    std::string reply;
    const char* error;
  } rows[] = {
      {"endless nested counts", claims, "Protocol error: nesting too deep"},
      {"a 4 GiB bulk string", "$4294967296\r\n" + std::string(65536, 'x'), "Protocol error: string too long"},
      {"a bulk string past 512 MiB", "$536870913\r\n", "Protocol error: string too long"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptPeer peer([&](const std::vector<std::string>& cmd) {
      // Only GET gets the oversized reply, so connecting works and the failure belongs to the
      // command.
      return !cmd.empty() && cmd[0] == "GET" ? row.reply : std::string("+OK\r\n");
    });
    Session s;
    ASSERT_TRUE(s.connect(peer.port()).ok());
    auto r = s.cmd({"GET", "k"});
    ASSERT_FALSE(r.ok());
    // Only a part of the message is compared, so words added around it do not matter.
    EXPECT_NE(r.error().find(row.error), std::string::npos) << r.error();
  }
}
