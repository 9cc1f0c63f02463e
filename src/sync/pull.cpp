// The pull: the roots and slugs of mirrored devices, the change feed page by
// page, and what each change means for this device's folders.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "core/log.h"
#include "platform/host.h"
#include "sync/ignore.h"
#include "sync/pull.h"
#include "sync/scan.h"

namespace devsync {

namespace {

// The longest one transaction of a page stays open.
constexpr auto kBatchFor = std::chrono::milliseconds(250);

// What a page of changes works from, copied under the lock.
struct Snapshot {
  SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  fs::path dir;
};

Snapshot snapshot(SyncState& st) {
  Locked in(st);
  return {in->cfg, in->slugs, in->dir};
}

void record_pull_conflict(PageCtx& pg, const NodeChange& ch) {
  // The conflicting version is named so that the conflict can be resolved.
  ConflictInfo c{
      ch.id,    ch.path, ch.deviceId, ch.conflictVersionId.value_or(ch.versionId.value_or(0)), ch.versionId.value_or(0),
      now_iso()};
  if (conflict_add(pg.db, c, SameConflict::node))
    pg.db.after_commit([&app = pg.app, j = to_json(c)] { app.emit("sync:conflict", j); });
}

bool concerns_device(const PageCtx& pg, std::int64_t device) {
  if (device == pg.own) return true;
  for (const auto& m : pg.cfg.mirrors)
    if (m.enabled && m.sourceDeviceId == device) return true;
  for (const auto& s : pg.cfg.shareMirrors)
    if (s.enabled && s.deviceId == device) return true;
  return false;
}

// Removes below a folder only the files whose content the index records (and
// then the folders left empty): unsynced, changed and ignored files stay.
void clean_folder(PageCtx& pg, int dirfd, const std::string& rel, std::int64_t ns) {
  int dup = ::dup(dirfd);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    return;
  }
  std::vector<std::pair<std::string, Entry>> entries;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    entries.emplace_back(e->d_name, entry_at(dirfd, e->d_name));
  }
  ::closedir(d);
  for (const auto& [name, e] : entries) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (e.dir) {
      Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) continue;
      clean_folder(pg, sub.get(), child, ns);
      ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);  // only when empty
    } else if (e.regular) {
      auto row = idx_get(pg.db, ns, child);
      auto h = row && row->version_id ? hash_at(dirfd, name) : std::nullopt;
      if (h && h->hash == row->hash) ::unlinkat(dirfd, name.c_str(), 0);
    }
  }
}

int depth_of(const fs::path& rel) {
  int depth = 0;
  for (const auto& part : rel)
    if (!part.empty() && part != ".") ++depth;
  return depth;
}

}  // namespace

void rescan_soon(PageCtx& pg, const LocalTarget& t) {
  Locked(pg.st)->pending[t.full().string()] = pg.st.clock->now() - std::chrono::seconds(10);
}

void drop_emptied_folders(const LocalTarget& t) {
  // A mirror's or share's tree keeps its own top folder as well.
  const int stay = t.keep ? t.keep + 1 : 0;
  for (fs::path rel = t.rel.parent_path(); depth_of(rel) > stay; rel = rel.parent_path()) {
    auto parent = open_dir_beneath(t.base, rel.parent_path(), false, false);
    if (!parent || ::unlinkat(parent->get(), rel.filename().c_str(), AT_REMOVEDIR) != 0) return;
  }
}

