// The engine loop: one pass after the other, each in a fixed order, with a
// wait of at most a second between them that a command's wake-up ends early.
#include "sync/engine.h"

#include <malloc.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "core/log.h"
#include "platform/host.h"
#include "sync/paths.h"
#include "sync/pull.h"
#include "sync/scan.h"

namespace devsync {

namespace {

constexpr auto kBackdate = std::chrono::seconds(3600);
constexpr auto kDebounce = std::chrono::seconds(3);
constexpr auto kFullScan = std::chrono::seconds(600);
// While some folders could not be watched, changes there are found by full scans this often.
constexpr auto kFullScanUnwatched = std::chrono::seconds(60);
// A failed scan's changes are still to be sent: its paths are tried again
// this long after, a whole tree after the longer wait.
constexpr auto kScanRetry = std::chrono::seconds(10);
constexpr auto kFullScanRetry = std::chrono::seconds(60);
constexpr auto kHeartbeat = std::chrono::seconds(60);
constexpr auto kPullEvery = std::chrono::seconds(60);
// A pull has the engine to itself this long; after that, paths due to be sent
// stop it at the end of a page (the read-back of a large first sync takes
// minutes).
constexpr auto kPullFirst = std::chrono::seconds(2);
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr auto kPausedWait = std::chrono::seconds(5);
// While the first-pull rule keeps holding, the first pull is tried again this
// long after the last try, not in every pass.
constexpr auto kFirstPullBackoff = std::chrono::seconds(10);

// A run over many files frees what it built, but the allocator keeps most of
// the pages for itself (in every thread's arena): an engine that then idles
// would hold the run's peak for good. Handed back once a run is over.
void give_back_freed_memory() { ::malloc_trim(0); }

// malloc_trim cannot shrink the free space at the top of a thread's own arena,
// only free() does, and only past the trim threshold, which glibc raises to
// twice the largest block freed so far (up to 64 MiB): the workers of a first
// sync of a million files left 17.6 MiB each that way, and what stayed after
// it depended on which of them ran last. Fixed at what a block buffer would
// raise them to, so those are still reused from the heap and larger buffers
// are mapped on their own and unmapped when freed.
void bound_arena_tops() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kMapFrom = static_cast<int>(kBlockSize + (64u << 10));
    ::mallopt(M_MMAP_THRESHOLD, kMapFrom);
    ::mallopt(M_TRIM_THRESHOLD, 2 * kMapFrom);
  });
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<bool> heartbeat(SyncState& st, const RunCtx& ctx) {
  auto built = st.client();
  if (!built) return std::nullopt;
  Client c = std::move(*built);
  c.set_cancel(ctx.cancel);
  auto req = c.request("POST", "/api/sync/heartbeat");
  auto r = c.send(std::move(req));
  return r && r->success();
}

Engine::Engine(core::App& app, SyncState& st, std::uint64_t gen, Ops ops)
    : app_(app), st_(st), gen_(gen), ops_(std::move(ops)) {
  auto now = st.clock->now();
  last_full_ = now - kBackdate;
  last_pull_ = now - kBackdate;
  last_heartbeat_ = now - kBackdate;
}

Engine::~Engine() { watcher_.reset(); }

bool Engine::start_watching(std::size_t max_watches) {
  watcher_ =
      platform::FsWatcher::create([this](platform::FsWatcher::Event ev) { on_event(std::move(ev)); }, max_watches);
  return watcher_ != nullptr;
}

void Engine::on_event(platform::FsWatcher::Event ev) {
  std::lock_guard lk(events_mu_);
  if (ev.overflow) overflow_ = true;
  for (auto& p : ev.paths) events_.push_back(std::move(p));
}

bool Engine::due(Clock::time_point since, std::chrono::seconds interval, Clock::time_point now) const {
  return now - since > interval;
}

