// A damaged index.db is started anew instead of stopping sync: the feed is
// read again from its start, and the scan and the pull record the files that
// are here as they meet them.
#include <sys/stat.h>

#include <cerrno>

#include "core/log.h"
#include "sync/index_db.h"
#include "sync/state.h"

namespace devsync {

namespace {

void read_feed_again(SyncState& st) {
  {
    Locked in(st);
    in->cfg.lastSeq = 0;
    save_locked(*in);
  }
  st.pull_now = true;
}

}  // namespace

core::Result<std::unique_ptr<IndexDb>> open_index(SyncState& st, const fs::path& dir) {
  // No index where the feed position says one was kept (a device that never
  // had one is at position 0): lost, and read like a damaged one.
  struct stat sb;
  const bool lost = ::stat((dir / "index.db").c_str(), &sb) != 0 && errno == ENOENT && Locked(st)->cfg.lastSeq > 0;
  auto opened = db(dir);
  if (opened && ((*opened)->rebuilt() || lost)) {
    if (lost) core::log::warn("sync", "sync: index.db yok; akış baştan okunuyor");
    // This device's own changes in the feed are news: what it deleted or
    // moved here since can no longer be told from what it never had.
    replay_start(**opened);
    read_feed_again(st);
  }
  return opened;
}

core::Result<void> index_health(SyncState& st, IndexDb& c) {
  auto h = c.health();
  if (!h && c.damaged()) {
    c.set_aside_when_closed();
    read_feed_again(st);
  }
  return h;
}

}  // namespace devsync
