// The connect routine against a real sshd: login methods, key forms, host-key trust.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "harness.h"
#include "ssh/session.h"
#include "ssh/ssh.h"

namespace {

using namespace ssh_test;
using testing_support::free_port;

core::Result<ssh::ConnectionPtr> connect(Harness& h, ssh::Login l) {
  return await(ssh::connect_handle(h.app, std::move(l)));
}

ssh::Login user_login() {
  return {env("QUORIN_TEST_SSH_HOST"), static_cast<std::uint16_t>(std::stoi(env("QUORIN_TEST_SSH_PORT"))),
          env("QUORIN_TEST_SSH_USER"), env("QUORIN_TEST_SSH_PASSWORD"), std::nullopt};
}

std::string key_text(const std::string& name) {
  return read_file(std::filesystem::path(env("QUORIN_TEST_SSH_KEYS")) / name);
}

std::string outcome(const core::Result<ssh::ConnectionPtr>& r) { return r ? "ok" : r.error(); }

TEST(SshConnect, PasswordRightWrongAndEmpty) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  EXPECT_EQ(outcome(connect(h, user_login())), "ok");
  auto wrong = user_login();
  wrong.password = "not-the-password";
  EXPECT_EQ(outcome(connect(h, wrong)), "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");
  auto none = user_login();
  none.password.reset();
  EXPECT_EQ(outcome(connect(h, none)), "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");
  // A key text of blanks only means password login.
  auto blank = user_login();
  blank.private_key = " \n\t\r\n\u00a0 ";
  EXPECT_EQ(outcome(connect(h, blank)), "ok");
}

TEST(SshConnect, KeyForms) {
  SSH_TEST_REQUIRE_SERVER();
  const std::string pass = env("QUORIN_TEST_SSH_PASSPHRASE");
  const std::string undecodable = "Özel anahtar çözülemedi: ";
  struct Case {
    std::string file;
    std::optional<std::string> passphrase;
    std::string want;  // "ok", or the start of the failure
  };
  std::vector<Case> cases;
  for (std::string form :
       {"openssh_ed25519", "openssh_rsa", "openssh_ecdsa", "pem_rsa", "pem_ecdsa", "pkcs8_rsa", "pkcs8_ed25519"}) {
    cases.push_back({form, std::nullopt, "ok"});
    cases.push_back({form + "_enc", pass, "ok"});
    cases.push_back({form + "_enc", std::nullopt, undecodable});
    cases.push_back({form + "_enc", "wrong-pass", undecodable});
    cases.push_back({form + "_enc", "", undecodable});
  }
  cases.push_back({"pkcs8_ecdsa", std::nullopt, "ok"});
  // A passphrase for an unencrypted key: refused in the OpenSSH form only.
  cases.push_back({"openssh_ed25519", pass, undecodable});
  cases.push_back({"openssh_rsa", "", undecodable});
  cases.push_back({"pem_rsa", pass, "ok"});
  cases.push_back({"pkcs8_rsa", pass, "ok"});
  // Decodes, but the server does not know it; the password is not tried.
  cases.push_back({"unauthorized_ed25519", std::nullopt, "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)"});

  Harness h;
  for (const Case& c : cases) {
    ssh::Login l = user_login();
    l.password = c.passphrase;
    l.private_key = key_text(c.file);
    std::string got = outcome(connect(h, l));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want)
        << c.file << " with passphrase " << (c.passphrase ? "\"" + *c.passphrase + "\"" : "none") << ": " << got;
  }
}

TEST(SshConnect, KeyTextAroundTheBlockAndDamage) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  struct Case {
    std::string text;
    std::string want;
  };
  std::string ed = key_text("openssh_ed25519"), pem = key_text("pem_rsa");
  std::string damaged = ed.substr(0, ed.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n";
  std::vector<Case> cases = {
      {"\n\n" + ed + "\n\n", "ok"},
      {"comment line\n" + pem + "trailing text\n", "ok"},
      {damaged, "Özel anahtar çözülemedi: "},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n", "Özel anahtar çözülemedi: "},
      {"not a key at all", "Özel anahtar çözülemedi: "},
  };
  for (auto& c : cases) {
    ssh::Login l = user_login();
    l.password.reset();
    l.private_key = c.text;
    std::string got = outcome(connect(h, l));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.text.substr(0, 40) << ": " << got;
  }
}

