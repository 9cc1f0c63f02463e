// The fields of SyncState and the lock over them, for this module's engine and
// commands; other modules use SyncState's operations (sync/sync.h) and those
// of its ServiceState part (service/service.h).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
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
  std::string retry_cause;         // why the last change left for a later pull could not be brought in
  std::set<std::string> dropped;   // feed paths not written here (own names, too long), logged once each
  bool leftovers_swept = false;    // the mirror root was cleared of earlier processes' temporary files
  bool service_went_back = false;  // a commit's answer showed it: the next pull forgets the service's ids
  bool service_restored = false;   // found by this pull, not yet shown in the status
  bool rescan_all = false;         // the next pass scans everything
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

// What a run of the scan, the pull or the download may be told to stop by.
struct RunCtx {
  std::shared_ptr<std::atomic<bool>> cancel;  // set when the engine stops
  bool stopped() const { return cancel && cancel->load(); }
  // Tests only: runs between the scan and the upload of its changes.
  std::function<void()> after_scan;
  // Asked by the pull after each page: true when it is to stop there (local
  // changes due to be sent) and go on in the next pass, after their scan.
  std::function<bool()> yield;
  bool yield_due() const { return yield && yield(); }
};

// Changes `status` under the lock, then emits sync:status with a copy. While
// the scan has notices, an idle state shows them as an error instead.
void set_status(core::App& app, SyncState& st, const std::function<void(Status&)>& change);
// The notices as one message; empty when there are none.
std::string notice_text(const std::map<std::string, Notice>& notices);
void emit_changed(core::App& app);

// The failure of a device request while this device is not registered.
inline constexpr std::string_view kNotRegistered = "kayıtlı değil";

}  // namespace devsync
