// The fields of ServiceState and the lock over them, for this library and for
// the sync module's state, whose fields record extends them; other modules use
// ServiceState's operations (service/service.h).
#pragma once

#include <mutex>
#include <string>

#include "service/service.h"

namespace devsync {

struct ServiceFields {
  SyncConfig cfg;     // in-memory copy of config.json
  std::string token;  // session token as the interface passed it
  std::string api;    // service origin, trailing "/" removed
  fs::path dir;       // sync directory; empty until init_dir ran
  Status status;

  // ServiceState owns the sync module's Inner through this part.
  virtual ~ServiceFields() = default;
};

// Holds the state's lock while it lives and reaches this library's fields
// through it. Short steps only: no request is sent and nothing is awaited
// meanwhile.
class ServiceLock {
 public:
  explicit ServiceLock(ServiceState& st) : lk_(st.mu_), in_(*st.inner_) {}
  ServiceFields* operator->() const { return &in_; }
  ServiceFields& operator*() const { return in_; }

 private:
  std::unique_lock<std::mutex> lk_;
  ServiceFields& in_;
};

// The service address with every trailing "/" removed.
std::string trim_api(std::string api);
// Builds the client from the token and device identity of `in`; fails with
// "token", "dev" or "key" when a header value holds a control character.
core::Result<Client> client(const ServiceFields& in);
// save_cfg of in.cfg (nothing before init_dir); a failure is noted in
// in.status.error. Call it holding the lock.
void save_locked(ServiceFields& in);

}  // namespace devsync
