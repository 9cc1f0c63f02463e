// The second half of an upload run: the blocks the service lacks, the commits
// per namespace, and their results into the index as each answer arrives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/sha256.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/paths.h"
#include "sync/scan.h"

namespace devsync {

namespace {

constexpr std::size_t kCommitChunk = 1000;
// The blocks of this many changes are checked, planned and sent at a time,
// their commits following as they are up.
constexpr std::size_t kCommitWindow = 32 * kCommitChunk;

// One missing block and the places it can be read from (change, block index), in order.
struct BlockJob {
  std::string hash;
  std::vector<std::pair<std::size_t, std::size_t>> sources;
};

// Uploads the missing blocks on a few connections, in the background. Each
// block is read and checked against its hash just before it goes: a file that
// changed since it was hashed is marked in `dropped` and sends nothing under
// the old name (the next scan sees the new content). The first failure in job
// order is the run's failure; after one, no new block is started. Jobs finish
// out of order; `wait_for` tells when all jobs before a given one are done, so
// that the changes needing them can be committed while later blocks go up.
class Uploader {
 public:
  Uploader(core::App& app, SyncState& st, const Client& c, const PendingList& changes,
           const std::vector<BlockJob>& jobs, std::vector<char>& dropped, const RunCtx& ctx)
      : app_(app),
        st_(st),
        c_(c),
        changes_(changes),
        jobs_(jobs),
        dropped_(dropped),
        ctx_(ctx),
        errors_(jobs.size()),
        finished_(jobs.size(), 0) {
    const std::size_t n = std::min(kUploadWorkers, jobs.size());
    for (std::size_t w = 0; w < n; ++w) pool_.emplace_back([this] { work(); });
  }
  ~Uploader() { stop(); }

  // Blocks until the jobs before `end` are done, or one failed (false).
  bool wait_for(std::size_t end) {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return prefix_ >= end || failed_; });
    return prefix_ >= end;
  }
  bool dropped(std::size_t k) {
    std::lock_guard lk(mu_);
    return dropped_[k] != 0;
  }
  // No new block is started; the ones under way finish. Also on destruction,
  // so that an early return leaves no upload running.
  void stop() {
    failed_ = true;
    for (auto& t : pool_)
      if (t.joinable()) t.join();
  }
  // Waits for every worker; the first failure in job order, if any.
  core::Result<void> finish() {
    for (auto& t : pool_)
      if (t.joinable()) t.join();
    for (auto& e : errors_)
      if (e) return core::fail("{}", *e);
    return {};
  }

 private:
  core::Result<void> run_job(std::size_t j) {
    const BlockJob& job = jobs_[j];
    for (auto [k, i] : job.sources) {
      if (dropped(k)) continue;
      const auto& p = changes_[k];
      LargeSlot slot(large_, p.size, i);
      {
        std::lock_guard lk(mu_);
        auto now = std::chrono::steady_clock::now();
        if (now - shown_ >= kProgressEvery) {
          shown_ = now;
          const std::string name = last_component(std::string(p.change.path));
          const float progress = static_cast<float>((i + 0.5) / std::max<std::size_t>(p.block_list().size(), 1));
          set_status(app_, st_, [&](Status& s) { s.transferring = Transfer{name, progress, "up"}; });
        }
      }
      // Gone, swapped for a link, a FIFO or another file, or changed since it
      // was hashed: not sent in this run, the next scan looks at it again.
      auto bytes = read_block(Listed{p.place ? p.place->base() : std::string(), p.local_path(), p.ino}, i);
      if (!bytes || core::sha256_hex(*bytes) != job.hash) {
        core::log::warn("sync", "sync: {} özetten sonra değişti, bu turda gönderilmiyor", p.change.path);
        std::lock_guard lk(mu_);
        dropped_[k] = 1;
        continue;
      }
      return upload_block(c_, job.hash, std::move(*bytes));
    }
    return {};
  }
  void work() {
    for (;;) {
      if (failed_.load()) return;
      const std::size_t j = next_.fetch_add(1);
      if (j >= jobs_.size()) return;
      auto r = ctx_.stopped() ? core::Result<void>(core::fail("durduruldu")) : run_job(j);
      std::lock_guard lk(mu_);
      if (!r) {
        errors_[j] = r.error();
        failed_ = true;
      } else {
        finished_[j] = 1;
        while (prefix_ < finished_.size() && finished_[prefix_]) ++prefix_;
      }
      done_.notify_all();
    }
  }

