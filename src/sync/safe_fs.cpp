#include "sync/safe_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "sync/block_io.h"

namespace devsync {

namespace {

core::Error os_error(const std::string& what, int e) { return core::fail("{}: {}", what, std::strerror(e)); }

std::pair<std::string, std::string> stem_ext(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:08x}", static_cast<std::uint32_t>(rng()));
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

core::Result<Fd> open_dir_beneath(const fs::path& base, const fs::path& rel_dir, bool create, bool create_base) {
  if (create_base) {
    std::error_code ec;
    fs::create_directories(base, ec);
  }
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_error(base.string(), errno);
  for (const auto& part : rel_dir) {
    std::string c = part.string();
    if (c.empty() || c == ".") continue;
    if (c == ".." || c.find('\0') != std::string::npos) return core::fail("{}: güvensiz yol", (base / rel_dir).string());
    int fd = ::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), c.c_str(), 0777) != 0 && errno != EEXIST) return os_error((base / rel_dir).string(), errno);
      fd = ::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == ELOOP) return core::fail("{}: bağlantı üzerinden yazılmaz", (base / rel_dir).string());
      return os_error((base / rel_dir).string(), errno);
    }
    dir = Fd(fd);
  }
  return dir;
}

Entry entry_at(int dirfd, const std::string& name) {
  Entry e;
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
  e.exists = true;
  e.regular = S_ISREG(st.st_mode);
  e.dir = S_ISDIR(st.st_mode);
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.size = st.st_size;
  e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return e;
}

std::int64_t mtime_ms_of(const Entry& e) { return e.mtime_ns < 0 ? 0 : e.mtime_ns / 1'000'000; }

std::optional<FileHash> hash_at(int dirfd, const std::string& name) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto h = hash_fd(fd.get(), name);
  if (!h) return std::nullopt;
  return std::move(*h);
}

core::Result<TempFile> TempFile::create(int dirfd, const std::string& preferred) {
  TempFile t;
  t.dirfd_ = dirfd;
  std::string name = preferred;
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      t.fd_ = Fd(fd);
      t.name_ = name;
      return t;
    }
    if (errno != EEXIST) return os_error(name, errno);
    // Taken (a download in flight, a leftover, or something planted): a name of our own.
    const std::string tail = ".quorin-tmp";
    std::string head = preferred.size() >= tail.size() && preferred.ends_with(tail)
                           ? preferred.substr(0, preferred.size() - tail.size())
                           : preferred;
    name = head + "." + random_suffix() + tail;
  }
  return core::fail("{}: geçici dosya oluşturulamadı", preferred);
}

TempFile::~TempFile() {
  if (fd_ && !done_) ::unlinkat(dirfd_, name_.c_str(), 0);
}

core::Result<void> TempFile::commit(const std::string& target) {
  if (!synced_ && ::fsync(fd_.get()) != 0) return os_error(name_, errno);
  if (::renameat(dirfd_, name_.c_str(), dirfd_, target.c_str()) != 0) return os_error(target, errno);
  done_ = true;
  return {};
}

std::string pull_temp_name(const std::string& target) {
  auto [stem, ext] = stem_ext(target);
  return stem + "." + ext + ".quorin-tmp";
}

std::string download_temp_name(const std::string& target) {
  auto [stem, ext] = stem_ext(target);
  return stem + ".quorin-tmp";
}

core::Result<std::string> keep_as_conflict_copy(int dirfd, const std::string& name, const Entry& seen) {
  Entry now = entry_at(dirfd, name);
  if (!now.same_as(seen)) return core::fail("{}: değişmeye devam ediyor", name);
  auto [stem, ext] = stem_ext(name);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string iso = iso_of_seconds(secs.count());  // 2024-02-29T23:59:59Z
  std::string stamp = iso.substr(0, 10) + " " + iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2);
  for (int n = 1; n < 1000; ++n) {
    std::string copy = stem + " (çakışan kopya " + stamp + (n > 1 ? " " + std::to_string(n) : "") + ")" +
                       (ext.empty() ? "" : "." + ext);
    // link + unlink: never replaces a file that is already there.
    if (::linkat(dirfd, name.c_str(), dirfd, copy.c_str(), 0) == 0) {
      ::unlinkat(dirfd, name.c_str(), 0);
      return copy;
    }
    if (errno != EEXIST) {
      if (::renameat2(dirfd, name.c_str(), dirfd, copy.c_str(), RENAME_NOREPLACE) == 0) return copy;
      if (errno != EEXIST) return os_error(name, errno);
    }
  }
  return core::fail("{}: çakışma kopyası adı bulunamadı", name);
}

core::Result<void> write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail("{}", std::strerror(errno));
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace devsync
