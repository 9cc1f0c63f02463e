// Pure helpers: texts of doubles, lossy UTF-8, flat lists, records, scores,
// the cluster node list, hash slots and key positions, white space.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json_text.h"
#include "redisdb/cluster.h"
#include "redisdb/redisdb.h"
#include "redisdb/resp.h"
#include "redisdb/text.h"
#include "redisdb/view.h"

namespace {

using redisdb::Reply;
using Shape = redisdb::ViewWriter::Shape;

// The bytes a server would send for `r` (the kinds these tests use).
std::string wire(const Reply& r) {
  using K = Reply::Kind;
  // Type byte, number and CRLF open the RESP forms that state a length or a count: head('$', 3)
  // gives "$3\r\n".
  auto head = [](char t, std::size_t n) { return t + std::to_string(n) + "\r\n"; };
  switch (r.kind) {
    case K::nil: return "$-1\r\n";
    case K::integer: return ":" + std::to_string(r.integer) + "\r\n";
    case K::bulk: return head('$', r.str.size()) + r.str + "\r\n";
    case K::simple: return "+" + r.str + "\r\n";
    case K::error: return "-" + r.str + "\r\n";
    // The text comes from double_text, so infinity goes out as ",inf" and 1.5 as ",1.5".
    case K::dbl: return "," + redisdb::double_text(r.dbl) + "\r\n";
    // An attribute's elements are its key and value pairs and, last, the reply they describe. The
    // integer division leaves that reply out of the count: three elements are announced as "|1",
    // then written in order, so the described reply follows its pairs directly.
    case K::attribute: {
      std::string out = head('|', r.elems.size() / 2);
      for (const auto& e : r.elems) out += wire(e);
      return out;
    }
    case K::array:
    case K::set:
    case K::map: {
      // A map announces pairs while an array and a set announce elements: four elements open as
      // "%2" for a map but as "*4" for an array.
      std::string out = head(r.kind == K::array ? '*'
                             : r.kind == K::set ? '~'
                                                : '%',
                             r.kind == K::map ? r.elems.size() / 2 : r.elems.size());
      for (const auto& e : r.elems) out += wire(e);
      return out;
    }
    // A kind without a case here, such as a boolean or a bignum, fails the test instead of sending
    // bytes that stand for something else. A test that needs one must add its form above.
    default: ADD_FAILURE() << "no wire form in this test"; return {};
  }
}

// A view written while its reply is read from `bytes` fed `step` at a time
// (0: whole), as redis_get makes it (`kept`: bytes that are not UTF-8 kept).
core::Json written_while_read(const std::string& bytes, Shape shape, std::size_t step, bool kept = false) {
  // Parser, writer and reply outlive the loop, because a reply cut between two feedings is taken
  // up again on the next call with what these hold.
  redisdb::Parser p;
  redisdb::ViewWriter w(shape, kept);
  Reply r;
  // Starting as incomplete lets the loop run, and makes empty input fail the check after it rather
  // than pass unread.
  redisdb::Parser::Status st = redisdb::Parser::Status::incomplete;
  // A step left at 0 would never advance the loop. Taking the whole size makes it a single
  // feeding.
  if (step == 0) step = bytes.size();
  for (std::size_t i = 0; i < bytes.size() && st != redisdb::Parser::Status::ok; i += step) {
    // substr cuts the last piece down to what is left, so the step need not divide the size: 12
    // bytes by 5 are fed as 5, 5 and 2.
    p.feed(std::string_view(bytes).substr(i, step));
    st = p.next(r, &w);
  }
  EXPECT_EQ(st, redisdb::Parser::Status::ok) << p.error();
  // The replies sent through here hold no error elements. Those have their own test, which drives
  // the writer directly.
  EXPECT_FALSE(w.error());
  // Once the writer has begun, the view is in it and is moved out. Otherwise the finished reply is
  // in r and the view is built from it in one go, so callers compare a view whichever way the
  // reply was taken.
  return w.began() ? std::move(w).take() : *redisdb::ViewWriter::of(shape, std::move(r), kept);
}

// Feedings of a reply: byte by byte for the small ones, socket-sized for all.
std::vector<std::size_t> steps_for(const std::string& bytes) {
  // Step 1 puts a cut at every possible place, also between CR and LF and inside a multi-byte
  // character. That costs one parser call per byte, hence the size limit.
  if (bytes.size() <= 4096) return {0, 1, 5};
  // Two piece sizes, so that the cuts fall at different places in the same reply.
  return {0, 4093, 65536};
}

// The text is plain decimal digits, never an exponent, and short: one third is 0.3333333333333333,
// not a longer expansion. Minus zero keeps its sign. The infinities are lower case, while
// not-a-number is written "NaN".
TEST(RedisConvert, DoubleText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> table = {
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {3.0, "3"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345680000.0, "123456789012345680000"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [d, text] : table) EXPECT_EQ(redisdb::double_text(d), text) << text;
  // The extremes still read back as the same double.
  for (double d : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 5e-324, 1e300}) {
    auto s = redisdb::double_text(d);
    // Even the extremes are spelled out: the largest double has 309 digits before the point, and
    // the smallest has its 5 in the 324th place after it.
    EXPECT_EQ(s.find('e'), std::string::npos);
    // from_chars leaves its target alone when it fails, so a text it refuses would leave 0 here
    // and fail the comparison below.
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    EXPECT_EQ(back, d) << s;
  }
}

// A maximal subpart is the longest run that could still begin a well-formed character. F0 9F 98 is
// such a run, so the cut-off character becomes one U+FFFD. In E0 80 80 the second byte may not
// follow E0, so the lead byte stands alone and the three bytes become three.
TEST(RedisConvert, Utf8LossyReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"plain ascii", "plain ascii"},
      {"\xC4\x9F\xC3\xBC\xC5\x9F \xF0\x9F\x98\x80", "\xC4\x9F\xC3\xBC\xC5\x9F \xF0\x9F\x98\x80"},
      {"\xFF"
       "A",
       R + "A"},
      {"\xC0\x80", R + R},          // overlong lead bytes are never valid
      {"\xE0\x80\x80", R + R + R},  // second byte out of range
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5", R},
      {"\x80", R},
      {"\xF0\x9F\x98", R},  // truncated at the end
      {"\xE2\x82"
       "A",
       R + "A"},  // truncated before ASCII
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"0123456789\xFF"
       "0123456789",
       "0123456789" + R + "0123456789"},
  };
  for (const auto& [in, out] : table) {
    // The table is run with a view and again with a temporary string, as the answer must not
    // depend on how the bytes are handed over.
    EXPECT_EQ(redisdb::utf8_lossy(std::string_view(in)), out) << ::testing::PrintToString(in);
    EXPECT_EQ(redisdb::utf8_lossy(std::string(in)), out);
  }
}

