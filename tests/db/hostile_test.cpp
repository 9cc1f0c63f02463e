// The SQL client against servers of our own that downgrade the sign-in, send
// without end or fill the log (tests/peers/), and against the real servers
// where the same paths must still connect.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/driver.h"
#include "db/pg_conn.h"
#include "db_support.h"
#include "peer.h"

namespace {

using dbtest::Peer;
using dbtest::run;

constexpr const char* kSecret = "hunter2-secret";

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The peers listen on 127.0.0.1; `remote` treats them as the peer off this
// machine they stand for.
core::Result<void> connect_peer(db::DbState& st, const std::string& type, const Peer& p, db::Limits l = {}) {
  if (l.acquire_timeout == db::Limits{}.acquire_timeout) l.acquire_timeout = std::chrono::seconds(10);
  return run(db::db_connect(st, "s", type, "127.0.0.1", p.port(), "quorin", "quorin", kSecret, l));
}

// Off TLS, a server off this machine that asks for the password in clear (or
// as MD5, a native scramble, or through a plug-in that sends it as it is) gets
// nothing: the connect fails and says why.
TEST(HostilePeers, NoPasswordLeavesOffTls) {
  struct Case {
    const char* script;
    const char* mode;
    const char* type;
  } cases[] = {
      {"pg_peer.py", "cleartext", "postgresql"}, {"pg_peer.py", "md5", "postgresql"}, {"my_peer.py", "clear", "mysql"},
      {"my_peer.py", "dialog", "mysql"},         {"my_peer.py", "sha2full", "mysql"}, {"my_peer.py", "native", "mysql"},
  };
  db::Limits remote;
  remote.loopback_passwords = false;
  for (const auto& c : cases) {
    Peer peer(c.script, {c.mode});
    ASSERT_NE(peer.port(), 0) << c.mode;
    db::DbState st;
    auto r = connect_peer(st, c.type, peer, remote);
    ASSERT_FALSE(r) << c.mode;
    EXPECT_NE(r.error().find("Bağlantı hatası: sunucu parolayı TLS olmadan"), std::string::npos)
        << c.mode << ": " << r.error();
    EXPECT_NE(r.error().find("parola gönderilmedi"), std::string::npos) << c.mode << ": " << r.error();
    auto seen = peer.until_end();
    ASSERT_TRUE(seen) << c.mode;
    for (const auto& line : *seen) {
      EXPECT_EQ(line.find(hex(kSecret)), std::string::npos) << c.mode << ": " << line;
      EXPECT_EQ(line.rfind("PASSWORD", 0), std::string::npos) << c.mode << ": " << line;
      EXPECT_EQ(line.rfind("AUTH", 0), std::string::npos) << c.mode << ": the plug-in wrote " << line;
    }
  }
}

// What counts as this machine: the whole 127/8 block, ::1 in both of its
// forms, and Unix sockets; nothing beside them.
TEST(HostilePeers, LoopbackIsTheAddressBlockNotANumber) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},  {"127.45.6.7", true},       {"127.255.255.255", true},
               {"::1", true},        {"::ffff:127.0.0.2", true}, {"126.255.255.255", false},
               {"128.0.0.1", false}, {"10.0.0.1", false},        {"0.0.0.0", false},
               {"::", false},        {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},
               {"fe80::1", false},   {"2001:db8::1", false}};
  for (const auto& c : cases) {
    sockaddr_storage a{};
    socklen_t len = 0;
    if (std::string_view(c.address).find(':') == std::string_view::npos) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1) << c.address;
      len = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1) << c.address;
      len = sizeof *in6;
    }
    EXPECT_EQ(db::loopback_address(reinterpret_cast<sockaddr*>(&a), len), c.loopback) << c.address;
  }
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  EXPECT_TRUE(db::loopback_address(reinterpret_cast<sockaddr*>(&un), sizeof un));
  EXPECT_FALSE(db::loopback_peer(-1));
}

