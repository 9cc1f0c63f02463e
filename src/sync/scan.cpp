// The first half of an upload run: the trees of this device, their walk with
// the ignore rules, the comparison with the index, deletions, renames and moves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "core/log.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/ignore.h"
#include "sync/paths.h"
#include "sync/safe_fs.h"
#include "sync/scan.h"
#include "sync/scan_rows.h"

namespace devsync {

namespace {

struct Tree {
  std::int64_t ns = 0;
  RootCfg root;
};

struct Candidate {
  std::int64_t ns;
  std::string rel;
  IndexRow row;
};

// The paths of a dirty run, each with its parent folder. A path passes when
// it is one of them, below one or above one: a few lookups in the sorted set,
// whatever the number of paths (a walk asks for every folder and file).
class DirtyFilter {
 public:
  explicit DirtyFilter(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
      add(p);
      auto parent = fs::path(p).parent_path().string();
      if (!parent.empty()) add(parent);
    }
  }
  bool passes(std::string_view path) const {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return false;
    // An entry at or above the path.
    for (std::string_view up = path;;) {
      if (entries_.count(up)) return true;
      auto slash = up.rfind('/');
      if (slash == std::string_view::npos) break;
      if (slash == 0) {
        if (up.size() > 1 && entries_.count(std::string_view("/"))) return true;
        break;
      }
      up = up.substr(0, slash);
    }
    // An entry below it.
    if (path == "/") return !entries_.empty();
    std::string below(path);
    below += '/';
    auto it = entries_.lower_bound(std::string_view(below));
    return it != entries_.end() && std::string_view(*it).starts_with(below);
  }

 private:
  void add(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (!p.empty()) entries_.emplace(p);
  }
  std::set<std::string, std::less<>> entries_;
};

// Walks a folder: links are neither followed nor listed, unreadable entries
// are passed over, ignored folders are not entered. A folder's entries are
// taken in the order of their server paths (a folder's name counts with its
// "/"), so that the files come in the index's order and each lookup in the
// tree's rows is the next row. Each regular file goes to `on_file` with its
// path, its path below the tree's folder ("/"-separated, as UTF-8), whether
// that is its own path (no name needed changing) and its status.
class Walker {
 public:
  using OnFile = std::function<void(const std::string& path, std::string_view rest, bool own, const struct stat& st)>;
  Walker(const IgnoreRules& rules, const DirtyFilter* filter, const RunCtx& ctx, OnFile on_file)
      : rules_(rules), filter_(filter), ctx_(ctx), on_file_(std::move(on_file)) {}

  void run(int dirfd, std::string top) {
    path_ = std::move(top);
    rest_.clear();
    folder(dirfd, true);
  }

 private:
  struct Entry {
    std::string key;   // the name as a server path has it, "/" after a folder's
    std::string name;  // as the file system has it
    unsigned char type;
    struct stat st;  // of an entry whose type needed it
  };

