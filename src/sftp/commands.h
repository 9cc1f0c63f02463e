// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"

namespace sftp::cmd {

asio::awaitable<core::Result<core::Json>> sftp_close(core::Call& c, std::string id);
asio::awaitable<core::Result<core::Json>> sftp_rename(core::Call& c, std::string id, std::string from, std::string to);
asio::awaitable<core::Result<core::Json>> sftp_remove(core::Call& c, std::string id, std::string path, bool is_dir);
asio::awaitable<core::Result<core::Json>> sftp_mkdir(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<core::Json>> sftp_upload(core::Call& c, std::string id, std::string local,
                                                      std::string remote);
asio::awaitable<core::Result<core::Json>> sftp_download(core::Call& c, std::string id, std::string remote,
                                                        std::string local);
asio::awaitable<core::Result<core::Json>> sftp_list(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<core::Json>> sftp_realpath(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<core::Json>> sftp_connect(core::Call& c, std::string id, std::string host,
                                                       std::uint16_t port, std::string username,
                                                       std::optional<std::string> password,
                                                       std::optional<std::string> key);

}  // namespace sftp::cmd
