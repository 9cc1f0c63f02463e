// A damaged index.db is started anew instead of stopping sync: the feed is
// read again from its start, and the scan and the pull record the files that
// are here as they meet them.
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
  auto opened = db(dir);
  if (opened && (*opened)->rebuilt()) read_feed_again(st);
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