// rv_str gives a text or nothing, rv_to_json always a JSON value. An integer is "-5" for the first
// and the number -5 for the second. Bytes that are not UTF-8 are mended in both.
TEST(RedisConvert, RvStrAndJsonOfScalars) {
  Reply bulk = Reply::bulk(
      "\xFF"
      "A");
  EXPECT_EQ(redisdb::rv_str(bulk),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(redisdb::rv_to_json(bulk),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(redisdb::rv_str(Reply::int_(-5)), "-5");
  EXPECT_EQ(redisdb::rv_to_json(Reply::int_(-5)), -5);
  // Thirty digits do not fit a 64-bit integer, so the JSON value is a string that keeps them all.
  // rv_str has no text for this kind.
  Reply big = Reply::text(Reply::Kind::bignum, std::string(30, '7'));
  EXPECT_EQ(redisdb::rv_to_json(big), std::string(30, '7'));
  EXPECT_EQ(redisdb::rv_str(big), std::nullopt);
  // The reply carries an empty text here. The "OK" comes from its kind alone.
  Reply ok = Reply::text(Reply::Kind::ok, {});
  EXPECT_EQ(redisdb::rv_str(ok), "OK");
  EXPECT_EQ(redisdb::rv_to_json(ok), "OK");
  EXPECT_EQ(redisdb::rv_str(Reply{}), std::nullopt);
  // An attribute tells about the reply after it, which is what it converts to.
  Reply attr = Reply::aggregate(Reply::Kind::attribute, {Reply::bulk("k"), Reply::bulk("v"), Reply::int_(1)});
  EXPECT_EQ(redisdb::rv_to_json(attr), 1);
  EXPECT_EQ(redisdb::rv_str(attr), "1");
}

// The command's JSON text of a list or set against the tree it stands for.
TEST(RedisConvert, JsonTextOfAnArrayIsTheTreeWritten) {
  Reply map = Reply::aggregate(Reply::Kind::map, {Reply::bulk("k"), Reply::int_(1)});
  const std::vector<Reply> cases = {
      Reply::array({}),
      Reply::array(
          {Reply::bulk("element-1"), Reply::bulk("q\"b\\s\n\x01"), Reply::bulk("\xff\xc3("), Reply::bulk("çğ€😀")}),
      Reply::array({Reply::int_(-5), Reply::nil_(), Reply::text(Reply::Kind::simple, "OK"),
                    Reply::array({Reply::bulk("in")}), map}),
      Reply::aggregate(Reply::Kind::set, {Reply::bulk("a"), Reply::bulk("")}),
      Reply::bulk("not an array"),
  };
  for (const auto& r : cases) {
    // The dump of the tree is the reference. The text made from the finished reply and the text
    // written during reading must both match it byte for byte, including escapes, mended bytes and
    // nested aggregates.
    const std::string want = core::dump_json(redisdb::rv_to_json(r));
    core::Json text = redisdb::rv_to_json_text(r);
    EXPECT_EQ(core::dump_json(text), want) << want;
    for (std::size_t step : steps_for(wire(r)))
      EXPECT_EQ(core::dump_json(written_while_read(wire(r), Shape::list, step)), want) << want << " by " << step;
  }
}

// Errors among the elements do not stop the writer; it tells the first one.
TEST(RedisConvert, TheViewWriterTellsTheFirstErrorAmongTheElements) {
  // First means first in reading order, at any depth: in the third row the error inside the inner
  // array wins over "ERR two", which stands after it at the top level. Its text is handed back
  // with the raw \xff, not mended.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"*2\r\n$1\r\na\r\n$1\r\nb\r\n", std::nullopt},
      {"*3\r\n$1\r\na\r\n-ERR one\r\n-ERR two\r\n", "ERR one"},
      {"*3\r\n*2\r\n:1\r\n!7\r\nERR in\xff\r\n-ERR two\r\n$1\r\nb\r\n", "ERR in\xff"},
      {"~1\r\n-ERR set\r\n", "ERR set"},
  };
  // The same replies are read in all three shapes, also those whose element count is odd and so
  // does not fit pairs: noticing an error must not depend on the shape.
  for (Shape shape : {Shape::list, Shape::hash, Shape::zset}) {
    for (const auto& [bytes, error] : table) {
      redisdb::Parser p;
      redisdb::ViewWriter w(shape);
      p.feed(bytes);
      Reply r;
      // An error inside an aggregate is still a complete reply to the parser. Only the writer's
      // error() tells the caller that an element was refused.
      ASSERT_EQ(p.next(r, &w), redisdb::Parser::Status::ok);
      EXPECT_TRUE(w.began());
      EXPECT_EQ(w.error(), error) << ::testing::PrintToString(bytes);
    }
  }
}

TEST(RedisConvert, FlatStrings) {
  // Elements without a text, here the nil and the inner array, become empty strings instead of
  // being dropped. Dropping one would shift all later elements and pair fields with the wrong
  // values.
  Reply arr = Reply::array({Reply::bulk("a"), Reply{}, Reply::int_(3), Reply::array({Reply::bulk("x")})});
  EXPECT_EQ(redisdb::flat_strings(arr), (std::vector<std::string>{"a", "", "3", ""}));
  Reply set = Reply::aggregate(Reply::Kind::set, {Reply::bulk("m")});
  EXPECT_EQ(redisdb::flat_strings(set), (std::vector<std::string>{"m"}));
  Reply map = Reply::aggregate(Reply::Kind::map, {Reply::bulk("k"), Reply::bulk("v")});
  // Anything that is not an array or a set gives an empty list, a map included, although its
  // elements are also stored flat.
  for (const Reply& r : {Reply{}, Reply::int_(1), map}) EXPECT_TRUE(redisdb::flat_strings(r).empty());
}

TEST(RedisConvert, KeyValueJsonHasEveryKeyInOrder) {
  // The order keyType, ttl, value is part of the answer, and a null value is written out rather
  // than left away. Redis uses a TTL of -2 for a key that does not exist and -1 for one that does
  // not expire.
  redisdb::KeyValue kv{"none", -2, nullptr};
  EXPECT_EQ(core::Json(kv).dump(), R"({"keyType":"none","ttl":-2,"value":null})");
  redisdb::KeyValue list{"list", -1, core::Json::array({"a"})};
  EXPECT_EQ(core::Json(list).dump(), R"({"keyType":"list","ttl":-1,"value":["a"]})");
}

// A score that reads completely as a number becomes a double, so "-3" is written -3.0. JSON has no
// infinity or NaN, so those and an overflow such as 1e400 become null, while 1e-400 sinks to 0.0.
// Whatever does not read to its last character, such as "1e", "0x10" or a number with a space
// beside it, stays the string it was.
TEST(RedisConvert, ScoreJson) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"1.5", "1.5"},        {"-3", "-3.0"},      {"1e3", "1000.0"},
      {"1E-2", "0.01"},      {".5", "0.5"},       {"5.", "5.0"},
      {"+2", "2.0"},         {"inf", "null"},     {"-inf", "null"},
      {"+Infinity", "null"}, {"NaN", "null"},     {"1e400", "null"},
      {"1e-400", "0.0"},     {"abc", R"("abc")"}, {" 1", R"(" 1")"},
      {"1 ", R"("1 ")"},     {"1e", R"("1e")"},   {"0x10", R"("0x10")"},
      {"", R"("")"},         {".", R"(".")"},     {"infinit", R"("infinit")"}};
  for (const auto& [text, json] : table) EXPECT_EQ(redisdb::score_json(text).dump(), json) << text;
}

