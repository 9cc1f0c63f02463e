#include "ssh/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/fs.h"
#include "core/json_text.h"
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

// Output waiting to cross to the page, on the pump's thread: what arrives
// while more is ready goes as one event, written straight as its JSON array
// of byte values.
class OutputBatch {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t(1) << 20;

  OutputBatch(core::App& app, std::string id) : app_(app), id_(std::move(id)) {}

  void add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (!count_) text_.push_back('[');
      std::size_t take = std::min(bytes.size(), kMaxBytes - count_);
      write(bytes.first(take));
      count_ += take;
      bytes = bytes.subspan(take);
      if (count_ == kMaxBytes) flush();
    }
  }
  void flush() {
    if (!count_) return;
    text_.resize(text_.size() - 1);  // the last separator
    text_.push_back(']');
    Json payload = Json::object();
    payload["session_id"] = id_;
    payload["data"] = core::json_text(std::move(text_).take());
    text_ = core::JsonTextWriter(kMaxText);
    count_ = 0;
    app_.emit("ssh://output", payload);
  }

 private:
  // A byte's digits and a separator, padded to four: every byte is one
  // four-byte store and an add, with no branch (this loop is the terminal's
  // throughput once the data is decrypted).
  struct Token {
    char text[4];
    std::uint32_t len;
  };
  static const std::array<Token, 256>& tokens() {
    static const auto table = [] {
      std::array<Token, 256> t{};
      for (int i = 0; i < 256; ++i) {
        auto r = std::to_chars(t[i].text, t[i].text + 3, i);
        *r.ptr = ',';
        t[i].len = static_cast<std::uint32_t>(r.ptr + 1 - t[i].text);
      }
      return t;
    }();
    return table;
  }

  // Through a small buffer into the text, which asks for big pages once it is large.
  void write(std::span<const std::uint8_t> bytes) {
    const std::array<Token, 256>& t = tokens();
    char buf[16384];
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t end = std::min(bytes.size(), i + sizeof buf / 4);
      std::size_t n = 0;
      for (; i < end; ++i) {
        const Token& tok = t[bytes[i]];
        std::memcpy(buf + n, tok.text, 4);
        n += tok.len;
      }
      text_.append(buf, n);
    }
  }

  core::App& app_;
  std::string id_;
  static constexpr std::size_t kMaxText = 4 * kMaxBytes + 2;
  core::JsonTextWriter text_{kMaxText};
  std::size_t count_ = 0;
};

// The pump of one terminal session: output events, then its own end.
void start_pump(core::App& app, std::shared_ptr<SshState> state, const std::string& id,
                std::unique_ptr<Channel> channel) {
  auto own = std::make_shared<std::uint64_t>(0);
  auto batch = std::make_shared<OutputBatch>(app, id);
  StreamHandlers h;
  h.on_data = [batch](std::span<const std::uint8_t> bytes, bool) { batch->add(bytes); };
  h.on_idle = [batch] { batch->flush(); };
  h.on_end = [&app, id, state, own, batch] {
    batch->flush();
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
