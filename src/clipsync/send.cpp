// Putting one clipboard item into the service's pool: a text inline, an image
// or a file as 4 MiB blocks in the block store and then the item.
#include <fmt/format.h>

#include "clipsync/clipsync.h"

namespace clipsync {

namespace {

using core::Json;

// The blocks the store lacks. A failed or unreadable answer counts every block as
// missing: announcing blocks the store may lack would leave the item unreadable.
core::Result<std::vector<std::string>> missing_blocks(const devsync::Client& c,
                                                      const std::vector<std::string>& blocks) {
  auto resp = c.send_json("POST", "/api/sync/blocks/check", Json{{"hashes", blocks}});
  if (!resp) return std::move(resp).take_error();
  // A failed call has already ended the send; an answer with an error status falls back to
  // uploading every block.
  if (!resp->success()) return blocks;
  Json j = Json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("missing") || !j["missing"].is_array()) return blocks;
  std::vector<std::string> out;
  for (const auto& m : j["missing"]) {
    if (!m.is_string()) return blocks;
    out.push_back(m.get<std::string>());
  }
  return out;
}

}  // namespace

// Text wins when both contents are given. For a binary the blocks go up first and the item that
// lists them is posted last, so a failed upload returns before an item can refer to a block that
// was not stored. clip:sent is emitted only once the service's reply has been parsed.
core::Result<ClipItem> send_item(core::App& app, devsync::ServiceState& st, std::optional<std::string> text,
                                 std::optional<Binary> binary) {
  auto device = st.device_client("Cihaz kayıtlı değil");
  if (!device) return std::move(device).take_error();
  const devsync::Client& c = device->client;

  Json body;
  if (text) {
    if (text->size() > kTextLimit) return core::fail("Metin 256 KB'den büyük");
    body["kind"] = "text";
    body["text"] = *text;
  } else if (!binary) {
    return core::fail("Boş");
  } else {
    const std::string& bytes = binary->bytes;
    if (bytes.size() > kServiceLimit) return core::fail("{} sunucu sınırı {} MB'yi aşıyor", binary->fileName, 50);
    std::vector<std::string> blocks;
    // With 4 MiB blocks, 9 MiB of content gives offsets 0, 4 and 8 MiB, the last block holding 1
    // MiB. Empty content gives no blocks.
    for (std::size_t off = 0; off < bytes.size(); off += devsync::kBlockSize)
      blocks.push_back(sha(std::string_view(bytes).substr(off, devsync::kBlockSize)));
    auto missing = missing_blocks(c, blocks);
    if (!missing) return std::move(missing).take_error();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Walks the local list rather than the answer: index i gives the block's offset, and a
      // digest that isn't ours is ignored.
      if (std::find(missing->begin(), missing->end(), blocks[i]) == missing->end()) continue;
      auto req = c.request("PUT", "/api/sync/blocks/" + blocks[i]);
      req.headers.emplace_back("Content-Type", "application/octet-stream");
      // Must be the same cut as in the hashing loop, because the URL names the block by its
      // digest.
      req.body = bytes.substr(i * devsync::kBlockSize, devsync::kBlockSize);
      auto r = devsync::expect_2xx(c.send(std::move(req)));
      if (!r) return std::move(r).take_error();
    }
    body["kind"] = binary->kind;
    body["mime"] = binary->mime;
    body["fileName"] = binary->fileName;
    body["size"] = static_cast<std::uint64_t>(bytes.size());
    body["hash"] = sha(bytes);
    body["blocks"] = blocks;
  }

  const std::string path = "/api/sync/clipboard";
  auto resp = devsync::expect_2xx(c.send_json("POST", path, body));
  if (!resp) return std::move(resp).take_error();
  auto item = parse_clip_item(resp->body);
  // The service has answered with success by now, yet an unreadable reply is returned as a failure
  // and emits nothing.
  if (!item) return core::fail("{}", devsync::decode_error(c.api() + path));
  app.emit("clip:sent", to_json(*item));
  return item;
}

}  // namespace clipsync
