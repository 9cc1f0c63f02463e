// The clipboard pool item as the service, the hub and the commands pass it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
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

// Strict reading of an object (by key, unknown keys skipped) or an array (by
// position). Failures carry the reader's text ("missing field `id`", ...).
core::Result<ClipItem> read_clip_item(const core::Json& j);
// The same from JSON bytes, where a repeated key is also refused ("duplicate field `kind`").
core::Result<ClipItem> parse_clip_item(std::string_view bytes);
// All twelve keys in order, null where not given.
core::Json to_json(const ClipItem& item);
inline core::Json quorin_describe(const ClipItem*) {
  return core::record_description(
      "ClipItem", core::Json::array({core::key("id", &ClipItem::id), core::key("deviceId", &ClipItem::deviceId),
                                     core::key("deviceName", &ClipItem::deviceName), core::key("kind", &ClipItem::kind),
                                     core::key("mime", &ClipItem::mime), core::key("fileName", &ClipItem::fileName),
                                     core::key("size", &ClipItem::size), core::key("hash", &ClipItem::hash),
                                     core::key("createdAt", &ClipItem::createdAt), core::key("text", &ClipItem::text),
                                     core::key("textTruncated", &ClipItem::textTruncated),
                                     core::key("blocks", &ClipItem::blocks)}));
}
// Compact text, non-ASCII as UTF-8.
std::string write_clip_item(const ClipItem& item);

}  // namespace clipsync

// Command arguments of type ClipItem go through the strict reader.
template <>
struct core::Decoder<clipsync::ClipItem> {
  static core::Result<clipsync::ClipItem> decode(const core::Json& j) { return clipsync::read_clip_item(j); }
};
