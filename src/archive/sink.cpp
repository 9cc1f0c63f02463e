#include "archive/sink.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "core/os_error.h"

namespace archive {

namespace {

constexpr int kMaxLinkDepth = 16;

int classify_open_error(int dir, const std::string& name, int err) {
  if (err == ELOOP) return kThroughLink;
  if (err == ENOTDIR) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return kThroughLink;
  }
  return err;
}

}  // namespace

std::string join(const Rel& rel) {
  std::string out;
  for (const auto& c : rel) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

std::vector<std::string> split_path(std::string_view path, bool backslash) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || (backslash && path[i] == '\\')) {
      std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") out.emplace_back(part);
      start = i + 1;
    }
  }
  return out;
}

core::Result<Sink> Sink::open(const std::filesystem::path& dest) {
  std::error_code ec;
  auto root = std::filesystem::canonical(dest, ec);
  if (ec) return core::os_failure(ec.value());
  Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return core::last_os_failure();
  Sink s(std::move(root), std::move(fd));
  s.cached_fd_ = Fd(::fcntl(s.root_fd_.get(), F_DUPFD_CLOEXEC, 0));
  return s;
}

int Sink::walk_components(const Rel& rel, std::size_t n, bool create, Fd& out) {
  Fd cur;
  int base = root_fd_.get();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& comp = rel[i];
    int fd = ::openat(base, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(base, comp.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      fd = ::openat(base, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return classify_open_error(base, comp, errno);
    cur = Fd(fd);
    base = cur.get();
  }
  out = n == 0 ? Fd(::fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 0)) : std::move(cur);
  return 0;
}

int Sink::walk(const Rel& rel, std::size_t n, bool create, Fd& out) {
  if (n == 0) return walk_components(rel, 0, create, out);
  // One kernel walk that refuses links and escapes; component by component
  // when folders are missing or the kernel lacks openat2.
  std::string path = join(Rel(rel.begin(), rel.begin() + static_cast<std::ptrdiff_t>(n)));
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root_fd_.get(), path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out = Fd(static_cast<int>(fd));
    return 0;
  }
  if (errno == ELOOP || errno == EXDEV) return kThroughLink;
  return walk_components(rel, n, create, out);
}

int Sink::parent(const Rel& rel, std::size_t n, bool create, int& fd) {
  if (cached_fd_ && cached_rel_.size() == n && std::equal(cached_rel_.begin(), cached_rel_.end(), rel.begin())) {
    fd = cached_fd_.get();
    return 0;
  }
  Fd out;
  int err = walk(rel, n, create, out);
  if (err) return err;
  cached_fd_ = std::move(out);
  cached_rel_.assign(rel.begin(), rel.begin() + static_cast<std::ptrdiff_t>(n));
  fd = cached_fd_.get();
  return 0;
}

int Sink::replace(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::unlinkat(dir, name.c_str(), 0) != 0) return errno;
  return 0;
}

