/*
 * Turns raw inotify records into callback events on one background thread, which sleeps in poll
 * until the inotify queue or the stop eventfd becomes readable. Each batch is translated under
 * mu_, using the map from watch descriptors to folders; scans of new folders, re-arming and the
 * callback follow once that lock is released. A path that vanishes is kept in lost_ beside the
 * ancestor watched in its place, and is tried again when something is created or moved in. Callers
 * of watch_recursive share these maps with the thread, hence the mutex.
 */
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

// inotify keeps one watch per inode, and adding it again replaces the mask, so every add must use
// this same one. IN_DONT_FOLLOW with IN_ONLYDIR makes the add fail on a symlink or a plain file.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// lstat does not follow links, so a symlink to a folder answers false and a link cycle cannot make
// the scan endless.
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

// thread_ is the last member declared, so loop() starts only after the maps, the mutex and the
// descriptors are initialised. Keep it last.
FsWatcher::FsWatcher(int fd, int stop_fd, Callback cb, std::size_t max_watches)
    : fd_(fd), stop_fd_(stop_fd), cb_(std::move(cb)), max_watches_(max_watches), thread_([this] { loop(); }) {}

// The eventfd write wakes poll, and the join comes before the closes so that the loop never polls
// a closed descriptor. Must not run from the callback: the thread would be joining itself.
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

// Takes mu_ itself, and the mutex is not recursive, so neither this nor add_tree, add_path or
// rearm may be called with it held.
int FsWatcher::add_one(const std::string& dir, bool* limited) {
  std::lock_guard lk(mu_);
  if (max_watches_ && watches_.size() >= max_watches_) {
    incomplete_ = *limited = true;
    return -1;
  }
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    // Only ENOSPC means the system is out of watches; other failures, such as a folder that has
    // just vanished, return -1 without raising the flags.
    if (errno == ENOSPC) incomplete_ = *limited = true;
    return -1;
  }
  // A folder already watched yields the same descriptor, so a watch made for single files is
  // widened here to all entries.
  auto& w = watches_[wd];
  w.dir = dir;
  w.all = true;
  return wd;
}

bool FsWatcher::add_tree(const std::string& dir, bool* limited, std::vector<std::string>* found) {
  // The watch is set before the listing, so an entry made meanwhile is either listed or reported
  // by an event. The other order would leave a gap.
  if (add_one(dir, limited) < 0) return false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return true;
  // Subfolders are collected and the handle closed before recursing, so a deep tree does not hold
  // one open handle per level.
  std::vector<std::string> subs;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string p = join(dir, e->d_name);
    // Some file systems do not fill in d_type; only then is the extra lstat paid for.
    if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && is_real_dir(p))) subs.push_back(std::move(p));
  }
  ::closedir(d);
  for (const auto& s : subs) {
    if (found) found->push_back(s);
    add_tree(s, limited, found);
  }
  return true;
}

bool FsWatcher::add_path(const std::string& path, bool* limited) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return add_tree(path, limited);
  // A single file: watched through its folder, for its own name only.
  auto slash = path.rfind('/');
  // "/x/a.txt" gives "/x" and "a.txt", "/a.txt" gives "/" and "a.txt", and a bare "a.txt" gives
  // "." and itself.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::lock_guard lk(mu_);
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    if (errno == ENOSPC) incomplete_ = *limited = true;
    return false;
  }
  auto& w = watches_[wd];
  if (w.dir.empty()) w.dir = dir;
  if (!w.all) w.names.insert(name);
  return true;
}

