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
#include <deque>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/ignore.h"
#include "sync/paths.h"
#include "sync/safe_fs.h"
#include "sync/scan.h"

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

// a is a (component) prefix of b.
bool under(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
  if (b == a) return true;
  if (a == "/") return b.starts_with("/");
  return b.size() > a.size() && b.starts_with(a) && b[a.size()] == '/';
}

// The paths of a dirty run, each with its parent folder.
class DirtyFilter {
 public:
  explicit DirtyFilter(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
      entries_.push_back(p);
      auto parent = fs::path(p).parent_path().string();
      if (!parent.empty()) entries_.push_back(parent);
    }
  }
  bool passes(std::string_view path) const {
    for (const auto& e : entries_)
      if (under(e, path) || under(path, e)) return true;
    return false;
  }

 private:
  std::vector<std::string> entries_;
};

std::string join_rel(const RootCfg& root, const std::string& rest) {
  if (rest.empty()) return root.relPath;
  if (root.relPath.empty()) return rest;
  std::string_view rp = root.relPath;
  while (!rp.empty() && rp.back() == '/') rp.remove_suffix(1);
  return std::string(rp) + "/" + rest;
}

struct Listed {
  std::string path;
  std::string rest;  // below the tree's folder, "/"-separated, as UTF-8
  struct stat st;
};

// Walks a folder: links are neither followed nor listed, unreadable entries
// are passed over, ignored folders are not entered.
void walk(int dirfd, const std::string& path, const std::string& rest, const IgnoreRules& rules,
          const DirtyFilter* filter, const RunCtx& ctx, std::vector<Listed>& out) {
  const bool sweep = !filter;  // a full scan clears what a killed transfer left
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is folder
  while (dirent* e = ::readdir(d)) {
    if (ctx.stopped()) break;
    const char* name = e->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
    if (always_skipped(name)) {
      if (sweep) remove_leftover(::dirfd(d), name);
      continue;
    }
    std::string child_rest = rest.empty() ? platform::utf8_lossy(name) : rest + "/" + platform::utf8_lossy(name);
    for (auto& c : child_rest)
      if (c == '\\') c = '/';
    std::string child = path + "/" + name;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (rules.ignored(child_rest, true)) continue;
      if (filter && !filter->passes(child)) continue;  // nothing below can pass
      int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub, child, child_rest, rules, filter, ctx, out);
    } else if (type == DT_REG) {
      if (rules.ignored(child_rest, false)) continue;
      out.push_back({std::move(child), std::move(child_rest), st});
    }
  }
  ::closedir(d);
}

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
  std::size_t file;  // in the tree's list
  std::string rel;
  const IndexRow* row;  // none when the index does not know it
  std::optional<FileHash> hash;
};

// Files below this size are hashed on a few threads at once: for small files
// the opening and reading costs more than the digest. Larger ones are hashed
// one at a time, each on threads of its own.
constexpr std::int64_t kHashAlone = 16 << 20;
constexpr unsigned kHashWorkers = 4;

void hash_changed(const std::vector<Listed>& files, std::vector<Looked>& changed, const RunCtx& ctx) {
  std::vector<std::size_t> small;
  for (std::size_t j = 0; j < changed.size(); ++j) {
    if (files[changed[j].file].st.st_size < kHashAlone)
      small.push_back(j);
    else if (!ctx.stopped())
      if (auto h = hash_file(files[changed[j].file].path)) changed[j].hash = std::move(*h);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; !ctx.stopped() && (k = next++) < small.size();) {
      auto& c = changed[small[k]];
      if (auto h = hash_file(files[c.file].path)) c.hash = std::move(*h);
    }
  };
  const unsigned n = std::min<unsigned>(kHashWorkers, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (unsigned w = 1; w < n && small.size() > w * 16; ++w) pool.emplace_back(work);
  work();
}

}  // namespace