  core::App& app_;
  SyncState& st_;
  const Client& c_;
  const PendingList& changes_;
  const std::vector<BlockJob>& jobs_;
  std::vector<char>& dropped_;  // guarded by mu_ while workers run
  const RunCtx& ctx_;
  std::mutex mu_;  // guards dropped_, errors_, finished_, prefix_ and shown_
  std::condition_variable done_;
  std::vector<std::optional<std::string>> errors_;
  std::vector<char> finished_;
  std::size_t prefix_ = 0;  // jobs before it are all done
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::chrono::steady_clock::time_point shown_ = std::chrono::steady_clock::now() - kProgressEvery;
  LargeSlots large_{kLargeAtOnce};
  std::vector<std::thread> pool_;
};

// The conflicts of one answer, each path listed once, each announced.
void record_conflicts(core::App& app, IndexDb& db, const std::vector<ConflictInfo>& found) {
  for (const auto& c : found)
    if (conflict_add(db, c, SameConflict::path))
      db.after_commit([&app, j = to_json(c)] { app.emit("sync:conflict", j); });
}

void apply_result(IndexDb& db, std::int64_t ns, const CommitResult& r,
                  const std::map<std::string_view, const PendingChange*>& chunk, std::vector<ConflictInfo>& conflicts,
                  std::optional<std::int64_t> answered_at = std::nullopt) {
  if (r.status == "ok" || r.status == "conflict") {
    auto found = chunk.find(r.path);
    const PendingChange* p = found == chunk.end() ? nullptr : found->second;
    if (p && answered_at && r.status == "ok" && r.nodeId && p->change.baseVersionId)
      committed_put(db, ns, *r.nodeId, *answered_at, *p->change.baseVersionId);
    if (p) {
      if (p->change.movedFrom) idx_del(db, ns, *p->change.movedFrom);
      if (p->change.deleted) {
        // Remembered with the version it removed: an edit from another device
        // that the service took before this delete must win over it (the pull).
        // A delete of this device's own conflict version, or of a file whose
        // version is not known here (the service's ids were forgotten when it
        // came back from an older state), knew no version of the others: any
        // edit of theirs wins.
        auto row = idx_get(db, ns, r.path);
        if (row && r.status == "ok")
          gone_put(db, ns, r.path,
                   !row->version_id || own_conflict_version(db, ns, r.path, row->version_id) ? 0 : *row->version_id);
        idx_del(db, ns, r.path);
      } else {
        // The size and time of the content that was hashed: a file that changed
        // since looks changed to the next scan and goes up again. Written also
        // when the file has gone or moved since: the next scan then sends that
        // delete or move of what the service now holds. A move refused as a
        // conflict left the node at its old path: the file here is new to the
        // service, and the next scan sends it so.
        const bool refused_move = r.status == "conflict" && p->change.movedFrom;
        idx_put(db, ns, r.path,
                IndexRow{p->size, p->mtime, *p->change.hash, refused_move ? std::nullopt : r.versionId,
                         join_blocks(p->block_list()), p->local_path(), p->stamp},
                refused_move ? std::nullopt : r.nodeId);
      }
    }
    if (r.status == "conflict")
      conflicts.push_back(
          {r.nodeId.value_or(0), r.path, ns, r.versionId.value_or(0), r.headVersionId.value_or(0), now_iso()});
  } else if (r.status == "missing_blocks") {
    // A move sends no blocks: the service lacking them no longer holds its
    // source, which the next scan then sends as new, blocks and all.
    auto found = chunk.find(r.path);
    if (found != chunk.end() && found->second->change.movedFrom)
      idx_forget_version(db, ns, *found->second->change.movedFrom);
    std::string list;
    for (const auto& b : r.missingBlocks.value_or(std::vector<std::string>{})) list += (list.empty() ? "" : ", ") + b;
    core::log::warn("sync", "sync: eksik blok [{}]", list);
  } else {
    core::log::warn("sync", "sync: {} → {} {}", r.path, r.status, r.message.value_or(""));
  }
}