// On this machine no other one sees the link: the same requests are answered
// (the peers then refuse the sign-in), as psql and the mariadb client answer them.
TEST(HostilePeers, LoopbackPeersGetWhatTheyAskFor) {
  struct Case {
    const char* script;
    const char* mode;
    const char* type;
    const char* seen;  // what the peer prints once the answer came
  } cases[] = {
      {"pg_peer.py", "cleartext", "postgresql", "PASSWORD"},
      {"pg_peer.py", "md5", "postgresql", "PASSWORD"},
      {"my_peer.py", "clear", "mysql", "AUTH"},
      {"my_peer.py", "native", "mysql", "AUTH"},
  };
  for (const auto& c : cases) {
    Peer peer(c.script, {c.mode});
    db::DbState st;
    db::Limits quick;
    quick.acquire_timeout = std::chrono::seconds(3);
    auto r = connect_peer(st, c.type, peer, quick);
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().find("TLS olmadan"), std::string::npos) << c.mode << ": " << r.error();
    auto seen = peer.until_end();
    ASSERT_TRUE(seen) << c.mode;
    bool answered = false;
    for (const auto& line : *seen) answered |= line.rfind(c.seen, 0) == 0;
    EXPECT_TRUE(answered) << c.mode;
  }
}

// caching_sha2_password's fast path sends only a scramble: it still signs in off TLS.
TEST(HostilePeers, ScrambleOnlySignInStillConnects) {
  Peer peer("my_peer.py", {"sha2fast"});
  db::DbState st;
  auto r = connect_peer(st, "mysql", peer);
  EXPECT_TRUE(r) << r.error();
  run(db::db_close(st, "s"));
}

// Rows of NULLs that never end: the reads and the catalog listings stop at the cap.
TEST(HostilePeers, EndlessNullRowsStopAtTheCap) {
  for (auto [script, type] : {std::pair{"pg_peer.py", "postgresql"}, std::pair{"my_peer.py", "mysql"}}) {
    Peer peer(script, {"nullrows"});
    db::DbState st;
    db::Limits l;
    l.result_cap = std::size_t(1) << 20;
    ASSERT_TRUE(connect_peer(st, type, peer, l)) << type;
    auto q = run(dbtest::query(st, "s", "SELECT a, b FROM t"));
    ASSERT_FALSE(q) << type;
    EXPECT_EQ(q.error(), db::kResultTooBig) << type;
    auto t = run(db::db_tables(st, "s"));
    ASSERT_FALSE(t) << type;
    EXPECT_EQ(t.error(), db::kResultTooBig) << type;
    auto rows = run(dbtest::table_rows(st, "s", "t", "t", 100, 0));
    ASSERT_FALSE(rows) << type;
    EXPECT_EQ(rows.error(), db::kResultTooBig) << type;
    run(db::db_close(st, "s"));
  }
}

// A server that stops in the middle of an answer: closing the session cancels
// the statement (PostgreSQL's cancel request, MySQL's KILL QUERY) and both end.
TEST(HostilePeers, CloseEndsAStalledStatement) {
  for (auto [script, type] : {std::pair{"pg_peer.py", "postgresql"}, std::pair{"my_peer.py", "mysql"}}) {
    Peer peer(script, {"stall"});
    db::DbState st;
    ASSERT_TRUE(connect_peer(st, type, peer)) << type;
    std::promise<core::Result<db::QueryResult>> done;
    auto answer = done.get_future();
    asio::co_spawn(
        core::runtime().executor(),
        [&]() -> asio::awaitable<void> { done.set_value(co_await dbtest::query(st, "s", "SELECT a, b FROM t")); },
        asio::detached);
    ASSERT_TRUE(peer.said("STALLED")) << type;
    run(db::db_close(st, "s"));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << type;
    auto r = answer.get();
    EXPECT_FALSE(r) << type;
  }
}

