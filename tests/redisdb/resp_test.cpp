// The reply parser on byte fixtures: every kind of RESP2 and RESP3, fed whole,
// byte by byte and split at random; malformed input; a fuzz run of truncated
// and corrupted streams.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "redisdb/redisdb.h"
#include "redisdb/resp.h"
#include "redisdb/view.h"

namespace {

using redisdb::Parser;
using redisdb::Reply;

// The json text is compared exactly, so key order and number form count. An empty str means that
// rv_str gives no string for the reply.
struct Fixture {
  const char* name;
  std::string bytes;
  std::string json;                // rv_to_json, dumped
  std::optional<std::string> str;  // rv_str
};

std::vector<Fixture> fixtures() {
  using namespace std::string_literals;
  // Some rows fix rules that are easy to break. A repeated map key keeps its first place and takes
  // the last value, so a, b, a gives {"a":3,"b":2}. Keys that are arrays, verbatim strings or big
  // numbers become their own JSON text, quotes included. Errors turn into null. A verbatim length
  // counts its tag and colon: 4 bytes for "txt:" and 11 for "Some string" make 15.
  return {
      {"ok", "+OK\r\n", R"("OK")", "OK"},
      {"simple", "+PONG\r\n", R"("PONG")", "PONG"},
      {"error", "-ERR bad thing\r\n", "null", std::nullopt},
      {"blob error", "!8\r\nSYNTAX x\r\n", "null", std::nullopt},
      {"integer", ":-5\r\n", "-5", "-5"},
      {"integer plus", ":+7\r\n", "7", "7"},
      {"integer max", ":9223372036854775807\r\n", "9223372036854775807", "9223372036854775807"},
      {"bulk", "$3\r\nabc\r\n", R"("abc")", "abc"},
      {"empty bulk", "$0\r\n\r\n", R"("")", ""},
      {"bulk with CRLF inside", "$4\r\na\r\nb\r\n", R"("a\r\nb")", "a\r\nb"},
      {"null bulk", "$-1\r\n", "null", std::nullopt},
      {"null array", "*-1\r\n", "null", std::nullopt},
      {"null", "_\r\n", "null", std::nullopt},
      {"invalid utf-8",
       "$2\r\n\xff"
       "A\r\n",
       "\"\xEF\xBF\xBD"
       "A\"",
       "\xEF\xBF\xBD"
       "A"},
      {"empty array", "*0\r\n", "[]", std::nullopt},
      {"empty map", "%0\r\n", "{}", std::nullopt},
      {"array", "*2\r\n:1\r\n$1\r\nx\r\n", R"([1,"x"])", std::nullopt},
      {"nested", "*2\r\n*1\r\n:1\r\n*0\r\n", "[[1],[]]", std::nullopt},
      {"set", "~2\r\n:1\r\n:2\r\n", "[1,2]", std::nullopt},
      {"map repeated key", "%3\r\n$1\r\na\r\n:1\r\n$1\r\nb\r\n:2\r\n$1\r\na\r\n:3\r\n", R"({"a":3,"b":2})",
       std::nullopt},
      {"map scalar keys", "%3\r\n:7\r\n:1\r\n#t\r\n:2\r\n_\r\n:3\r\n", R"({"7":1,"true":2,"null":3})", std::nullopt},
      {"map array key", "%1\r\n*2\r\n:1\r\n$1\r\nx\r\n:5\r\n", R"({"[1,\"x\"]":5})", std::nullopt},
      {"map verbatim and bignum keys", "%2\r\n=7\r\ntxt:abc\r\n:1\r\n(12\r\n:2\r\n", R"({"\"abc\"":1,"\"12\"":2})",
       std::nullopt},
      {"map double key", "%1\r\n,2.5\r\n:1\r\n", R"({"2.5":1})", std::nullopt},
      {"map error key", "%1\r\n-ERR k\r\n:1\r\n", R"({"null":1})", std::nullopt},
      {"double", ",2.5\r\n", "2.5", "2.5"},
      {"double integral", ",3\r\n", "3.0", "3"},
      {"double exponent", ",1e21\r\n", "1e+21", "1000000000000000000000"},
      {"double inf", ",inf\r\n", "null", "inf"},
      {"double -inf", ",-inf\r\n", "null", "-inf"},
      {"double nan", ",nan\r\n", "null", "NaN"},
      {"true", "#t\r\n", "true", std::nullopt},
      {"false", "#f\r\n", "false", std::nullopt},
      {"bignum", "(123456789012345678901234567890\r\n", R"("123456789012345678901234567890")", std::nullopt},
      {"negative bignum", "(-42\r\n", R"("-42")", std::nullopt},
      {"verbatim", "=15\r\ntxt:Some string\r\n", R"("Some string")", std::nullopt},
      // an attribute gives the reply it stands before
      {"attribute", "|1\r\n+key\r\n+val\r\n$2\r\nhi\r\n", "\"hi\"", "hi"},
      {"attribute inside array", "*2\r\n|1\r\n+a\r\n:1\r\n:5\r\n:6\r\n", "[5,6]", std::nullopt},
      {"push", ">2\r\n+message\r\n:1\r\n", "null", std::nullopt},
      {"nested error", "*2\r\n+OK\r\n-ERR inner\r\n", R"(["OK",null])", std::nullopt},
      {"streamed string", "$?\r\n;4\r\nHell\r\n;1\r\no\r\n;0\r\n", R"("Hello")", "Hello"},
      {"streamed array", "*?\r\n:1\r\n*?\r\n.\r\n.\r\n", "[1,[]]", std::nullopt},
      {"streamed map", "%?\r\n+a\r\n:1\r\n.\r\n", R"({"a":1})", std::nullopt},
      {"deep", std::string(200 * 4, ' '), "", std::nullopt},  // filled below
  };
}

