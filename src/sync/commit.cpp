// The second half of an upload run: the blocks the service lacks, the commits
// per namespace, and their results into the index as each answer arrives.
#include <sys/stat.h>

#include <map>

#include "core/log.h"
#include "core/sha256.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/paths.h"
#include "sync/scan.h"
#include "sync/service_io.h"

namespace devsync {

namespace {

constexpr std::size_t kCommitChunk = 1000;

// The conflicts of one answer, each path listed once, each announced.
void record_conflicts(core::App& app, SyncState& st, const std::vector<ConflictInfo>& found) {
  std::lock_guard lk(st.mu);
  for (const auto& c : found) {
    bool known = false;
    for (const auto& k : st.inner.conflicts) known |= k.path == c.path;
    if (known) continue;
    app.emit("sync:conflict", to_json(c));
    st.inner.conflicts.push_back(c);
  }
}

void apply_result(core::App& app, SyncState& st, IndexDb& db, std::int64_t ns, const CommitResult& r,
                  const std::vector<const PendingChange*>& chunk, std::vector<ConflictInfo>& conflicts) {
  if (r.status == "ok" || r.status == "conflict") {
    const PendingChange* p = nullptr;
    for (const auto* c : chunk)
      if (c->change.path == r.path) {
        p = c;
        break;
      }
    if (p) {
      if (p->change.movedFrom) idx_del(db, ns, *p->change.movedFrom);
      if (p->change.deleted) {
        idx_del(db, ns, r.path);
      } else {
        struct stat sb;
        // The size and time of the content that was hashed: a file that changed
        // since looks changed to the next scan and goes up again.
        if (::stat(p->local.c_str(), &sb) == 0)
          idx_put(db, ns, r.path, IndexRow{p->size, p->mtime, *p->change.hash, r.versionId, join_blocks(p->blocks), p->local},
                  r.nodeId);
      }
    }
    if (r.status == "conflict")
      conflicts.push_back({r.nodeId.value_or(0), r.path, ns, r.versionId.value_or(0), r.headVersionId.value_or(0),
                           now_iso()});
  } else if (r.status == "missing_blocks") {
    std::string list;
    for (const auto& b : r.missingBlocks.value_or(std::vector<std::string>{})) list += (list.empty() ? "" : ", ") + b;
    core::log::warn("sync", "sync: eksik blok [{}]", list);
  } else {
    core::log::warn("sync", "sync: {} → {} {}", r.path, r.status, r.message.value_or(""));
  }
  (void)app;
  (void)st;
}

}  // namespace

core::Result<void> commit_changes(core::App& app, SyncState& st, IndexDb& db, std::vector<PendingChange> changes,
                                  const std::set<NsPath>& exact_moves, const RunCtx& ctx) {
  set_status(app, st, [&](Status& s) {
    s.state = "syncing";
    s.queued = changes.size();
  });
  Client c;
  {
    std::lock_guard lk(st.mu);
    auto built = client(st.inner);
    if (!built) return std::move(built).take_error();
    c = std::move(*built);
  }
  c.set_cancel(ctx.cancel);

  auto sends_blocks = [&](const PendingChange& p) {
    return !p.change.deleted && !exact_moves.count({p.ns, p.change.path});
  };
  std::vector<std::string> needed;
  {
    std::set<std::string> uniq;
    for (const auto& p : changes)
      if (sends_blocks(p))
        for (const auto& b : p.blocks)
          if (uniq.insert(b).second) needed.push_back(b);
  }
  std::set<std::string> missing;
  if (!needed.empty()) {
    auto m = check_blocks(c, needed);
    if (!m) return std::move(m).take_error();
    missing.insert(m->begin(), m->end());
  }

  // A file that changed since it was hashed is left out of this run: its block
  // is not what the hash names, and the next scan sees the new content.
  std::vector<bool> dropped(changes.size(), false);
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const auto& p = changes[k];
    if (!sends_blocks(p)) continue;
    for (std::size_t i = 0; i < p.blocks.size(); ++i) {
      const std::string& h = p.blocks[i];
      if (!missing.count(h)) continue;
      if (ctx.stopped()) return core::fail("durduruldu");
      const std::string name = last_component(p.change.path);
      const float progress = static_cast<float>((i + 0.5) / std::max<std::size_t>(p.blocks.size(), 1));
      set_status(app, st, [&](Status& s) { s.transferring = Transfer{name, progress, "up"}; });
      auto bytes = read_block(p.local, i);
      if (!bytes) return std::move(bytes).take_error();
      if (core::sha256_hex(*bytes) != h) {
        core::log::warn("sync", "sync: {} özetten sonra değişti, bu turda gönderilmiyor", p.change.path);
        dropped[k] = true;
        break;
      }
      auto up = upload_block(c, h, *bytes);
      if (!up) return up;
      missing.erase(h);
    }
  }
  set_status(app, st, [](Status& s) { s.transferring.reset(); });

  std::map<std::int64_t, std::vector<const PendingChange*>> groups;
  for (std::size_t k = 0; k < changes.size(); ++k)
    if (!dropped[k]) groups[changes[k].ns].push_back(&changes[k]);
  std::int64_t own = 0;
  {
    std::lock_guard lk(st.mu);
    own = st.inner.cfg.deviceId.value_or(0);
  }
  for (const auto& [ns, list] : groups) {
    for (std::size_t at = 0; at < list.size(); at += kCommitChunk) {
      if (ctx.stopped()) return core::fail("durduruldu");
      std::vector<const PendingChange*> chunk(list.begin() + static_cast<std::ptrdiff_t>(at),
                                              list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), at + kCommitChunk)));
      Json body = Json::object();
      body["targetDeviceId"] = ns == own ? Json(nullptr) : Json(ns);
      Json arr = Json::array();
      for (const auto* p : chunk) arr.push_back(to_json(p->change));
      body["changes"] = std::move(arr);
      auto r = expect_2xx(c.send_json("POST", "/api/sync/commit", body));
      if (!r) return std::move(r).take_error();
      auto resp = parse_commit_resp(r->body);
      if (!resp) return core::fail(decode_error(c.api() + "/api/sync/commit"));
      // Applied at once: what the service accepted is recorded even if a later
      // commit of this run fails.
      std::vector<ConflictInfo> conflicts;
      for (const auto& res : resp->results) apply_result(app, st, db, ns, res, chunk, conflicts);
      record_conflicts(app, st, conflicts);
    }
  }
  {
    // The feed position stays with the pull: a commit's seq would skip other
    // devices' changes made in between.
    std::lock_guard lk(st.mu);
    save_locked(st.inner);
  }
  set_status(app, st, [](Status& s) {
    s.state = "idle";
    s.queued = 0;
    s.error.reset();
    s.lastSyncAt = now_iso();
  });
  emit_changed(app);
  return {};
}

}  // namespace devsync
