/*
 * Keeps the index rows of each tree in compact form and records on them which files a scan listed.
 * TreeRows::load fills the rows first; find then turns a server path into a row index, and
 * SeenFiles::mark puts the listed file on that row or, without one, in the tree's unknown tables.
 * SeenFiles::first and elsewhere read those marks across the trees of a namespace. Local paths are
 * stored only where TreePlace::own_path does not give them back.
 */
#include "sync/scan_rows.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace devsync {

namespace {

constexpr std::size_t kScanChunk = 1u << 20;

}  // namespace

std::optional<std::string> TreePlace::own_path(std::string_view rel) const {
  if (single) {
    if (rel != single_rel) return std::nullopt;
    return top;
  }
  // The prefix alone names no file, hence the strict length. With top "/u/Docs" and prefix
  // "docs/", "docs/a.txt" gives "/u/Docs/a.txt", while "docs/" gives none.
  if (rel.size() <= rel_prefix.size() || !rel.starts_with(rel_prefix)) return std::nullopt;
  std::string p;
  p.reserve(top.size() + 1 + rel.size() - rel_prefix.size());
  p += top;
  p += '/';
  p += rel.substr(rel_prefix.size());
  return p;
}

std::string TreePlace::base() const { return single ? std::filesystem::path(top).parent_path().string() : top; }

std::string_view StringArena::keep(std::string_view s) {
  // The rest of a chunk is given up when a string does not fit, and one longer than kScanChunk
  // gets a chunk of its own size. Chunks never grow, so earlier views stay valid.
  if (s.size() > chunk_left_) {
    const std::size_t n = std::max(kScanChunk, s.size());
    chunks_.emplace_back(new char[n]);
    chunk_at_ = chunks_.back().get();
    chunk_left_ = n;
  }
  char* at = chunk_at_;
  std::memcpy(at, s.data(), s.size());
  chunk_at_ += s.size();
  chunk_left_ -= s.size();
  return {at, s.size()};
}

void TreeRows::load(IndexDb& idx, std::string_view rel_path) {
  idx_scan_prefix(idx, place_.ns, rel_path, [&](const ScanRow& r) {
    Row row{rels_.keep(r.rel).data(), static_cast<std::uint32_t>(r.rel.size()), 0, r.size, r.mtime,
            r.stamp.value_or(0)};
    if (r.has_version) row.flags |= kHasVersion;
    if (r.stamp) row.flags |= kHasStamp;
    if (r.local) {
      auto own = place_.own_path(r.rel);
      if (own && *own == *r.local) {
        row.flags |= kOwnLocal;
      } else {
        row.flags |= kOtherLocal;
        // Keyed by the index this row is about to get, so it has to come before the push_back.
        other_local_.emplace(rows_.size(), std::string(*r.local));
      }
    }
    rows_.push_back(row);
  });
}

std::optional<std::size_t> TreeRows::find(std::string_view rel) {
  const std::size_t n = rows_.size();
  if (next_ < n && rows_[next_].rel() == rel) return next_++;
  // Past the last row found and before the next one: a file the index does not know.
  if ((next_ == n || rel < rows_[next_].rel()) && (next_ == 0 || rows_[next_ - 1].rel() < rel)) return std::nullopt;
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), rel, [](const Row& r, std::string_view v) { return r.rel() < v; });
  const auto at = static_cast<std::size_t>(it - rows_.begin());
  // Set on a miss too, so that in-order lookups go on from there: with rows a, c, e and next_ 2,
  // "b" lands on 1 and finds nothing, then "c" matches at once.
  next_ = at;
  if (at == n || it->rel() != rel) return std::nullopt;
  next_ = at + 1;
  return at;
}

bool TreeRows::local_is(std::size_t i, const std::string& path, bool own) const {
  const auto flags = rows_[i].flags;
  if (flags & kOwnLocal) return own;
  if (flags & kOtherLocal) return !own && other_local_.at(i) == path;
  return false;
}

std::optional<std::string> TreeRows::local(std::size_t i) const {
  const auto flags = rows_[i].flags;
  if (flags & kOwnLocal) return place_.own_path(rows_[i].rel());
  if (flags & kOtherLocal) return other_local_.at(i);
  return std::nullopt;
}

void TreeRows::mark_seen(std::size_t i, const std::string& path, bool own) {
  auto& flags = rows_[i].flags;
  if (flags & kSeen) return;
  flags |= kSeen;
  if (!own) {
    flags |= kOtherSeen;
    other_seen_.emplace(i, path);
  }
}

std::string TreeRows::seen_path(std::size_t i) const {
  if (rows_[i].flags & kOtherSeen) return other_seen_.at(i);
  return place_.own_path(rows_[i].rel()).value_or("");
}

void TreeRows::mark_unknown(std::string_view rel, const std::string& path, bool own) {
  if (unknown_path(rel)) return;
  // The tables hold views, so they need the arena's copy: `rel` may not outlive the call.
  const std::string_view kept = rels_.keep(rel);
  // Only a path above the last one is appended, which keeps the list sorted for unknown_path's
  // binary search: after a and c, a late b goes to the odd table.
  if (unknown_.empty() || unknown_.back() < kept)
    unknown_.push_back(kept);
  else
    unknown_odd_.insert(kept);
  if (!own) unknown_other_.emplace(kept, path);
}

std::optional<std::string> TreeRows::unknown_path(std::string_view rel) const {
  auto it = std::lower_bound(unknown_.begin(), unknown_.end(), rel);
  if (it != unknown_.end() && *it == rel) {
    rel = *it;
  } else {
    auto odd = unknown_odd_.find(rel);
    if (odd == unknown_odd_.end()) return std::nullopt;
    rel = *odd;
  }
  if (auto other = unknown_other_.find(rel); other != unknown_other_.end()) return other->second;
  // An empty text still means listed; only nullopt means not.
  return place_.own_path(rel).value_or("");
}

std::optional<std::string> SeenFiles::first(std::int64_t ns, std::string_view rel, TreeRows& own,
                                            std::optional<std::size_t> own_row) {
  if (own_row && own.seen(*own_row)) return own.seen_path(*own_row);
  for (auto& t : trees) {
    if (&t == &own || t.place().ns != ns) continue;
    if (auto i = t.find(rel); i && t.seen(*i)) return t.seen_path(*i);
  }
  // `own` is asked here too: an earlier file of the same tree may have come to this server path
  // without a row.
  for (auto& t : trees)
    if (t.place().ns == ns)
      if (auto p = t.unknown_path(rel)) return p;
  return std::nullopt;
}

bool SeenFiles::elsewhere(std::int64_t ns, std::string_view rel, const TreeRows& except) {
  for (auto& t : trees)
    if (&t != &except && t.place().ns == ns)
      if (auto i = t.find(rel); i && t.seen(*i)) return true;
  for (auto& t : trees)
    if (t.place().ns == ns && t.unknown_path(rel)) return true;
  return false;
}

void SeenFiles::mark(TreeRows& tree, std::optional<std::size_t> row, std::string_view rel, const std::string& path,
                     bool own) {
  if (row)
    tree.mark_seen(*row, path, own);
  else
    tree.mark_unknown(rel, path, own);
}

}  // namespace devsync