std::vector<Fixture> all_fixtures() {
  // The row for deep nesting must stay last, because its bytes and json are filled in through
  // back(). A fixture added after it would be overwritten.
  auto f = fixtures();
  std::string deep, json;
  // 200 arrays of one element each around the integer 1. The depth has to stay within
  // Parser::kMaxDepth, or the fixture would be an error instead of a reply.
  for (int i = 0; i < 200; ++i) deep += "*1\r\n", json += "[";
  deep += ":1\r\n";
  json += "1";
  for (int i = 0; i < 200; ++i) json += "]";
  f.back().bytes = deep;
  f.back().json = json;
  return f;
}

// Parses everything in `bytes`; all replies must be complete.
std::vector<Reply> parse_all(const std::string& bytes, std::size_t step = 0) {
  Parser p;
  std::vector<Reply> out;
  // Runs until the parser has no further complete reply. Ending on incomplete is normal, both
  // between pieces and at the end of the input, so only an error fails here.
  auto drain = [&] {
    Reply r;
    Parser::Status st;
    while ((st = p.next(r)) == Parser::Status::ok) out.push_back(std::move(r));
    EXPECT_NE(st, Parser::Status::error) << p.error();
  };
  // Step 0 feeds everything at once. Any other step feeds that many bytes and drains after each
  // piece, so the parser has to resume from wherever the cut fell.
  if (step == 0) {
    p.feed(bytes);
    drain();
  } else {
    for (std::size_t i = 0; i < bytes.size(); i += step) {
      p.feed(std::string_view(bytes).substr(i, step));
      drain();
    }
  }
  // Bytes the parser did not consume would show up here. The callers check the number of replies
  // as well, since this alone does not prove that the last one was finished.
  EXPECT_EQ(p.buffered(), 0u);
  return out;
}

TEST(RedisRespParser, FixturesConvert) {
  for (const auto& f : all_fixtures()) {
    SCOPED_TRACE(f.name);
    auto replies = parse_all(f.bytes);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(redisdb::rv_str(replies[0]), f.str);
    EXPECT_EQ(redisdb::rv_to_json(replies[0]).dump(), f.json);
  }
}