// The hash and sorted-set views as they were built before, one member at a
// time into the ordered object: the reference the linear builders must match.
core::Json old_hash(Reply r) {
  // flat_strings mends the bytes before the keys are used, so two different fields can turn into
  // one key here. The new builders have to reproduce that too.
  auto texts = redisdb::flat_strings(std::move(r));
  core::Json obj = core::Json::object();
  // The bound i + 1 drops a lone last element. Indexing the object leaves a repeated key in its
  // first place and overwrites its value.
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) obj[texts[i]] = std::move(texts[i + 1]);
  return obj;
}
core::Json old_zset(Reply r) {
  auto texts = redisdb::flat_strings(std::move(r));
  core::Json arr = core::Json::array();
  // Entries are appended, not indexed, so a repeated member stays as separate entries, unlike a
  // repeated field in a hash.
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
    core::Json m = core::Json::object();
    m["member"] = std::move(texts[i]);
    m["score"] = redisdb::score_json(texts[i + 1]);
    arr.push_back(std::move(m));
  }
  return arr;
}

// Every form of the new view (the tree, the text as the command answers it,
// and that text written while the reply is read) against the old builder.
void expect_views(const Reply& r, bool zset, const std::string& what) {
  // The reference is computed once from the finished reply. Tree, text and text written while
  // reading are all compared with it as dumped JSON.
  const std::string want = core::dump_json(zset ? old_zset(r) : old_hash(r));
  auto view = [&](bool text) { return zset ? redisdb::zset_json(r, text) : redisdb::hash_json(r, text); };
  core::Json text = view(true);
  // A tree would dump to the same characters, so the comparison below cannot tell the two apart.
  // This check shows that prewritten text was really returned.
  ASSERT_NE(core::json_text_of(text), nullptr) << what;
  EXPECT_EQ(core::dump_json(text), want) << what;
  EXPECT_EQ(core::dump_json(view(false)), want) << what;
  const std::string bytes = wire(r);
  for (std::size_t step : steps_for(bytes)) {
    core::Json read = written_while_read(bytes, zset ? Shape::zset : Shape::hash, step);
    ASSERT_NE(core::json_text_of(read), nullptr) << what;
    EXPECT_EQ(core::dump_json(read), want) << what << ", read " << step << " bytes at a time";
  }
}

