// File-system access for the interface. Every path is resolved (lexically
// normalised, symlinks of its longest existing prefix followed) and must lie
// below one of its command's scope folders; the operation then acts on the
// resolved path. Files run on the blocking pool.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/os_error.h"
#include "platform/host.h"
#include "shell/permissions.h"
#include "shell/plugins/plugin_base.h"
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

core::Json fs_options(core::Call& c) {
  if (c.is_raw()) {
    auto it = c.headers().find("options");
    if (it == c.headers().end()) return core::Json::object();
    core::Json o = core::Json::parse(it->second, nullptr, false);
    return o.is_object() ? o : core::Json::object();
  }
  const auto& args = std::get<core::Json>(c.payload());
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return core::Json::object();
}

bool flag(const core::Json& o, const char* k, bool dflt = false) {
  auto it = o.find(k);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : dflt;
}

// A raw call carries its path percent-encoded in a header.
core::Result<std::string> path_arg(core::Call& c) {
  if (!c.is_raw()) return c.arg<std::string>("path");
  auto it = c.headers().find("path");
  if (it == c.headers().end())
    return core::fail(core::Code::invalid_argument, "invalid args `path` for command `{}`: missing header path",
                      c.name());
  char* s = g_uri_unescape_string(it->second.c_str(), nullptr);
  if (!s)
    return core::fail(core::Code::invalid_argument, "invalid args `path` for command `{}`: not percent-encoded",
                      c.name());
  std::string out(s);
  g_free(s);
  return out;
}

core::Result<std::string> data_arg(core::Call& c) {
  if (c.is_raw()) {
    core::Bytes b = c.take_bytes();
    return std::string(b.begin(), b.end());
  }
  SHELL_TRY(core::Json data, c.arg<core::Json>("data"));
  return bytes_from(data, "data");
}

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

class FsPlugin : public CommandPlugin {
 public:
  FsPlugin() : CommandPlugin("fs") {
    file_command("exists", [](const fs::path& p, core::Call&) -> core::Result<core::Json> {
      std::error_code ec;
      return fs::exists(fs::symlink_status(p, ec));
    });
    file_command("stat", [](const fs::path& p, core::Call&) -> core::Result<core::Json> {
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) return errno_error("cannot stat", p);
      return core::Json{{"isFile", S_ISREG(st.st_mode)},
                        {"isDirectory", S_ISDIR(st.st_mode)},
                        {"isSymlink", S_ISLNK(st.st_mode)},
                        {"size", st.st_size},
                        {"mtime", ms(st.st_mtim)},
                        {"atime", ms(st.st_atim)},
                        {"birthtime", nullptr},
                        {"readonly", (st.st_mode & S_IWUSR) == 0},
                        {"mode", st.st_mode & 07777},
                        {"uid", st.st_uid},
                        {"gid", st.st_gid}};
    });
    file_command("mkdir", [](const fs::path& p, core::Call& c) -> core::Result<core::Json> {
      core::Json o = fs_options(c);
      std::error_code ec;
      if (flag(o, "recursive"))
        fs::create_directories(p, ec);
      else if (!fs::create_directory(p, ec) && !ec)
        return core::fail("cannot create {}: it exists", p.string());
      if (ec) return core::fail(core::code_of(ec), "cannot create {}: {}", p.string(), ec.message());
      return core::Json(nullptr);
    });
    file_command("remove", [](const fs::path& p, core::Call& c) -> core::Result<core::Json> {
      std::error_code ec;
      if (flag(fs_options(c), "recursive"))
        fs::remove_all(p, ec);
      else if (!fs::remove(p, ec) && !ec)
        return core::fail("cannot remove {}: it does not exist", p.string());
      if (ec) return core::fail(core::code_of(ec), "cannot remove {}: {}", p.string(), ec.message());
      return core::Json(nullptr);
    });
    file_command("read_file", [](const fs::path& p, core::Call&) -> core::Result<core::Json> {
      SHELL_TRY(std::string data, read_all(p));
      return bytes_json(data);
    });
    file_command("read_text_file", [](const fs::path& p, core::Call&) -> core::Result<core::Json> {
      SHELL_TRY(std::string data, read_all(p));
      return platform::utf8_lossy(data);
    });
    file_command("write_file", [](const fs::path& p, core::Call& c) -> core::Result<core::Json> {
      core::Json o = fs_options(c);
      SHELL_TRY(std::string data, data_arg(c));
      int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (flag(o, "append") ? O_APPEND : O_TRUNC);
      if (flag(o, "create", true)) flags |= O_CREAT;
      if (flag(o, "createNew")) flags |= O_CREAT | O_EXCL;
      int fd = ::open(p.c_str(), flags, 0644);
      if (fd < 0) return errno_error("cannot write", p);
      OpenFile f(fd);
      QTRY(f.write(data));
      return core::Json(nullptr);
    });
    file_command("open", [](const fs::path& p, core::Call& c) -> core::Result<core::Json> {
      core::Json o = fs_options(c);
      bool append = flag(o, "append"), write = flag(o, "write") || append, read = flag(o, "read", !write);
      int flags = O_CLOEXEC | O_NOFOLLOW | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
      if (append) flags |= O_APPEND;
      if (flag(o, "truncate")) flags |= O_TRUNC;
      if (flag(o, "create")) flags |= O_CREAT;
      if (flag(o, "createNew")) flags |= O_CREAT | O_EXCL;
      int fd = ::open(p.c_str(), flags, 0644);
      if (fd < 0) return errno_error("cannot open", p);
      return resources().add(std::make_shared<OpenFile>(fd));
    });
    on_background("write", [](Application&, core::Call& c) -> core::Result<core::Json> {
      std::uint32_t rid = 0;
      if (c.is_raw()) {
        auto it = c.headers().find("rid");
        if (it == c.headers().end())
          return core::fail(core::Code::invalid_argument, "invalid args `rid` for command `write`: missing header rid");
        rid = static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
      } else {
        SHELL_TRY(rid, c.arg<std::uint32_t>("rid"));
      }
      auto file = resources().get<OpenFile>(rid);
      if (!file) return core::fail("resource id {} is invalid", rid);
      SHELL_TRY(std::string data, data_arg(c));
      SHELL_TRY(std::size_t n, file->write(data));
      return n;
    });
  }

 private:
  using FileFn = std::function<core::Result<core::Json>(const fs::path&, core::Call&)>;
  // The command's path checked against its scopes, then `fn` on the resolved path.
  void file_command(const char* name, FileFn fn) {
    on_background(name, [this, name, fn = std::move(fn)](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string path, path_arg(c));
      SHELL_TRY(fs::path resolved, app.permissions().check_path(key(name), path));
      return fn(resolved, c);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace shell
