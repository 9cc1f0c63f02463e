#include "sync/safe_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "sync/block_io.h"

namespace devsync {

namespace {

core::Error os_error(const std::string& what, int e) { return core::fail("{}: {}", what, std::strerror(e)); }

// The mark each temporary file carries while the engine writes it, so that
// one a killed process left is told from a user's file of the same name. A
// file system without extended attributes keeps its leftovers instead.
constexpr const char* kTempMark = "user.quorin.tmp";

bool marked_temp(int fd) {
  char v[2] = {};
  return ::fgetxattr(fd, kTempMark, v, sizeof v) == 1 && v[0] == '1';
}

std::pair<std::string, std::string> stem_ext(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// `head` cut on a character boundary so that head + tail fits in one file name.
std::string fit_name(std::string head, const std::string& tail) {
  constexpr std::size_t kNameMax = 255;
  if (head.size() + tail.size() <= kNameMax) return head + tail;
  std::size_t keep = tail.size() < kNameMax ? kNameMax - tail.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xc0) == 0x80) --keep;
  head.resize(keep);
  return head + tail;
}

// The temporary files this process has open, by identity: never leftovers.
std::mutex live_mu;
std::set<std::pair<dev_t, ino_t>> live_temps;
// Anything written before this moment may be a leftover of an earlier process.
const std::int64_t kStartedNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

void forget_live(dev_t dev, ino_t ino) {
  if (!ino) return;
  std::lock_guard lk(live_mu);
  live_temps.erase({dev, ino});
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:08x}", static_cast<std::uint32_t>(rng()));
}

// Gives the unnamed file `fd` the name `name` in `dirfd`; never replaces
// what is there (EEXIST). Through /proc first: linking the descriptor itself
// needs a privilege on older kernels.
bool link_in(int fd, int dirfd, const std::string& name) {
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return ::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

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
    if (c == ".." || c.find('\0') != std::string::npos)
      return core::fail("{}: güvensiz yol", (base / rel_dir).string());
    int fd = ::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), c.c_str(), 0777) != 0 && errno != EEXIST)
        return os_error((base / rel_dir).string(), errno);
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
  e.stamp = stamp_of(st);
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
  // Readable too: a rebuilt file is digested from its own pages. Made
  // unnamed and marked before it gets its name, so that a kill at any
  // moment leaves no unmarked file under a temporary name.
  Fd unnamed(::openat(dirfd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666));
  if (unnamed) ::fsetxattr(unnamed.get(), kTempMark, "1", 1, 0);
  std::string name = preferred;
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = -1;
    if (unnamed) {
      if (link_in(unnamed.get(), dirfd, name))
        fd = unnamed.release();
      else if (errno != EEXIST)
        unnamed.reset();  // linking refused: made by name from here on
    }
    if (!unnamed && fd < 0) {
      // Where the file system makes no unnamed files, a kill right after the
      // creation leaves the file unmarked, kept as a user's would be.
      fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) ::fsetxattr(fd, kTempMark, "1", 1, 0);
    }
    if (fd >= 0) {
      t.fd_ = Fd(fd);
      t.name_ = name;
      struct stat st;
      if (::fstat(fd, &st) == 0) {
        t.dev_ = st.st_dev;
        t.ino_ = st.st_ino;
        std::lock_guard lk(live_mu);
        live_temps.insert({t.dev_, t.ino_});
      }
      return t;
    }
    if (errno != EEXIST) return os_error(name, errno);
    // A leftover of this very target from a killed process: its name again.
    if (attempt == 0 && remove_leftover(dirfd, name.c_str())) continue;
    // Taken (a download in flight, a leftover, or something planted): a name of our own.
    const std::string tail = ".quorin-tmp";
    std::string head = preferred.size() >= tail.size() && preferred.ends_with(tail)
                           ? preferred.substr(0, preferred.size() - tail.size())
                           : preferred;
    name = fit_name(head, "." + random_suffix() + tail);
  }
  return core::fail("{}: geçici dosya oluşturulamadı", preferred);
}

TempFile::~TempFile() {
  if (!fd_) return;
  if (!done_) ::unlinkat(dirfd_, name_.c_str(), 0);
  forget_live(dev_, ino_);
}

