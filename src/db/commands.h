// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace db::cmd {

asio::awaitable<core::Result<core::Json>> db_run_script(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_drop_schema(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_drop_table(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_create_table(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_create_schema(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_create_database(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_schemas(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_close(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_delete(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_update(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_insert(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_table_rows(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_query(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_columns(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_tables(core::Call& c);
asio::awaitable<core::Result<core::Json>> db_connect(core::Call& c);

}  // namespace db::cmd