  void folder(int dirfd, bool own) {
    const bool sweep = !filter_;  // a full scan clears what a killed transfer left
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
      ::close(dirfd);
      return;
    }
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(d)) {
      if (ctx_.stopped()) break;
      const char* name = e->d_name;
      if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
      if (always_skipped(name)) {
        if (sweep) remove_leftover(::dirfd(d), name);
        continue;
      }
      Entry en{platform::utf8_lossy(name), name, e->d_type, {}};
      if (en.type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(d), name, &en.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        en.type = S_ISDIR(en.st.st_mode) ? DT_DIR : S_ISREG(en.st.st_mode) ? DT_REG : DT_LNK;
      } else if (e->d_type == DT_REG) {
        en.type = DT_UNKNOWN;  // its status is read when it is taken
      }
      if (en.type != DT_DIR && en.type != DT_UNKNOWN && en.type != DT_REG) continue;
      for (auto& c : en.key)
        if (c == '\\') c = '/';
      if (en.type == DT_DIR) en.key += '/';
      entries.push_back(std::move(en));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (auto& en : entries) {
      if (ctx_.stopped()) break;
      if (en.type == DT_UNKNOWN) {  // listed as a file: its status now
        if (::fstatat(::dirfd(d), en.name.c_str(), &en.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(en.st.st_mode)) {
          en.type = DT_DIR;
          en.key += '/';
        } else if (S_ISREG(en.st.st_mode)) {
          en.type = DT_REG;
        } else {
          continue;
        }
      }
      const bool is_dir = en.type == DT_DIR;
      const std::size_t path_len = path_.size(), rest_len = rest_.size();
      path_ += '/';
      path_ += en.name;
      if (!rest_.empty()) rest_ += '/';
      rest_.append(en.key, 0, en.key.size() - (is_dir ? 1 : 0));
      const bool child_own = own && std::string_view(en.key).substr(0, en.key.size() - (is_dir ? 1 : 0)) == en.name;
      if (!rules_.empty() && rules_.ignored(rest_, is_dir)) {
        // not listed, and an ignored folder is not entered
      } else if (is_dir) {
        if (!filter_ || filter_->passes(path_)) {  // else nothing below can pass
          int sub = ::openat(::dirfd(d), en.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) folder(sub, child_own);
        }
      } else {
        on_file_(path_, rest_, child_own, en.st);
      }
      path_.resize(path_len);
      rest_.resize(rest_len);
    }
    ::closedir(d);
  }

  const IgnoreRules& rules_;
  const DirtyFilter* filter_;
  const RunCtx& ctx_;
  OnFile on_file_;
  std::string path_, rest_;
};

// Whether a folder holds any file at all, ignored ones included (links not followed).
bool holds_files(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return false;
  }
  bool found = false;
  std::vector<std::string> subs;
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || always_skipped(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subs.emplace_back(name);
    } else if (S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  for (std::size_t i = 0; !found && i < subs.size(); ++i) {
    int sub = ::openat(::dirfd(d), subs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    found = sub >= 0 && holds_files(sub);
  }
  ::closedir(d);
  return found;
}

bool holds_files(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && holds_files(fd);
}

// The keys of the scan's notices (Inner::notices).
std::string empty_key(const std::string& folder) { return "empty:" + folder; }
std::string collision_key(const NsPath& k) { return fmt::format("collide:{}:{}", k.first, k.second); }

// The scan's notices after this run: `found` are the problems it saw, `cleared`
// the ones it saw gone; a collision it did not see again is gone when the run
// looked at its files. The status shows them while any is left.
void update_notices(core::App& app, SyncState& st, std::map<std::string, Notice> found,
                    const std::set<std::string>& cleared, const DirtyFilter* filter,
                    const std::set<std::string>& trees) {
  std::string before, after;
  {
    Locked in(st);
    auto& notices = in->notices;
    before = notice_text(notices);
    for (auto it = notices.begin(); it != notices.end();) {
      bool looked = !filter;
      for (const auto& p : it->second.paths) looked |= filter && filter->passes(p);
      bool gone = cleared.count(it->first) ||
                  (it->first.starts_with("collide:") && !found.count(it->first) && looked) ||
                  (it->first.starts_with("empty:") && !trees.count(it->first.substr(6)));  // no longer synced
      it = gone ? notices.erase(it) : std::next(it);
    }
    for (auto& [k, n] : found) notices[k] = std::move(n);
    after = notice_text(notices);
  }
  if (before == after) return;
  set_status(app, st, [&](Status& s) {
    if (s.state != "error" || s.error != before) return;  // set_status shows `after` over an idle state
    s.state = "idle";
    s.error.reset();
  });
}

// A listed file that does not match its index row: hashed before it is taken.
struct Looked {
  std::uint64_t ino;
  std::string path;
  bool own;  // the tree's own path of `rel`
  std::string rel;
  std::int64_t size;
  std::int64_t mtime;       // milliseconds
  std::int64_t mtime_secs;  // for the change's time
  std::int64_t stamp;
  std::unique_ptr<IndexRow> row;  // none when the index does not know it
  std::optional<FileHash> hash;
};

// Files below this size are hashed on a few threads at once: for small files
// the opening and reading costs more than the digest. Larger ones are hashed
// one at a time, each on threads of its own.
constexpr std::int64_t kHashAlone = 16 << 20;
constexpr unsigned kHashWorkers = 4;

// A tree's listed files are hashed and taken this many at a time, while the
// walk goes on: what waits to be hashed stays small, whatever the tree.
constexpr std::size_t kHashSlice = 4096;

// The blocks of a large file start going up as soon as each is hashed. `base`
// is the folder the walk started from.
void hash_changed(core::App& app, SyncState& st, const std::string& base, std::vector<Looked>& changed,
                  const RunCtx& ctx) {
  std::vector<std::size_t> small;
  std::optional<EarlyBlocks> early;
  for (std::size_t j = 0; j < changed.size(); ++j) {
    auto& c = changed[j];
    if (c.size < kHashAlone) {
      small.push_back(j);
      continue;
    }
    if (ctx.stopped()) continue;
    if (!early) early.emplace(app, st, ctx);
    // Edited in place: its recorded blocks are mostly the service's already.
    const std::size_t bare = c.row && c.row->blocks && c.row->size == c.size ? split_blocks(*c.row->blocks).size() : 0;
    auto h = hash_file_blocks(
        Listed{base, c.path, c.ino},
        [&](std::size_t i, const std::string& block, std::string bytes) {
          early->add(Listed{base, c.path, c.ino}, c.rel, c.size, i, block, std::move(bytes));
        },
        bare);
    if (h) c.hash = std::move(*h);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; !ctx.stopped() && (k = next++) < small.size();) {
      auto& c = changed[small[k]];
      if (auto h = hash_file_blocks(Listed{base, c.path, c.ino}, {})) c.hash = std::move(*h);
    }
  };
  const unsigned n = std::min<unsigned>(kHashWorkers, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (unsigned w = 1; w < n && small.size() > w * 16; ++w) pool.emplace_back(work);
  work();
  if (early) early->finish();
}

// The settings a run works from, copied under the lock.
struct ScanSnapshot {
  SyncConfig cfg;
  fs::path dir;
  std::vector<std::string> patterns;
  std::vector<MirrorSource> mirrors;
};

ScanSnapshot take_snapshot(SyncState& st) {
  Locked in(st);
  return {in->cfg, in->dir, in->ignore, mirror_sources(in->cfg, in->slugs, in->roots_cache)};
}

// The trees of a run, in their order: own roots, writable share mirrors, mirrors.
std::vector<Tree> trees_of(const ScanSnapshot& snap, const std::string& mroot) {
  std::vector<Tree> trees;
  for (const auto& r : snap.cfg.roots)
    if (r.enabled && usable_local_root(r.localPath)) trees.push_back({*snap.cfg.deviceId, r});
  for (const auto& s : snap.cfg.shareMirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto folder = share_folder(mroot, s);
    if (!folder) continue;
    trees.push_back({s.deviceId, RootCfg{.localPath = platform::utf8_lossy(folder->string()),
                                         .relPath = s.path,
                                         .kind = s.kind == "file" ? "file" : "dir",
                                         .mode = "rw",
                                         .enabled = true}});
  }
  for (const auto& m : snap.mirrors) {
    struct stat sb;
    if (::stat(m.root.localPath.c_str(), &sb) == 0) trees.push_back({m.device, m.root});
  }
  return trees;
}

// Once per process, a full scan clears what killed transfers left in the
// folders of mirrors the scan does not walk too.
void sweep_mirror_root_once(SyncState& st, const std::string& mroot) {
  const bool sweep = !std::exchange(Locked(st)->leftovers_swept, true);
  int fd = sweep ? ::open(mroot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    sweep_leftovers(fd);
    ::close(fd);
  }
}

// What a run gathers over its trees.
struct RunSets {
  StringArena paths;  // the server paths of the pending changes
  PendingList pending;
  std::vector<Candidate> candidates;  // deletions, in the order found
  std::set<NsPath> candidate_keys;
  SeenFiles seen;
  // Server paths that two local files map to (names that are not UTF-8, a
  // backslash in a name): neither file is sent.
  std::map<NsPath, std::set<std::string>> colliding;
  std::map<std::string, Notice> found;
  std::set<std::string> cleared;
  // The files of a root that came back empty: never deletions, but each may
  // be the source of an exact move to another root of the device (the whole
  // content moved). By the root's notice key.
  struct Held {
    std::string key;
    Candidate c;
    bool moved = false;
  };
  std::vector<Held> held;
  std::map<std::string, Notice> guarded;  // the empty-root notices, unless all their files moved
};

TreePlace place_of(const Tree& tree) {
  TreePlace p;
  p.ns = tree.ns;
  p.single = tree.root.kind == "file";
  p.top = tree.root.localPath;
  if (p.single) {
    p.single_rel = tree.root.relPath;
    return p;
  }
  while (p.top.size() > 1 && p.top.back() == '/') p.top.pop_back();
  if (!tree.root.relPath.empty()) {
    std::string_view rp = tree.root.relPath;
    while (!rp.empty() && rp.back() == '/') rp.remove_suffix(1);
    p.rel_prefix = std::string(rp) + "/";
  }
  return p;
}

// Lists a tree and compares each file with its row: an unchanged file costs a
// status read and the next row; the others come back to be hashed, handed to
// `take` whenever kHashSlice of them wait (the rest stay in `changed`). The
// count of files listed, filter or not.
std::size_t list_and_compare(IndexDb& idx, const Tree& tree, const struct stat& sb,
                             const std::vector<std::string>& patterns, const DirtyFilter* f, const RunCtx& ctx,
                             TreeRows& rows, RunSets& sets, std::vector<Looked>& changed,
                             const std::function<void()>& take) {
  const TreePlace& place = rows.place();
  std::size_t listed = 0;
  std::string rel;
  auto on_file = [&](const std::string& path, std::string_view rest, bool own, const struct stat& st) {
    ++listed;
    if (f && !f->passes(path)) return;
    if (place.single) {
      rel = place.single_rel;
    } else {
      rel.assign(place.rel_prefix);
      rel += rest;
    }
    const auto row = rows.find(rel);
    if (auto first = sets.seen.first(tree.ns, rel, rows, row)) {
      if (*first != path) {
        auto& both = sets.colliding[{tree.ns, rel}];
        both.insert(std::move(*first));
        both.insert(path);
        return;
      }
    } else {
      sets.seen.mark(rows, row, rel, path, own);
    }
    if (row && rows.has_version(*row) && rows.file_size(*row) == st.st_size && rows.mtime(*row) == mtime_ms(st) &&
        rows.stamp_is(*row, stamp_of(st))) {
      if (!rows.local_is(*row, path, own)) {  // now kept here: later deletions are seen here
        if (auto moved = idx_get(idx, tree.ns, rel)) {
          moved->local = path;
          idx_put(idx, tree.ns, rel, *moved, std::nullopt);
        }
      }
      return;
    }
    std::unique_ptr<IndexRow> known;
    if (row)
      if (auto r = idx_get(idx, tree.ns, rel)) known = std::make_unique<IndexRow>(std::move(*r));
    changed.push_back({st.st_ino, path, own, rel, st.st_size, mtime_ms(st), st.st_mtim.tv_sec, stamp_of(st),
                       std::move(known), std::nullopt});
    if (changed.size() >= kHashSlice) take();
  };
  if (place.single) {
    if (S_ISREG(sb.st_mode)) on_file(tree.root.localPath, "", true, sb);
    return listed;
  }
  IgnoreRules rules = build_ignore(tree.root.localPath, patterns);
  int fd = ::open(tree.root.localPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) Walker(rules, f, ctx, on_file).run(fd, place.top);
  return listed;
}

// The hashed files: touched ones only get their row rewritten, the others
// become pending changes, in walk order.
void take_changed(IndexDb& idx, const Tree& tree, const TreePlace& place, std::vector<Looked>& changed, RunSets& sets) {
  for (auto& c : changed) {
    if (!c.hash) continue;  // locked, vanished or unreadable: a later run looks again
    const auto& row = c.row;
    if (row && row->version_id && row->hash == c.hash->hash) {
      IndexRow touched{c.size, c.mtime, c.hash->hash, row->version_id, join_blocks(c.hash->blocks), c.path, c.stamp};
      idx_put(idx, tree.ns, c.rel, touched, std::nullopt);
      continue;
    }
    PendingChange p;
    p.ns = tree.ns;
    p.change.path = sets.paths.keep(c.rel);
    p.change.size = c.hash->size;
    p.change.mtime_secs = c.mtime_secs;
    if (row) p.change.baseVersionId = row->version_id;
    p.own_local = c.own;
    if (!c.own) p.local = std::make_unique<std::string>(std::move(c.path));
    p.place = &place;
    p.ino = c.ino;
    p.one_block = c.hash->blocks.size() == 1 && c.hash->blocks[0] == c.hash->hash;
    if (!p.one_block && !c.hash->blocks.empty())
      p.blocks = std::make_unique<std::vector<std::string>>(std::move(c.hash->blocks));
    p.change.hash = std::move(c.hash->hash);
    p.size = c.size;
    p.mtime = c.mtime;
    p.stamp = c.stamp;
    sets.pending.push_back(std::move(p));
  }
}

// Deletions: rows below the tree whose file this device kept here and which
// is gone now (gone, not merely unreadable). Rows changed above are all of
// files seen here, which this pass skips.
void find_deletions(IndexDb& idx, const Tree& tree, const std::vector<Tree>& trees, std::int64_t own_ns,
                    const DirtyFilter* f, std::size_t listed, TreeRows& rows, RunSets& sets) {
  const bool single = tree.root.kind == "file";
  std::vector<RootCfg> same_ns;
  for (const auto& t : trees)
    if (t.ns == tree.ns) same_ns.push_back(t.root);
  std::vector<Candidate> gone;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows.seen(i)) continue;
    const std::string_view rel = rows.rel(i);
    if (sets.seen.elsewhere(tree.ns, rel, rows)) continue;
    auto at = root_for_rel(same_ns, std::string(rel));
    if (!at) continue;
    std::string local = at->second.full().string();
    if (f && !f->passes(local)) continue;
    auto kept = rows.local(i);
    if (kept ? *kept != local : tree.ns != own_ns) continue;
    // Still a file there (ignored now, say): not deleted. A folder or
    // anything else in its place means the file is gone. A single-file
    // root may be a link to its file.
    struct stat ls;
    int r = single ? ::stat(local.c_str(), &ls) : ::lstat(local.c_str(), &ls);
    if (r == 0 ? S_ISREG(ls.st_mode) : (errno != ENOENT && errno != ENOTDIR)) continue;
    if (sets.candidate_keys.count({tree.ns, std::string(rel)})) continue;
    if (auto row = idx_get(idx, tree.ns, rel)) gone.push_back({tree.ns, std::string(rel), std::move(*row)});
  }
  // A folder that comes back empty (an unmounted drive, an emptied mount
  // point) while the index holds its files: none of them is taken as
  // deleted until it holds files again.
  const std::string key = empty_key(tree.root.localPath);
  if (!single && listed == 0 && !gone.empty()) {
    if (!holds_files(tree.root.localPath)) {
      sets.guarded[key] = Notice{fmt::format("Klasör boş göründüğü için silme gönderilmedi: {}", tree.root.localPath),
                                 {tree.root.localPath}};
      for (auto& c : gone) sets.held.push_back({key, std::move(c)});
      return;
    }
  }
  if (listed > 0 || !gone.empty()) sets.cleared.insert(key);
  for (auto& c : gone)
    if (sets.candidate_keys.insert({c.ns, c.rel}).second) sets.candidates.push_back(std::move(c));
}