TEST(SshConnect, RefusedPortIsAConnectionFailure) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ssh::Login l = user_login();
  l.port = static_cast<std::uint16_t>(free_port());
  EXPECT_EQ(outcome(connect(h, l)), "Bağlantı hatası (anahtar değişmiş olabilir): Connection refused");
  EXPECT_FALSE(std::filesystem::exists(h.known_hosts()));
}

// A server that takes the connection and never speaks: the library's time-out,
// naming the host as the user gave it, for a terminal and an SFTP panel alike.
TEST(SshConnect, SilentServerTimesOutNamingTheHost) {
  Harness h;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);  // connections complete in the backlog; none is ever read
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Json args = {{"host", "127.0.0.1"}, {"port", ntohs(addr.sin_port)}, {"username", "u"}, {"password", "p"}};
  args["privateKey"] = nullptr;
  args["cols"] = 80;  // the terminal's size; SFTP reads no such key
  args["rows"] = 24;
  auto open = [&](const char* command, const char* id) {
    Json a = args;
    a["sessionId"] = id;
    return std::async(std::launch::async, [&h, command, a] { return h.call(command, a); });
  };
  auto terminal = open("ssh_connect", "t");
  auto panel = open("sftp_connect", "s");
  for (auto* f : {&terminal, &panel}) {
    auto r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Bağlantı hatası (anahtar değişmiş olabilir): Timeout connecting to 127.0.0.1");
  }
  ::close(fd);
}

// The fingerprint recorded is the one ssh-keygen shows for the host key.
TEST(SshHostKeys, FirstUseRecordsTheFingerprintOfTheHostKey) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ASSERT_FALSE(std::filesystem::exists(h.known_hosts().parent_path()));
  // A failed login still records the host: the key was checked before it.
  auto l = user_login();
  l.password = "wrong";
  ASSERT_EQ(outcome(connect(h, l)), "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");

  testing_support::Process::Options o;
  o.argv = {"/usr/bin/ssh-keygen", "-lf", env("QUORIN_TEST_SSH_HOSTKEY") + ".pub"};
  o.pipe_stdout = true;
  testing_support::Process keygen(o);
  auto line = keygen.read_line(10s);
  ASSERT_TRUE(line);
  auto at = line->find("SHA256:");
  ASSERT_NE(at, std::string::npos) << *line;
  std::string fp = line->substr(at + 7, line->find(' ', at) - at - 7);
  ASSERT_EQ(fp.size(), 43u);

  std::string member = env("QUORIN_TEST_SSH_HOST") + ":" + env("QUORIN_TEST_SSH_PORT");
  EXPECT_EQ(read_file(h.known_hosts()), "{\n  \"" + member + "\": \"" + fp + "\"\n}");
  EXPECT_EQ(outcome(connect(h, user_login())), "ok");
  EXPECT_EQ(read_file(h.known_hosts()), "{\n  \"" + member + "\": \"" + fp + "\"\n}");
}

TEST(SshHostKeys, ChangedKeyIsRefusedAndTheFileKept) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  int port = free_port();
  ssh::Login l = user_login();
  l.port = static_cast<std::uint16_t>(port);
  {
    auto sshd = start_sshd({port}, env("QUORIN_TEST_SSH_HOSTKEY"));
    ASSERT_EQ(outcome(connect(h, l)), "ok");
  }
  std::string before = read_file(h.known_hosts());
  auto sshd = start_sshd({port}, env("QUORIN_TEST_SSH_ALT_HOSTKEY"));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(outcome(connect(h, l)), "Bağlantı hatası (anahtar değişmiş olabilir): Unknown server key");
  EXPECT_EQ(read_file(h.known_hosts()), before);
  // Another host text for the same machine is another member, trusted on first use.
  l.host = "localhost";
  EXPECT_EQ(outcome(connect(h, l)), "ok");
  auto j = Json::parse(read_file(h.known_hosts()));
  EXPECT_EQ(j.size(), 2u);
  EXPECT_NE(j["127.0.0.1:" + std::to_string(port)], j["localhost:" + std::to_string(port)]);
}

TEST(SshHostKeys, DamagedFileRefusesAndStays) {
  SSH_TEST_REQUIRE_SERVER();
  const std::vector<std::string> bodies = {"", "[]", "{\"x:1\": 5}", "{not json", "{\"a\": \"\xff\"}", "  "};
  for (const std::string& body : bodies) {
    Harness h;
    std::filesystem::create_directories(h.known_hosts().parent_path());
    write_file(h.known_hosts(), body);
    std::string got = outcome(connect(h, user_login()));
    EXPECT_EQ(got.rfind("Bağlantı hatası (anahtar değişmiş olabilir): " + h.known_hosts().string(), 0), 0u)
        << "body " << body << ": " << got;
    EXPECT_EQ(read_file(h.known_hosts()), body);
  }
  // Not readable as a file at all.
  Harness h;
  std::filesystem::create_directories(h.known_hosts());
  std::string got = outcome(connect(h, user_login()));
  EXPECT_NE(got.find("cannot be read"), std::string::npos) << got;
}

