// Trust on first use: known_hosts.json maps "{host}:{port}" to the fingerprint
// first seen there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "core/json.h"
#include "core/os_error.h"
#include "ssh/ssh.h"

namespace ssh {

namespace {

// Terminal panes, SFTP panels and assistant jobs check keys at the same time;
// read-check-write is one step for all of them.
std::mutex& known_hosts_mutex() {
  static std::mutex mu;
  return mu;
}

core::Result<core::Json> read_entries(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return core::Json::object();  // no such file
    return core::fail(core::code_of_errno(errno), "{}: cannot be read: {}", path.string(), std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return core::fail(core::code_of_errno(err), "{}: cannot be read: {}", path.string(), std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  core::Json j = core::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return core::fail(core::Code::corrupt, "{}: is not valid JSON", path.string());
  if (!j.is_object()) return core::fail(core::Code::corrupt, "{}: does not hold a JSON object", path.string());
  for (auto& [name, value] : j.items())
    if (!value.is_string())
      return core::fail(core::Code::corrupt, "{}: the value of \"{}\" is not a text", path.string(), name);
  return j;
}

// Temp file in the same folder, fsync, rename over: a crash leaves the old file or the new one.
core::Result<void> write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("{}", ec.message());
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path;
    tmp += fmt::format(".{:08x}.tmp", rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return core::fail("{}", std::strerror(errno));
  }
  if (fd < 0) return core::fail("{}", std::strerror(EEXIST));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return core::fail("{}", std::strerror(err));
  };
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return core::fail("{}", std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return core::fail("{}", std::strerror(err));
  }
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

core::Result<void> ClientHandler::check_server_key(const std::string& fingerprint) const {
  std::lock_guard lk(known_hosts_mutex());
  auto entries = read_entries(known_hosts);
  if (!entries) return std::move(entries).take_error();
  const std::string member = fmt::format("{}:{}", host, port);
  if (auto it = entries->find(member); it != entries->end()) {
    if (it->get<std::string>() == fingerprint) return {};
    return core::fail("Unknown server key");
  }
  (*entries)[member] = fingerprint;
  auto w = write_atomically(known_hosts, entries->dump(2, ' ', false, core::Json::error_handler_t::replace));
  if (!w) return core::fail(w.code(), "host key could not be recorded: {}", w.error());
  return {};
}

}  // namespace ssh