core::Result<void> TempFile::commit(const std::string& target) {
  if (!synced_ && ::fsync(fd_.get()) != 0) return os_error(name_, errno);
  if (::renameat(dirfd_, name_.c_str(), dirfd_, target.c_str()) != 0) return os_error(target, errno);
  // The file it became is the user's. Taken off only now: a process ended
  // before the rename leaves a marked leftover, which the next start removes.
  ::fremovexattr(fd_.get(), kTempMark);
  done_ = true;
  forget_live(dev_, ino_);
  ino_ = 0;
  return {};
}

bool remove_leftover(int dirfd, const char* name) {
  std::string_view n = name;
  if (!n.ends_with(".quorin-tmp")) return false;
  Fd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !marked_temp(fd.get())) return false;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (mtime_ns >= kStartedNs) return false;
  {
    std::lock_guard lk(live_mu);
    if (live_temps.count({st.st_dev, st.st_ino})) return false;
  }
  return ::unlinkat(dirfd, name, 0) == 0;
}

bool remove_empty_folders(int dirfd, const std::string& name) {
  Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return false;
  int dup = ::dup(sub.get());
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    return false;
  }
  std::vector<std::string> subs;
  bool only_folders = true;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (entry_at(sub.get(), e->d_name).dir)
      subs.emplace_back(e->d_name);
    else
      only_folders = false;
  }
  ::closedir(d);
  if (!only_folders) return false;
  for (const auto& s : subs)
    if (!remove_empty_folders(sub.get(), s)) return false;
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0;
}

std::size_t sweep_leftovers(int dirfd) {
  int dup = ::dup(dirfd);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    return 0;
  }
  std::size_t n = 0;
  std::vector<std::string> subs;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (e->d_type == DT_DIR)
      subs.emplace_back(e->d_name);
    else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)
      n += remove_leftover(dirfd, e->d_name);
  }
  ::closedir(d);
  for (const auto& s : subs) {
    Fd sub(::openat(dirfd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) n += sweep_leftovers(sub.get());
  }
  return n;
}

std::string pull_temp_name(const std::string& target) {
  auto [stem, ext] = stem_ext(target);
  return fit_name(stem + "." + ext, ".quorin-tmp");
}

std::string download_temp_name(const std::string& target) {
  auto [stem, ext] = stem_ext(target);
  return fit_name(stem, ".quorin-tmp");
}

std::string conflict_copy_name(const std::string& name, int n) {
  auto [stem, ext] = stem_ext(name);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string iso = iso_of_seconds(secs.count());  // 2024-02-29T23:59:59Z
  std::string stamp = iso.substr(0, 10) + " " + iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2);
  std::string mark = " (çakışan kopya " + stamp + (n > 1 ? " " + std::to_string(n) : "") + ")";
  // A long name keeps its mark and extension; its stem is shortened (the whole
  // name stands as the stem when even the extension leaves no room).
  std::string tail = ext.empty() ? mark : mark + "." + ext;
  return tail.size() < 200 ? fit_name(stem, tail) : fit_name(name, mark);
}

std::string kept_copy_name(const std::string& name, const std::string& device, int n) {
  auto [stem, ext] = stem_ext(name);
  std::string mark = " (" + device + (n > 1 ? " " + std::to_string(n) : "") + ")";
  std::string tail = ext.empty() ? mark : mark + "." + ext;
  return tail.size() < 200 ? fit_name(stem, tail) : fit_name(name, mark);
}

core::Result<std::string> keep_as_conflict_copy(int dirfd, const std::string& name, const Entry& seen) {
  return keep_aside(dirfd, name, seen, [&](int n) { return conflict_copy_name(name, n); });
}

core::Result<std::string> keep_aside(int dirfd, const std::string& name, const Entry& seen,
                                     const std::function<std::string(int)>& name_of) {
  Entry now = entry_at(dirfd, name);
  if (!now.same_as(seen)) return core::fail("{}: değişmeye devam ediyor", name);
  for (int n = 1; n < 1000; ++n) {
    std::string copy = name_of(n);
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

core::Result<void> pwrite_all(int fd, const char* data, std::size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::Code::io, "{}", std::strerror(errno));
    }
    data += n;
    offset += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace devsync