namespace {

void folder_change(PageCtx& pg, const NodeChange& ch, const LocalTarget& t) {
  if (!ch.isDeleted) {
    (void)open_dir_beneath(t.base, t.rel, true, t.base == fs::path(mirror_root(pg.cfg)));
    return;
  }
  auto dir = open_dir_beneath(t.base, t.rel, false, false);
  if (dir) {
    clean_folder(pg, dir->get(), ch.path, ch.deviceId);
    // The tree's own folder and the device and owner folders of the layout stay.
    if (depth_of(t.rel) > t.keep) {
      auto parent = open_dir_beneath(t.base, t.rel.parent_path(), false, false);
      if (parent) ::unlinkat(parent->get(), t.rel.filename().c_str(), AT_REMOVEDIR);
    }
  }
  for (const auto& [rel, row] : idx_list_prefix(pg.db, ch.deviceId, ch.path)) idx_del(pg.db, ch.deviceId, rel);
}

std::optional<LocalTarget> target_of(const PageCtx& pg, const NodeChange& ch);

void deleted_file(PageCtx& pg, const NodeChange& ch, const LocalTarget& t) {
  auto row = idx_get(pg.db, ch.deviceId, ch.path);
  if (!row) {
    // Moved and then deleted since this device last pulled (the move was
    // superseded): the file is still at its old path here.
    auto old = ch.id ? idx_get_by_node(pg.db, ch.deviceId, ch.id) : std::nullopt;
    if (!old || old->first == ch.path) return;
    NodeChange at = ch;
    at.path = old->first;
    if (auto there = target_of(pg, at)) deleted_file(pg, at, *there);
    return;
  }
  // Content the service does not hold (its ids were forgotten, or it was
  // never sent): it stays, and goes up as new.
  if (!row->version_id) return;
  // A delete older than the version here (an edit of this device's that the
  // service took after it): the edit stays.
  if (ch.versionId && *row->version_id > *ch.versionId) return;
  if (own_conflict_version(pg.db, ch.deviceId, ch.path, row->version_id)) {
    // Deleted by a device that never saw it: it stays, and goes up again as new.
    idx_forget_version(pg.db, ch.deviceId, ch.path);
    rescan_soon(pg, t);
    return;
  }
  auto dir = open_dir_beneath(t.base, t.rel.parent_path(), false, false);
  if (dir) {
    std::string name = t.rel.filename().string();
    auto h = hash_at(dir->get(), name);
    // A file changed here stays; the folders that held only it go with it.
    if (h && h->hash == row->hash && ::unlinkat(dir->get(), name.c_str(), 0) == 0) drop_emptied_folders(t);
  }
  idx_del(pg.db, ch.deviceId, ch.path);
}

// A change of this device's to its own tree, in place already. Not the record
// of a conflict it made: that one carries the node's head, another device's
// edit, which an earlier change of the same page may have brought and which
// is then brought by this one.
bool own_echo(const PageCtx& pg, const NodeChange& ch) {
  return ch.authorDeviceId && *ch.authorDeviceId == pg.own && ch.deviceId == pg.own && !ch.conflictVersionId;
}

// A path naming one of the engine's own files (.quorinignore, a temporary
// file): the scan never sends one, and one the feed names is never written.
bool internal_path(std::string_view path) {
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (always_skipped(path.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

// The row of the change's path holds no version of the service's.
bool unsent_here(PageCtx& pg, const NodeChange& ch) {
  auto row = idx_get(pg.db, ch.deviceId, ch.path);
  return row && !row->version_id;
}

// Where a change is applied here; none when no tree of this device takes it,
// or when it is another device's change to an own read-only root (such a
// root is not changed by other devices through their mirrors).
std::optional<LocalTarget> target_of(const PageCtx& pg, const NodeChange& ch) {
  if (internal_path(ch.path)) return std::nullopt;
  auto target = local_target(pg.cfg, pg.slugs, ch.deviceId, ch.path);
  if (!target) return std::nullopt;
  if (ch.deviceId == pg.own && ch.authorDeviceId && *ch.authorDeviceId != pg.own) {
    auto root = root_for_rel(pg.cfg.roots, ch.path);
    if (root && root->first->mode == "ro") return std::nullopt;
  }
  return target;
}

// A file this device deleted that another device had edited meanwhile,
// unseen here: the edit wins. The file, now brought back, is sent again as new
// by the next scan, so that the service holds it live too.
void edit_over_own_delete(PageCtx& pg, const NodeChange& ch, const LocalTarget& target) {
  auto base = gone_get(pg.db, ch.deviceId, ch.path);
  if (!base) return;
  gone_del(pg.db, ch.deviceId, ch.path);
  if (*ch.versionId <= *base) return;  // a version the delete knew, read again
  idx_forget_version(pg.db, ch.deviceId, ch.path);
  core::log::info("sync", "sync: {} başka cihazda değişmişti, silme geri alındı", ch.path);
  rescan_soon(pg, target);
}

// An edit that wins over this device's delete but cannot take its path here
// (a folder of that name is in the way): it comes in beside it as a conflict
// copy, new to the service, which the next scan sends. True when it did.
core::Result<bool> edit_beside(PageCtx& pg, const NodeChange& edit, const LocalTarget& target) {
  auto dir = open_dir_beneath(target.base, target.rel.parent_path(), false, false);
  if (!dir) return false;
  const std::string name = target.rel.filename().string();
  std::string copy;
  for (int n = 1; n < 1000 && copy.empty(); ++n)
    if (!entry_at(dir->get(), conflict_copy_name(name, n)).exists) copy = conflict_copy_name(name, n);
  if (copy.empty()) return false;
  NodeChange aside = edit;
  auto slash = edit.path.rfind('/');
  aside.path = slash == std::string::npos ? copy : edit.path.substr(0, slash + 1) + copy;
  aside.id = 0;  // no node of the service is here yet
  LocalTarget at = target;
  at.rel.replace_filename(copy);
  auto applied = apply_file(pg, aside, at);
  if (!applied) return std::move(applied).take_error();
  if (*applied != Applied::done) return false;
  idx_forget_version(pg.db, aside.deviceId, aside.path);
  core::log::info("sync", "sync: {} başka cihazda değişmişti, yanına konuldu: {}", edit.path, aside.path);
  rescan_soon(pg, at);
  return true;
}

// A file of the service where this device keeps a folder with files in it,
// still so with the feed read to its end: the service took files below a
// path that became a file elsewhere (or the file over a folder filled
// meanwhile). The folder stays, as a folder does where a file was in its way:
// the file comes in beside it as a conflict copy (unless a copy beside holds
// that content already), and its row at its own path makes the next scan
// send that path as gone, so that every device ends with the folder and the
// copy.
core::Result<Applied> folder_stays(PageCtx& pg, const NodeChange& ch, const LocalTarget& target) {
  auto dir = open_dir_beneath(target.base, target.rel.parent_path(), false, false);
  if (!dir || !entry_at(dir->get(), target.rel.filename().string()).dir) return Applied::retry;
  const std::string copies = ch.path + " (";
  const auto slash = ch.path.rfind('/');
  bool kept = false;
  for (const auto& [rel, row] :
       idx_list_prefix(pg.db, ch.deviceId, slash == std::string::npos ? "" : ch.path.substr(0, slash)))
    kept |= rel.starts_with(copies) && rel.find('/', copies.size()) == std::string::npos && row.hash == *ch.hash;
  if (!kept) {
    auto beside = edit_beside(pg, ch, target);
    if (!beside) return std::move(beside).take_error();
    if (!*beside) return Applied::retry;
  }
  idx_put(pg.db, ch.deviceId, ch.path,
          IndexRow{ch.size.value_or(0), -1, *ch.hash, ch.versionId, std::nullopt, target.full().string(), std::nullopt},
          ch.id ? std::optional(ch.id) : std::nullopt);
  rescan_soon(pg, target);
  core::log::info("sync", "sync: {} burada dosyalı bir klasör; klasör kaldı, dosya yanında", ch.path);
  return Applied::done;
}

// One change of the feed.
// `superseded`: a later change of the page is of the same node (it moved,
// changed again, was deleted or came back); only the last one is applied.
core::Result<Applied> change_step(PageCtx& pg, const NodeChange& ch, bool superseded) {
  if (internal_path(ch.path)) {
    if (Locked(pg.st)->dropped.insert(ch.path).second)
      core::log::warn("sync", "sync: akıştaki {} bu uygulamanın kendi dosyası, alınmadı", ch.path);
    return Applied::done;
  }
  const bool by_me = ch.authorDeviceId && *ch.authorDeviceId == pg.own;
  // A commit of this device whose answer was lost: recorded now, as the
  // answer would have done; a delete goes on below like any own delete.
  if (by_me && pg.sent && learn_lost_commit(pg.db, ch)) {
    if (!ch.isDeleted) return Applied::done;
    pg.gone = true;
  }
  // This device's own delete is back, in any tree: it happened here already,
  // and a file at that path now (brought back by an edit that won over it,
  // or made again) is newer. What follows it in the feed is news it can take
  // as it comes.
  if (ch.isDeleted && by_me && ch.kind != "dir") {
    if (!pg.gone) return Applied::done;
    // An edit of another device that the delete did not see: earlier in this
    // page, or seen before and still waiting to be brought in.
    std::optional<NodeChange> edit;
    if (auto e = pg.edits.find(ch.id); e != pg.edits.end()) edit = *e->second;
    if (auto waiting = retry_of_node(pg.db, ch.deviceId, ch.id)) {
      Json j = Json::parse(waiting->change, nullptr, false);
      auto w = j.is_discarded() ? core::Result<NodeChange>(core::fail("")) : read_node_change(j);
      if (w && !w->isDeleted && w->hash && w->versionId && (!edit || *w->versionId > *edit->versionId)) edit = *w;
    }
    auto base = gone_get(pg.db, ch.deviceId, ch.path);
    auto target =
        edit && base && edit->path == ch.path && *edit->versionId > *base ? target_of(pg, *edit) : std::nullopt;
    if (target) {
      auto applied = apply_file(pg, *edit, *target);
      if (!applied) return std::move(applied).take_error();
      if (*applied == Applied::done)
        edit_over_own_delete(pg, *edit, *target);
      else
        QTRY(edit_beside(pg, *edit, *target));
    }
    gone_del(pg.db, ch.deviceId, ch.path);
    return Applied::done;
  }
  // Its own change, unless the service lost what this device holds there since.
  // Read again from a service that went back, it is news like any other.
  if (own_echo(pg, ch) && !pg.replay && !(pg.unsent && unsent_here(pg, ch))) return Applied::done;
  if (ch.hasConflict && concerns_device(pg, ch.deviceId)) record_pull_conflict(pg, ch);
  if (superseded) {
    if (!by_me && !ch.isDeleted && ch.kind != "dir" && ch.hash && ch.versionId) pg.edits[ch.id] = &ch;
    return Applied::done;
  }
  auto target = target_of(pg, ch);
  if (!target) return Applied::done;
  if (ch.kind == "dir") {
    folder_change(pg, ch, *target);
    return Applied::done;
  }
  if (ch.isDeleted) {
    deleted_file(pg, ch, *target);
    return Applied::done;
  }
  if (!ch.hash || !ch.versionId) return Applied::done;
  auto applied = apply_file(pg, ch, *target);
  if (applied && *applied == Applied::done && pg.gone && !by_me) edit_over_own_delete(pg, ch, *target);
  if (applied && *applied == Applied::retry && pg.again) return folder_stays(pg, ch, *target);
  return applied;
}

// Runs a change and keeps the retry list in step: a failed change waits there,
// one that went through (or a newer one for the path) clears it.
core::Result<void> run_change(PageCtx& pg, const NodeChange& ch, bool superseded) {
  auto r = change_step(pg, ch, superseded);
  if (!r) return std::move(r).take_error();
  // The node's state is now this change's, at this path: what waited for it
  // under an older path (a move since) waits no more.
  if (pg.retries) {
    retry_del(pg.db, ch.deviceId, ch.path);
    retry_del_node(pg.db, ch.deviceId, ch.id);
  }
  if (*r == Applied::retry) {
    pg.retries = true;
    retry_put(pg.db, RetryEntry{ch.deviceId, ch.path, ch.id, ch.versionId.value_or(0), to_json(ch).dump()});
  }
  return {};
}

// Fetching ahead: new small files of a page are downloaded on several
// connections at once into verified temporary files, which go to disk with
// one file system sync instead of one flush per file. The changes still run
// one by one in feed order, and each uses its fetched file only when it would
// download the whole version into that folder anyway.
constexpr std::size_t kFetchWorkers = 8;
constexpr std::size_t kFetchFiles = 256;  // the most files fetched ahead at once
constexpr std::uint64_t kFetchBytes = 64u << 20;
constexpr std::size_t kFetchGroups = 2;  // groups fetched at once

struct FetchJob {
  const NodeChange* ch;
  LocalTarget target;
  bool mirror;
};

// Paths and nodes that more than one change of the page names: those
// changes depend on each other and run only in their turn.
struct PageNames {
  std::map<std::string, int> paths;
  std::map<std::int64_t, int> nodes;
  explicit PageNames(const std::vector<NodeChange>& changes) {
    for (const auto& ch : changes) {
      ++paths[std::to_string(ch.deviceId) + "|" + ch.path];
      ++nodes[ch.id];
    }
  }
  bool once(const NodeChange& ch) const {
    return paths.at(std::to_string(ch.deviceId) + "|" + ch.path) == 1 && nodes.at(ch.id) == 1;
  }
};

std::optional<Fetched> fetch_one(const Client& c, const FetchJob& job, int dirfd) {
  const std::string name = job.target.rel.filename().string();
  if (entry_at(dirfd, name).exists) return std::nullopt;  // handled in its turn
  auto tmp = TempFile::create(dirfd, pull_temp_name(name));
  if (!tmp) return std::nullopt;
  const auto size =
      job.ch->size ? std::optional<std::uint64_t>(std::max<std::int64_t>(*job.ch->size, 0)) : std::nullopt;
  auto got = download_version(c, *job.ch->versionId, tmp->fd(), size, {});
  // A failed or damaged download is left to the change's own turn, which retries and reports.
  if (!got || got->hash != *job.ch->hash) return std::nullopt;
  Fd own(::dup(dirfd));
  if (!own) return std::nullopt;
  // The temporary file now lives in the folder the record holds.
  auto moved = TempFile::adopt(std::move(*tmp), own.get());
  return Fetched{std::move(own), std::move(moved), std::move(*got)};
}

// The files to fetch among the changes from `from` on, up to a limit; `end`
// gets the index of the first change not looked at.
std::vector<FetchJob> pick(PageCtx& pg, const std::vector<NodeChange>& changes, std::size_t from,
                           const PageNames& names, std::size_t& end) {
  std::vector<FetchJob> jobs;
  std::uint64_t bytes = 0;
  const fs::path mirror = mirror_root(pg.cfg);
  std::size_t i = from;
  for (; i < changes.size() && jobs.size() < kFetchFiles && bytes < kFetchBytes; ++i) {
    const NodeChange& ch = changes[i];
    if (ch.kind == "dir" || ch.isDeleted || !ch.hash || !ch.versionId || !ch.size || own_echo(pg, ch)) continue;
    if (*ch.size > static_cast<std::int64_t>(kBlockSize) || !names.once(ch)) continue;
    auto target = target_of(pg, ch);
    // Only files this device has never had: anything else may reuse local content.
    if (!target || idx_get(pg.db, ch.deviceId, ch.path) || idx_get_by_node(pg.db, ch.deviceId, ch.id)) continue;
    bytes += static_cast<std::uint64_t>(*ch.size);
    const bool in_mirror = target->base == mirror;
    jobs.push_back({&ch, std::move(*target), in_mirror});
  }
  end = i;
  if (jobs.size() < 2) jobs.clear();  // one file gains nothing
  return jobs;
}

// The download threads of a pull, made at its first group and kept for all
// the others: threads made and ended per group cost more than the small
// files' downloads. One group's downloads run at a time, in the order the
// groups ask.
class FetchPool {
 public:
  FetchPool() = default;
  ~FetchPool() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;
  // Runs `work` on every thread at once; returns when each has returned.
  void on_all(const std::function<void()>& work) {
    std::lock_guard turn(turn_);
    if (threads_.empty())
      for (std::size_t w = 0; w < kFetchWorkers; ++w) threads_.emplace_back([this] { loop(); });
    std::unique_lock lk(mu_);
    work_ = &work;
    running_ = threads_.size();
    ++round_;
    cv_.notify_all();
    done_.wait(lk, [&] { return running_ == 0; });
    work_ = nullptr;
  }

 private:
  void loop() {
    std::uint64_t seen = 0;
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
      const std::function<void()>* work = work_;
      lk.unlock();
      (*work)();
      lk.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex turn_;  // held by the group whose downloads run
  std::mutex mu_;
  std::condition_variable cv_, done_;
  const std::function<void()>* work_ = nullptr;
  std::size_t running_ = 0;
  std::uint64_t round_ = 0;
  bool quit_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Fetches one group of files on a thread of its own while the changes before
// them are applied.
class Fetcher {
 public:
  Fetcher(const Client& c, const RunCtx& run, FetchPool& pool, const void* page)
      : page(page), c_(c), run_(run), pool_(pool) {}
  ~Fetcher() {
    quit_ = true;
    if (th_.joinable()) th_.join();
  }
  void start(std::vector<FetchJob> jobs) {
    jobs_ = std::move(jobs);
    out_.clear();
    th_ = std::thread([this] { run(); });
  }
  // Waits until the group's downloads are in; their flush may still run.
  void wait_downloaded() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return downloaded_; });
  }
  // Waits for the group and answers what arrived, by version id.
  std::vector<std::pair<std::int64_t, Fetched>> take() {
    std::vector<std::pair<std::int64_t, Fetched>> got;
    if (th_.joinable()) th_.join();
    for (std::size_t j = 0; j < out_.size(); ++j)
      if (out_[j]) got.emplace_back(*jobs_[j].ch->versionId, std::move(*out_[j]));
    out_.clear();
    return got;
  }
  const void* page;     // the page whose changes the group holds
  std::size_t end = 0;  // the first change after the group

 private:
  bool stopped() const { return quit_ || run_.stopped(); }
  void run() {
    // Each folder is opened (and made) once, beneath its tree's base.
    std::map<std::pair<std::string, std::string>, Fd> folders;
    std::vector<int> dirfd(jobs_.size(), -1);
    for (std::size_t j = 0; j < jobs_.size(); ++j) {
      const auto& t = jobs_[j].target;
      auto key = std::make_pair(t.base.string(), t.rel.parent_path().string());
      auto it = folders.find(key);
      if (it == folders.end()) {
        auto dir = open_dir_beneath(t.base, t.rel.parent_path(), true, jobs_[j].mirror);
        it = folders.emplace(key, dir ? std::move(*dir) : Fd()).first;
      }
      dirfd[j] = it->second.get();
    }
    out_.resize(jobs_.size());
    std::atomic<std::size_t> next{0};
    if (!jobs_.empty())
      pool_.on_all([&] {
        for (std::size_t j; !stopped() && (j = next++) < jobs_.size();)
          if (dirfd[j] >= 0) out_[j] = fetch_one(c_, jobs_[j], dirfd[j]);
      });
    {
      std::lock_guard lk(mu_);
      downloaded_ = true;
    }
    cv_.notify_all();
    // One sync per file system holding fetched files; if one fails, each file
    // is flushed on its own when it is installed.
    std::map<dev_t, bool> synced;
    for (auto& f : out_) {
      if (!f || !f->tmp->dev()) continue;
      auto [it, fresh] = synced.emplace(f->tmp->dev(), false);
      if (fresh) it->second = ::syncfs(f->tmp->fd()) == 0;
      if (it->second) f->tmp->mark_synced();
    }
  }

  const Client& c_;
  const RunCtx& run_;
  FetchPool& pool_;
  std::atomic<bool> quit_{false};
  std::vector<FetchJob> jobs_;
  std::vector<std::optional<Fetched>> out_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool downloaded_ = false;
  std::thread th_;
};

// One page of the feed, and how far its changes are handed to fetch groups.
struct Page {
  ChangesResp resp;
  PageNames names;
  std::size_t picked = 0;  // the changes before this one are in a group
  explicit Page(ChangesResp r) : resp(std::move(r)), names(resp.changes) {}
};
using PageResult = core::Result<std::unique_ptr<Page>>;

FeedAt at_of(const NodeChange& ch) {
  return FeedAt{ch.seq, ch.id, ch.versionId.value_or(0), ch.path, ch.hash.value_or("")};
}

// The change feed page by page: the page being applied, and the one after it,
// asked for meanwhile and read once its files are to be fetched or its turn
// comes. A failure to read it surfaces only in its turn, after this page is
// saved.
class Feed {
 public:
  explicit Feed(const Client& c) : c_(c) {}
  // Reads the page from `since` on and asks for the one after it. With
  // `at`, the change at `since` itself is read along and must be `at`;
  // false when it is not (the service is not the one it was).
  core::Result<bool> open(std::int64_t since, const std::optional<FeedAt>& at = std::nullopt) {
    const bool check = at && at->seq == since && since > 0;
    std::string path = page_path(check ? since - 1 : since);
    auto r = expect_2xx(c_.get(path));
    if (!r) return std::move(r).take_error();
    auto page = parse_changes_resp(r->body);
    if (!page) return core::fail("{} for url ({}): {}", "error decoding response body", c_.api() + path, page.error());
    QTRY(moves_on(*page, check ? since - 1 : since));
    if (check) {
      auto& ch = page->changes;
      if (ch.empty() || !(at_of(ch.front()) == *at)) return false;
      ch.erase(ch.begin());
      page->seq = std::max(page->seq, since);
    }
    cur_ = std::make_unique<Page>(std::move(*page));
    ask_next();
    return true;
  }
  Page& cur() const { return *cur_; }
  // The page after this one, once read; none after the last page or when it failed.
  Page* peek() {
    if (!cur_->resp.more) return nullptr;
    if (!nxt_) nxt_ = load(next_.get(), next_path_);
    return *nxt_ ? nxt_->value().get() : nullptr;
  }
  // Moves on to the next page; false after the last one.
  core::Result<bool> advance() {
    if (!cur_->resp.more) return false;
    PageResult n = nxt_ ? std::move(*nxt_) : load(next_.get(), next_path_);
    nxt_.reset();
    if (!n) return std::move(n).take_error();
    cur_ = std::move(*n);
    ask_next();
    return true;
  }

 private:
  static std::string page_path(std::int64_t since) {
    return fmt::format("/api/sync/changes?since={}&limit=500", since);
  }
  // A page that says more follows yet neither moves the position nor brings
  // a change would be asked for again and again.
  static core::Result<void> moves_on(const ChangesResp& page, std::int64_t since) {
    if (page.more && page.changes.empty() && page.seq == since)
      return core::fail("akış {} konumunda ilerlemeden devam ediyor", since);
    return {};
  }
  PageResult load(core::Result<core::http::Response> got, const std::string& path) const {
    auto r = expect_2xx(std::move(got));
    if (!r) return std::move(r).take_error();
    auto page = parse_changes_resp(r->body);
    if (!page) return core::fail("{} for url ({}): {}", "error decoding response body", c_.api() + path, page.error());
    QTRY(moves_on(*page, next_since_));
    return std::make_unique<Page>(std::move(*page));
  }
  void ask_next() {
    if (!cur_->resp.more) return;
    next_since_ = cur_->resp.seq;
    next_path_ = page_path(next_since_);
    next_ = std::async(std::launch::async, [&c = c_, p = next_path_] { return c.get(p); });
  }

  const Client& c_;
  std::unique_ptr<Page> cur_;
  std::optional<PageResult> nxt_;
  std::future<core::Result<core::http::Response>> next_;
  std::string next_path_;
  std::int64_t next_since_ = 0;
};

// The feed position moves with every page, but goes to config.json at most
// this often while the pull runs (each save is a synced write and a rename,
// thousands of them in the pull of a large tree), and always once it ends.
// A crash reads the pages since the last save again: their changes are
// recorded in the index already and come out the same.
constexpr auto kSavePositionEvery = std::chrono::seconds(1);

// Keeps the position of the pages applied: in the state at once, in
// config.json now and then and when the run ends, however it ends.
class Position {
 public:
  Position(SyncState& st, std::int64_t at) : st_(st), at_(at), saved_(at) {}
  ~Position() { save(); }
  Position(const Position&) = delete;
  Position& operator=(const Position&) = delete;
  std::int64_t at() const { return at_; }
  void move_to(std::int64_t at) {
    at_ = at;
    Locked(st_)->cfg.lastSeq = at;
    if (std::chrono::steady_clock::now() - saved_when_ >= kSavePositionEvery) save();
  }

 private:
  void save() {
    if (saved_ == at_) return;
    Locked in(st_);
    save_locked(*in);
    saved_ = at_;
    saved_when_ = std::chrono::steady_clock::now();
  }
  SyncState& st_;
  std::int64_t at_, saved_;
  std::chrono::steady_clock::time_point saved_when_ = std::chrono::steady_clock::now();
};

// How far a run of the feed came.
struct Reached {
  std::int64_t position = 0;
  bool end = true;        // false: it stopped early to let local changes go, the feed goes on
  bool replayed = false;  // read as news this device's own changes (the service went back)
};

// The pages of the feed applied one after the other, each page's position
// taken once its rows are in the index, with groups of new files fetched ahead.
class FeedRun {
 public:
  FeedRun(core::App& app, SyncState& st, const Client& c, const RunCtx& ctx, std::int64_t own, bool replay)
      : app_(app), st_(st), c_(c), ctx_(ctx), own_(own), replay_(replay), feed_(c) {}

  // From the feed position `since` to the feed's end, or to the end of a page
  // where the run's yield said to stop.
  core::Result<Reached> run(std::int64_t since) {
    // Read before the feed: a commit answered later is not looked for in it.
    std::int64_t acked = acked_position();
    auto same = feed_.open(since, last_applied());
    if (!same) return std::move(same).take_error();
    // A position below the one reached, or another change where the last one
    // applied was: the service went back to an older state, and the ids it
    // gives now may be those of other files here. So it did when the feed
    // ends below a commit it answered: a restore to a point after this
    // device's last pull forgot what this device sent since.
    bool trusted = since == 0;
    const bool short_of_acked = *same && !feed_.cur().resp.more && feed_.cur().resp.seq < acked;
    if ((!trusted && (!*same || feed_.cur().resp.seq < since)) || short_of_acked) {
      QTRY(forget_service(st_, short_of_acked ? ends_short(feed_.cur().resp.seq, acked)
                               : *same        ? fmt::format("akış konumu {} → {}", since, feed_.cur().resp.seq)
                                              : fmt::format("akışın {} konumundaki değişiklik başka", since)));
      since = 0;
      acked = 0;
      trusted = true;
      replay_ = true;
      QTRY(feed_.open(since));
    }
    Position position(st_, since);
    // The service's ids forgotten on the way: the feed from its start.
    auto start_over = [&](const std::string& why) -> core::Result<void> {
      QTRY(forget_service(st_, why));
      acked = 0;
      trusted = true;
      replay_ = true;
      position.move_to(0);
      QTRY(feed_.open(0));
      return {};
    };
    for (;;) {
      if (ctx_.stopped()) return core::fail("durduruldu");
      // The same, found after more changes were made there since: a node
      // given with an older version than it had.
      if (!trusted) {
        auto back = went_back(feed_.cur());
        if (!back) return std::move(back).take_error();
        if (*back) {
          QTRY(start_over("bilinen bir düğüm daha eski bir sürümle geldi"));
          continue;
        }
      }
      QTRY(apply_page());
      position.move_to(feed_.cur().resp.seq);
      if (feed_.cur().resp.more && ctx_.yield_due()) return Reached{position.at(), false};
      auto more = feed_.advance();
      if (!more) return std::move(more).take_error();
      if (*more) continue;
      if (position.at() < acked) {
        QTRY(start_over(ends_short(position.at(), acked)));
        continue;
      }
      return Reached{position.at(), true, replay_};
    }
  }

 private:
  // Up to kFetchGroups groups download while the changes before them are
  // applied, from this page or, once its files are all in groups, the next.
  void fill(PageCtx& pg) {
    Page& cur = feed_.cur();
    while (ahead_.size() < kFetchGroups) {
      Page* p = cur.picked < cur.resp.changes.size() ? &cur : feed_.peek();
      if (!p || p->picked >= p->resp.changes.size()) break;
      auto f = std::make_unique<Fetcher>(c_, ctx_, pool_, p);
      f->start(pick(pg, p->resp.changes, p->picked, p->names, f->end));
      p->picked = f->end;
      ahead_.push_back(std::move(f));
    }
  }

  // The next group of this page into pg.fetched; answers the first change after it.
  core::Result<std::size_t> take_group(PageCtx& pg) {
    pg.fetched.clear();  // what the changes before did not use
    fill(pg);
    // Groups start in feed order, so the first one waiting is this page's next.
    if (ahead_.empty() || ahead_.front()->page != &feed_.cur()) return core::fail("sync: fetch order lost");
    auto group = std::move(ahead_.front());
    ahead_.pop_front();
    // The next group downloads while this one's files are flushed.
    group->wait_downloaded();
    fill(pg);
    for (auto& [v, f] : group->take()) pg.fetched.emplace(v, std::move(f));
    return group->end;
  }

  static std::string ends_short(std::int64_t end, std::int64_t acked) {
    return fmt::format("akış {} konumunda bitiyor, bir gönderim {} konumunu almıştı", end, acked);
  }

  std::int64_t acked_position() {
    auto opened = open_index(st_, Locked(st_)->dir);
    return opened ? acked_seq(**opened) : 0;
  }

  std::optional<FeedAt> last_applied() {
    auto opened = open_index(st_, Locked(st_)->dir);
    return opened ? feed_at_get(**opened) : std::nullopt;
  }

  // Whether the page gives a node this device knows an older version than
  // the one recorded here (versions of a node only rise; this device's own
  // conflict versions are not the node's head and do not count).
  core::Result<bool> went_back(const Page& page) {
    auto opened = open_index(st_, Locked(st_)->dir);
    if (!opened) return std::move(opened).take_error();
    IndexDb& idx = **opened;
    for (const auto& ch : page.resp.changes) {
      // This device's own changes come back behind its later commits.
      if (!ch.id || !ch.versionId || (ch.authorDeviceId && *ch.authorDeviceId == own_)) continue;
      auto known = idx_get_by_node(idx, ch.deviceId, ch.id);
      if (!known || !known->second.version_id) continue;
      const std::int64_t had = *known->second.version_id;
      // A version names one content: the same one with other content is another file's.
      const bool other = !ch.isDeleted && ch.hash && had == *ch.versionId && known->second.hash != *ch.hash;
      if (!other && had <= std::max(*ch.versionId, ch.conflictVersionId.value_or(0))) continue;
      if (own_conflict_version(idx, ch.deviceId, known->first, had)) continue;
      // A change the service took before this device's own commit of the
      // node (another's delete racing an edit here): older than the version
      // that commit got, not older than the one it was based on.
      auto base = committed_base(idx, ch.deviceId, ch.id, ch.seq);
      if (base && !other && *ch.versionId >= *base) continue;
      return true;
    }
    QTRY(index_health(st_, idx));
    return false;
  }

  // The changes of the current page, committed before the feed position moves past it.
  core::Result<void> apply_page() {
    auto snap = snapshot(st_);
    auto opened = open_index(st_, snap.dir);
    if (!opened) return std::move(opened).take_error();
    // Started anew during this pull: the feed is read again from its start.
    if ((*opened)->rebuilt()) return core::fail("index.db yeniden kuruldu, değişiklikler baştan okunacak");
    PageCtx pg{app_, st_, c_, ctx_, std::move(snap.cfg), std::move(snap.slugs), **opened, own_, {}};
    pg.retries = !retry_list(pg.db).empty();
    pg.gone = gone_any(pg.db);
    pg.sent = sent_any(pg.db);
    pg.unsent = unsent_any(pg.db);
    pg.replay = replay_;
    const auto& changes = feed_.cur().resp.changes;
    // The last change of each node in the page: the node's state at its end.
    std::map<std::int64_t, std::size_t> last_of;
    for (std::size_t i = 0; i < changes.size(); ++i) last_of[changes[i].id] = i;
    // The rows of a page go in a few transactions: one journal sync for
    // many files. One is closed before a large download, so that the
    // index is not kept locked for its length. (Held by pointer: in an
    // optional, GCC 12 takes its reference for uninitialised at the reset.)
    std::unique_ptr<IdxBatch> batch;
    auto opened_at = std::chrono::steady_clock::now();
    std::size_t group_end = 0;  // pg.fetched holds the group of the changes before it
    for (std::size_t at = 0; at < changes.size(); ++at) {
      const NodeChange& ch = changes[at];
      if (ctx_.stopped()) return core::fail("durduruldu");
      if (at >= group_end) {
        auto end = take_group(pg);
        if (!end) return std::move(end).take_error();
        group_end = *end;
      }
      const bool large = ch.size && *ch.size > static_cast<std::int64_t>(kBlockSize);
      if (batch && (large || std::chrono::steady_clock::now() - opened_at > kBatchFor)) batch.reset();
      if (!batch && !large) {
        batch = std::make_unique<IdxBatch>(pg.db);
        opened_at = std::chrono::steady_clock::now();
      }
      QTRY(run_change(pg, ch, last_of[ch.id] > at));
    }
    batch.reset();
    const auto& resp = feed_.cur().resp;
    if (!changes.empty() && changes.back().seq == resp.seq) feed_at_put(pg.db, at_of(changes.back()));
    committed_reached(pg.db, resp.seq);
    // The position moves past the page only once its rows are in the index.
    return index_health(st_, pg.db);
  }

  core::App& app_;
  SyncState& st_;
  const Client& c_;
  const RunCtx& ctx_;
  const std::int64_t own_;
  // Reading again from the start a service that went back: this device's own
  // changes there are not known to be in place here.
  bool replay_;
  Feed feed_;
  FetchPool pool_;
  // Groups of files fetched ahead, in feed order; they run on across the end
  // of a page into the next one, so that the network never waits for a
  // page's end. Destroyed (stopped) before the pages they point into.
  std::deque<std::unique_ptr<Fetcher>> ahead_;
};

}  // namespace

core::Result<void> forget_service(SyncState& st, const std::string& why) {
  const fs::path dir = Locked(st)->dir;
  auto opened = open_index(st, dir);
  if (!opened) return std::move(opened).take_error();
  {
    IdxBatch batch(**opened);
    idx_forget_service(**opened);
  }
  QTRY(index_health(st, **opened));
  core::log::warn("sync", "sync: sunucu daha eski bir duruma dönmüş ({}); akış baştan okunuyor", why);
  Locked in(st);
  in->cfg.lastSeq = 0;
  save_locked(*in);
  in->service_restored = true;
  return {};
}

namespace {

// What a pull starts from, copied under the lock.
struct Start {
  Client client;
  std::int64_t position = 0;
  std::optional<std::int64_t> device;
  std::set<std::int64_t> sources;  // the devices of enabled mirrors
};

core::Result<Start> start_of(SyncState& st) {
  Locked in(st);
  auto built = client(*in);
  if (!built) return std::move(built).take_error();
  Start s{std::move(*built), in->cfg.lastSeq, in->cfg.deviceId, {}};
  for (const auto& m : in->cfg.mirrors)
    if (m.enabled) s.sources.insert(m.sourceDeviceId);
  return s;
}

// The roots of each mirrored device as the service lists them; one it does not
// answer keeps what was known.
void load_mirror_roots(SyncState& st, const Client& c, const std::set<std::int64_t>& sources) {
  for (auto id : sources) {
    auto r = c.get(fmt::format("/api/sync/devices/{}/roots", id));
    if (!r || !r->success()) continue;
    auto roots = parse_root_list(r->body);
    if (!roots) continue;
    Locked(st)->roots_cache[id] = std::move(*roots);
  }
}

// The slugs of the user's devices, asked for only while none is known.
void load_slugs(SyncState& st, const Client& c) {
  if (!Locked(st)->slugs.empty()) return;
  auto r = c.get("/api/sync/devices");
  Json list = r ? Json::parse(r->body, nullptr, false) : Json();
  if (!list.is_array()) return;
  Locked in(st);
  for (const auto& d : list) {
    if (!d.is_object() || !d.contains("id") || !d.contains("slug") || !d["slug"].is_string()) continue;
    auto id = core::decode<std::int64_t>(d["id"]);
    if (id) in->slugs[*id] = d["slug"].get<std::string>();
  }
}

// Whether the feed is being read again from its start after the service went
// back: kept in the index, so that a pull that fails on the way, or a restart,
// goes on reading this device's own changes as news.
core::Result<bool> replaying(SyncState& st) {
  const fs::path dir = Locked(st)->dir;
  auto opened = open_index(st, dir);
  if (!opened) return std::move(opened).take_error();
  const bool pending = replay_pending(**opened);
  QTRY(index_health(st, **opened));
  return pending;
}

core::Result<void> end_replay(SyncState& st) {
  const fs::path dir = Locked(st)->dir;
  auto opened = open_index(st, dir);
  if (!opened) return std::move(opened).take_error();
  replay_done(**opened);
  return index_health(st, **opened);
}

using RetryKey = std::tuple<std::int64_t, std::string, std::int64_t>;

// The entries of the retry list before this pull adds any. An index started
// anew reads the feed from its start.
core::Result<std::set<RetryKey>> retries_before(SyncState& st, std::int64_t& position) {
  const fs::path dir = Locked(st)->dir;
  auto opened = open_index(st, dir);
  if (!opened) return std::move(opened).take_error();
  if ((*opened)->rebuilt()) position = 0;
  std::set<RetryKey> out;
  for (const auto& e : retry_list(**opened)) out.insert({e.ns, e.rel, e.version_id});
  QTRY(index_health(st, **opened));
  return out;
}

// Changes of earlier pulls that could not be brought in then, unless a newer
// one did it since; answers how many still wait.
core::Result<std::size_t> retry_earlier(core::App& app, SyncState& st, const Client& c, const RunCtx& ctx,
                                        std::int64_t own, const std::set<RetryKey>& earlier) {
  auto snap = snapshot(st);
  auto opened = open_index(st, snap.dir);
  if (!opened) return std::move(opened).take_error();
  PageCtx pg{app, st, c, ctx, std::move(snap.cfg), std::move(snap.slugs), **opened, own, {}};
  pg.again = true;
  for (const auto& e : retry_list(pg.db)) {
    if (ctx.stopped()) return core::fail("durduruldu");
    if (!earlier.count({e.ns, e.rel, e.version_id})) continue;
    auto row = idx_get(pg.db, e.ns, e.rel);
    Json j = Json::parse(e.change, nullptr, false);
    auto ch = j.is_discarded() ? core::Result<NodeChange>(core::fail("")) : read_node_change(j);
    // Brought in meanwhile, at the place this device keeps it now.
    auto at = local_target(pg.cfg, pg.slugs, e.ns, e.rel);
    bool in_place = row && row->version_id == e.version_id && at && (!row->local || *row->local == at->full().string());
    if (!ch || in_place) {
      retry_del(pg.db, e.ns, e.rel);
      continue;
    }
    QTRY(run_change(pg, *ch, false));
  }
  const std::size_t waiting = retry_list(pg.db).size();
  QTRY(index_health(st, pg.db));
  return waiting;
}

void show_pulled(core::App& app, SyncState& st, std::int64_t position, std::size_t waiting) {
  std::string cause, refused;
  bool restored;
  {
    Locked in(st);
    if (!waiting) in->retry_cause.clear();
    cause = in->retry_cause;
    for (const auto& m : in->cfg.mirrors)
      if (m.enabled && mirror_refused(in->cfg, in->slugs, m))
        refused += fmt::format("{}{}", refused.empty() ? "" : ", ",
                               platform::utf8_lossy(device_folder(m.sourceDeviceId, in->slugs) +
                                                    (m.sourcePath.empty() ? "" : "/" + m.sourcePath)));
    // Said once: the scan that follows sends what the service lost.
    restored = std::exchange(in->service_restored, false);
    if (restored) in->rescan_all = true;
  }
  set_status(app, st, [&](Status& s) {
    s.transferring.reset();
    s.lastSyncAt = now_iso();
    s.lastSeq = position;
    if (waiting) {
      s.state = "error";
      s.error = fmt::format("{} dosya henüz indirilemedi, yeniden denenecek", waiting);
      if (!cause.empty()) *s.error += fmt::format(" ({})", cause);
    } else {
      s.state = "idle";
      s.error.reset();
    }
    if (restored) {
      std::string note = "Sunucu daha eski bir duruma dönmüş; bu cihazdaki dosyalar yeniden gönderilecek";
      s.error = s.error ? note + "; " + *s.error : note;
    }
    if (!refused.empty()) {
      std::string note = fmt::format(
          "Bir paylaşım aynasının klasöründe kalan cihaz aynası eşitlenmiyor: {}; bir klasör iki aynaya birden "
          "hizmet edemez",
          refused);
      s.error = s.error ? *s.error + "; " + note : note;
    }
  });
  emit_changed(app);
}

}  // namespace

core::Result<void> pull(core::App& app, SyncState& st, const RunCtx& ctx) {
  auto s = start_of(st);
  if (!s) return std::move(s).take_error();
  if (!s->device) return {};
  s->client.set_cancel(ctx.cancel);
  const Client& c = s->client;
  load_mirror_roots(st, c, s->sources);
  load_slugs(st, c);
  bool replay = false;
  if (std::exchange(Locked(st)->service_went_back, false)) {
    QTRY(forget_service(st, "bir gönderimin yanıtı başka bir dosyanın kimliğini verdi"));
    s->position = 0;
    replay = true;
  }
  auto pending = replaying(st);
  if (!pending) return std::move(pending).take_error();
  replay = replay || *pending;
  auto earlier = retries_before(st, s->position);
  if (!earlier) return std::move(earlier).take_error();
  // An index started anew by any of the openings above reads the feed from its start.
  s->position = std::min(s->position, Locked(st)->cfg.lastSeq);
  auto reached = FeedRun(app, st, c, ctx, *s->device, replay).run(s->position);
  if (!reached) return std::move(reached).take_error();
  if (!reached->end) {
    // The rest of the feed comes in the next pass, once the local changes are sent.
    core::log::debug("sync", "sync: çekim {} konumunda yerel değişikliklere bırakıldı", reached->position);
    st.pull_now = true;
    st.wake.notify();
    return {};
  }
  if (reached->replayed) QTRY(end_replay(st));
  auto waiting = retry_earlier(app, st, c, ctx, *s->device, *earlier);
  if (!waiting) return std::move(waiting).take_error();
  show_pulled(app, st, reached->position, *waiting);
  return {};
}

}  // namespace devsync
