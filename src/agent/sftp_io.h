// Inside the agent: the job's SFTP session and the helpers that the file tools
// and the storage transfers share.
#pragma once

#include <functional>
#include <memory>

#include "agent/agent.h"
#include "sftp/sftp.h"
#include "ssh/ssh.h"

namespace agent {

// SFTP requests kept in flight by the streaming transfers.
inline constexpr std::size_t kInFlight = 8;

// The job's connection and SFTP client; the scope shuts the connection on time-out.
struct SftpSession {
  ssh::ConnectionPtr handle;
  sftp::ClientPtr client;
  std::shared_ptr<CancelScope> scope;
};

asio::awaitable<core::Result<ssh::ConnectionPtr>> ssh_handle(const Env& env, const Conn& conn);
asio::awaitable<core::Result<SftpSession>> open_sftp(const Env& env, const Conn& conn);

// Writes what `read` supplies (0 = end) from offset 0, several writes in flight.
// A failed write is "Yazma hatası: {}"; a failed read its own text.
asio::awaitable<core::Result<void>> write_all(sftp::Client& c, const std::string& handle,
                                              const std::function<core::Result<std::size_t>(char*, std::size_t)>& read);

asio::awaitable<core::Result<Json>> sftp_fetch(const Env& env, sftp::Client& c, const std::string& path,
                                               const Json& args);
asio::awaitable<core::Result<Json>> sftp_put(const Env& env, sftp::Client& c, const std::string& path,
                                             const Json& args);

}  // namespace agent
