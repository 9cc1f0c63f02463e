// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "upload/upload.h"

namespace upload::cmd {

asio::awaitable<core::Result<void>> upload_cancel(core::Call& c, std::string id);
asio::awaitable<core::Result<UploadResponse>> upload_send(core::Call& c, SendArgs args);
// The bytes written so far.
asio::awaitable<core::Result<std::uint64_t>> upload_chunk(core::Call& c);
asio::awaitable<core::Result<void>> upload_open(core::Call& c, std::string id);

}  // namespace upload::cmd
