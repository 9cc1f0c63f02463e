// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"

namespace ssh::cmd {

asio::awaitable<core::Result<std::string>> ssh_read_key_file(core::Call& c, std::string path);
asio::awaitable<core::Result<void>> ssh_close(core::Call& c, std::string id);
asio::awaitable<core::Result<void>> ssh_resize(core::Call& c, std::string id, std::uint32_t cols, std::uint32_t rows);
asio::awaitable<core::Result<void>> ssh_write(core::Call& c, std::string id, std::string data);
asio::awaitable<core::Result<void>> ssh_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                                                std::string username, std::optional<std::string> password,
                                                std::optional<std::string> key, std::uint32_t cols, std::uint32_t rows);

}  // namespace ssh::cmd