// Files that share a server path are held back, with a notice; the notices
// of the run then replace those it looked at.
void settle_notices(core::App& app, SyncState& st, const std::vector<Tree>& trees, const DirtyFilter* f,
                    RunSets& sets) {
  if (!sets.colliding.empty()) {
    std::erase_if(sets.pending, [&](const PendingChange& p) {
      return sets.colliding.count({p.ns, std::string(p.change.path)}) > 0;
    });
    for (const auto& [k, locals] : sets.colliding) {
      std::string names;
      for (const auto& l : locals) names += (names.empty() ? "" : ", ") + platform::utf8_lossy(l);
      sets.found[collision_key(k)] = Notice{fmt::format("Aynı sunucu yoluna düşen dosyalar eşitlenmedi: {}", names),
                                            {locals.begin(), locals.end()}};
    }
  }
  std::set<std::string> folders;
  for (const auto& t : trees) folders.insert(t.root.localPath);
  update_notices(app, st, std::move(sets.found), sets.cleared, f, folders);
}

// Renames and moves: a file the index did not know, paired with a deleted
// one. The exact moves (equal content) are answered: they send no blocks.
// The files of an emptied root that moved as they are to another root are
// moves too; the root's notice stays only while some of its files did not.
std::set<NsPath> pair_moves(RunSets& sets) {
  std::set<NsPath> used_sources, exact_moves;
  auto& candidates = sets.candidates;
  for (auto& p : sets.pending) {
    if (p.change.baseVersionId || !p.change.hash || sets.colliding.count({p.ns, std::string(p.change.path)})) continue;
    // A file the service does not hold (no version) is no move's source: its
    // content goes up with the new path.
    auto same = [&](const Candidate& c) {
      return c.ns == p.ns && c.row.version_id && c.row.hash == *p.change.hash && !used_sources.count({c.ns, c.rel});
    };
    auto exact = std::find_if(candidates.begin(), candidates.end(), same);
    auto held = exact != candidates.end() ? sets.held.end()
                                          : std::find_if(sets.held.begin(), sets.held.end(),
                                                         [&](const RunSets::Held& h) { return !h.moved && same(h.c); });
    if (exact != candidates.end() || held != sets.held.end()) {
      const Candidate& from = exact != candidates.end() ? *exact : held->c;
      p.change.movedFrom = std::make_unique<std::string>(from.rel);
      p.change.baseVersionId = from.row.version_id;
      exact_moves.insert({p.ns, std::string(p.change.path)});
      used_sources.insert({from.ns, from.rel});
      if (exact != candidates.end())
        candidates.erase(exact);
      else
        held->moved = true;
      continue;
    }
    const auto blocks = p.block_list();
    if (blocks.empty()) continue;
    auto best = candidates.end();
    std::size_t best_shared = 0;
    for (auto c = candidates.begin(); c != candidates.end(); ++c) {
      if (c->ns != p.ns || used_sources.count({c->ns, c->rel}) || !c->row.blocks || !c->row.version_id) continue;
      auto old = split_blocks(*c->row.blocks);
      if (old.empty()) continue;
      std::size_t shared = 0;
      for (const auto& b : old) shared += std::find(blocks.begin(), blocks.end(), b) != blocks.end();
      if (shared >= 1 && 2 * shared >= std::max(old.size(), blocks.size()) && shared > best_shared) {
        best = c;
        best_shared = shared;
      }
    }
    if (best != candidates.end()) {
      core::log::info("sync", "sync: taşıma+değişiklik {} → {} ({}/{} blok ortak)", best->rel, p.change.path,
                      best_shared, blocks.size());
      p.change.movedFrom = std::make_unique<std::string>(best->rel);
      p.change.baseVersionId = best->row.version_id;
      used_sources.insert({best->ns, best->rel});
      candidates.erase(best);
    }
  }
  for (auto& guarded : sets.guarded) {
    const std::string& key = guarded.first;
    const bool all_moved = std::all_of(sets.held.begin(), sets.held.end(),
                                       [&](const RunSets::Held& h) { return h.key != key || h.moved; });
    if (all_moved)
      sets.cleared.insert(key);
    else
      sets.found[key] = std::move(guarded.second);
  }
  return exact_moves;
}