TEST(RedisRespParser, ByteByByteAndInOneStreamGiveTheSame) {
  // With all fixtures back to back, a parser that takes one byte too many or too few spoils the
  // next reply. Step 1 also splits every CRLF and every length.
  std::string stream;
  std::vector<std::string> expected;
  for (const auto& f : all_fixtures()) {
    stream += f.bytes;
    expected.push_back(f.json);
  }
  for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096)}) {
    SCOPED_TRACE(step);
    auto replies = parse_all(stream, step);
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < replies.size(); ++i)
      EXPECT_EQ(redisdb::rv_to_json(std::move(replies[i])).dump(), expected[i]);
  }
}

TEST(RedisRespParser, KindsAndErrorsKeepTheirParts) {
  // Three replies in one string: a verbatim text, an array whose second element is a blob error,
  // and a push.
  auto r = parse_all("=15\r\ntxt:Some string\r\n*2\r\n+OK\r\n!8\r\nSYNTAX x\r\n>2\r\n+a\r\n:1\r\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, Reply::Kind::verbatim);
  EXPECT_EQ(std::string(r[0].tag.begin(), r[0].tag.end()), "txt");
  EXPECT_EQ(r[0].str, "Some string");
  // find_error looks below the top level: the reply itself is an array, and the error is one of
  // its elements.
  ASSERT_NE(r[1].find_error(), nullptr);
  EXPECT_EQ(r[1].find_error()->str, "SYNTAX x");
  EXPECT_EQ(r[2].kind, Reply::Kind::push);
  EXPECT_EQ(r[2].find_error(), nullptr);
}

TEST(RedisRespParser, MalformedInputIsAnErrorAndStaysOne) {
  std::string deep;
  // The loop runs to kMaxDepth inclusive, which opens one level more than the parser allows.
  for (std::size_t i = 0; i <= Parser::kMaxDepth; ++i) deep += "*1\r\n";
  // Each row breaks one rule. The rows with lengths longer than a server may send carry no
  // payload, so they must fail on the length line alone: 536870913 is 512 MiB plus one byte. In
  // "$3\r\nabcd" the fourth letter stands where the CRLF belongs.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"unknown type", "?\r\n"},
      {"integer letters", ":abc\r\n"},
      {"integer empty", ":\r\n"},
      {"integer sign only", ":-\r\n"},
      {"integer overflow", ":99999999999999999999\r\n"},
      {"bulk length -2", "$-2\r\n"},
      {"bulk length letters", "$abc\r\n"},
      {"bulk length plus", "$+3\r\nabc\r\n"},
      {"bulk too long for its length", "$3\r\nabcd\r\n"},
      {"bulk length huge", "$99999999999999999999\r\n"},
      {"bulk longer than a server may send", "$536870913\r\n"},
      {"verbatim longer than a server may send", "=4294967296\r\n"},
      {"array -2", "*-2\r\n"},
      {"array letters", "*x\r\n"},
      {"map null", "%-1\r\n"},
      {"boolean", "#x\r\n"},
      {"double", ",abc\r\n"},
      {"double empty", ",\r\n"},
      {"bignum", "(12a\r\n"},
      {"verbatim too short", "=3\r\ntxt\r\n"},
      {"verbatim without colon", "=5\r\ntxtxx\r\n"},
      {"null with text", "_x\r\n"},
      {"CR without LF", "+OK\rX\r\n"},
      {"LF inside a line", "+O\nK\r\n"},
      {"end marker at top", ".\r\n"},
      {"end marker in counted array", "*2\r\n:1\r\n.\r\n"},
      {"map ended after a key", "%?\r\n+a\r\n.\r\n"},
      {"string part outside a string", ";4\r\nabcd\r\n"},
      {"no part in a streamed string", "$?\r\n:1\r\n"},
      {"nesting too deep", deep},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    Parser p;
    p.feed(bytes);
    Reply r;
    EXPECT_EQ(p.next(r), Parser::Status::error);
    // rfind with position 0 matches only at the start, so this checks the prefix of the message.
    EXPECT_EQ(p.error().rfind("Protocol error: ", 0), 0u) << p.error();
    // After an error the parser can't know where the next reply begins, so even a well-formed one
    // must not bring it back.
    p.feed("+OK\r\n");
    EXPECT_EQ(p.next(r), Parser::Status::error);
  }
}

