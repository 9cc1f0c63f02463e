// The tool dispatch: the route by the kind's prefix, the stored connection, and
// the temporary Redis and SQL sessions under "agent-{jobId}".
//
// A temporary session belongs to the job that opened it: two deliveries of one
// job id share the key, so each job keeps its own handle and closes it (a
// Redis job's connection is registered only in a registry of the job's own).
#include "agent/agent.h"
#include "redisdb/redisdb.h"

namespace agent {

namespace {

std::optional<std::vector<std::string>> node_list(const Conn& c) {
  if (!c.data.is_object()) return std::nullopt;
  auto it = c.data.find("nodes");
  if (it == c.data.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

asio::awaitable<core::Result<Json>> redis_route(const Env& env, const AgentJob& job) {
  auto conn = co_await get_conn(env, job.connectionId);
  if (!conn) co_return std::move(conn).take_error();
  const std::string id = "agent-" + job.jobId;
  auto nodes = node_list(*conn);
  auto host = conn->s("host");
  if (!host) co_return core::fail("host yok");
  auto port = port_of(*conn, 6379);
  if (!port) co_return std::move(port).take_error();
  // This job's own connection in a registry of its own: a second delivery of
  // the same id connects beside it, and neither replaces (and so closes) the
  // other's.
  auto mine = co_await redisdb::open_conn(*host, *port, conn->s("username"), conn->s("password"), conn->n("db"),
                                          conn->b("cluster"), std::move(nodes));
  if (!mine) co_return std::move(mine).take_error();
  redisdb::RedisState own;
  own.registry->sessions[id] = *mine;
  std::optional<core::Result<Json>> r;
  {
    // On time-out the connection closes at once, so the request in flight fails.
    CancelScope scope(*env.cancel, [c = *mine] { c.close(); });
    r.emplace(co_await run_redis(job.kind, job.args, own, id));
  }
  mine->close();
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<core::Result<Json>> sql_route(const Env& env, const AgentJob& job);

asio::awaitable<core::Result<Json>> run(const Env& env, const AgentJob& job) {
  const std::string& k = job.kind;
  if (k.starts_with("ssh_") || k.starts_with("sftp_")) {
    auto conn = co_await get_conn(env, job.connectionId);
    if (!conn) co_return std::move(conn).take_error();
    auto r = co_await run_ssh(env, job, *conn);
    co_return r;
  }
  if (k.starts_with("db_")) {
    auto r = co_await sql_route(env, job);
    co_return r;
  }
  if (k.starts_with("redis_")) {
    auto r = co_await redis_route(env, job);
    co_return r;
  }
  co_return core::fail("Bilinmeyen iş: {}", k);
}

}  // namespace agent
