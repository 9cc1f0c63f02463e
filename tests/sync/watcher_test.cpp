// The inotify layer: events below watched folders, folders watched as they
// appear, a single file watched through its folder, and a watch limit that
// turns into a rescan request instead of silence.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/fs_watch.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using platform::FsWatcher;

class Recorder {
 public:
  FsWatcher::Callback callback() {
    return [this](FsWatcher::Event e) {
      std::lock_guard lk(mu_);
      for (auto& p : e.paths) paths_.insert(p);
      overflow_ |= e.overflow;
      cv_.notify_all();
    };
  }
  bool wait_for_path(const std::string& p) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return paths_.count(p) > 0; });
  }
  bool wait_for_overflow() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return overflow_; });
  }
  bool seen(const std::string& p) {
    std::lock_guard lk(mu_);
    return paths_.count(p) > 0;
  }
  // Writes `file` again and again until its event comes (a write made before
  // its folder is watched again is not reported).
  bool write_until_seen(const fs::path& file) {
    for (int i = 0; i < 100; ++i) {
      std::ofstream(file) << i;
      std::unique_lock lk(mu_);
      if (cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return paths_.count(file.string()) > 0; }))
        return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> paths_;
  bool overflow_ = false;
};

TEST(Watcher, EventsBelowWatchedFoldersAndNewFoldersWatched) {
  testing_support::TempDir t;
  fs::create_directories(t / "root/a");
  Recorder rec;
  auto w = FsWatcher::create(rec.callback());
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->watch_recursive((t / "root").string()));
  std::ofstream(t / "root/a/f.txt") << "1";
  EXPECT_TRUE(rec.wait_for_path((t / "root/a/f.txt").string()));
  fs::create_directories(t / "root/new/deeper");
  EXPECT_TRUE(rec.wait_for_path((t / "root/new").string()));
  // Reported by its own event or found below the new folder, once watched.
  EXPECT_TRUE(rec.wait_for_path((t / "root/new/deeper").string()));
  // The folder that appeared is watched: a file written in it is reported.
  std::ofstream(t / "root/new/deeper/g.txt") << "2";
  EXPECT_TRUE(rec.wait_for_path((t / "root/new/deeper/g.txt").string()));
  fs::rename(t / "root/a/f.txt", t / "root/a/h.txt");
  EXPECT_TRUE(rec.wait_for_path((t / "root/a/h.txt").string()));
  EXPECT_FALSE(w->incomplete());
}

// A watched folder that is removed and made again, renamed away and replaced,
// or not there at first, is watched once it is there, with an event for it.
TEST(Watcher, FolderThatComesBackIsWatchedAgain) {
  testing_support::TempDir t;
  const fs::path root = t / "root";
  fs::create_directories(root);
  Recorder rec;
  auto w = FsWatcher::create(rec.callback());
  ASSERT_TRUE(w->watch_recursive(root.string()));
  ASSERT_TRUE(rec.write_until_seen(root / "before.txt"));

  fs::remove_all(root);
  fs::create_directories(root / "sub");
  EXPECT_TRUE(rec.wait_for_path(root.string()));
  EXPECT_TRUE(rec.write_until_seen(root / "sub/after-remove.txt"));

  fs::rename(root, t / "old");
  fs::create_directories(t / "new");
  fs::rename(t / "new", root);
  EXPECT_TRUE(rec.write_until_seen(root / "after-rename.txt"));

  const fs::path later = t / "later/deeper";
  EXPECT_FALSE(w->watch_recursive(later.string()));
  fs::create_directories(later);
  EXPECT_TRUE(rec.wait_for_path(later.string()));
  EXPECT_TRUE(rec.write_until_seen(later / "at-last.txt"));
}

TEST(Watcher, SingleFileThroughItsFolder) {
  testing_support::TempDir t;
  std::ofstream(t / "one.txt") << "x";
  Recorder rec;
  auto w = FsWatcher::create(rec.callback());
  ASSERT_TRUE(w->watch_recursive((t / "one.txt").string()));
  std::ofstream(t / "other.txt") << "y";
  std::ofstream(t / "one.txt") << "z";
  EXPECT_TRUE(rec.wait_for_path((t / "one.txt").string()));
  EXPECT_FALSE(rec.seen((t / "other.txt").string()));
}

TEST(Watcher, WatchLimitAsksForARescan) {
  testing_support::TempDir t;
  for (int i = 0; i < 5; ++i) fs::create_directories(t / "root" / ("d" + std::to_string(i)));
  Recorder rec;
  auto w = FsWatcher::create(rec.callback(), 3);
  EXPECT_TRUE(w->watch_recursive((t / "root").string()));
  EXPECT_TRUE(rec.wait_for_overflow());
  EXPECT_TRUE(w->incomplete());
  EXPECT_FALSE(w->watch_recursive((t / "missing").string()));
}

}  // namespace
