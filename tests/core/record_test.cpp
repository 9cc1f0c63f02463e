// A record's field list: the writer, the strict reader and the description it
// gives agree, key for key.
#include "core/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using core::Json;

struct Part {
  std::string id;
  bool on = false;
  bool operator==(const Part&) const = default;
};
// The pointer only picks the overload for the record type and is never read, which is why it has
// no name. The core templates reach the function through the argument's type, so it has to stay in
// the same namespace as Part.
constexpr auto quorin_fields(const Part*) {
  return core::fields("Part", core::req("id", &Part::id), core::req("on", &Part::on));
}

struct Sample {
  std::int64_t n = 0;
  std::optional<std::string> note;
  std::vector<Part> parts;
  std::uint32_t limit = 7;
  float share = 0;
  bool operator==(const Sample&) const = default;
};
// The order here is the order of the written keys and also the position in the array form: n is 0,
// note 1, parts 2, limit 3, share 4. Moving a field changes how stored arrays are read.
constexpr auto quorin_fields(const Sample*) {
  return core::fields("Sample", core::req("n", &Sample::n), core::opt("note", &Sample::note),
                      core::req("parts", &Sample::parts), core::def("limit", &Sample::limit),
                      core::def("share", &Sample::share));
}

// Sample as it was stored before its last field was added.
struct Grown {
  std::string id;
  std::uint32_t limit = 7;
  std::optional<std::string> added;
};
// The added field stands last and is optional, so an array written without it simply ends earlier
// and the positions before it keep their meaning.
constexpr auto quorin_fields(const Grown*) {
  return core::fields("Grown", core::req("id", &Grown::id), core::def("limit", &Grown::limit),
                      core::opt("added", &Grown::added));
}

// Keeps the order of iteration, so comparing with keys_of checks the sequence of the keys as well
// as the set.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(RecordFields, WriterReaderAndDescriptionShareTheKeys) {
  // The values are picked for the writer's edges: a negative number, a quote that needs escaping,
  // a nested list, and 0.1f, which has to come out as 0.1 and not as the longer digits it gets
  // when widened to double.
  Sample s{-3, "n\"ote", {{"a", true}, {"b", false}}, 9, 0.1f};
  Json j = core::write_fields(s);
  EXPECT_EQ(j.dump(),
            R"({"n":-3,"note":"n\"ote","parts":[{"id":"a","on":true},{"id":"b","on":false}],"limit":9,"share":0.1})");
  EXPECT_EQ(core::write_fields(Sample{}).dump(), R"({"n":0,"note":null,"parts":[],"limit":7,"share":0.0})");
  EXPECT_EQ(keys(j), core::keys_of<Sample>());

  Json d = core::describe<Sample>();
  EXPECT_EQ(d["record"], "Sample");
  std::vector<std::string> described;
  for (const auto& f : d["fields"]) described.push_back(f["name"].get<std::string>());
  EXPECT_EQ(described, core::keys_of<Sample>());
  // the reader may go without the optional and defaulted keys, and only those
  for (const auto& f : d["fields"])
    EXPECT_EQ(f.value("optional", false), f["name"] != "n" && f["name"] != "parts") << f.dump();
  // Index 2 is parts: a list is described as an object whose "array" member holds the whole
  // description of its element type.
  EXPECT_EQ(d["fields"][2]["type"], (Json{{"array", core::describe<Part>()}}));

  auto back = core::read_fields<Sample>(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // a command argument of the record is read the same way
  auto arg = core::decode<Sample>(j);
  ASSERT_TRUE(arg) << arg.error();
  EXPECT_EQ(*arg, s);
}

TEST(RecordFields, ReaderTable) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"n":1,"parts":[]})", nullptr},
      {R"({"parts":[],"n":1,"extra":{"x":[1]}})", nullptr},
      {R"({"n":1,"note":null,"parts":[],"limit":2})", nullptr},
      {R"([1,null,[]])", nullptr},
      {R"([1,"x",[["a",true]],2,0.5])", nullptr},
      {R"({"n":1})", "missing field `parts`"},
      {R"({"n":1,"parts":[],"n":2})", "duplicate field `n`"},
      {R"({"n":"1","parts":[]})", "invalid type: string, expected a signed integer"},
      {R"({"n":1,"parts":[{"id":"a"}]})", "element 0: missing field `on`"},
      {R"({"n":1,"parts":[],"limit":null})", "invalid type: null, expected an unsigned integer"},
      {R"({"n":1,"parts":[],"limit":-1})",
       "invalid value: integer `-1`, expected an unsigned integer of at most 32 bits"},
      {R"([1])", "invalid length 1, expected struct Sample with more elements"},
      {R"([1,null,[],2,0.5,3])", "invalid length 6, expected struct Sample with 5 elements"},
      {R"("x")", "invalid type: string, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto j = core::parse_strict(c.text);
    // A parse failure is moved into the same Result type, so a row of the table may expect the
    // text of either step, the parsing or the reading.
    auto r = j ? core::read_fields<Sample>(*j) : core::Result<Sample>(std::move(j).take_error());
    if (!c.error)
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.text;
  }
  // a record stored in its array form before a field was added stays readable
  for (const char* text : {R"(["a"])", R"(["a",3])", R"(["a",3,null])"}) {
    // In ["a"] only the id is present, so limit and added are both filled in by the reader. The
    // empty array further down fails because id is required.
    auto g = core::read_fields<Grown>(Json::parse(text));
    ASSERT_TRUE(g) << text << ": " << g.error();
    EXPECT_EQ(g->id, "a");
    EXPECT_FALSE(g->added) << text;
  }
  EXPECT_EQ(core::read_fields<Grown>(Json::parse("[]")).error(),
            "invalid length 0, expected struct Grown with more elements");
  // an absent defaulted key keeps the value the reading started from
  Sample start;
  // 20 differs from the member's own default of 7, so the check below can tell a kept starting
  // value from a freshly made record.
  start.limit = 20;
  auto r = core::read_fields(Json::parse(R"({"n":1,"parts":[]})"), start);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->limit, 20u);
}

}  // namespace