// The flat form of protocol 2, where fields and values, or members and scores, alternate in one
// array.
Reply flat(std::vector<Reply> elems) { return Reply::array(std::move(elems)); }

TEST(RedisConvert, HashViewAsTheOldBuilder) {
  const std::string R = "\xEF\xBF\xBD";
  // In "mended keys meet" the fields \xff, \xfe and U+FFFD all end as U+FFFD, so the view is that
  // key with "4" and then "x" with "2". Among the elements that are not bulk strings, the integer
  // 3 meets "3", and the nil, the empty string and the inner array all become the empty key, which
  // ends with the value "7".
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"empty", flat({})},
      {"plain", flat({Reply::bulk("f1"), Reply::bulk("a"), Reply::bulk("f2"), Reply::bulk("b")})},
      {"escapes and UTF-8",
       flat({Reply::bulk("q\"b\\s\n\x01\x7f"), Reply::bulk("çğ€😀"), Reply::bulk(""), Reply::bulk("\t")})},
      // Distinct bytes that are alike once mended: first place, last value.
      {"mended keys meet", flat({Reply::bulk("\xff"), Reply::bulk("1"), Reply::bulk("x"), Reply::bulk("2"),
                                 Reply::bulk("\xfe"), Reply::bulk("3"), Reply::bulk(R), Reply::bulk("4")})},
      {"a valid key meets a later mended one",
       flat({Reply::bulk("a" + R), Reply::bulk("1"), Reply::bulk("a\xc3"), Reply::bulk("2\xff")})},
      {"elements that are not bulk strings",
       flat({Reply::int_(3), Reply::bulk("i"), Reply::bulk("3"), Reply::bulk("b"), Reply{}, Reply::bulk("n"),
             Reply::bulk(""), Reply::bulk("e"), Reply::array({}), Reply::int_(7)})},
      {"odd last element", flat({Reply::bulk("k"), Reply::bulk("v"), Reply::bulk("lone")})},
      {"a set", Reply::aggregate(Reply::Kind::set, {Reply::bulk("k"), Reply::bulk("v")})},
      {"not an aggregate", Reply::bulk("k")},
  };
  for (const auto& [what, r] : cases) expect_views(r, false, what);
}

TEST(RedisConvert, LargeHashViewAsTheOldBuilder) {
  // The old builder is quadratic: 5,000 fields, some mended into each other.
  std::vector<Reply> elems;
  for (int i = 0; i < 5000; ++i) {
    // Six values of i are multiples of 997 (0 to 4985), so six fields share the key "bin" plus
    // U+FFFD. The view has 4,995 keys, and the shared one stands first with the value of the last,
    // "value-4985".
    elems.push_back(Reply::bulk(i % 997 == 0 ? "bin\xff" : "field:" + std::to_string(i)));
    elems.push_back(Reply::bulk(i % 13 == 0 ? "v\xfe" + std::to_string(i) : "value-" + std::to_string(i)));
  }
  expect_views(flat(elems), false, "5,000 fields");
  // 100,000 fields: the text is the tree written, in the fields' order.
  elems.clear();
  for (int i = 0; i < 100000; ++i) {
    elems.push_back(Reply::bulk("field:" + std::to_string(i)));
    elems.push_back(Reply::bulk("value-" + std::to_string(i)));
  }
  // At this size the tree is checked by its count, its ends and a sample in place of the quadratic
  // reference, and then serves as the reference for both text forms.
  core::Json tree = redisdb::hash_json(flat(elems), false);
  ASSERT_EQ(tree.size(), 100000u);
  EXPECT_EQ(tree.begin().key(), "field:0");
  EXPECT_EQ((--tree.end()).key(), "field:99999");
  EXPECT_EQ(tree["field:500"], "value-500");
  EXPECT_EQ(core::dump_json(redisdb::hash_json(flat(elems), true)), core::dump_json(tree));
  // Read in socket-sized pieces, the text's size guessed part way through.
  const std::string bytes = wire(flat(elems));
  for (std::size_t step : {std::size_t(4093), std::size_t(65536)})
    EXPECT_EQ(core::dump_json(written_while_read(bytes, Shape::hash, step)), core::dump_json(tree)) << step;
}

