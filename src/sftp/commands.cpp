/*
 * Carries out the SFTP commands of the application on sessions kept by id in the shared SftpState.
 * Connecting logs in over SSH, opens the SFTP client on that connection and stores both under the
 * id. The commands that work on files or directories look their client up first, fail when the id
 * is unknown, and then await the client without holding the state's lock. Errors from listing,
 * resolving and changing paths get a Turkish prefix for the user, while those from connecting and
 * transfers pass through as they are.
 */
#include "sftp/commands.h"

#include "platform/host.h"
#include "sftp/sftp.h"

namespace sftp::cmd {

namespace {

// `templ` needs one {} for the error text. It is known only at run time, hence fmt::runtime in
// place of a checked literal.
core::Result<void> null_or(const char* templ, const core::Result<void>& r) {
  if (!r) return core::fail(fmt::runtime(templ), r.error());
  return {};
}

// Attributes the server left out become 0, so a zero size or time may also mean unknown.
FileEntry entry_of(const Name& n) {
  FileEntry e;
  e.name = platform::utf8_lossy(n.filename);
  e.permissions = n.attrs.permissions.value_or(0);
  // The mask keeps the file type bits: 0040755 gives 0040000, a directory, while 0100644 gives
  // 0100000 and is not. Without permissions the entry counts as no directory.
  e.is_dir = n.attrs.permissions && (*n.attrs.permissions & 0170000) == 0040000;
  e.size = n.attrs.size.value_or(0);
  e.mtime = n.attrs.mtime.value_or(0);
  return e;
}

}  // namespace

asio::awaitable<core::Result<void>> sftp_connect(core::Call& c, std::string id, std::string host, std::uint16_t port,
                                                 std::string username, std::optional<std::string> password,
                                                 std::optional<std::string> key) {
  auto state = c.state<SftpState>();
  ssh::Login login{host, port, username, password, key};  // named: g++ 12 and coroutine arguments
  auto conn = co_await ssh::connect_handle(c.app(), std::move(login));
  if (!conn) co_return std::move(conn).take_error();
  // A second pointer to the connection, taken before the first is moved into open_session(), so
  // that the session can store it beside the client.
  ssh::ConnectionPtr handle = *conn;
  auto client = co_await open_session(std::move(*conn));
  if (!client) co_return std::move(client).take_error();
  // Locked only after the last co_await, so the mutex is not held across a suspension. A failed
  // connect returns earlier and leaves a session already stored under this id untouched.
  std::lock_guard lk(state->mu);
  state->sessions[id] = SftpConn{std::move(handle), std::move(*client)};  // an earlier one is released here
  co_return core::Result<void>{};
}

// Closing an unknown id succeeds and changes nothing. A command that already fetched its client
// keeps that pointer.
asio::awaitable<core::Result<void>> sftp_close(core::Call& c, std::string id) {
  auto state = c.state<SftpState>();
  std::lock_guard lk(state->mu);
  state->sessions.erase(id);
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<std::string>> sftp_realpath(core::Call& c, std::string id, std::string path) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  auto r = co_await (*client)->realpath(std::move(path));
  if (!r) co_return core::fail(r.code(), "Yol çözülemedi: {}", r.error());
  co_return std::move(*r);
}

asio::awaitable<core::Result<std::vector<FileEntry>>> sftp_list(core::Call& c, std::string id, std::string path) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  auto names = co_await (*client)->read_dir(std::move(path));
  if (!names) co_return core::fail(names.code(), "Listelenemedi: {}", names.error());
  // The entries for the directory itself and its parent are left out of the result.
  std::vector<FileEntry> out;
  for (const Name& n : *names)
    if (n.filename != "." && n.filename != "..") out.push_back(entry_of(n));
  co_return out;
}

asio::awaitable<core::Result<void>> sftp_download(core::Call& c, std::string id, std::string remote,
                                                  std::string local) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  std::filesystem::path to(local);
  auto r = co_await download(std::move(*client), std::move(remote), std::move(to));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> sftp_upload(core::Call& c, std::string id, std::string local, std::string remote) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  std::filesystem::path from(local);
  auto r = co_await upload(std::move(*client), std::move(from), std::move(remote));
  if (!r) co_return std::move(r).take_error();
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> sftp_mkdir(core::Call& c, std::string id, std::string path) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  auto r = co_await (*client)->mkdir(std::move(path));
  co_return null_or("Klasör oluşturulamadı: {}", r);
}

asio::awaitable<core::Result<void>> sftp_rename(core::Call& c, std::string id, std::string from, std::string to) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  auto r = co_await (*client)->rename(std::move(from), std::move(to));
  co_return null_or("Yeniden adlandırılamadı: {}", r);
}

// The caller says which kind the path is, and nothing here checks it. A directory is removed by a
// single rmdir request, with no walk through its contents.
asio::awaitable<core::Result<void>> sftp_remove(core::Call& c, std::string id, std::string path, bool is_dir) {
  auto client = get_sftp(*c.state<SftpState>(), id);
  if (!client) co_return std::move(client).take_error();
  core::Result<void> r{};
  if (is_dir)
    r = co_await (*client)->rmdir(std::move(path));
  else
    r = co_await (*client)->remove(std::move(path));
  co_return null_or("Silinemedi: {}", r);
}

}  // namespace sftp::cmd