// Whether the blocks of a change go up: not for a delete, nor for a move that
// keeps its content.
bool sends_blocks(const PendingChange& p, const std::set<NsPath>& exact_moves) {
  return !p.change.deleted && !exact_moves.count({p.ns, std::string(p.change.path)});
}

// The blocks of the changes `window` that the service lacks.
core::Result<std::set<std::string>> missing_blocks(const Client& c, const PendingList& changes,
                                                   std::span<const std::size_t> window,
                                                   const std::set<NsPath>& exact_moves) {
  std::vector<std::string> needed;
  {
    std::unordered_set<std::string_view> uniq;
    for (const std::size_t k : window)
      if (sends_blocks(changes[k], exact_moves))
        for (const auto& b : changes[k].block_list())
          if (uniq.insert(b).second) needed.push_back(b);
  }
  std::set<std::string> missing;
  if (!needed.empty()) {
    auto m = check_blocks(c, needed);
    if (!m) return std::move(m).take_error();
    missing.insert(std::make_move_iterator(m->begin()), std::make_move_iterator(m->end()));
  }
  return missing;
}

// One upload job per missing block, with every place it can be read from.
struct UploadPlan {
  std::vector<BlockJob> jobs;
  // need[w]: the jobs before this one carry every block change window[w] sends.
  std::vector<std::size_t> need;
};

UploadPlan plan_uploads(const PendingList& changes, std::span<const std::size_t> window,
                        const std::set<std::string>& missing, const std::set<NsPath>& exact_moves) {
  UploadPlan plan{{}, std::vector<std::size_t>(window.size(), 0)};
  std::unordered_map<std::string_view, std::size_t> job_of;
  for (std::size_t w = 0; w < window.size(); ++w) {
    const std::size_t k = window[w];
    if (sends_blocks(changes[k], exact_moves)) {
      const auto blocks = changes[k].block_list();
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!missing.count(blocks[i])) continue;
        auto [it, fresh] = job_of.emplace(blocks[i], plan.jobs.size());
        if (fresh) plan.jobs.push_back({blocks[i], {}});
        plan.jobs[it->second].sources.emplace_back(k, i);
      }
    }
    plan.need[w] = plan.jobs.size();
  }
  return plan;
}

// Whether an accepted change was given a node this device holds for another
// file, at a version no newer than the one recorded for it: a service
// restored from an older state hands out ids again.
bool reused_node(IndexDb& db, std::int64_t ns, const CommitResult& r,
                 const std::map<std::string_view, const PendingChange*>& chunk) {
  if (r.status != "ok" || !r.nodeId || !r.versionId) return false;
  auto found = chunk.find(r.path);
  if (found == chunk.end() || found->second->change.deleted || !found->second->change.hash) return false;
  const PendingFields& ch = found->second->change;
  auto held = idx_get_by_node(db, ns, *r.nodeId);
  if (!held || held->first == r.path || (ch.movedFrom && held->first == *ch.movedFrom)) return false;
  return held->second.version_id && *held->second.version_id >= *r.versionId && held->second.hash != *ch.hash;
}

