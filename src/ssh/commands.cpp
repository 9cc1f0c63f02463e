#include "ssh/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "platform/host.h"
#include "ssh/ssh.h"

namespace ssh::cmd {

namespace {

using core::Json;

constexpr std::uint64_t kMaxKeyFile = 65536;

core::Error unreadable(int err) {
  return core::fail(core::code_of_errno(err), "Dosya okunamadı: {}", std::strerror(err));
}

core::Result<std::string> read_key_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unreadable(errno);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKeyFile)
    return core::fail("Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)");
  auto read = core::read_file(path);
  if (!read) return core::fail(read.code(), "Dosya okunamadı: {}", read.error());
  std::string text = std::move(*read);
  if (platform::utf8_lossy(text) != text)
    return core::fail(core::Code::corrupt, "Dosya okunamadı: {}", "stream did not contain valid UTF-8");
  if (text.find("PRIVATE KEY") == std::string::npos)
    return core::fail(
        "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok). .pub dosyasını değil, özel anahtarı "
        "seç.");
  return text;
}

// The pump of one terminal session: output events, then its own end.
void start_pump(core::App& app, std::shared_ptr<SshState> state, const std::string& id,
                std::unique_ptr<Channel> channel) {
  auto own = std::make_shared<std::uint64_t>(0);
  StreamHandlers h;
  h.on_data = [&app, id](std::span<const std::uint8_t> bytes, bool) {
    Json data = Json::array();
    data.get_ref<Json::array_t&>().reserve(bytes.size());
    for (std::uint8_t b : bytes) data.push_back(b);
    Json payload = Json::object();
    payload["session_id"] = id;
    payload["data"] = std::move(data);
    app.emit("ssh://output", payload);
  };
  h.on_end = [&app, id, state, own] {
    {
      // A newer session under the same id keeps its entry.
      std::lock_guard lk(state->mu);
      auto it = state->sessions.find(id);
      if (it != state->sessions.end() && it->second.id() == *own) state->sessions.erase(it);
    }
    app.emit("ssh://closed", Json(id));
  };
  // Under the lock, so the pump's end cannot come before its entry.
  std::lock_guard lk(state->mu);
  Sender sender = run(std::move(channel), std::move(h));
  *own = sender.id();
  state->sessions[id] = std::move(sender);
}

}  // namespace

asio::awaitable<core::Result<std::string>> ssh_read_key_file(core::Call&, std::string path) {
  auto read = [&] { return read_key_file(path); };
  co_return co_await core::blocking(read);
}

asio::awaitable<core::Result<void>> ssh_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                                                std::string username, std::optional<std::string> password,
                                                std::optional<std::string> key, std::uint32_t cols,
                                                std::uint32_t rows) {
  auto state = c.state<SshState>();
  Login login{host, port, username, password, key};  // named: see open_channel on g++ 12
  auto conn = co_await connect_handle(c.app(), std::move(login));
  if (!conn) co_return std::move(conn).take_error();
  auto ch = co_await open_channel(std::move(*conn));
  if (!ch) co_return core::fail(ch.code(), "Kanal açılamadı: {}", ch.error());
  if (auto r = co_await (*ch)->request_pty(cols, rows); !r)
    co_return core::fail(r.code(), "PTY isteği başarısız: {}", r.error());
  if (auto r = co_await (*ch)->request_shell(); !r)
    co_return core::fail(r.code(), "Shell isteği başarısız: {}", r.error());
  start_pump(c.app(), state, id, std::move(*ch));
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> ssh_write(core::Call& c, std::string id, std::string data) {
  auto state = c.state<SshState>();
  std::lock_guard lk(state->mu);
  auto it = state->sessions.find(id);
  if (it == state->sessions.end()) co_return core::fail("Oturum bulunamadı");
  if (!it->second.write(std::move(data))) co_return core::fail("Oturum kapalı");
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> ssh_resize(core::Call& c, std::string id, std::uint32_t cols, std::uint32_t rows) {
  auto state = c.state<SshState>();
  std::lock_guard lk(state->mu);
  if (auto it = state->sessions.find(id); it != state->sessions.end()) it->second.resize(cols, rows);
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> ssh_close(core::Call& c, std::string id) {
  auto state = c.state<SshState>();
  std::lock_guard lk(state->mu);
  if (auto it = state->sessions.find(id); it != state->sessions.end()) {
    it->second.close();
    state->sessions.erase(it);
  }
  co_return core::Result<void>{};
}

}  // namespace ssh::cmd
