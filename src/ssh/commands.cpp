#include "ssh/commands.h"

namespace ssh::cmd {

asio::awaitable<core::Result<core::Json>> ssh_read_key_file(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> ssh_close(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> ssh_resize(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> ssh_write(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> ssh_connect(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace ssh::cmd
