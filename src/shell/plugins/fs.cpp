// File-system access for the interface. Every path is resolved (lexically
// normalised, symlinks of its longest existing prefix followed) and must lie
// below one of its command's scope folders, except a write to the path the
// window's save dialog just answered and a read of a file its open dialog
// answered (once each); the operation then acts on the resolved path. Files run on the blocking pool.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/os_error.h"
#include "core/save_grants.h"
#include "platform/host.h"
#include "shell/permissions.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

class OpenFile : public Resource {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override { close(); }
  void close() override {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  core::Result<std::size_t> write(std::string_view data) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return core::fail("the file is closed");
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(core::code_of_errno(errno), "write failed: {}", std::strerror(errno));
      off += static_cast<std::size_t>(n);
    }
    return off;
  }

 private:
  std::mutex mu_;
  int fd_;
};

bool flag(const std::optional<bool>& v, bool dflt = false) { return v.value_or(dflt); }

core::Error errno_error(const std::string& what, const fs::path& p) {
  return core::fail(core::code_of_errno(errno), "{} {}: {}", what, p.string(), std::strerror(errno));
}

core::Result<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return errno_error("cannot read", p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ms(const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6; }

// The command's path checked against its scopes, resolved.
core::Result<fs::path> checked(core::Call& c, const std::string& path) {
  return app_of(c).permissions().check_path("plugin:fs|" + c.name(), path);
}

// Where a write to `path` goes: where the window's save dialog answered it
// (its grant used up), else a path within the command's scopes.
core::Result<fs::path> write_target(core::Call& c, const std::string& path) {
  if (auto grants = app_of(c).states().get<core::SaveGrants>())
    if (auto picked = grants->take(c.window(), path)) return picked;
  return checked(c, path);
}

// Where a read of `path` goes: the file the window's open dialog answered
// (its grant used up), else a path within the command's scopes.
core::Result<fs::path> read_target(core::Call& c, const std::string& path) {
  if (auto grants = app_of(c).states().get<core::OpenGrants>())
    if (auto picked = grants->take(c.window(), path)) return picked;
  return checked(c, path);
}

}  // namespace

namespace cmd {

Result<bool> fs_exists(Call& c, std::string path) {
  SHELL_TRY(fs::path p, checked(c, path));
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

Result<FileInfo> fs_stat(Call& c, std::string path) {
  SHELL_TRY(fs::path p, checked(c, path));
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno_error("cannot stat", p);
  FileInfo info;
  info.isFile = S_ISREG(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.size = st.st_size;
  info.mtime = ms(st.st_mtim);
  info.atime = ms(st.st_atim);
  info.readonly = (st.st_mode & S_IWUSR) == 0;
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  return info;
}

Result<void> fs_mkdir(Call& c, std::string path, std::optional<TreeOptions> options) {
  SHELL_TRY(fs::path p, checked(c, path));
  std::error_code ec;
  if (options && flag(options->recursive))
    fs::create_directories(p, ec);
  else if (!fs::create_directory(p, ec) && !ec)
    return core::fail("cannot create {}: it exists", p.string());
  if (ec) return core::fail(core::code_of(ec), "cannot create {}: {}", p.string(), ec.message());
  return {};
}

Result<void> fs_remove(Call& c, std::string path, std::optional<TreeOptions> options) {
  SHELL_TRY(fs::path p, checked(c, path));
  std::error_code ec;
  if (options && flag(options->recursive))
    fs::remove_all(p, ec);
  else if (!fs::remove(p, ec) && !ec)
    return core::fail("cannot remove {}: it does not exist", p.string());
  if (ec) return core::fail(core::code_of(ec), "cannot remove {}: {}", p.string(), ec.message());
  return {};
}

Result<core::As<ByteArray>> fs_read_file(Call& c, std::string path) {
  SHELL_TRY(fs::path p, read_target(c, path));
  SHELL_TRY(std::string data, read_all(p));
  return core::As<ByteArray>(bytes_json(data));
}

Result<std::string> fs_read_text_file(Call& c, std::string path) {
  SHELL_TRY(fs::path p, read_target(c, path));
  SHELL_TRY(std::string data, read_all(p));
  return platform::utf8_lossy(data);
}

Result<void> fs_write_file(Call& c, std::string path, ByteArray data, std::optional<WriteOptions> options) {
  SHELL_TRY(fs::path p, write_target(c, path));
  WriteOptions o = options.value_or(WriteOptions{});
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (flag(o.append) ? O_APPEND : O_TRUNC);
  if (flag(o.create, true)) flags |= O_CREAT;
  if (flag(o.createNew)) flags |= O_CREAT | O_EXCL;
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return errno_error("cannot write", p);
  OpenFile f(fd);
  QTRY(f.write(data.bytes));
  return {};
}

Result<std::uint32_t> fs_open(Call& c, std::string path, std::optional<OpenOptions> options) {
  OpenOptions o = options.value_or(OpenOptions{});
  bool append = flag(o.append), write = flag(o.write) || append, read = flag(o.read, !write);
  SHELL_TRY(fs::path p, write ? write_target(c, path) : read_target(c, path));
  int flags = O_CLOEXEC | O_NOFOLLOW | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (flag(o.truncate)) flags |= O_TRUNC;
  if (flag(o.create)) flags |= O_CREAT;
  if (flag(o.createNew)) flags |= O_CREAT | O_EXCL;
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return errno_error("cannot open", p);
  return resources().add(std::make_shared<OpenFile>(fd));
}

Result<std::size_t> fs_write(Call&, std::uint32_t rid, ByteArray data) {
  SHELL_TRY(auto file, resource<OpenFile>(rid));
  return file->write(data.bytes);
}

}  // namespace cmd

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<RowPlugin<FsRows>>(); }

}  // namespace shell