TEST(RedisConvert, ZsetViewAsTheOldBuilder) {
  std::vector<Reply> scores;
  for (const char* s : {"1.5", "-3", "1e3", "+inf", "-inf", "nan", "1e400", "-0", "0.1", "1e21", "1e-7", "abc", " 1",
                        "12345678901234567890", "0.30000000000000004", "5e-324", "", "\xff"}) {
    // The member is the same for all the scores, which also shows that the view does not merge
    // equal members.
    scores.push_back(Reply::bulk("m"));
    scores.push_back(Reply::bulk(s));
  }
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"empty", flat({})},
      {"scores of every form", flat(scores)},
      {"members", flat({Reply::bulk("q\"\n\xff"), Reply::bulk("2"), Reply::bulk("m"), Reply::bulk("2"), Reply::int_(4),
                        Reply::int_(5), Reply{}, Reply{}})},
      {"odd last element", flat({Reply::bulk("m"), Reply::bulk("1"), Reply::bulk("lone")})},
  };
  for (const auto& [what, r] : cases) expect_views(r, true, what);
}

// Protocol 3 answers a hash as a map and a sorted set as [member, score]
// pairs, with doubles for scores; an attribute may stand before any reply.
TEST(RedisConvert, Resp3ViewsShowTheContents) {
  auto dbl = [](double d) {
    Reply r;
    r.kind = Reply::Kind::dbl;
    r.dbl = d;
    return r;
  };
  // Wraps a reply as the last element behind one key and value pair, the layout that wire() writes
  // as "|1".
  auto attr = [](Reply r) {
    return Reply::aggregate(Reply::Kind::attribute, {Reply::bulk("ttl"), Reply::int_(3), std::move(r)});
  };
  auto pair = [](Reply a, Reply b) { return Reply::array({std::move(a), std::move(b)}); };
  // The attribute stands before a value inside the map. It counts as one element, so the map still
  // has two pairs, and the view shows "b" without a trace of the attribute.
  const Reply map = Reply::aggregate(Reply::Kind::map,
                                     {Reply::bulk("f1"), Reply::bulk("a"), Reply::bulk("f2"), attr(Reply::bulk("b"))});
  // Infinity becomes null and -2 becomes -2.0, as with scores sent as text. The array holding just
  // "lone" is no pair and must leave no entry in the view.
  const Reply pairs = Reply::array({pair(Reply::bulk("m"), dbl(1.5)), attr(pair(Reply::bulk("n"), dbl(INFINITY))),
                                    pair(Reply::bulk("o"), dbl(-2)),
                                    // not a pair: one element, the odd last one
                                    Reply::array({Reply::bulk("lone")})});
  // The wanted texts are written out because the old builders cannot supply them: they go through
  // flat_strings, which gives nothing for a map.
  struct Case {
    const char* what;
    Reply reply;
    bool zset;
    const char* want;
  } cases[] = {
      {"a hash as a map", map, false, R"({"f1":"a","f2":"b"})"},
      {"a hash behind an attribute", attr(map), false, R"({"f1":"a","f2":"b"})"},
      {"a sorted set as pairs", pairs, true,
       R"([{"member":"m","score":1.5},{"member":"n","score":null},{"member":"o","score":-2.0}])"},
      {"a sorted set behind an attribute", attr(pairs), true,
       R"([{"member":"m","score":1.5},{"member":"n","score":null},{"member":"o","score":-2.0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = [&](bool text) {
      return c.zset ? redisdb::zset_json(c.reply, text) : redisdb::hash_json(c.reply, text);
    };
    EXPECT_EQ(core::dump_json(view(false)), c.want);
    EXPECT_EQ(core::dump_json(view(true)), c.want);
    const std::string bytes = wire(c.reply);
    for (std::size_t step : steps_for(bytes))
      EXPECT_EQ(core::dump_json(written_while_read(bytes, c.zset ? Shape::zset : Shape::hash, step)), c.want) << step;
  }
}

