#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/fs_watch.h"

namespace platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

bool is_real_dir(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, const char* name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

}  // namespace

std::unique_ptr<FsWatcher> FsWatcher::create(Callback cb, std::size_t max_watches) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FsWatcher>(new FsWatcher(fd, stop, std::move(cb), max_watches));
}

FsWatcher::FsWatcher(int fd, int stop_fd, Callback cb, std::size_t max_watches)
    : fd_(fd), stop_fd_(stop_fd), cb_(std::move(cb)), max_watches_(max_watches), thread_([this] { loop(); }) {}

FsWatcher::~FsWatcher() {
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(stop_fd_);
}

bool FsWatcher::incomplete() const {
  std::lock_guard lk(mu_);
  return incomplete_;
}

int FsWatcher::add_one(const std::string& dir, bool* limited) {
  std::lock_guard lk(mu_);
  if (max_watches_ && watches_.size() >= max_watches_) {
    incomplete_ = *limited = true;
    return -1;
  }
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    if (errno == ENOSPC) incomplete_ = *limited = true;
    return -1;
  }
  auto& w = watches_[wd];
  w.dir = dir;
  w.all = true;
  return wd;
}

bool FsWatcher::add_tree(const std::string& dir, bool* limited) {
  if (add_one(dir, limited) < 0) return false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return true;
  std::vector<std::string> subs;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string p = join(dir, e->d_name);
    if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && is_real_dir(p))) subs.push_back(std::move(p));
  }
  ::closedir(d);
  for (const auto& s : subs) add_tree(s, limited);
  return true;
}

bool FsWatcher::watch_recursive(const std::string& path) {
  bool limited = false;
  bool ok;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // A single file: watched through its folder, for its own name only.
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::lock_guard lk(mu_);
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    ok = wd >= 0;
    if (ok) {
      auto& w = watches_[wd];
      if (w.dir.empty()) w.dir = dir;
      if (!w.all) w.names.insert(name);
    } else if (errno == ENOSPC) {
      incomplete_ = limited = true;
    }
  } else {
    ok = add_tree(path, &limited);
  }
  if (limited) cb_(Event{{}, true});
  return ok;
}

void FsWatcher::loop() {
  alignas(inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    Event ev;
    std::vector<std::string> new_dirs;
    {
      std::lock_guard lk(mu_);
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          ev.overflow = true;
          continue;
        }
        auto it = watches_.find(e->wd);
        if (it == watches_.end()) continue;
        Watch& w = it->second;
        if (e->mask & IN_IGNORED) {
          watches_.erase(it);
          continue;
        }
        if (e->len == 0 || !e->name[0]) {
          if (w.all) ev.paths.push_back(w.dir);
          continue;
        }
        std::string name = e->name;
        if (!w.all && !w.names.count(name)) continue;
        std::string path = join(w.dir, name.c_str());
        if (w.all && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) new_dirs.push_back(path);
        ev.paths.push_back(std::move(path));
      }
    }
    bool limited = false;
    for (const auto& d : new_dirs)
      if (is_real_dir(d)) add_tree(d, &limited);
    if (limited) ev.overflow = true;
    if (!ev.paths.empty() || ev.overflow) cb_(std::move(ev));
  }
}

}  // namespace platform