// Heap in use, from the allocator's own counters.
std::size_t heap_in_use() {
  // Large blocks are mapped on their own and counted in hblkhd, the rest in uordblks. Leaving out
  // either would hide part of a big reservation. mallinfo2 belongs to glibc, which ties these
  // tests to that allocator.
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(RedisRespParser, CountsReserveNoMoreThanTheBytesReceived) {
  // Aggregates that claim 2^32 children each, nested below the depth limit: a
  // reservation per claim would take gigabytes before a single child arrives.
  std::string claims;
  // This makes kMaxDepth - 1 headers, and the one in top brings the nesting to exactly the limit.
  // One more would give an error instead of the incomplete expected below.
  for (std::size_t i = 0; i + 1 < Parser::kMaxDepth; ++i) claims += "*4294967295\r\n";
  for (const char* top : {"*4294967295\r\n", "%4294967295\r\n", "~4294967295\r\n"}) {
    SCOPED_TRACE(top);
    std::size_t before = heap_in_use();
    Parser p;
    p.feed(top + claims);
    Reply r;
    ASSERT_EQ(p.next(r), Parser::Status::incomplete);
    // The limit is 8 MiB for all levels together, measured while the parser still holds its state.
    EXPECT_LT(heap_in_use() - before, std::size_t(8) << 20);
  }
}

TEST(RedisRespParser, EveryTruncationIsIncompleteNeverWrong) {
  for (const auto& f : all_fixtures()) {
    SCOPED_TRACE(f.name);
    // The cut stops short of the full length, so a reply is missing at least its last byte. That
    // includes an attribute whose own parts are complete but whose reply has not come, and a
    // streamed string without its closing part.
    for (std::size_t cut = 0; cut < f.bytes.size(); ++cut) {
      Parser p;
      p.feed(std::string_view(f.bytes).substr(0, cut));
      Reply r;
      ASSERT_EQ(p.next(r), Parser::Status::incomplete) << "cut at " << cut;
    }
  }
}

TEST(RedisRespParser, ReadsIntoPreparedRoom) {
  Parser p;
  const std::string bytes = "*3\r\n$5\r\nhello\r\n:1\r\n$-1\r\n";
  for (char c : bytes) {
    // Sixteen bytes are asked for and one is committed, so the parser must count only what was
    // committed and not the room it handed out.
    char* room = p.prepare(16);
    room[0] = c;
    p.commit(1);
  }
  Reply r;
  ASSERT_EQ(p.next(r), Parser::Status::ok);
  EXPECT_EQ(redisdb::rv_to_json(std::move(r)).dump(), R"(["hello",1,null])");
  EXPECT_EQ(p.next(r), Parser::Status::incomplete);
}

// Rebuilds what it is handed, to be compared with the tree the parser makes.
struct Rebuild final : redisdb::ReplySink {
  std::vector<Reply> got;  // one per reply that went to the sink
  bool open = false;
  // The announced count is ignored; the size of the rebuilt reply comes from the elements that
  // arrive.
  void begin(Reply::Kind kind, std::uint64_t) override {
    EXPECT_FALSE(open);
    open = true;
    got.push_back(Reply::aggregate(kind, {}));
  }
  void bulk(std::string_view bytes) override { got.back().elems.push_back(Reply::bulk(std::string(bytes))); }
  void element(Reply&& e) override { got.back().elems.push_back(std::move(e)); }
  void end() override {
    EXPECT_TRUE(open);
    open = false;
  }
};

// Random streams of valid replies, cut, corrupted or replaced by noise: the
// parser answers ok, incomplete or error and nothing else happens, with a
// sink offered (every other round) or not.
TEST(RedisRespParser, FuzzTruncatedAndCorruptedStreams) {
  const auto fx = all_fixtures();
  // A fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(20240611);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0; the callers add 1
  // or check for an empty string first.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string alphabet = "+-:$*%~>|_,#(=!;.?\r\n0123456789-tfabc";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    std::size_t count = 1 + pick(6);
    for (std::size_t i = 0; i < count; ++i) s += fx[pick(fx.size())].bytes;
    const std::size_t valid_len = s.size();
    const int mode = round % 4;
    if (mode == 1) {  // cut anywhere
      // The + 1 lets the cut fall at the very end, which leaves the stream whole. The check on
      // valid_len below then expects every reply.
      s.resize(pick(s.size() + 1));
    } else if (mode == 2) {  // flip, insert, delete bytes
      // One to four edits. Deletions can empty the string, so that is checked before each pick of
      // a position.
      for (std::size_t k = 0, n = 1 + pick(4); k < n && !s.empty(); ++k) {
        std::size_t at = pick(s.size());
        switch (pick(3)) {
          case 0: s[at] = alphabet[pick(alphabet.size())]; break;
          case 1: s.insert(s.begin() + long(at), alphabet[pick(alphabet.size())]); break;
          default: s.erase(s.begin() + long(at)); break;
        }
      }
    } else if (mode == 3) {  // noise from the protocol's own alphabet
      s.clear();
      for (std::size_t k = 0, n = pick(200); k < n; ++k) s += alphabet[pick(alphabet.size())];
    }
    Parser p;
    Rebuild sink;
    // Both choices follow from round, so modes 1 and 3 always get the sink and modes 0 and 2 never
    // do. Whole valid streams with a sink are the matter of TopLevelArraysAndSetsGoToTheSink.
    redisdb::ReplySink* offer = round % 2 ? &sink : nullptr;
    std::size_t fed = 0;
    // If the cut left nothing to feed, the loop below does not run and this value is the one
    // checked at the end.
    Parser::Status st = Parser::Status::incomplete;
    int got = 0;
    while (fed < s.size()) {
      std::size_t n = std::min(s.size() - fed, 1 + pick(16));
      p.feed(std::string_view(s).substr(fed, n));
      fed += n;
      Reply r;
      while ((st = p.next(r, offer)) == Parser::Status::ok) {
        // The JSON is thrown away. The conversion runs because whatever the parser accepts from a
        // damaged stream must also be convertible.
        ++got;
        (void)redisdb::rv_to_json(std::move(r));
      }
      if (st == Parser::Status::error) break;
    }
    if (mode == 0) {
      EXPECT_EQ(got, int(count));
      EXPECT_EQ(st, Parser::Status::incomplete);
    }
    if (mode == 1) {
      EXPECT_NE(st, Parser::Status::error) << "a prefix of valid input is never an error";
      EXPECT_LE(got, int(count));
      if (s.size() == valid_len) {
        EXPECT_EQ(got, int(count));
      }
    }
  }
}

