// File-system change notification on Linux (inotify): one watch per folder,
// folders that appear below a watched one are watched as they appear. When
// notifications were lost (queue overflow) or a folder could not be watched
// (watch limit), an event with `overflow` set tells the owner to rescan. A
// watched path that goes away (removed, renamed, unmounted) or is not there
// yet is watched for through its nearest folder that exists, and watched
// again, with an event for the path itself, once it is back.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class FsWatcher {
 public:
  struct Event {
    std::vector<std::string> paths;  // changed entries (folder/name), or a watched folder itself
    bool overflow = false;           // changes were lost: rescan everything
  };
  // Runs on the watcher's own thread.
  using Callback = std::function<void(Event)>;

  // None when notification cannot be set up. `max_watches` caps the watches
  // this watcher adds (0 = the system's limit only).
  static std::unique_ptr<FsWatcher> create(Callback cb, std::size_t max_watches = 0);
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches the folder `path` and every folder below it (links not followed);
  // a file is watched through its folder. False when `path` cannot be watched
  // now (a missing path is still watched for).
  bool watch_recursive(const std::string& path);
  // True once some folder could not be watched for lack of watches.
  bool incomplete() const;

 private:
  FsWatcher(int fd, int stop_fd, Callback cb, std::size_t max_watches);
  struct Watch {
    std::string dir;
    bool all = false;             // every entry (a folder root or a folder below one)
    std::set<std::string> names;  // else only these entries (file roots)
  };
  void loop();
  // Adds watches for `dir` and the folders below it; collects lost ones. The
  // folders found below it are added to `found` when given: they were made
  // before their watch, so no event of their own may come.
  bool add_tree(const std::string& dir, bool* limited, std::vector<std::string>* found = nullptr);
  int add_one(const std::string& dir, bool* limited);
  bool add_path(const std::string& path, bool* limited);
  // A watched path that went away: its nearest existing folder is watched
  // until it is back. Call with mu_ held.
  void lose(const std::string& path);
  // Watches again the lost paths that are back; answers them.
  std::vector<std::string> rearm(bool* limited);

  int fd_ = -1;
  int stop_fd_ = -1;
  Callback cb_;
  std::size_t max_watches_ = 0;
  mutable std::mutex mu_;
  std::map<int, Watch> watches_;
  std::set<std::string> paths_;              // the paths given to watch_recursive
  std::map<std::string, std::string> lost_;  // path gone -> the folder watched for its return
  bool incomplete_ = false;
  std::thread thread_;
};

}  // namespace platform