// Objects made of pairs (a protocol 3 map, the key types) keep a repeated key
// where it first stood, with its last value, as the indexing operator did.
// The page's views keep bytes that are not UTF-8 (the hex beside the text),
// however the reply is cut; a hash with such a field is its pairs.
TEST(RedisConvert, ViewsKeepBytesThatAreNotUtf8) {
  const std::string u = "\xEF\xBF\xBD";
  // The JSON form of a value that is not UTF-8. The text is pasted in as it is, so the caller
  // escapes it first: the bytes \xff and a quote are passed as U+FFFD with \" and as hex ff22.
  auto b = [&](const std::string& text, const std::string& hex) {
    return R"({"text":")" + text + R"(","hex":")" + hex + R"("})";
  };
  // Fields \xff and \xfe would both mend to U+FFFD and one would be lost as an object key, so such
  // a hash is written as an array of [field, value]. A value alone does not force that. In the
  // rows with a repeated field, the integer 1 and the string "1" are one key: the later value
  // replaces the earlier one, whether bytes replace text or text replaces bytes.
  struct Row {
    const char* what;
    Shape shape;
    std::string wire, want;
  } rows[] = {
      {"list", Shape::list, "*3\r\n$1\r\na\r\n$2\r\n\xff\"\r\n:5\r\n", R"(["a",)" + b(u + "\\\"", "ff22") + R"(,5])"},
      {"a hash value", Shape::hash, "*4\r\n$1\r\nf\r\n$1\r\n\xfe\r\n$1\r\ng\r\n$0\r\n\r\n",
       R"({"f":)" + b(u, "fe") + R"(,"g":""})"},
      {"a hash field", Shape::hash, "*4\r\n$1\r\n\xff\r\n$1\r\n1\r\n$1\r\n\xfe\r\n$1\r\n\xfd\r\n",
       "[[" + b(u, "ff") + R"(,"1"],[)" + b(u, "fe") + "," + b(u, "fd") + "]]"},
      {"a field again beside a value as bytes", Shape::hash,
       "%3\r\n:1\r\n$1\r\n\xff\r\n$1\r\n1\r\n$1\r\nx\r\n$1\r\nk\r\n$1\r\ny\r\n", R"({"1":"x","k":"y"})"},
      {"a field again, the first value as bytes", Shape::hash,
       "%3\r\n$1\r\n1\r\n$1\r\nx\r\n:1\r\n$1\r\n\xff\r\n$1\r\nk\r\n$1\r\ny\r\n",
       R"({"1":)" + b(u, "ff") + R"(,"k":"y"})"},
      {"a sorted set member", Shape::zset, "*4\r\n$1\r\n\xff\r\n$1\r\n1\r\n$1\r\nm\r\n$3\r\ninf\r\n",
       "[{\"member\":" + b(u, "ff") + R"(,"score":1.0},{"member":"m","score":null}])"},
  };
  for (const auto& row : rows) {
    for (std::size_t step : steps_for(row.wire)) {
      SCOPED_TRACE(std::string(row.what) + ", step " + std::to_string(step));
      // The last argument asks the writer to keep the bytes. The other tests leave it off and get
      // mended text.
      core::Json v = written_while_read(row.wire, row.shape, step, true);
      const auto* text = core::json_text_of(v);
      ASSERT_NE(text, nullptr);
      // The stored text itself is compared, so the order of keys and the exact escapes count.
      EXPECT_EQ(std::string(text->begin(), text->end()), row.want);
    }
  }
}

TEST(RedisConvert, ObjectOfPairsAsOperatorIndex) {
  // Keys keep their first place and take their last value, which gives a "3", b "7", the empty key
  // "6" and c "5", in that order. The empty key is treated like the others.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"", "4"},
                                                                  {"c", "5"}, {"", "6"},  {"b", "7"}};
  core::Json want = core::Json::object();
  std::vector<std::string> keys;
  std::vector<core::Json> values;
  for (const auto& [k, v] : pairs) {
    want[k] = v;
    keys.push_back(k);
    values.push_back(v);
  }
  EXPECT_EQ(redisdb::object_of(keys, values).dump(), want.dump());
  EXPECT_EQ(redisdb::object_of({}, {}).dump(), "{}");
  // A map whose keys are alike once written: 1 and "1", two mended keys.
  Reply map = Reply::aggregate(
      Reply::Kind::map, {Reply::int_(1), Reply::bulk("int"), Reply::bulk("1"), Reply::bulk("text"), Reply::bulk("\xff"),
                         Reply::int_(1), Reply::bulk("\xfe"), Reply::int_(2), Reply::array({}), Reply::bulk("arr")});
  EXPECT_EQ(redisdb::rv_to_json(map).dump(), "{\"1\":\"text\",\"\xEF\xBF\xBD\":2,\"[]\":\"arr\"}");
}