void FsWatcher::lose(const std::string& path) {
  std::string dir = path;
  struct stat st;
  // Climbs at least one level: for "/a/b/c" with only "/a" present, "/a/b" fails the test and "/a"
  // ends the loop. "/" and "." end it untested.
  do {
    auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  } while (dir != "/" && dir != "." && !(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
  // Same mask as every watch: adding it again to a watched folder changes nothing.
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd >= 0) {
    // A new entry has neither `all` nor names, so it reports no paths; its records only prompt the
    // search for lost ones.
    auto& w = watches_[wd];
    if (w.dir.empty()) w.dir = dir;
  }
  lost_[path] = dir;
}

std::vector<std::string> FsWatcher::rearm(bool* limited) {
  // The lost paths are copied first, because add_path takes mu_ and lost_ changes during the loop.
  std::vector<std::string> lost, back;
  {
    std::lock_guard lk(mu_);
    for (const auto& [p, d] : lost_) lost.push_back(p);
  }
  for (const auto& p : lost) {
    for (;;) {
      bool ok = add_path(p, limited);
      std::lock_guard lk(mu_);
      if (ok) {
        lost_.erase(p);
        back.push_back(p);
        break;
      }
      // A nearer folder may be there by now. Its new watch sees only what is
      // made from now on, so what was made since the try above is tried again.
      const std::string before = lost_[p];
      lose(p);
      if (lost_[p] == before) break;
    }
  }
  return back;
}

bool FsWatcher::watch_recursive(const std::string& path) {
  bool limited = false;
  {
    std::lock_guard lk(mu_);
    paths_.insert(path);
  }
  bool ok = add_path(path, &limited);
  if (!ok && !limited) {
    std::lock_guard lk(mu_);
    lose(path);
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
    bool look_for_lost = false;
    {
      std::lock_guard lk(mu_);
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Records vary in length, `len` being the padded size of the name. Advancing here lets
        // every `continue` below move on to the next record.
        p += sizeof(inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          ev.overflow = true;
          continue;
        }
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) look_for_lost |= !lost_.empty();
        auto it = watches_.find(e->wd);
        if (it == watches_.end()) continue;
        Watch& w = it->second;
        // The kernel has already dropped this watch. Affected paths are gathered before the erase,
        // which leaves `w` dangling, and lose() runs after it because it may add entries.
        if (e->mask & IN_IGNORED) {
          // Removed or unmounted: a watched path in it is watched for until it is back.
          std::vector<std::string> gone;
          if (paths_.count(w.dir)) gone.push_back(w.dir);
          for (const auto& name : w.names)
            if (paths_.count(join(w.dir, name.c_str()))) gone.push_back(join(w.dir, name.c_str()));
          for (const auto& [path, dir] : lost_)
            if (dir == w.dir) gone.push_back(path);
          watches_.erase(it);
          for (const auto& g : gone) lose(g);
          look_for_lost |= !gone.empty();
          continue;
        }
        if ((e->mask & IN_MOVE_SELF) && paths_.count(w.dir)) {
          // A watched folder renamed away: its watches would report the old
          // names, and whatever takes its place would go unwatched.
          const std::string gone = w.dir;
          // The trailing slash keeps siblings apart: losing "/a/b" drops "/a/b/c" but not "/a/bc".
          const std::string below = gone == "/" ? gone : gone + "/";
          for (auto i = watches_.begin(); i != watches_.end();) {
            if (i->second.dir == gone || i->second.dir.starts_with(below)) {
              ::inotify_rm_watch(fd_, i->first);
              i = watches_.erase(i);
            } else {
              ++i;
            }
          }
          lose(gone);
          look_for_lost = true;
          continue;
        }
        if (e->len == 0 || !e->name[0]) {
          if (w.all) ev.paths.push_back(w.dir);
          continue;
        }
        std::string name = e->name;
        if (!w.all && !w.names.count(name)) continue;
        std::string path = join(w.dir, name.c_str());
        // Only queued here, since add_tree needs mu_, which this block holds.
        if (w.all && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) new_dirs.push_back(path);
        ev.paths.push_back(std::move(path));
      }
    }
    bool limited = false;
    for (const auto& d : new_dirs)
      if (is_real_dir(d)) add_tree(d, &limited, &ev.paths);
    if (look_for_lost)
      for (auto& back : rearm(&limited)) ev.paths.push_back(std::move(back));
    if (limited) ev.overflow = true;
    // mu_ is free at this point, so the callback may call watch_recursive or incomplete without
    // deadlocking.
    if (!ev.paths.empty() || ev.overflow) cb_(std::move(ev));
  }
}

}  // namespace platform