int Sink::make_dir(const Rel& rel) {
  if (rel.empty()) return 0;
  int p;
  if (int err = parent(rel, rel.size() - 1, true, p)) return err;
  const std::string& name = rel.back();
  if (::mkdirat(p, name.c_str(), 0777) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st;
  if (::fstatat(p, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return 0;
  if (!S_ISLNK(st.st_mode)) return EEXIST;
  if (::unlinkat(p, name.c_str(), 0) != 0) return errno;
  return ::mkdirat(p, name.c_str(), 0777) == 0 ? 0 : errno;
}

int Sink::create_file(const Rel& rel, Fd& out) {
  if (rel.empty()) return EISDIR;
  int p;
  if (int err = parent(rel, rel.size() - 1, true, p)) return err;
  const char* name = rel.back().c_str();
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(p, name, flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    if (int err = replace(p, rel.back())) return err;
    fd = ::openat(p, name, flags, 0666);
  }
  if (fd < 0) return errno;
  out = Fd(fd);
  return 0;
}

int Sink::remove_file(const Rel& rel) {
  if (rel.empty()) return EISDIR;
  int p;
  if (int err = parent(rel, rel.size() - 1, false, p)) return err;
  return replace(p, rel.back());
}

int Sink::reserve(std::uint64_t bytes) {
  if (!room_) {
    struct statvfs fs;
    if (::fstatvfs(root_fd_.get(), &fs) != 0) return errno;
    room_ = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  if (bytes > *room_) return ENOSPC;
  *room_ -= bytes;
  return 0;
}

int Sink::make_symlink(const Rel& rel, const std::string& target) {
  if (rel.empty()) return EEXIST;
  int p;
  if (int err = parent(rel, rel.size() - 1, true, p)) return err;
  if (::symlinkat(target.c_str(), p, rel.back().c_str()) == 0) return 0;
  if (errno != EEXIST) return errno;
  if (int err = replace(p, rel.back())) return err;
  return ::symlinkat(target.c_str(), p, rel.back().c_str()) == 0 ? 0 : errno;
}

int Sink::make_hardlink(const Rel& rel, const Rel& target) {
  if (rel.empty() || target.empty()) return EEXIST;
  Fd tp;
  if (int err = walk(target, target.size() - 1, false, tp)) return err;
  int p;
  if (int err = parent(rel, rel.size() - 1, true, p)) return err;
  // Without AT_SYMLINK_FOLLOW a link to a symbolic link links the link itself.
  if (::linkat(tp.get(), target.back().c_str(), p, rel.back().c_str(), 0) == 0) return 0;
  if (errno != EEXIST) return errno;
  if (int err = replace(p, rel.back())) return err;
  return ::linkat(tp.get(), target.back().c_str(), p, rel.back().c_str(), 0) == 0 ? 0 : errno;
}

int Sink::make_fifo(const Rel& rel, mode_t mode) {
  if (rel.empty()) return EEXIST;
  int p;
  if (int err = parent(rel, rel.size() - 1, true, p)) return err;
  if (::mknodat(p, rel.back().c_str(), S_IFIFO | (mode & 0777), 0) == 0) return 0;
  if (errno != EEXIST) return errno;
  if (int err = replace(p, rel.back())) return err;
  return ::mknodat(p, rel.back().c_str(), S_IFIFO | (mode & 0777), 0) == 0 ? 0 : errno;
}

void Sink::defer_meta(const Rel& rel, std::optional<mode_t> mode, std::optional<timespec> mtime) {
  if (!rel.empty() && (mode || mtime)) deferred_.push_back({rel, mode, mtime});
}

int Sink::apply_meta(const Rel& rel, std::optional<mode_t> mode, std::optional<timespec> mtime) {
  int p;
  if (int err = parent(rel, rel.size() - 1, false, p)) return err == kThroughLink ? 0 : err;
  Fd fd(::openat(p, rel.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? 0 : errno;  // a link here is never followed
  if (mode && ::fchmod(fd.get(), *mode & 0777) != 0) return errno;
  if (mtime) {
    timespec times[2] = {*mtime, *mtime};
    if (::futimens(fd.get(), times) != 0) return errno;
  }
  return 0;
}

int Sink::finish() {
  std::stable_sort(deferred_.begin(), deferred_.end(),
                   [](const Meta& a, const Meta& b) { return join(a.rel) > join(b.rel); });
  int first = 0;
  for (const auto& m : deferred_) {
    int err = apply_meta(m.rel, m.mode, m.mtime);
    if (err && !first) first = err;
  }
  deferred_.clear();
  return first;
}

std::optional<std::string> Sink::link_at(const Rel& rel) {
  int p;
  if (rel.empty() || parent(rel, rel.size() - 1, false, p) != 0) return std::nullopt;
  char buf[4096];
  ssize_t n = ::readlinkat(p, rel.back().c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

LinkCheck Sink::resolve(Rel& at, const std::vector<std::string>& comps, int& depth) {
  bool named = false;
  for (const auto& c : comps) {
    if (c == "..") {
      // ".." after a name would climb out of wherever that name leads.
      if (named) return LinkCheck::not_safe;
      if (at.empty()) return LinkCheck::invalid_target;
      at.pop_back();
      continue;
    }
    named = true;
    at.push_back(c);
    if (auto target = link_at(at)) {
      if (++depth > kMaxLinkDepth) return LinkCheck::too_deep;
      if (target->empty() || target->front() == '/') return LinkCheck::invalid_target;
      at.pop_back();
      LinkCheck r = resolve(at, split_path(*target, false), depth);
      if (r != LinkCheck::ok) return r;
    }
  }
  return LinkCheck::ok;
}

LinkCheck Sink::check_link(const Rel& link, const std::string& target) {
  if (target.empty() || target.front() == '/' || link.empty()) return LinkCheck::invalid_target;
  Rel at(link.begin(), link.end() - 1);
  int depth = 0;
  return resolve(at, split_path(target, false), depth);
}

}  // namespace archive
