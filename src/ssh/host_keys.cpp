// Trust on first use: known_hosts.json maps "{host}:{port}" to the fingerprint
// first seen there.
#include <mutex>

#include "core/fs.h"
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
  auto read = core::read_file_if_exists(path);
  if (!read) return core::fail(read.code(), "{}: cannot be read: {}", path.string(), read.error());
  if (!*read) return core::Json::object();  // no such file
  core::Json j = core::Json::parse(**read, nullptr, false);
  if (j.is_discarded()) return core::fail(core::Code::corrupt, "{}: is not valid JSON", path.string());
  if (!j.is_object()) return core::fail(core::Code::corrupt, "{}: does not hold a JSON object", path.string());
  for (auto& [name, value] : j.items())
    if (!value.is_string())
      return core::fail(core::Code::corrupt, "{}: the value of \"{}\" is not a text", path.string(), name);
  return j;
}

core::Result<void> write_entries(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::fail(core::code_of(ec), "{}", ec.message());
  if (auto failed = core::write_file_atomic(path, text, std::nullopt))
    return core::fail(core::code_of_errno(failed->code), "{}", failed->text());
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
  auto w = write_entries(known_hosts, entries->dump(2, ' ', false, core::Json::error_handler_t::replace));
  if (!w) return core::fail(w.code(), "host key could not be recorded: {}", w.error());
  return {};
}

}  // namespace ssh
