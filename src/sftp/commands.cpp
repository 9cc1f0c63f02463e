#include "sftp/commands.h"

namespace sftp::cmd {

asio::awaitable<core::Result<core::Json>> sftp_close(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_rename(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_remove(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_mkdir(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_upload(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_download(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_list(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_realpath(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> sftp_connect(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace sftp::cmd
