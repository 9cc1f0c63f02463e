// The fields of SyncState and the lock over them, for this module's engine and
// commands; other modules use SyncState's operations (sync/sync.h).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sync.h"

namespace devsync {

// A problem the scan keeps reporting until it is gone (a synced folder that
// came back empty, two files with one server path): the status shows it as
// its error meanwhile.
struct Notice {
  std::string message;
  std::vector<std::string> paths;  // the local paths it is about
};

struct Inner {
  SyncConfig cfg;     // in-memory copy of config.json
  std::string token;  // session token as the interface passed it
  std::string api;    // service origin, trailing "/" removed
  fs::path dir;       // sync directory; empty until init_dir ran
  Status status;
  std::vector<std::string> ignore;                           // gitignore-style patterns
  std::map<std::string, Clock::time_point> pending;          // local path -> last change event
  std::map<std::int64_t, std::string> slugs;                 // device id -> slug (as the service sent it)
  std::map<std::int64_t, std::vector<RootCfg>> roots_cache;  // device id -> its roots
  bool running = false;                                      // an engine is meant to run
  std::map<std::string, Notice> notices;                     // by kind and place, see Notice
  std::string retry_cause;        // why the last change left for a later pull could not be brought in
  std::set<std::string> dropped;  // feed paths not written here (own names, too long), logged once each
  bool leftovers_swept = false;
  bool service_went_back = false;  // a commit's answer showed it: the next pull forgets the service's ids
  bool service_restored = false;   // found by this pull, not yet shown in the status
  bool rescan_all =
      false;  // the next pass scans everything  // the mirror root was cleared of earlier processes' temporary files
};

// Holds the state's lock while it lives and reaches the fields through it.
// Short steps only: no request is sent and nothing is awaited meanwhile.
class Locked {
 public:
  explicit Locked(SyncState& st) : lk_(st.mu_), in_(*st.inner_) {}
  Inner* operator->() const { return &in_; }
  Inner& operator*() const { return in_; }

 private:
  std::unique_lock<std::mutex> lk_;
  Inner& in_;
};

// The failure of a device request while this device is not registered.
inline constexpr std::string_view kNotRegistered = "kayıtlı değil";

// The service address with every trailing "/" removed.
std::string trim_api(std::string api);
// Builds the client from the token and device identity of `in`; fails with
// "token", "dev" or "key" when a header value holds a control character.
core::Result<Client> client(const Inner& in);
// save_cfg of in.cfg (nothing before init_dir); a failure is noted in
// in.status.error. Call it holding the lock.
void save_locked(Inner& in);

}  // namespace devsync
