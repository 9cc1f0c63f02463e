/*
 * Connects the upload commands to the functions that do the work. Disk and network work runs
 * inside core::blocking while the coroutine awaits it. The lambdas capture the coroutine's locals
 * by reference, so those must stay in the frame until the await completes.
 */
#include "upload/commands.h"

#include "core/runtime.h"
#include "upload/upload.h"

namespace upload::cmd {

namespace {

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

}  // namespace

asio::awaitable<core::Result<void>> upload_cancel(core::Call& c, std::string id) {
  auto st = c.state<UploadState>();
  co_await core::blocking([&] { cancel(*st, id); });
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<UploadResponse>> upload_send(core::Call& c, SendArgs args) {
  auto st = c.state<UploadState>();
  core::App& app = c.app();
  co_return co_await core::blocking([&] { return send(*st, app, args); });
}

asio::awaitable<core::Result<std::uint64_t>> upload_chunk(core::Call& c) {
  auto h = c.headers().find("x-upload-id");
  // The id and the body kind are checked before the bytes are taken from the call. An id
  // containing a control character other than tab gets the same answer as a missing header.
  if (h == c.headers().end() || !visible_ascii(h->second)) co_return core::fail("x-upload-id yok");
  if (!c.is_raw()) co_return core::fail("ham gövde bekleniyor");
  std::string id = h->second;
  core::Bytes body = c.take_bytes();
  auto st = c.state<UploadState>();
  co_return co_await core::blocking([&] { return append_chunk(*st, id, body.data(), body.size()); });
}

asio::awaitable<core::Result<void>> upload_open(core::Call& c, std::string id) {
  auto st = c.state<UploadState>();
  const core::App& app = c.app();
  co_return co_await core::blocking([&] { return open(*st, app, id); });
}

}  // namespace upload::cmd