// A server that accepts and never says a word: the connect ends with the budget.
TEST(HostilePeers, SilentServerEndsTheConnect) {
  for (auto [script, type] : {std::pair{"pg_peer.py", "postgresql"}, std::pair{"my_peer.py", "mysql"}}) {
    Peer peer(script, {"mute"});
    db::DbState st;
    db::Limits l;
    l.acquire_timeout = std::chrono::seconds(2);
    auto r = connect_peer(st, type, peer, l);
    ASSERT_FALSE(r) << type;
    EXPECT_EQ(r.error().rfind("Bağlantı hatası: ", 0), 0u) << type << ": " << r.error();
  }
}

struct Captured {
  std::mutex mu;
  std::vector<std::string> db_lines;
};
Captured captured;

GLogWriterOutput capture(GLogLevelFlags, const GLogField* fields, gsize n, gpointer) {
  std::string message, target;
  for (gsize i = 0; i < n; ++i) {
    const std::string key = fields[i].key;
    const auto* v = static_cast<const char*>(fields[i].value);
    std::string value = fields[i].length < 0 ? std::string(v) : std::string(v, std::size_t(fields[i].length));
    if (key == "MESSAGE") message = value;
    if (key == "QUORIN_TARGET") target = value;
  }
  if (target == "db") {
    std::lock_guard lk(captured.mu);
    captured.db_lines.push_back(message);
  }
  return G_LOG_WRITER_HANDLED;
}

// 20,005 notices full of terminal escapes reach the log escaped and thinned
// out, and nothing of them reaches standard error.
TEST(HostilePeers, NoticesGoToTheLogEscaped) {
  g_log_set_writer_func(&capture, nullptr, nullptr);
  Peer peer("pg_peer.py", {"notices", "20005"});
  testing::internal::CaptureStderr();
  db::DbState st;
  auto c = connect_peer(st, "postgresql", peer);
  std::string rows = "not connected";
  if (c) {
    auto q = run(dbtest::query(st, "s", "SELECT 1 AS a"));
    rows = q ? q->rows.dump() : q.error();
  }
  run(db::db_close(st, "s"));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(rows, R"([{"a":1}])");
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << "notices reached stderr";
  EXPECT_EQ(err.find("pwned"), std::string::npos) << "notices reached stderr";
  std::lock_guard lk(captured.mu);
  std::size_t notices = 0;
  for (const auto& line : captured.db_lines) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    if (line.find("sunucu bildirimi: NOTICE") != std::string::npos) {
      ++notices;
      EXPECT_NE(line.find("\\x1b]0;pwned\\x07"), std::string::npos) << line;
      EXPECT_NE(line.find("\\u009b"), std::string::npos) << line;
    }
  }
  EXPECT_GE(notices, 5u);  // the start-up's reach the log too
  EXPECT_LE(notices, 4 * db::kNoticesPerWindow);
}

// A server's text made fit for one log line: controls escaped, cut at a character.
TEST(HostilePeers, NoticeTextIsEscapedAndCut) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"plain çay", 100, "plain çay"},
      {"a\x1b]0;t\x07"
       "b\r\n",
       100, "a\\x1b]0;t\\x07b\\x0d\\x0a"},
      {"\x7f\xc2\x9b"
       "31m\xc2\xa0",
       100, "\\x7f\\u009b31m\xc2\xa0"},
      {"abç", 3, "ab…"},
      {"abcdef", 3, "abc…"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::printable(c.in, c.max), c.want) << c.in;
}

// The guarded start-up still signs in to a real server with SCRAM off TLS, and with TLS.
TEST(HostilePeers, RealServerSignsInWithAndWithoutTls) {
  DB_REQUIRE_SERVER(srv, "PG");
  for (const char* mode : {"disable", "prefer"}) {
    setenv("PGSSLMODE", mode, 1);
    db::DbState st;
    auto r = dbtest::connect(st, "s", srv);
    unsetenv("PGSSLMODE");
    ASSERT_TRUE(r) << mode << ": " << r.error();
    auto q = run(dbtest::query(st, "s", "SELECT ssl AS on FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->rows.dump(), std::string(R"([{"on":)") + (std::string(mode) == "disable" ? "false" : "true") + "}]")
        << mode;
    run(db::db_close(st, "s"));
  }
}

}  // namespace