core::Result<void> scan_and_commit(core::App& app, SyncState& st, const std::optional<std::vector<std::string>>& dirty,
                                   const RunCtx& ctx) {
  SyncConfig cfg;
  fs::path dir;
  std::vector<std::string> patterns;
  std::vector<MirrorSource> mirrors;
  {
    Locked in(st);
    cfg = in->cfg;
    dir = in->dir;
    patterns = in->ignore;
    mirrors = mirror_sources(cfg, in->slugs, in->roots_cache);
  }
  std::optional<DirtyFilter> filter;
  if (dirty) filter.emplace(*dirty);
  if (!cfg.deviceId || dir.empty()) return {};
  auto opened = db(dir);
  if (!opened) return std::move(opened).take_error();
  IndexDb& idx = **opened;

  std::vector<Tree> trees;
  const std::string mroot = mirror_root(cfg);
  for (const auto& r : cfg.roots)
    if (r.enabled && usable_local_root(r.localPath)) trees.push_back({*cfg.deviceId, r});
  for (const auto& s : cfg.shareMirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto folder = share_folder(mroot, s);
    if (!folder) continue;
    trees.push_back({s.deviceId, RootCfg{platform::utf8_lossy(folder->string()), s.path,
                                         s.kind == "file" ? "file" : "dir", "rw", true}});
  }
  for (const auto& m : mirrors) {
    struct stat sb;
    if (::stat(m.root.localPath.c_str(), &sb) == 0) trees.push_back({m.device, m.root});
  }

  std::vector<PendingChange> pending;
  std::vector<Candidate> candidates;
  std::set<NsPath> used_sources, exact_moves, candidate_keys;
  // Every file listed by its server path, with its local path (in `listed`).
  std::map<NsPath, const std::string*> seen;
  std::deque<std::vector<Listed>> listed;
  // Server paths that two local files map to (names that are not UTF-8, a
  // backslash in a name): neither file is sent.
  std::map<NsPath, std::set<std::string>> colliding;
  std::map<std::string, Notice> found;
  std::set<std::string> cleared;
  const DirtyFilter* f = filter ? &*filter : nullptr;

  if (!dirty) {
    bool sweep = false;
    sweep = !std::exchange(Locked(st)->leftovers_swept, true);
    // Once per process, the folders of mirrors the scan does not walk too.
    int fd = sweep ? ::open(mroot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd >= 0) {
      sweep_leftovers(fd);
      ::close(fd);
    }
  }

  for (const auto& tree : trees) {
    if (ctx.stopped()) return core::fail("durduruldu");
    struct stat sb;
    if (::stat(tree.root.localPath.c_str(), &sb) != 0) continue;  // missing or unmounted: no deletions
    const bool single = tree.root.kind == "file";
    fs::path base = single ? fs::path(tree.root.localPath).parent_path() : fs::path(tree.root.localPath);
    std::vector<Listed>& files = listed.emplace_back();
    if (single) {
      if (S_ISREG(sb.st_mode)) files.push_back({tree.root.localPath, "", sb});
    } else {
      IgnoreRules rules = build_ignore(base, patterns);
      int fd = ::open(tree.root.localPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      std::string top = tree.root.localPath;
      while (top.size() > 1 && top.back() == '/') top.pop_back();
      if (fd >= 0) walk(fd, top, "", rules, f, ctx, files);
    }

    // First what the index already knows; the files that look changed are
    // then hashed, small ones several at a time, and taken in walk order.
    // The index rows below the tree, read at once: one range read instead of
    // a lookup per file. The deletion pass below reads them too.
    auto known_rows = idx_list_prefix(idx, tree.ns, tree.root.relPath);
    std::unordered_map<std::string_view, const IndexRow*> known;
    known.reserve(known_rows.size());
    for (const auto& [rel, row] : known_rows) known.emplace(rel, &row);
    std::vector<Looked> changed;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto& file = files[i];
      if (ctx.stopped()) return core::fail("durduruldu");
      if (f && !f->passes(file.path)) continue;
      std::string rel = single ? tree.root.relPath : join_rel(tree.root, file.rest);
      auto [at, fresh] = seen.emplace(NsPath{tree.ns, rel}, &file.path);
      if (!fresh && *at->second != file.path) {
        auto& both = colliding[at->first];
        both.insert(*at->second);
        both.insert(file.path);
        continue;
      }
      auto it = known.find(rel);
      const IndexRow* row = it == known.end() ? nullptr : it->second;
      if (row && row->version_id && row->size == file.st.st_size && row->mtime == mtime_ms(file.st)) {
        if (row->local != file.path) {  // now kept here: later deletions are seen here
          IndexRow moved = *row;
          moved.local = file.path;
          idx_put(idx, tree.ns, rel, moved, std::nullopt);
        }
        continue;
      }
      changed.push_back({i, std::move(rel), row, std::nullopt});
    }
    hash_changed(files, changed, ctx);
    if (ctx.stopped()) return core::fail("durduruldu");

    for (auto& [i, rel, row, h] : changed) {
      const auto& file = files[i];
      if (!h) continue;  // locked, vanished or unreadable: a later run looks again
      const std::int64_t size = file.st.st_size;
      const std::int64_t mtime = mtime_ms(file.st);
      if (row && row->version_id && row->hash == h->hash) {
        IndexRow touched{size, mtime, h->hash, row->version_id,
                         join_blocks(h->blocks), file.path};
        idx_put(idx, tree.ns, rel, touched, std::nullopt);
        continue;
      }
      PendingChange p;
      p.ns = tree.ns;
      p.change.path = rel;
      p.change.size = h->size;
      p.change.hash = h->hash;
      p.change.blocks = h->blocks;
      p.change.mtime = iso_of_seconds(file.st.st_mtim.tv_sec);
      if (row) p.change.baseVersionId = row->version_id;
      p.local = file.path;
      p.blocks = h->blocks;
      p.size = size;
      p.mtime = mtime;
      pending.push_back(std::move(p));
    }

    // Deletions: rows below the tree whose file this device kept here and
    // which is gone now (gone, not merely unreadable).
    std::vector<RootCfg> same_ns;
    for (const auto& t : trees)
      if (t.ns == tree.ns) same_ns.push_back(t.root);
    // Rows changed above are all of files seen here, which this pass skips.
    std::vector<Candidate> gone;
    for (auto& [rel, row] : known_rows) {
      if (seen.count({tree.ns, rel})) continue;
      auto at = root_for_rel(same_ns, rel);
      if (!at) continue;
      std::string local = at->second.full().string();
      if (f && !f->passes(local)) continue;
      if (row.local ? *row.local != local : tree.ns != *cfg.deviceId) continue;
      // Still a file there (ignored now, say): not deleted. A folder or
      // anything else in its place means the file is gone. A single-file
      // root may be a link to its file.
      struct stat ls;
      int r = single ? ::stat(local.c_str(), &ls) : ::lstat(local.c_str(), &ls);
      if (r == 0 ? S_ISREG(ls.st_mode) : (errno != ENOENT && errno != ENOTDIR)) continue;
      if (!candidate_keys.count({tree.ns, rel})) gone.push_back({tree.ns, rel, row});
    }
    // A folder that comes back empty (an unmounted drive, an emptied mount
    // point) while the index holds its files: none of them is taken as
    // deleted until it holds files again.
    const std::string key = empty_key(tree.root.localPath);
    if (!single && files.empty() && !gone.empty()) {
      if (!holds_files(tree.root.localPath)) {
        found[key] = Notice{fmt::format("Klasör boş göründüğü için silme gönderilmedi: {}", tree.root.localPath),
                            {tree.root.localPath}};
        continue;
      }
    }
    if (!files.empty() || !gone.empty()) cleared.insert(key);
    for (auto& c : gone)
      if (candidate_keys.insert({c.ns, c.rel}).second) candidates.push_back(std::move(c));
  }

  if (!colliding.empty()) {
    std::erase_if(pending, [&](const PendingChange& p) { return colliding.count({p.ns, p.change.path}) > 0; });
    for (const auto& [k, locals] : colliding) {
      std::string names;
      for (const auto& l : locals) names += (names.empty() ? "" : ", ") + platform::utf8_lossy(l);
      found[collision_key(k)] =
          Notice{fmt::format("Aynı sunucu yoluna düşen dosyalar eşitlenmedi: {}", names), {locals.begin(), locals.end()}};
    }
  }
  std::set<std::string> folders;
  for (const auto& t : trees) folders.insert(t.root.localPath);
  update_notices(app, st, std::move(found), cleared, f, folders);

  // Renames and moves: a file the index did not know, paired with a deleted one.
  for (auto& p : pending) {
    if (p.change.baseVersionId || !p.change.hash) continue;
    auto exact = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      return c.ns == p.ns && c.row.hash == *p.change.hash && !used_sources.count({c.ns, c.rel});
    });
    if (exact != candidates.end()) {
      p.change.movedFrom = exact->rel;
      p.change.baseVersionId = exact->row.version_id;
      exact_moves.insert({p.ns, p.change.path});
      used_sources.insert({exact->ns, exact->rel});
      candidates.erase(exact);
      continue;
    }
    if (p.blocks.empty()) continue;
    auto best = candidates.end();
    std::size_t best_shared = 0;
    for (auto c = candidates.begin(); c != candidates.end(); ++c) {
      if (c->ns != p.ns || used_sources.count({c->ns, c->rel}) || !c->row.blocks) continue;
      auto old = split_blocks(*c->row.blocks);
      if (old.empty()) continue;
      std::size_t shared = 0;
      for (const auto& b : old) shared += std::find(p.blocks.begin(), p.blocks.end(), b) != p.blocks.end();
      if (shared >= 1 && 2 * shared >= std::max(old.size(), p.blocks.size()) && shared > best_shared) {
        best = c;
        best_shared = shared;
      }
    }
    if (best != candidates.end()) {
      core::log::info("sync", "sync: taşıma+değişiklik {} → {} ({}/{} blok ortak)", best->rel, p.change.path,
                      best_shared, p.blocks.size());
      p.change.movedFrom = best->rel;
      p.change.baseVersionId = best->row.version_id;
      used_sources.insert({best->ns, best->rel});
      candidates.erase(best);
    }
  }
  // Deletions go last, but before the new files below them or above them: a
  // file replaced by a folder of the same name, or the reverse, is gone from
  // the service before its successor arrives, on every device in turn.
  std::set<NsPath> new_paths, new_folders;
  for (const auto& p : pending) {
    if (candidates.empty()) break;
    new_paths.insert({p.ns, p.change.path});
    for (auto slash = p.change.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = p.change.path.rfind('/', slash - 1))
      if (!new_folders.insert({p.ns, p.change.path.substr(0, slash)}).second) break;
  }
  auto in_the_way = [&](const Candidate& c) {
    if (new_folders.count({c.ns, c.rel})) return true;
    for (auto slash = c.rel.rfind('/'); slash != std::string::npos && slash > 0; slash = c.rel.rfind('/', slash - 1))
      if (new_paths.count({c.ns, c.rel.substr(0, slash)})) return true;
    return false;
  };
  std::vector<PendingChange> first;
  for (auto& c : candidates) {
    PendingChange d;
    d.ns = c.ns;
    d.change.path = c.rel;
    d.change.deleted = true;
    (in_the_way(c) ? first : pending).push_back(std::move(d));
  }
  if (!first.empty()) pending.insert(pending.begin(), std::make_move_iterator(first.begin()),
                                     std::make_move_iterator(first.end()));
  if (pending.empty()) return {};
  if (ctx.after_scan) ctx.after_scan();
  return commit_changes(app, st, idx, std::move(pending), exact_moves, ctx);
}

}  // namespace devsync
