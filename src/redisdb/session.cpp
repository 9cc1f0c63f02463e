// The session registry: connect, look up, close.
#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "core/runtime.h"
#include "redisdb/cluster.h"
#include "redisdb/connection.h"
#include "redisdb/redisdb.h"
#include "redisdb/text.h"

namespace redisdb {

std::vector<std::string> cluster_node_urls(const std::string& host, std::uint16_t port,
                                           const std::vector<std::string>& nodes) {
  constexpr std::string_view scheme = "redis://";
  std::vector<std::string> urls{fmt::format("redis://{}:{}", host, port)};
  for (const auto& raw : nodes) {
    std::string_view e = trim_space(raw);
    while (e.substr(0, scheme.size()) == scheme) e.remove_prefix(scheme.size());
    if (e.empty()) continue;
    std::string url =
        e.find(':') != std::string_view::npos ? fmt::format("redis://{}", e) : fmt::format("redis://{}:{}", e, port);
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
  }
  return urls;
}

asio::awaitable<core::Result<Conn>> open_conn(std::string host, std::uint16_t port, std::optional<std::string> username,
                                              std::optional<std::string> password, std::optional<std::int64_t> db,
                                              std::optional<bool> cluster,
                                              std::optional<std::vector<std::string>> nodes) {
  if (username && is_blank(*username)) username.reset();
  // Only an empty password counts as none; one made of spaces is kept and sent on.
  if (password && password->empty()) password.reset();
  if (cluster.value_or(false)) {
    std::vector<NodeAddress> seeds;
    for (const auto& url : cluster_node_urls(host, port, nodes.value_or(std::vector<std::string>{}))) {
      auto a = parse_node_url(url);
      // One address that does not parse fails the whole call before any connection is tried.
      if (!a) co_return core::fail(a.code(), "Cluster kurulamadı: {}", a.error());
      seeds.push_back(std::move(*a));
    }
    Cluster::Auth auth{username, password};
    auto c = co_await Cluster::connect(std::move(seeds), std::move(auth));
    if (!c) {
      core::log::warn("redis", "redis: küme {}:{} bağlanılamadı: {}", host, port, c.error());
      co_return core::fail(c.code(), "Bağlantı hatası: {}", c.error());
    }
    co_return Conn(std::move(*c));
  }
  // The handle comes back before the connection is known to work; awaiting ready() gives the
  // outcome. Without a database number it is 0, and the cluster branch above never looks at `db`.
  auto c = Connection::open({host, port, username, password, db.value_or(0)});
  auto ready = co_await c->ready();
  if (!ready) {
    core::log::warn("redis", "redis: {}:{} bağlanılamadı: {}", host, port, ready.error());
    co_return core::fail(ready.code(), "Bağlantı hatası: {}", ready.error());
  }
  co_return Conn(std::move(c));
}

asio::awaitable<core::Result<void>> redis_connect(RedisState& st, std::string session_id, std::string host,
                                                  std::uint16_t port, std::optional<std::string> username,
                                                  std::optional<std::string> password, std::optional<std::int64_t> db,
                                                  std::optional<bool> cluster,
                                                  std::optional<std::vector<std::string>> nodes) {
  // A handle of its own keeps the registry and its mutex alive across the wait below, and `st` is
  // not touched after this line.
  auto registry = st.registry;
  // Registered once per registry, however many sessions connect. The hook holds a weak pointer, so
  // it does not keep the registry alive and does nothing when that is already gone.
  std::call_once(registry->shutdown_hook, [weak = std::weak_ptr<RedisState::Registry>(registry)] {
    core::runtime().on_shutdown([weak] {
      if (auto reg = weak.lock()) {
        // Declared before the lock, so destroyed after it: the connections are let go with the
        // mutex already released.
        std::unordered_map<std::string, Conn> dropped;
        std::lock_guard lk(reg->mu);
        dropped.swap(reg->sessions);
      }
    });
  });

  // Connecting takes place without the lock, so a slow server does not block other sessions. On
  // failure the function returns before the map is touched, and a session already under this id
  // stays as it was.
  auto conn = co_await open_conn(host, port, std::move(username), std::move(password), db, cluster, std::move(nodes));
  if (!conn) co_return std::move(conn).take_error();
  Conn replaced;
  {
    std::lock_guard lk(registry->mu);
    // A new id gets an empty Conn here, which then ends up in `replaced`; closing that does
    // nothing. A known id hands over its old connection.
    auto& slot = registry->sessions[session_id];
    replaced = std::move(slot);
    slot = std::move(*conn);
  }
  // Outside the lock. A command still waiting on the old connection holds a
  // handle of its own: without the close it, and the connection, would stay.
  replaced.close();
  core::log::debug("redis", "redis: {}:{} bağlandı", host, port);
  co_return core::Result<void>{};
}

// Returns a copy of the handle, so a command goes on with its connection even if the session is
// replaced or removed meanwhile. Nothing may be awaited while the lock is held: the coroutine
// could resume on another thread, and a std::mutex must be unlocked by the one that locked it.
asio::awaitable<core::Result<Conn>> get_conn(RedisState& st, const std::string& session_id) {
  std::lock_guard lk(st.registry->mu);
  auto it = st.registry->sessions.find(session_id);
  if (it == st.registry->sessions.end()) co_return core::fail("Redis oturumu bulunamadı");
  co_return it->second;
}

asio::awaitable<void> redis_close(RedisState& st, const std::string& session_id) {
  Conn removed;
  {
    std::lock_guard lk(st.registry->mu);
    auto it = st.registry->sessions.find(session_id);
    // An unknown id is no error, so closing a session twice is harmless.
    if (it == st.registry->sessions.end()) co_return;
    // Moved out before the erase, so that neither the close nor the last release of the handle
    // happens under the lock.
    removed = std::move(it->second);
    st.registry->sessions.erase(it);
  }
  // Commands still waiting hold handles of their own: closing the socket now is
  // what ends them (a stalled server would keep them, and it, for ever).
  removed.close();
  co_return;
}

// Closes whichever handle is set; with neither set it does nothing, which redis_connect relies on
// for a new id.
void Conn::close() const {
  if (single_) single_->close();
  if (cluster_) cluster_->close();
}

}  // namespace redisdb
