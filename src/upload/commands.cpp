#include "upload/commands.h"

namespace upload::cmd {

asio::awaitable<core::Result<core::Json>> upload_cancel(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> upload_send(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> upload_chunk(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> upload_open(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace upload::cmd
