// The index rows below one tree as the scan compares them, kept small: a
// million rows take tens of megabytes, not the hundreds that whole rows would.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/index_db.h"

namespace devsync {

// Where a tree's files are: its folder (`top`, no trailing "/") and the prefix
// that turns a path below it into a server path. A file's "own" local path is
// top + "/" + its server path past the prefix: the path of a file whose names
// are UTF-8 without a backslash. Rows and listed files remember only whether
// their path is that one, and keep the path itself when it is not.
struct TreePlace {
  std::int64_t ns = 0;
  std::string top;
  std::string rel_prefix;  // "" or the root's relPath (trailing "/" dropped) + "/"
  bool single = false;     // a one-file tree: its one server path is `single_rel`
  std::string single_rel;

  std::optional<std::string> own_path(std::string_view rel) const;
  // The folder its files are read again beneath: a one-file tree's parent.
  std::string base() const;
};

// Strings kept for a run, packed into large chunks: no allocation of its own
// per string. A kept string stays where it is until the arena goes.
class StringArena {
 public:
  std::string_view keep(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_left_ = 0;
  char* chunk_at_ = nullptr;
};

class TreeRows {
 public:
  explicit TreeRows(TreePlace place) : place_(std::move(place)) {}
  TreeRows(const TreeRows&) = delete;
  TreeRows& operator=(const TreeRows&) = delete;

  const TreePlace& place() const { return place_; }
  // Reads the rows of the tree's server path and below it.
  void load(IndexDb& idx, std::string_view rel_path);

  std::size_t size() const { return rows_.size(); }
  // The row of `rel`. Cheapest when asked in server-path order, as the walk does.
  std::optional<std::size_t> find(std::string_view rel);
  std::string_view rel(std::size_t i) const { return rows_[i].rel(); }
  bool has_version(std::size_t i) const { return rows_[i].flags & kHasVersion; }
  std::int64_t file_size(std::size_t i) const { return rows_[i].size; }
  std::int64_t mtime(std::size_t i) const { return rows_[i].mtime; }
  // Whether the row's stamp (stamp_of) is `stamp`; a row without one passes.
  bool stamp_is(std::size_t i, std::int64_t stamp) const {
    return !(rows_[i].flags & kHasStamp) || rows_[i].stamp == stamp;
  }
  // Whether the row's local path is `path`; `own` says that `path` is the own path.
  bool local_is(std::size_t i, const std::string& path, bool own) const;
  std::optional<std::string> local(std::size_t i) const;

  // A listed file of this tree: the first one of a server path is kept.
  void mark_seen(std::size_t i, const std::string& path, bool own);
  bool seen(std::size_t i) const { return rows_[i].flags & kSeen; }
  std::string seen_path(std::size_t i) const;
  // A listed file of this tree that has no row (none was listed at its
  // server path before), and the local path it was listed at, if it was.
  void mark_unknown(std::string_view rel, const std::string& path, bool own);
  std::optional<std::string> unknown_path(std::string_view rel) const;

 private:
  enum : std::uint8_t { kHasVersion = 1, kSeen = 2, kOwnLocal = 4, kOtherLocal = 8, kOtherSeen = 16, kHasStamp = 32 };
  struct Row {
    const char* rel_at;
    std::uint32_t rel_len;
    std::uint8_t flags;
    std::int64_t size;
    std::int64_t mtime;
    std::int64_t stamp;
    std::string_view rel() const { return {rel_at, rel_len}; }
  };
  TreePlace place_;
  std::deque<Row> rows_;  // in server-path order; grows without moving
  StringArena rels_;      // their server paths
  std::unordered_map<std::size_t, std::string> other_local_, other_seen_;
  // The files without a row: a first sync lists a whole root of them. The walk
  // gives them in server-path order, kept as a sorted list; the few of odd
  // names that come out of it go to a table. Only local paths other than the
  // own one are kept.
  std::deque<std::string_view> unknown_;
  std::unordered_set<std::string_view> unknown_odd_;
  std::unordered_map<std::string_view, std::string> unknown_other_;
  std::size_t next_ = 0;  // the row after the last one found
};

// Every file a run listed, by namespace and server path, with the first local
// path it was found at: the marks of the trees' rows and unknown files.
class SeenFiles {
 public:
  // The tables of the run's trees; each stays alive (in a deque) for the run.
  std::deque<TreeRows> trees;
  // The local path a server path was first listed at, if it was; `own_row` is
  // its row in `own`, the tree being walked.
  std::optional<std::string> first(std::int64_t ns, std::string_view rel, TreeRows& own,
                                   std::optional<std::size_t> own_row);
  // Whether a server path was listed by a tree other than `except`.
  bool elsewhere(std::int64_t ns, std::string_view rel, const TreeRows& except);
  // Marks a file of `tree` (row `row` of it, or none) as listed.
  void mark(TreeRows& tree, std::optional<std::size_t> row, std::string_view rel, const std::string& path, bool own);
};

}  // namespace devsync
