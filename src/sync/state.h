// The fields of SyncState and the lock over them, for this module's engine and
// commands; other modules use SyncState's operations (sync/sync.h) and those
// of its ServiceState part (service/service.h).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/state.h"
#include "sync/sync.h"

namespace devsync {

// A problem the scan keeps reporting until it is gone (a synced folder that
// came back empty, two files with one server path): the status shows it as
// its error meanwhile.
struct Notice {
  std::string message;
  std::vector<std::string> paths;  // the local paths it is about
};

// The engine's fields, beside the settings, session and status of ServiceFields.
struct Inner : ServiceFields {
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
  explicit Locked(SyncState& st) : lk_(st.mu_), in_(static_cast<Inner&>(*st.inner_)) {}
  Inner* operator->() const { return &in_; }
  Inner& operator*() const { return in_; }

 private:
  std::unique_lock<std::mutex> lk_;
  Inner& in_;
};

// The failure of a device request while this device is not registered.
inline constexpr std::string_view kNotRegistered = "kayıtlı değil";

}  // namespace devsync
