// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "sftp/sftp.h"

namespace sftp::cmd {

asio::awaitable<core::Result<void>> sftp_close(core::Call& c, std::string id);
asio::awaitable<core::Result<void>> sftp_rename(core::Call& c, std::string id, std::string from, std::string to);
asio::awaitable<core::Result<void>> sftp_remove(core::Call& c, std::string id, std::string path, bool is_dir);
asio::awaitable<core::Result<void>> sftp_mkdir(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<void>> sftp_upload(core::Call& c, std::string id, std::string local, std::string remote);
asio::awaitable<core::Result<void>> sftp_download(core::Call& c, std::string id, std::string remote, std::string local);
asio::awaitable<core::Result<std::vector<FileEntry>>> sftp_list(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<std::string>> sftp_realpath(core::Call& c, std::string id, std::string path);
asio::awaitable<core::Result<void>> sftp_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                                                 std::string username, std::optional<std::string> password,
                                                 std::optional<std::string> key);

}  // namespace sftp::cmd
