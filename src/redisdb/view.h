// The value views of redis_get written as JSON text while their reply is
// read, one element at a time: no tree of the reply is built, so a view takes
// little more memory than its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "redisdb/resp.h"

namespace redisdb {

class ViewWriter final : public ReplySink {
 public:
  // list: a list's or a set's elements, as rv_to_json_text writes them;
  // hash and zset: as hash_json and zset_json write them.
  enum class Shape : std::uint8_t { list, hash, zset };
  // `bytes`: a bulk string that is not UTF-8 is written as bytes_json has it
  // (a list's element, a set's member, a sorted set's member, a hash's field
  // or value); a hash with such a field is then written as an array of
  // [field, value] pairs, since an object's member name is a text.
  explicit ViewWriter(Shape shape, bool bytes = false) : shape_(shape), bytes_(bytes) {}

  // A hash also from the map protocol 3 answers.
  bool takes(Reply::Kind kind) const override;
  void begin(Reply::Kind kind, std::uint64_t count) override;
  void bulk(std::string_view bytes) override;
  void element(Reply&& e) override;
  void end() override;
  std::uint64_t held() const override { return out_.size(); }

  // Whether a reply went to the writer, once begun; else it is the caller's.
  bool began() const { return began_; }
  // The first error reply among the elements, in their order.
  const std::optional<std::string>& error() const { return error_; }
  // The view (once ended) as one JSON text.
  core::Json take() &&;

  // The view of a reply that did not go through a writer (or is no array or
  // set): as the writer would have written it. Fails as rv_to_json_checked.
  static core::Result<core::Json> of(Shape shape, Reply&& r, bool bytes = false);

 private:
  // One element: its bytes when it is a bulk string valid as UTF-8, else its
  // text; `raw`, the bytes of a bulk string that are not, written as bytes.
  void put(std::string_view text, bool plain, const std::string_view* raw = nullptr);
  // A token of the text: a string, or bytes_json's object for `raw`.
  void token(std::string_view text, const std::string_view* raw);
  void dedupe();
  void as_pairs();
  void expect_more();

  Shape shape_;
  bool bytes_;
  bool binary_field_ = false;  // a hash field went as bytes
  bool began_ = false;
  bool mended_ = false;  // a hash key was not a bulk string valid as UTF-8
  std::uint64_t count_ = 0;
  std::uint64_t seen_ = 0;
  std::size_t pair_at_ = 0;  // where the pair being written began
  bool expected_ = false;
  std::optional<std::string> error_;
  core::JsonTextWriter out_;
};

}  // namespace redisdb