// Every reply offered to a sink: arrays and sets go to it element by element
// (whatever the feeding), everything else comes whole as before.
TEST(RedisRespParser, TopLevelArraysAndSetsGoToTheSink) {
  std::string stream;
  std::vector<std::string> expected;
  std::vector<bool> sunk;
  for (const auto& f : all_fixtures()) {
    stream += f.bytes;
    expected.push_back(f.json);
    const char t = f.bytes[0];
    // Arrays and sets are told by their first byte. The empty array and the null array start with
    // the same byte but are expected whole, without a call to the sink. A streamed "*?" does go to
    // it.
    sunk.push_back((t == '*' || t == '~') && f.bytes.compare(0, 3, "*0\r") != 0 && f.bytes.compare(0, 3, "*-1") != 0);
  }
  for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(4096)}) {
    SCOPED_TRACE(step);
    Parser p;
    Rebuild sink;
    std::vector<std::string> got;
    auto drain = [&] {
      Reply r;
      Parser::Status st;
      while ((st = p.next(r, &sink)) == Parser::Status::ok) {
        // got.size() is the index of the reply now in r, as one entry is added per reply.
        const bool went = !sunk.empty() && sunk[got.size()];
        if (went) {
          // For a sunk reply the parser returns only the kind, with no elements. The copy rebuilt
          // by the sink takes its place, so both ways end in the same comparison.
          EXPECT_TRUE(r.elems.empty());
          ASSERT_FALSE(sink.got.empty());
          EXPECT_EQ(sink.got.back().kind, r.kind);
          r = std::move(sink.got.back());
        }
        got.push_back(redisdb::rv_to_json(std::move(r)).dump());
      }
      ASSERT_NE(st, Parser::Status::error) << p.error();
    };
    // Step 0 stands for the whole stream in one piece. It has to be replaced in the increment too,
    // or the loop would not advance.
    for (std::size_t i = 0; i < stream.size(); i += step ? step : stream.size()) {
      p.feed(std::string_view(stream).substr(i, step ? step : stream.size()));
      drain();
    }
    EXPECT_FALSE(sink.open);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sink.got.size(), std::size_t(std::count(sunk.begin(), sunk.end(), true)));
  }
}