// The deletions left go last, but before the new files below them or above
// them: a file replaced by a folder of the same name, or the reverse, is gone
// from the service before its successor arrives, on every device in turn.
void queue_deletions(RunSets& sets) {
  auto& pending = sets.pending;
  const auto& candidates = sets.candidates;
  std::set<NsPath> new_paths, new_folders;
  for (const auto& p : pending) {
    if (candidates.empty()) break;
    const std::string_view path = p.change.path;
    new_paths.insert({p.ns, std::string(path)});
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
      if (!new_folders.insert({p.ns, std::string(path.substr(0, slash))}).second) break;
  }
  auto in_the_way = [&](const Candidate& c) {
    if (new_folders.count({c.ns, c.rel})) return true;
    for (auto slash = c.rel.rfind('/'); slash != std::string::npos && slash > 0; slash = c.rel.rfind('/', slash - 1))
      if (new_paths.count({c.ns, c.rel.substr(0, slash)})) return true;
    return false;
  };
  PendingList first;
  for (const auto& c : candidates) {
    PendingChange d;
    d.ns = c.ns;
    d.change.path = sets.paths.keep(c.rel);
    d.change.deleted = true;
    (in_the_way(c) ? first : pending).push_back(std::move(d));
  }
  if (!first.empty())
    pending.insert(pending.begin(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
}

}  // namespace

core::Result<void> scan_and_commit(core::App& app, SyncState& st, const std::optional<std::vector<std::string>>& dirty,
                                   const RunCtx& ctx) {
  ScanSnapshot snap = take_snapshot(st);
  std::optional<DirtyFilter> filter;
  if (dirty) filter.emplace(*dirty);
  if (!snap.cfg.deviceId || snap.dir.empty()) return {};
  auto opened = open_index(st, snap.dir);
  if (!opened) return std::move(opened).take_error();
  IndexDb& idx = **opened;
  const std::string mroot = mirror_root(snap.cfg);
  const std::vector<Tree> trees = trees_of(snap, mroot);
  const DirtyFilter* f = filter ? &*filter : nullptr;
  if (!dirty) sweep_mirror_root_once(st, mroot);

  RunSets sets;
  for (const auto& tree : trees) {
    if (ctx.stopped()) return core::fail("durduruldu");
    struct stat sb;
    if (::stat(tree.root.localPath.c_str(), &sb) != 0) continue;  // missing or unmounted: no deletions
    // The index rows below the tree, read at once in server-path order: the
    // walk meets its files in that order. The deletion pass reads them too.
    TreeRows& rows = sets.seen.trees.emplace_back(place_of(tree));
    rows.load(idx, tree.root.relPath);
    const std::string base = rows.place().base();
    std::vector<Looked> changed;
    auto take = [&] {
      hash_changed(app, st, base, changed, ctx);
      if (!ctx.stopped()) take_changed(idx, tree, rows.place(), changed, sets);
      changed.clear();
    };
    const std::size_t listed = list_and_compare(idx, tree, sb, snap.patterns, f, ctx, rows, sets, changed, take);
    if (ctx.stopped()) return core::fail("durduruldu");
    take();
    if (ctx.stopped()) return core::fail("durduruldu");
    find_deletions(idx, tree, trees, *snap.cfg.deviceId, f, listed, rows, sets);
  }
  const std::set<NsPath> exact_moves = pair_moves(sets);
  settle_notices(app, st, trees, f, sets);
  queue_deletions(sets);
  // What the index could not answer is not news for the service.
  QTRY(index_health(st, idx));
  if (sets.pending.empty()) return {};
  if (ctx.after_scan) ctx.after_scan();
  QTRY(commit_changes(app, st, idx, std::move(sets.pending), exact_moves, ctx));
  return index_health(st, idx);
}

}  // namespace devsync
