// The clipboard pool item as the service, the hub and the commands pass it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace clipsync {

struct ClipItem {
  std::int64_t id = 0;
  std::int64_t deviceId = 0;
  std::optional<std::string> deviceName;
  std::string kind;
  std::optional<std::string> mime;
  std::optional<std::string> fileName;
  std::optional<std::int64_t> size;
  std::optional<std::string> hash;
  std::optional<std::string> createdAt;
  std::optional<std::string> text;
  std::optional<bool> textTruncated;
  std::optional<std::vector<std::string>> blocks;
};
constexpr auto quorin_fields(const ClipItem*) {
  using C = ClipItem;
  return core::fields("ClipItem", core::req("id", &C::id), core::req("deviceId", &C::deviceId),
                      core::opt("deviceName", &C::deviceName), core::req("kind", &C::kind), core::opt("mime", &C::mime),
                      core::opt("fileName", &C::fileName), core::opt("size", &C::size), core::opt("hash", &C::hash),
                      core::opt("createdAt", &C::createdAt), core::opt("text", &C::text),
                      core::opt("textTruncated", &C::textTruncated), core::opt("blocks", &C::blocks));
}

// Strict reading of an object (by key, unknown keys skipped) or an array (by
// position), by hand for the service's own wording of a refusal ("invalid
// type: string \"x\", expected i64"); its keys are the field list's.
// Failures carry the reader's text ("missing field `id`", ...).
core::Result<ClipItem> read_clip_item(const core::Json& j);
// The same from JSON bytes, where a repeated key is also refused ("duplicate field `kind`").
core::Result<ClipItem> parse_clip_item(std::string_view bytes);
// All twelve keys in order, null where not given.
core::Json to_json(const ClipItem& item);
// Compact text, non-ASCII as UTF-8.
std::string write_clip_item(const ClipItem& item);

}  // namespace clipsync

// Command arguments of type ClipItem go through its reader.
template <>
struct core::Decoder<clipsync::ClipItem> {
  static core::Result<clipsync::ClipItem> decode(const core::Json& j) { return clipsync::read_clip_item(j); }
};