void Engine::watch_folders() {
  if (!watcher_) return;
  std::vector<std::string> roots, shares, mirrors;
  {
    Locked in(st_);
    const auto& cfg = in->cfg;
    std::string root = mirror_root(cfg);
    for (const auto& r : cfg.roots)
      if (r.enabled && usable_local_root(r.localPath)) roots.push_back(r.localPath);
    // A shared file's own path stays free for the file: its folder is watched.
    for (const auto& s : cfg.shareMirrors)
      if (s.enabled && s.mode == "rw")
        if (auto f = share_folder(root, s))
          shares.push_back(platform::utf8_lossy((s.kind == "file" ? f->parent_path() : *f).string()));
    for (const auto& m : mirror_sources(cfg, in->slugs, in->roots_cache)) mirrors.push_back(m.root.localPath);
  }
  for (const auto& r : roots)
    if (watched_.insert(r).second) watcher_->watch_recursive(r);
  for (const auto& s : shares) {
    std::error_code ec;
    fs::create_directories(s, ec);
    if (watched_.insert(s).second) watcher_->watch_recursive(s);
  }
  for (const auto& m : mirrors)
    if (!watched_.count(m) && exists(m)) {
      watched_.insert(m);
      watcher_->watch_recursive(m);
    }
}

void Engine::drain() {
  std::vector<std::string> paths;
  bool overflow;
  {
    std::lock_guard lk(events_mu_);
    paths.swap(events_);
    overflow = overflow_;
    overflow_ = false;
  }
  if (overflow) last_full_ = st_.clock->now() - kBackdate;  // changes were lost: scan everything
  if (paths.empty()) return;
  Locked in(st_);
  auto now = st_.clock->now();
  for (auto& p : paths) in->pending[p] = now;
}

bool Engine::pull_gives_way() {
  drain();
  auto now = st_.clock->now();
  if (!pull_started_ || now - *pull_started_ < kPullFirst) return false;
  Locked in(st_);
  for (const auto& [path, at] : in->pending)
    if (now >= at + kDebounce) return true;
  return false;
}

bool Engine::alive() const { return st_.engine->current(*Locked(st_), gen_); }

std::optional<Clock::duration> Engine::pass() {
  if (!alive()) return std::nullopt;
  watch_folders();
  drain();
  if (Locked(st_)->cfg.paused) {
    // The paths waiting while paused are what the card counts as queued.
    const std::uint64_t waiting = Locked(st_)->pending.size();
    set_status(app_, st_, [&](Status& s) {
      s.state = "paused";
      s.queued = waiting;
    });
    return kPausedWait;
  }
  bool first_pull = false;
  std::vector<std::string> dirty = take_quiet_paths(first_pull);
  if (first_pull) {
    first_pull_before_scan();
  } else {
    first_pull_tried_.reset();
  }
  scan_step(dirty);
  if (!alive()) return std::nullopt;  // a stopped run's failure is not news
  heartbeat_step();
  if (!pull_step()) return std::nullopt;
  return kIdleWait;
}

std::vector<std::string> Engine::take_quiet_paths(bool& first_pull) {
  std::vector<std::string> dirty;
  Locked in(st_);
  auto now = st_.clock->now();
  for (auto it = in->pending.begin(); it != in->pending.end();) {
    auto age =
        now > it->second ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second) : std::chrono::seconds(0);
    if (age >= kDebounce) {
      dirty.push_back(it->first);
      it = in->pending.erase(it);
    } else {
      ++it;
    }
  }
  bool mirror_on = false;
  for (const auto& m : in->cfg.mirrors) mirror_on |= m.enabled;
  first_pull = mirror_on && in->roots_cache.empty();
  return dirty;
}

void Engine::first_pull_before_scan() {
  if (first_pull_tried_ && st_.clock->now() - *first_pull_tried_ < kFirstPullBackoff) return;
  last_pull_ = st_.clock->now();
  pull_started_.reset();  // the first pull runs whole: the scan after it needs its files
  auto r = ops_.pull();
  if (!r) core::log::warn("sync", "ilk çekim: {}", r.error());
  // Failed, or through but with no roots loaded (every roots request
  // refused): either way the rule still holds and would pull every pass.
  first_pull_tried_ = st_.clock->now();
}

