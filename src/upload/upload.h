// Uploads streamed from the interface through the native side: slices are
// appended to a spool file under the cache folder's `uploads/`, then the file is
// sent as one multipart request with progress events, cancellable at any point.
// UploadState is shared by every command task; each registry is guarded by its
// own mutex, held for one map operation only and never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace upload {

inline constexpr const char* kProgressEvent = "upload://progress";

// An upload being assembled. Owns the spool file's write handle.
struct Pending {
  std::filesystem::path spool_path;
  int fd = -1;
  std::uint64_t written = 0;

  Pending() = default;
  Pending(std::filesystem::path p, int f) : spool_path(std::move(p)), fd(f) {}
  Pending(Pending&& o) noexcept;
  Pending& operator=(Pending&& o) noexcept;
  ~Pending();
  void close();
};

// Set to true to abort a running send; the send then answers "Yükleme iptal edildi".
using AbortHandle = std::shared_ptr<std::atomic<bool>>;

struct Running {
  std::mutex mu;
  std::map<std::string, AbortHandle> sends;
};

// Registered once by the setup hook; lives until the process ends.
struct UploadState {
  std::mutex pending_mu;
  std::map<std::string, Pending> pending;
  // Shared with the runtime's shutdown hook, which aborts every send still running.
  std::shared_ptr<Running> running = std::make_shared<Running>();
  std::once_flag shutdown_hook;
};

using Pair = std::pair<std::string, std::string>;

struct SendArgs {
  std::string id;
  std::string url;
  std::string method = "POST";
  std::string field = "file";
  std::string file_name;
  std::optional<std::string> mime;
  std::vector<Pair> fields;
  std::vector<Pair> headers;
};
constexpr auto quorin_fields(const SendArgs*) {
  return core::fields("SendArgs", core::req("id", &SendArgs::id), core::req("url", &SendArgs::url),
                      core::def("method", &SendArgs::method), core::def("field", &SendArgs::field),
                      core::req("fileName", &SendArgs::file_name), core::opt("mime", &SendArgs::mime),
                      core::def("fields", &SendArgs::fields), core::def("headers", &SendArgs::headers));
}

struct UploadResponse {
  std::uint16_t status = 0;
  std::string body;
};
constexpr auto quorin_fields(const UploadResponse*) {
  return core::fields("UploadResponse", core::req("status", &UploadResponse::status),
                      core::req("body", &UploadResponse::body));
}

// Reads SendArgs from an object with the field list's keys or an array of up
// to eight elements in list order; the failure reason names the field (by
// hand: its pairs are two-element arrays, refused in their own words).
core::Result<SendArgs> parse_send_args(const core::Json& j);

// Only ASCII letters, digits, '-' and '_': the rule that keeps spool paths inside `uploads/`.
bool valid_id(std::string_view id);

// The spool folder: the app's cache dir (or the system temp dir) joined with "uploads".
std::filesystem::path spool_dir(const core::App& app);

core::Result<void> open(UploadState& st, const core::App& app, const std::string& id);
// Appends one slice; answers the new written count.
core::Result<std::uint64_t> append_chunk(UploadState& st, const std::string& id, const std::uint8_t* data,
                                         std::size_t len);
// Sends the spool file of `args.id` and deletes it on every outcome. Blocks.
core::Result<UploadResponse> send(UploadState& st, core::App& app, const SendArgs& args);
void cancel(UploadState& st, const std::string& id);

}  // namespace upload

// Command arguments of type SendArgs go through its reader.
template <>
struct core::Decoder<upload::SendArgs> {
  static core::Result<upload::SendArgs> decode(const core::Json& j) { return upload::parse_send_args(j); }
};