TEST(SshHostKeys, UnrecordableKeyRefuses) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  // The data folder's place is taken by a file: nothing can be recorded.
  write_file(h.home.path() / "data", "x");
  std::string got = outcome(connect(h, user_login()));
  EXPECT_EQ(got.rfind("Bağlantı hatası (anahtar değişmiş olabilir): host key could not be recorded: ", 0), 0u) << got;
}

TEST(SshHostKeys, ParallelFirstConnectionsKeepEveryEntry) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  std::vector<int> ports;
  ports.reserve(5);
  for (int i = 0; i < 5; ++i) ports.push_back(free_port());
  auto sshd = start_sshd(ports, env("QUORIN_TEST_SSH_HOSTKEY"));
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(h.known_hosts());
    std::vector<std::thread> threads;
    std::vector<std::string> got(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
      threads.emplace_back([&, i] {
        ssh::Login l = user_login();
        l.port = static_cast<std::uint16_t>(ports[i]);
        got[i] = outcome(connect(h, l));
      });
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, "ok");
    auto j = Json::parse(read_file(h.known_hosts()));
    EXPECT_EQ(j.size(), ports.size()) << j.dump();
    for (int p : ports) EXPECT_TRUE(j.contains("127.0.0.1:" + std::to_string(p))) << p;
  }
}

TEST(SshCommand, OutputStreamsAndExitStatus) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  auto conn = connect(h, user_login());
  ASSERT_TRUE(conn) << conn.error();
  auto run = [&](std::string cmd, std::size_t cap) { return await(ssh::run_command(*conn, cmd, cap)); };
  auto r = run("printf out; printf err >&2; exit 7", 1024);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_status, std::optional<std::uint32_t>(7));
  // Whole chunks while under the cap: at least the cap, less than cap plus one chunk.
  auto big = run("head -c 1048576 /dev/zero", 524288);
  ASSERT_TRUE(big) << big.error();
  EXPECT_GE(big->out.size(), 524288u);
  EXPECT_LT(big->out.size(), 524288u + 65536u);
  EXPECT_EQ(big->exit_status, std::optional<std::uint32_t>(0));
  auto killed = run("kill -9 $$", 1024);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_FALSE(killed->exit_status);
}

// Whoever is told of a channel's end may use the connection at once, before the
// I/O thread has run on: here the next channel opens from within on_end itself.
TEST(SshChannel, EndHandsTheConnectionBack) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  auto conn = connect(h, user_login());
  ASSERT_TRUE(conn) << conn.error();
  for (bool on_eof : {true, false}) {
    auto ch = await(ssh::open_channel(*conn));
    ASSERT_TRUE(ch) << ch.error();
    std::string cmd = "head -c 200000 /dev/zero";
    ASSERT_TRUE(await((*ch)->request_exec(cmd)));
    struct Seen {
      bool blocking = false;
      int open = SSH_ERROR;
    };
    std::promise<Seen> ended;
    ssh::StreamHandlers hs;
    hs.end_on_eof = on_eof;
    hs.on_data = [](std::span<const std::uint8_t>, bool) {};
    hs.on_end = [&, s = (*conn)->session()] {
      Seen seen;
      seen.blocking = ssh_is_blocking(s) != 0;
      ssh_channel next = ssh_channel_new(s);
      seen.open = next ? ssh_channel_open_session(next) : SSH_ERROR;
      if (next) ssh_channel_free(next);
      ended.set_value(seen);
    };
    ssh::Sender sender = ssh::run(std::move(*ch), std::move(hs));
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "end on eof " << on_eof;
    Seen seen = f.get();
    EXPECT_TRUE(seen.blocking) << "end on eof " << on_eof;
    EXPECT_EQ(seen.open, SSH_OK) << "end on eof " << on_eof << ": " << ssh::error_text((*conn)->session());
    ASSERT_TRUE(ssh::wait_channels_idle(60s));
  }
  // And the connection still runs commands.
  auto r = await(ssh::run_command(*conn, "printf ok", 64));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "ok");
}

}  // namespace