void Engine::scan_step(std::vector<std::string>& dirty) {
  auto full_every = watcher_ && watcher_->incomplete() ? kFullScanUnwatched : kFullScan;
  std::optional<core::Result<void>> scanned;
  bool full = std::exchange(Locked(st_)->rescan_all, false) || due(last_full_, full_every, st_.clock->now());
  if (full) {
    core::log::debug("sync", "sync: tam tarama");
    scanned = ops_.scan(std::nullopt);
    last_full_ = st_.clock->now();
  } else if (!dirty.empty()) {
    core::log::debug("sync", "sync: {} değişen yol taranıyor", dirty.size());
    scanned = ops_.scan(dirty);
  }
  // A pull due in this pass would take the freed pages again: they go back after it.
  const bool pull_next = st_.pull_now.load() || due(last_pull_, kPullEvery, st_.clock->now());
  if (scanned && !pull_next) give_back_freed_memory();
  if (!alive() || !scanned || *scanned) return;
  core::log::warn("sync", "sync: tarama/yükleme başarısız: {}", scanned->error());
  // Tried again soon: the whole scan, or the paths it was given.
  auto now = st_.clock->now();
  if (full) {
    last_full_ = std::min(last_full_, now - full_every + kFullScanRetry);
  } else {
    Locked in(st_);
    for (auto& p : dirty) in->pending.emplace(std::move(p), now + kScanRetry - kDebounce);
  }
  std::string msg = fmt::format("Tarama/yükleme: {}", scanned->error());
  set_status(app_, st_, [&](Status& s) {
    s.state = "error";
    s.error = msg;
  });
  app_.emit("sync:error", Json{{"message", msg}});
}

void Engine::heartbeat_step() {
  if (!due(last_heartbeat_, kHeartbeat, st_.clock->now())) return;
  last_heartbeat_ = st_.clock->now();
  auto ok = ops_.heartbeat();
  if (!ok) return;
  set_status(app_, st_, [&](Status& s) {
    if (*ok && s.state == "offline") {
      s.state = "idle";
      s.error.reset();
    } else if (!*ok && s.state == "idle") {
      s.state = "offline";
    }
  });
}

bool Engine::pull_step() {
  if (!st_.pull_now.exchange(false) && !due(last_pull_, kPullEvery, st_.clock->now())) return true;
  last_pull_ = st_.clock->now();
  pull_started_ = last_pull_;
  core::log::debug("sync", "sync: değişiklik akışı çekiliyor");
  auto r = ops_.pull();
  give_back_freed_memory();
  if (!alive()) return false;
  if (r) return true;
  core::log::warn("sync", "sync: çekim başarısız: {}", r.error());
  bool network = core::no_answer(r.code());
  std::string msg = network ? "Sunucuya ulaşılamıyor" : fmt::format("Sunucudan çekme: {}", r.error());
  set_status(app_, st_, [&](Status& s) {
    s.state = network ? "offline" : "error";
    s.error = msg;
  });
  return true;
}

void Engine::run() {
  while (auto wait = pass()) st_.wake.wait_for(*wait);
}

void run_engine(core::App& app, SyncState& st, std::uint64_t gen, std::shared_ptr<std::atomic<bool>> cancel) {
  RunCtx ctx{cancel, {}, {}};
  Engine::Ops ops{
      [&](const std::optional<std::vector<std::string>>& dirty) { return scan_and_commit(app, st, dirty, ctx); },
      [&] { return pull(app, st, ctx); },
      [&] { return heartbeat(st, ctx); },
  };
  bound_arena_tops();
  Engine e(app, st, gen, std::move(ops));
  ctx.yield = [&e] { return e.pull_gives_way(); };
  core::log::info("sync", "sync: motor başladı");
  e.start_watching();
  e.run();
  core::log::info("sync", "sync: motor durdu");
}

}  // namespace devsync