// A key with no text of its own is the compact JSON text of its value, as the
// JSON writer prints it; a key inside such a key is escaped once more.
TEST(RedisConvert, NonStringMapKeysAreTheirValuesJsonText) {
  using K = Reply::Kind;
  // These helpers shorten the rows below. A double has to be built by hand, with its kind and its
  // dbl field set.
  auto text = [](K k, std::string s) { return Reply::text(k, std::move(s)); };
  auto dbl = [](double d) {
    Reply r;
    r.kind = K::dbl;
    r.dbl = d;
    return r;
  };
  auto map = [](std::vector<Reply> e) { return Reply::aggregate(K::map, std::move(e)); };
  Reply boolean;
  boolean.kind = K::boolean;
  // A boolean reply keeps its value in the integer field, with 1 for true.
  boolean.integer = 1;
  // Where want is empty, the expected key is the dump of the key's own value. The rows with a
  // literal pin down the form itself, above all nesting: {"a":1} used as a key has its quotes
  // escaped, and one level further out both the quotes and those backslashes are escaped again.
  struct Row {
    const char* what;
    Reply key;
    std::string want;  // empty: the writer's text of the key's value
  } rows[] = {
      {"array", Reply::array({Reply::int_(1), Reply::bulk("x")}), "[1,\"x\"]"},
      {"set", Reply::aggregate(K::set, {Reply::bulk("a"), Reply::nil_()}), ""},
      {"escapes", Reply::array({Reply::bulk("q\"b\\s\x01\n\x7f\xff")}), ""},
      {"numbers", Reply::array({dbl(2.5), dbl(3), dbl(-0.0), dbl(INFINITY), Reply::int_(-7)}), ""},
      {"texts", Reply::array({text(K::verbatim, "hello"), text(K::bignum, "-123456789012345678901234567890")}), ""},
      {"nothing", Reply::array({text(K::error, "ERR x"), Reply::aggregate(K::push, {Reply::bulk("p")})}), ""},
      {"attribute", Reply::aggregate(K::attribute, {Reply::bulk("k"), Reply::bulk("v"), Reply::array({})}), "[]"},
      {"map, a key again",
       map({Reply::bulk("a"), Reply::int_(1), Reply::bulk("b"), Reply::int_(2), Reply::bulk("a"), Reply::int_(3)}),
       R"({"a":3,"b":2})"},
      {"boolean", boolean, "true"},
      {"nil", Reply::nil_(), "null"},
      {"verbatim", text(K::verbatim, "v\"x"), R"("v\"x")"},
      {"key in a key", map({map({Reply::bulk("a"), Reply::int_(1)}), Reply::int_(2)}), R"({"{\"a\":1}":2})"},
      {"key in a key in a key", map({map({map({Reply::bulk("a"), Reply::int_(1)}), Reply::int_(2)}), Reply::int_(3)}),
       R"({"{\"{\\\"a\\\":1}\":2}":3})"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string want = row.want.empty() ? core::dump_json(redisdb::rv_to_json(row.key)) : row.want;
    Reply m = map({row.key, Reply::bulk("v")});
    core::Json got = redisdb::rv_to_json(m);
    ASSERT_TRUE(got.is_object());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.begin().key(), want);
    // The checked conversion must agree with the plain one on these replies. It consumes the map,
    // so it has to come after the last other use of m.
    auto checked = redisdb::rv_to_json_checked(std::move(m));
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, got);
  }
}

TEST(RedisClusterNodes, UrlListFromTheForm) {
  EXPECT_EQ(redisdb::cluster_node_urls("10.0.0.1", 6379,
                                       {" redis://10.0.0.2 ", "10.0.0.3:6379", "   ", "10.0.0.3:6379",
                                        "redis://redis://10.0.0.4:6379", "redis://", "10.0.0.1:6379"}),
            (std::vector<std::string>{"redis://10.0.0.1:6379", "redis://10.0.0.2:6379", "redis://10.0.0.3:6379",
                                      "redis://10.0.0.4:6379"}));
  EXPECT_EQ(redisdb::cluster_node_urls("h", 7000, {}), (std::vector<std::string>{"redis://h:7000"}));
  // Unicode white space is trimmed, the prefix is case-sensitive.
  EXPECT_EQ(redisdb::cluster_node_urls("h", 7000, {"\xC2\xA0n1\xE3\x80\x80", "REDIS://n2"}),
            (std::vector<std::string>{"redis://h:7000", "redis://n1:7000", "redis://REDIS://n2"}));
}

TEST(RedisClusterNodes, ParseNodeUrl) {
  struct Row {
    std::string url;
    std::string host;
    int port;  // 0: refused
  };
  // An empty or absent port means 6379, and 65535 is the highest accepted. An IPv6 address needs
  // brackets, which are not part of the returned host; without them its colons cannot be told from
  // the one before a port. An empty host, a path, a space or a second scheme is refused.
  const std::vector<Row> table = {
      {"redis://10.0.0.1:6379", "10.0.0.1", 6379},
      {"redis://localhost:", "localhost", 6379},
      {"redis://[::1]:7001", "::1", 7001},
      {"redis://[::1]", "::1", 6379},
      {"redis://h:65535", "h", 65535},
      {"redis://h:65536", "", 0},
      {"redis://h:abc", "", 0},
      {"redis://::1", "", 0},
      {"redis://:6379", "", 0},
      {"redis://h:1/0", "", 0},
      {"redis://h h:1", "", 0},
      {"redis://REDIS://n2", "", 0},
  };
  for (const auto& row : table) {
    auto r = redisdb::parse_node_url(row.url);
    if (row.port == 0) {
      EXPECT_FALSE(r.ok()) << row.url;
    } else {
      ASSERT_TRUE(r.ok()) << row.url << ": " << r.error();
      EXPECT_EQ(r->host, row.host);
      EXPECT_EQ(r->port, row.port);
    }
  }
  // The error is shown to the user, so the password must not be repeated in it.
  auto creds = redisdb::parse_node_url("redis://user:s3cret@h:1");
  ASSERT_FALSE(creds.ok());
  EXPECT_EQ(creds.error().find("s3cret"), std::string::npos) << creds.error();
}