// The change as it is sent: a file's with its size, blocks and time.
Change wire_change(const PendingChange& p) {
  Change ch;
  ch.path = p.change.path;
  if (p.change.movedFrom) ch.movedFrom = *p.change.movedFrom;
  ch.baseVersionId = p.change.baseVersionId;
  if (p.change.deleted) ch.deleted = true;
  if (p.change.hash) {
    ch.size = p.change.size;
    ch.hash = p.change.hash;
    const auto blocks = p.block_list();
    ch.blocks.emplace(blocks.begin(), blocks.end());
    ch.mtime = iso_of_seconds(p.change.mtime_secs);
  }
  return ch;
}

// One commit of a chunk of one namespace's changes. Its results go into the
// index at once: what the service accepted is recorded even if a later commit
// of this run fails.
core::Result<void> commit_chunk(core::App& app, SyncState& st, IndexDb& db, const Client& c, std::int64_t ns,
                                std::int64_t own, const std::vector<const PendingChange*>& chunk) {
  Json body = Json::object();
  body["targetDeviceId"] = ns == own ? Json(nullptr) : Json(ns);
  Json arr = Json::array();
  for (const auto* p : chunk) arr.push_back(to_json(wire_change(*p)));
  body["changes"] = std::move(arr);
  {
    // Kept until the answer is recorded: a lost answer is learnt from the feed.
    const std::int64_t since = Locked(st)->cfg.lastSeq;
    IdxBatch batch(db);
    for (const auto* p : chunk)
      sent_put(db, SentChange{ns, std::string(p->change.path), since, p->change.deleted, p->change.hash,
                              p->change.movedFrom ? std::optional(*p->change.movedFrom) : std::nullopt, p->size,
                              p->mtime, join_blocks(p->block_list()), p->local_path()});
  }
  auto r = expect_2xx(c.send_json("POST", "/api/sync/commit", body));
  if (!r) return std::move(r).take_error();
  auto resp = parse_commit_resp(r->body);
  if (!resp) return core::fail(decode_error(c.api() + "/api/sync/commit"));
  std::vector<ConflictInfo> conflicts;
  std::map<std::string_view, const PendingChange*> by_path;
  for (const auto* p : chunk) by_path.emplace(p->change.path, p);  // the first of a path, as before
  // The rows and the conflict list in one transaction: a conflict version
  // of this device's is known as such after any restart.
  IdxBatch batch(db);
  // The feed holds this answer's changes: one that ends below it later is of a service gone back.
  acked_raise(db, resp->seq);
  for (const auto& res : resp->results)
    if (reused_node(db, ns, res, by_path)) {
      // Taken, but under ids the next pull forgets: it reads the feed again.
      core::log::warn("sync", "sync: sunucu {} için başka bir dosyanın kimliğini verdi", res.path);
      Locked(st)->service_went_back = true;
      st.pull_now = true;
      break;
    }
  for (const auto& res : resp->results) apply_result(db, ns, res, by_path, conflicts, resp->seq);
  for (const auto* p : chunk) sent_del(db, ns, p->change.path);
  record_conflicts(app, db, conflicts);
  return {};
}

// The changes `window` of namespace `ns` committed in chunks, each as soon as
// the blocks of its changes are up, while the blocks of later changes still go.
// A chunk not yet full waits in `chunk` for the next window, unless this is the
// namespace's last.
core::Result<void> commit_as_uploaded(core::App& app, SyncState& st, IndexDb& db, const Client& c, std::int64_t ns,
                                      const PendingList& changes, std::span<const std::size_t> window, bool last,
                                      const UploadPlan& plan, std::vector<const PendingChange*>& chunk,
                                      const RunCtx& ctx) {
  std::vector<char> dropped(changes.size(), 0);
  if (ctx.stopped()) return core::fail("durduruldu");
  const std::int64_t own = Locked(st)->cfg.deviceId.value_or(0);
  Uploader up(app, st, c, changes, plan.jobs, dropped, ctx);
  for (std::size_t w = 0; w <= window.size(); ++w) {
    if (w == window.size() && !last) break;
    if (w < window.size()) {
      const std::size_t k = window[w];
      if (!up.wait_for(plan.need[w])) return up.finish();  // the upload's failure
      if (up.dropped(k)) continue;
      chunk.push_back(&changes[k]);
      if (chunk.size() < kCommitChunk) continue;
    }
    if (chunk.empty()) continue;
    if (ctx.stopped()) return core::fail("durduruldu");  // `up` stops as it goes
    QTRY(commit_chunk(app, st, db, c, ns, own, chunk));
    chunk.clear();
  }
  return up.finish();
}