// A big array read through a sink, in socket-sized pieces: the parser holds
// none of its elements, so its heap stays flat however long the array is.
TEST(RedisRespParser, ASinkedArrayIsNotKept) {
  // Counts what arrives and stores none of it, so any growth of the heap in the loop is the
  // parser's own.
  struct Count final : redisdb::ReplySink {
    std::size_t n = 0, bytes = 0;
    void begin(Reply::Kind, std::uint64_t) override {}
    void bulk(std::string_view b) override { ++n, bytes += b.size(); }
    void element(Reply&&) override { ++n; }
    void end() override {}
  } sink;
  constexpr std::size_t kCount = 300000;
  std::string bytes = "*" + std::to_string(kCount) + "\r\n";
  // Every hundredth element is an integer, which reaches the sink through element(); the others go
  // through bulk(). That makes 3,000 integers and 297,000 strings of 10 bytes, or 2,970,000 bytes
  // in the sum checked below.
  for (std::size_t i = 0; i < kCount; ++i) bytes += i % 100 ? "$10\r\nelement-xy\r\n" : ":42\r\n";
  Parser p;
  Reply r;
  // Taken after the input has been built, so that its several megabytes are not counted.
  const std::size_t before = heap_in_use();
  std::size_t most = 0;
  for (std::size_t fed = 0; fed < bytes.size(); fed += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, bytes.size() - fed);
    std::memcpy(p.prepare(n), bytes.data() + fed, n);
    p.commit(n);
    while (p.next(r, &sink) == Parser::Status::ok) {
    }
    most = std::max(most, heap_in_use() - before);
  }
  EXPECT_EQ(sink.n, kCount);
  EXPECT_EQ(sink.bytes, (kCount - kCount / 100) * 10);
  EXPECT_EQ(r.kind, Reply::Kind::array);
  EXPECT_LT(most, std::size_t(1) << 20) << "the tree of " << kCount << " elements would take some 24 MB";
}