TEST(RedisClusterRouting, KeySlot) {
  // The slot is the CRC16 of the key modulo 16384. 0x31C3 is the well-known check value of this
  // CRC for "123456789"; at 12739 it is below 16384, so the mask leaves it unchanged.
  EXPECT_EQ(redisdb::key_slot("123456789"), 0x31C3 & 16383);
  EXPECT_EQ(redisdb::key_slot("foo"), 12182);
  EXPECT_EQ(redisdb::key_slot("bar"), 5061);
  // If a key has braces, only the text between the first { and the next } is hashed, which lets
  // related keys share a slot. So "foo{{bar}}zap" hashes "{bar", and a later {zap} plays no part.
  // With nothing between the braces the whole key is hashed.
  EXPECT_EQ(redisdb::key_slot("{user1000}.following"), redisdb::key_slot("{user1000}.followers"));
  EXPECT_EQ(redisdb::key_slot("foo{bar}{zap}"), redisdb::key_slot("bar"));
  EXPECT_EQ(redisdb::key_slot("foo{{bar}}zap"), redisdb::key_slot("{bar"));
  EXPECT_NE(redisdb::key_slot("foo{}{bar}"), redisdb::key_slot("bar"));
  EXPECT_EQ(redisdb::key_slot(""), 0);
}

TEST(RedisClusterRouting, FirstKeyPosition) {
  using K = redisdb::KeyPosition::Kind;
  struct Row {
    redisdb::Command cmd;
    K kind;
    std::size_t index;
  };
  // Indexes count from the command name at 0. Commands that state their number of keys have the
  // first key after that number: EVAL has it at 3, ZUNION at 2. A count of 0 means no key, and a
  // count that is not a number gives unknown, as does a command the table lacks. For XREAD the
  // first key follows the word streams, in either case. GET without its argument has no key.
  const std::vector<Row> table = {
      {{"GET", "k"}, K::key, 1},
      {{"get", "k"}, K::key, 1},
      {{"MSET", "a", "1", "b", "2"}, K::key, 1},
      {{"EVAL", "return 1", "2", "a", "b"}, K::key, 3},
      {{"EVAL", "return 1", "0"}, K::none, 0},
      {{"FCALL", "f", "1", "k"}, K::key, 3},
      {{"ZUNION", "2", "a", "b"}, K::key, 2},
      {{"BLMPOP", "0", "2", "a", "b", "LEFT"}, K::key, 3},
      {{"XREAD", "COUNT", "1", "streams", "s", "0"}, K::key, 4},
      {{"BITOP", "AND", "d", "a"}, K::key, 2},
      {{"OBJECT", "ENCODING", "k"}, K::key, 2},
      {{"MEMORY", "USAGE", "k"}, K::key, 2},
      {{"MEMORY", "STATS"}, K::none, 0},
      {{"XGROUP", "CREATE", "s", "g", "$"}, K::key, 2},
      {{"PING"}, K::none, 0},
      {{"SCAN", "0"}, K::none, 0},
      {{"GET"}, K::none, 0},
      {{"SOMEMODULE.CMD", "x"}, K::unknown, 0},
      {{"EVAL", "s", "x"}, K::unknown, 0},
  };
  for (const auto& row : table) {
    auto p = redisdb::first_key(row.cmd);
    EXPECT_EQ(p.kind, row.kind) << ::testing::PrintToString(row.cmd);
    // The index has a meaning only when a key was found, so it is left unchecked for the other
    // kinds.
    if (row.kind == K::key) {
      EXPECT_EQ(p.index, row.index) << ::testing::PrintToString(row.cmd);
    }
  }
}

TEST(RedisText, TrimUnicodeSpace) {
  // No-break space, ideographic space and next line go from the ends, while the space between x
  // and y stays.
  EXPECT_EQ(redisdb::trim_space("\xC2\xA0\xE3\x80\x80 x y\t\n\xC2\x85"), "x y");
  EXPECT_EQ(redisdb::trim_space("   "), "");
  EXPECT_EQ(redisdb::trim_space("\xE2\x80\x8B"
                                "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is not white space
  // An empty text counts as blank, the same as one made up of white space.
  EXPECT_TRUE(redisdb::is_blank(""));
  EXPECT_TRUE(redisdb::is_blank("\xE2\x80\xA8\xE2\x80\x83"));
  EXPECT_FALSE(redisdb::is_blank(" \xC3\xA9 "));
  // A byte that starts no character is not white space: trimming stops there and leaves it in
  // place.
  EXPECT_EQ(redisdb::trim_space("\xFF "), "\xFF");
}

}  // namespace
