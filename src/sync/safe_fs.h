// File operations of the pull and the download, confined to a tree's base
// folder: every folder below the base is opened without following links, new
// files are created exclusively (never through a planted link), and renames
// and removals happen relative to the folder they are in.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "core/fs.h"
#include "sync/paths.h"
#include "sync/sync.h"

namespace devsync {

using core::Fd;

// The folder base/rel_dir, opened beneath `base` without following any link in
// rel_dir; missing folders are made when `create` (the base itself too when
// `create_base`). Fails when a component is a link or not a folder.
core::Result<Fd> open_dir_beneath(const fs::path& base, const fs::path& rel_dir, bool create, bool create_base);

// What is at name in a folder, links not followed.
struct Entry {
  bool exists = false;
  bool regular = false;
  bool dir = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t stamp = 0;  // stamp_of its status
  bool same_as(const Entry& o) const {
    return exists == o.exists &&
           (!exists || (dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns));
  }
};
Entry entry_at(int dirfd, const std::string& name);
std::int64_t mtime_ms_of(const Entry& e);

// The hash of a regular file in a folder; none for links, folders and errors.
std::optional<FileHash> hash_at(int dirfd, const std::string& name);

// A new file created exclusively in a folder: `preferred` when free, else a
// unique name ending like it. It carries the engine's mark from before it is
// seen under that name (where the file system allows). Removed on
// destruction unless kept.
class TempFile {
 public:
  static core::Result<TempFile> create(int dirfd, const std::string& preferred);
  // The same file, named through another descriptor of its folder.
  static TempFile adopt(TempFile&& t, int dirfd) {
    t.dirfd_ = dirfd;
    return std::move(t);
  }
  TempFile(TempFile&&) = default;
  TempFile& operator=(TempFile&&) = default;
  ~TempFile();
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // The file system holding it; 0 when unknown.
  dev_t dev() const { return dev_; }
  // Flushes and renames the file over `target` in the same folder.
  core::Result<void> commit(const std::string& target);
  // Its content is on disk already (a file system sync after it was written):
  // commit only renames.
  void mark_synced() { synced_ = true; }

 private:
  TempFile() = default;
  int dirfd_ = -1;
  Fd fd_;
  std::string name_;
  bool done_ = false;
  bool synced_ = false;
  dev_t dev_ = 0;  // the file's identity while it is a live temporary file
  ino_t ino_ = 0;
};

// Removes, below the folder `dirfd` (links not followed), the temporary files
// that a process before this one left behind: named like ours, marked as the
// engine marks what it writes, older than this process and owned by no
// transfer of it. A user's own file of such a name stays. Answers how many went.
std::size_t sweep_leftovers(int dirfd);
// The same for one entry of a folder; true when it was such a leftover and went.
bool remove_leftover(int dirfd, const char* name);

// Removes the folder `name` in `dirfd` when it holds nothing but folders
// that hold nothing (links not followed); true when it is gone.
bool remove_empty_folders(int dirfd, const std::string& name);

// Temporary names: the pull's (stem "." ext ".quorin-tmp") and the on-demand
// download's (extension replaced by "quorin-tmp").
std::string pull_temp_name(const std::string& target);
std::string download_temp_name(const std::string& target);

// The n-th (from 1) conflict-copy name of `name`: "name (çakışan kopya DATE[ n]).ext".
std::string conflict_copy_name(const std::string& name, int n);
// Moves the file at `name` aside to a free "name (çakışan kopya DATE).ext" in the
// same folder, provided it is still the file `seen`; answers the new name.
core::Result<std::string> keep_as_conflict_copy(int dirfd, const std::string& name, const Entry& seen);
// The n-th (from 1) name under which this device keeps its own edit that lost
// a conflict, as the resolve dialog promises it: "name (DEVICE[ n]).ext".
std::string kept_copy_name(const std::string& name, const std::string& device, int n);
// Moves the file at `name` aside to the first free name of `name_of(n)`, n
// from 1, provided it is still the file `seen`; answers the new name.
core::Result<std::string> keep_aside(int dirfd, const std::string& name, const Entry& seen,
                                     const std::function<std::string(int)>& name_of);

// Writes all of `data` at the file's current offset.
core::Result<void> write_all(int fd, const char* data, std::size_t len);
// The same at `offset`, leaving the file position alone (an I/O failure).
core::Result<void> pwrite_all(int fd, const char* data, std::size_t len, off_t offset);

}  // namespace devsync
