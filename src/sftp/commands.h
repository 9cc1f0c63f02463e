// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace sftp::cmd {

asio::awaitable<core::Result<core::Json>> sftp_close(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_rename(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_remove(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_mkdir(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_upload(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_download(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_list(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_realpath(core::Call& c);
asio::awaitable<core::Result<core::Json>> sftp_connect(core::Call& c);

}  // namespace sftp::cmd
