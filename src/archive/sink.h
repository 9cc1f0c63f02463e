// The one place where extraction writes to disk. Every path is a list of plain
// components below the destination (the caller has removed roots, "." and
// ".."), resolved from a directory handle of the canonical destination without
// ever following a symbolic link: links already in the destination and links
// made earlier by the same archive are refused as path components, and an
// existing link at the final component is replaced, never written through.
// Modes are masked to 0777; owners are never restored.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/result.h"

namespace archive {

using Rel = std::vector<std::string>;
std::string join(const Rel& rel);

// Splits an archive path on '/' (and '\' when `backslash`), dropping empty and "." parts.
std::vector<std::string> split_path(std::string_view path, bool backslash);

using core::Fd;

// 0 on success, an errno value, or kThroughLink when a path component is a
// symbolic link (or anything that is not a directory we may enter).
inline constexpr int kThroughLink = -1;

enum class LinkCheck { ok, invalid_target, not_safe, too_deep };

class Sink {
 public:
  // `dest` must exist; it is canonicalised here.
  static core::Result<Sink> open(const std::filesystem::path& dest);

  const std::filesystem::path& root() const { return root_; }

  int make_dir(const Rel& rel);
  // Creates the file afresh (an existing non-directory is unlinked first) with mode 0666 & ~umask.
  int create_file(const Rel& rel, Fd& out);
  int make_symlink(const Rel& rel, const std::string& target);
  int make_hardlink(const Rel& rel, const Rel& target);
  int make_fifo(const Rel& rel, mode_t mode);
  // Removes a file this extraction created (a partial one, after a failure).
  int remove_file(const Rel& rel);
  // Sets `bytes` against the space that was free at the destination when first
  // asked: ENOSPC once the bytes set aside add up to more than that.
  int reserve(std::uint64_t bytes);

  // Mode (& 0777) and modification time, applied by finish() in reverse path
  // order so that a read-only folder is closed only after its children.
  void defer_meta(const Rel& rel, std::optional<mode_t> mode, std::optional<timespec> mtime);
  int finish();

  // Whether a link at `link` pointing to `target` resolves inside the destination,
  // following links that already exist there (lexically, never through the kernel).
  LinkCheck check_link(const Rel& link, const std::string& target);

 private:
  explicit Sink(std::filesystem::path root, Fd fd) : root_(std::move(root)), root_fd_(std::move(fd)) {}
  // A directory handle for the first `n` components, creating missing ones when asked.
  int walk(const Rel& rel, std::size_t n, bool create, Fd& out);
  int walk_components(const Rel& rel, std::size_t n, bool create, Fd& out);
  // The same through a one-entry cache; `fd` stays valid until the next call.
  int parent(const Rel& rel, std::size_t n, bool create, int& fd);
  // Removes a non-directory at `name` so that it can be created afresh.
  int replace(int dir, const std::string& name);
  LinkCheck resolve(Rel& at, const std::vector<std::string>& comps, int& depth);
  std::optional<std::string> link_at(const Rel& rel);
  int apply_meta(const Rel& rel, std::optional<mode_t> mode, std::optional<timespec> mtime);

  struct Meta {
    Rel rel;
    std::optional<mode_t> mode;
    std::optional<timespec> mtime;
  };
  std::filesystem::path root_;
  Fd root_fd_;
  Rel cached_rel_;
  Fd cached_fd_;
  std::vector<Meta> deferred_;
  std::optional<std::uint64_t> room_;
};

// a + b, or the largest size when that does not fit: declared sizes are summed so.
inline std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A file being extracted: removed again unless kept, so that a failure never
// leaves a partial file behind.
class NewFile {
 public:
  NewFile(Sink& sink, const Rel& rel) : sink_(sink), rel_(rel) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!fd_) return;
    fd_.reset();
    sink_.remove_file(rel_);
  }
  int create() { return sink_.create_file(rel_, fd_); }
  int fd() const { return fd_.get(); }
  void keep() { fd_.reset(); }

 private:
  Sink& sink_;
  const Rel& rel_;
  Fd fd_;
};

}  // namespace archive