// A peer that announces 4,294,967,295 elements and fills them with nulls: the
// tree of a reply is counted as it is held (its arrays as reserved, while they
// grow too), so its heap never passes twice the bytes fed plus the slack, nor
// the cap, and the reply fails once it would.
TEST(RedisRespParser, AHugeAnnouncedAggregateHoldsAtMostTwiceItsBytes) {
  std::string nulls;
  // 65536 / 3 is 21,845 nulls of three bytes, so each batch feeds 65,535 bytes.
  for (int i = 0; i < 65536 / 3; ++i) nulls += "_\r\n";
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"an array", "*4294967295\r\n"},
      {"nested", "*2\r\n*4294967295\r\n"},
      {"a map", "%4294967295\r\n"},
      {"a set", "~4294967295\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parser p;
    Reply r;
    const std::size_t before = heap_in_use();
    std::uint64_t fed = 0;
    Parser::Status st = Parser::Status::incomplete;
    p.feed(c.head);
    // The 256 MiB bound only ends the loop if the caps never act; the check for an error after it
    // then fails.
    while (st == Parser::Status::incomplete && fed < (std::uint64_t(256) << 20)) {
      p.feed(nulls);
      fed += nulls.size();
      st = p.next(r);
      // The min keeps the unsigned difference at 0 when the heap has dropped below its starting
      // size.
      const std::uint64_t heap = heap_in_use() - std::min(heap_in_use(), before);
      // The measured heap also holds the input buffer and the allocator's overhead, hence 1 MiB on
      // top. held() is the parser's own count and gets no such margin.
      ASSERT_LE(heap, std::min(Parser::kMaxReply, 2 * fed + Parser::kHeldBeyondTwice) + (std::uint64_t(1) << 20))
          << fed << " bytes fed";
      ASSERT_LE(p.held(), std::min(Parser::kMaxReply, 2 * fed + Parser::kHeldBeyondTwice));
    }
    ASSERT_EQ(st, Parser::Status::error);
    EXPECT_EQ(p.error(), "Protocol error: reply too large");
    // At 80 bytes a null, one batch adds about 1.75 MB to the tree but only 131,070 bytes to the
    // allowance, so the slack is used up after a few batches.
    EXPECT_LT(fed, std::uint64_t(8) << 20) << "a tree of nulls costs 80 bytes each: it fails early";
  }
}

// What a sink makes of the elements counts too: control bytes written as JSON
// escapes take six times their bytes, and the view still stops at twice what
// came plus the slack.
TEST(RedisRespParser, ASinksTextCountsAgainstTheCaps) {
  const std::string element = "$4096\r\n" + std::string(4096, '\x01') + "\r\n";
  std::string batch;
  for (int i = 0; i < 16; ++i) batch += element;
  redisdb::ViewWriter view(redisdb::ViewWriter::Shape::list);
  Parser p;
  Reply r;
  p.feed("*4294967295\r\n");
  std::uint64_t fed = 0;
  Parser::Status st = Parser::Status::incomplete;
  while (st == Parser::Status::incomplete && fed < (std::uint64_t(256) << 20)) {
    p.feed(batch);
    fed += batch.size();
    st = p.next(r, &view);
    // The text may pass the limit by one element, as it can only be counted once written. Six
    // times the element's size covers that.
    ASSERT_LE(view.held(), 2 * fed + Parser::kHeldBeyondTwice + 6 * element.size());
  }
  ASSERT_EQ(st, Parser::Status::error);
  EXPECT_EQ(p.error(), "Protocol error: reply too large");
  // A lower bound as well, so that a parser that gives up too early fails the test.
  EXPECT_GT(view.held(), Parser::kHeldBeyondTwice) << "the text grew as far as allowed";
}

TEST(RedisRespEncoder, ArrayOfBulkStrings) {
  EXPECT_EQ(redisdb::encode_command({"SET", "k y", ""}), "*3\r\n$3\r\nSET\r\n$3\r\nk y\r\n$0\r\n\r\n");
  // Sent back through the parser to show that lengths, not separators, delimit arguments. The
  // explicit 3 is needed because the literal would otherwise end at its NUL.
  auto r = parse_all(redisdb::encode_command({"A", std::string("\0\r\n", 3)}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].elems.size(), 2u);
  EXPECT_EQ(r[0].elems[1].str, std::string("\0\r\n", 3));
}

}  // namespace