void show_committed(core::App& app, SyncState& st) {
  set_status(app, st, [](Status& s) { s.transferring.reset(); });
  {
    // The feed position stays with the pull: a commit's seq would skip other
    // devices' changes made in between.
    Locked in(st);
    save_locked(*in);
  }
  set_status(app, st, [](Status& s) {
    s.state = "idle";
    s.queued = 0;
    s.error.reset();
    s.lastSyncAt = now_iso();
  });
  emit_changed(app);
}

}  // namespace

std::string PendingChange::local_path() const {
  if (own_local && place) return place->own_path(change.path).value_or("");
  return local ? *local : std::string();
}

std::span<const std::string> PendingChange::block_list() const {
  if (one_block && change.hash) return {&*change.hash, 1};
  if (blocks) return *blocks;
  return {};
}

bool learn_lost_commit(IndexDb& db, const NodeChange& ch) {
  if (ch.kind == "dir" || ch.conflictVersionId || !ch.versionId) return false;
  auto sent = sent_get(db, ch.deviceId, ch.path);
  if (!sent || ch.seq <= sent->since || sent->deleted != ch.isDeleted || (!ch.isDeleted && sent->hash != ch.hash))
    return false;
  PendingChange p;
  p.ns = ch.deviceId;
  p.local = std::make_unique<std::string>(sent->local);
  p.blocks = std::make_unique<std::vector<std::string>>(split_blocks(sent->blocks.value_or("")));
  p.size = sent->size;
  p.mtime = sent->mtime;
  p.change.path = ch.path;
  if (sent->moved_from) p.change.movedFrom = std::make_unique<std::string>(*sent->moved_from);
  p.change.hash = sent->hash;
  if (sent->deleted) p.change.deleted = true;
  CommitResult r;
  r.path = ch.path;
  r.status = "ok";
  r.nodeId = ch.id;
  r.versionId = ch.versionId;
  std::vector<ConflictInfo> none;
  apply_result(db, ch.deviceId, r, {{p.change.path, &p}}, none);
  sent_del(db, ch.deviceId, ch.path);
  core::log::info("sync", "sync: yanıtı alınamayan gönderim akıştan kaydedildi: {}", ch.path);
  return true;
}

core::Result<void> commit_changes(core::App& app, SyncState& st, IndexDb& db, PendingList changes,
                                  const std::set<NsPath>& exact_moves, const RunCtx& ctx) {
  set_status(app, st, [&](Status& s) {
    s.state = "syncing";
    s.queued = changes.size();
  });
  auto built = st.client();
  if (!built) return std::move(built).take_error();
  Client c = std::move(*built);
  c.set_cancel(ctx.cancel);
  // Namespace by namespace, a window of commits at a time: what is checked
  // and planned for the blocks stays the size of a window, not of the run.
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < changes.size(); ++k) groups[changes[k].ns].push_back(k);
  for (const auto& [ns, list] : groups) {
    std::vector<const PendingChange*> chunk;
    for (std::size_t at = 0; at < list.size(); at += kCommitWindow) {
      const std::size_t n = std::min(kCommitWindow, list.size() - at);
      const auto window = std::span<const std::size_t>(list).subspan(at, n);
      auto missing = missing_blocks(c, changes, window, exact_moves);
      if (!missing) return std::move(missing).take_error();
      const UploadPlan plan = plan_uploads(changes, window, *missing, exact_moves);
      QTRY(commit_as_uploaded(app, st, db, c, ns, changes, window, at + n == list.size(), plan, chunk, ctx));
    }
  }
  show_committed(app, st);
  return {};
}

}  // namespace devsync
