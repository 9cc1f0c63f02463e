// This device at the service: the settings file and its records, the session
// and device credentials, and the HTTP client that carries them for every
// sync, clipboard and agent request. The sync engine (sync/sync.h) builds on
// it; the clipboard sync and the assistant agent need nothing else of sync.
// (The names stay in devsync, the namespace these callers already spell.)
//
// Threading: ServiceState's fields sit behind its own lock, which its
// operations hold only for short steps; the records here are plain values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/decode.h"
#include "core/http.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace devsync {

namespace fs = std::filesystem;
using core::Json;

// ---------------------------------------------------------------- settings records

// One synced root of this device.
struct RootCfg {
  std::string localPath;
  std::string relPath;
  std::string kind;  // "dir" or "file"; anything but "file" is treated as a folder
  std::string mode;  // "rw" or "ro": whether other devices may change it through mirrors
  bool enabled = false;
  bool operator==(const RootCfg&) const = default;
};
constexpr auto quorin_fields(const RootCfg*) {
  return core::fields("RootCfg", core::req("localPath", &RootCfg::localPath), core::req("relPath", &RootCfg::relPath),
                      core::req("kind", &RootCfg::kind), core::req("mode", &RootCfg::mode),
                      core::req("enabled", &RootCfg::enabled));
}

// Roots of another device mirrored here ("" mirrors all of them).
struct MirrorCfg {
  std::int64_t sourceDeviceId = 0;
  std::string sourcePath;
  bool enabled = false;
  bool operator==(const MirrorCfg&) const = default;
};
constexpr auto quorin_fields(const MirrorCfg*) {
  return core::fields("MirrorCfg", core::req("sourceDeviceId", &MirrorCfg::sourceDeviceId),
                      core::req("sourcePath", &MirrorCfg::sourcePath), core::req("enabled", &MirrorCfg::enabled));
}

// A friend's share mirrored here, below mirror root / ownerUsername / deviceSlug.
struct ShareMirrorCfg {
  std::int64_t shareId = 0;
  std::string ownerUsername;
  std::int64_t deviceId = 0;
  std::string deviceSlug;
  std::string path;
  std::string kind;
  std::string mode;
  bool enabled = false;
  bool operator==(const ShareMirrorCfg&) const = default;
};
constexpr auto quorin_fields(const ShareMirrorCfg*) {
  return core::fields("ShareMirrorCfg", core::req("shareId", &ShareMirrorCfg::shareId),
                      core::req("ownerUsername", &ShareMirrorCfg::ownerUsername),
                      core::req("deviceId", &ShareMirrorCfg::deviceId),
                      core::req("deviceSlug", &ShareMirrorCfg::deviceSlug), core::req("path", &ShareMirrorCfg::path),
                      core::req("kind", &ShareMirrorCfg::kind), core::req("mode", &ShareMirrorCfg::mode),
                      core::req("enabled", &ShareMirrorCfg::enabled));
}

// The record of config.json. Members default to the "default record" (the
// one of a new state and of sync_unlink); a file with absent clipboard keys
// reads them as clipMaxMb 20 and the three send switches true instead.
struct SyncConfig {
  std::optional<std::int64_t> deviceId;
  std::optional<std::string> deviceKey;
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::vector<RootCfg> roots;
  std::vector<MirrorCfg> mirrors;
  std::optional<std::string> mirrorRoot;
  std::int64_t lastSeq = 0;
  bool paused = false;
  // Clipboard sync settings: stored here, read and written by the clipboard module.
  bool clipAutoSend = false;
  bool clipAutoReceive = false;
  std::vector<std::int64_t> clipAutoReceiveFrom;
  std::uint32_t clipMaxMb = 0;
  bool clipSendText = false;
  bool clipSendImage = false;
  bool clipSendFile = false;
  std::vector<ShareMirrorCfg> shareMirrors;
  bool operator==(const SyncConfig&) const = default;
};
constexpr auto quorin_fields(const SyncConfig*) {
  using C = SyncConfig;
  return core::fields("SyncConfig", core::opt("deviceId", &C::deviceId), core::opt("deviceKey", &C::deviceKey),
                      core::opt("slug", &C::slug), core::opt("name", &C::name), core::req("roots", &C::roots),
                      core::req("mirrors", &C::mirrors), core::opt("mirrorRoot", &C::mirrorRoot),
                      core::req("lastSeq", &C::lastSeq), core::req("paused", &C::paused),
                      core::def("clipAutoSend", &C::clipAutoSend), core::def("clipAutoReceive", &C::clipAutoReceive),
                      core::def("clipAutoReceiveFrom", &C::clipAutoReceiveFrom), core::def("clipMaxMb", &C::clipMaxMb),
                      core::def("clipSendText", &C::clipSendText), core::def("clipSendImage", &C::clipSendImage),
                      core::def("clipSendFile", &C::clipSendFile), core::def("shareMirrors", &C::shareMirrors));
}

// Strict readers (unknown keys skipped; a duplicate or missing key or a wrong
// type rejects the whole record, with texts such as "missing field `enabled`").
// They also accept the array form (values in key order). Command arguments of
// these records are read the same way.
core::Result<RootCfg> read_root_cfg(const Json& j);
core::Result<MirrorCfg> read_mirror_cfg(const Json& j);
core::Result<ShareMirrorCfg> read_share_mirror_cfg(const Json& j);
core::Result<SyncConfig> read_sync_config(const Json& j);
// The bytes of config.json (or a service answer) as a record; duplicate keys
// anywhere reject it.
core::Result<SyncConfig> parse_sync_config(std::string_view text);
core::Result<std::vector<RootCfg>> parse_root_list(std::string_view text);
core::Result<std::vector<MirrorCfg>> parse_mirror_list(std::string_view text);

// Every key of the field list, in its order.
Json to_json(const RootCfg& r);
Json to_json(const MirrorCfg& m);
Json to_json(const ShareMirrorCfg& s);
Json to_json(const SyncConfig& c);
// The form handed to the interface: a present deviceKey becomes "***".
Json masked(const SyncConfig& c);
// The pretty form written to config.json (two-space indent, no final newline).
std::string config_text(const SyncConfig& c);

// ---------------------------------------------------------------- status and conflicts

struct Transfer {
  std::string name;
  float progress = 0;  // written in its shortest form as a 32-bit float
  std::string dir;     // "up" or "down"
  bool operator==(const Transfer&) const = default;
};
constexpr auto quorin_fields(const Transfer*) {
  return core::fields("SyncTransfer", core::req("name", &Transfer::name), core::req("progress", &Transfer::progress),
                      core::req("dir", &Transfer::dir));
}

struct Status {
  std::string state = "idle";  // idle, syncing, paused, offline, error
  std::uint64_t queued = 0;
  std::optional<Transfer> transferring;
  std::optional<std::string> lastSyncAt;
  std::optional<std::string> error;
  std::int64_t lastSeq = 0;
  bool operator==(const Status&) const = default;
};
constexpr auto quorin_fields(const Status*) {
  return core::fields("SyncStatus", core::req("state", &Status::state), core::req("queued", &Status::queued),
                      core::opt("transferring", &Status::transferring), core::opt("lastSyncAt", &Status::lastSyncAt),
                      core::opt("error", &Status::error), core::req("lastSeq", &Status::lastSeq));
}

struct ConflictInfo {
  std::int64_t nodeId = 0;
  std::string path;
  std::int64_t deviceId = 0;
  std::int64_t versionId = 0;
  std::int64_t headVersionId = 0;
  std::string at;
  bool operator==(const ConflictInfo&) const = default;
};
constexpr auto quorin_fields(const ConflictInfo*) {
  return core::fields("ConflictInfo", core::req("nodeId", &ConflictInfo::nodeId),
                      core::req("path", &ConflictInfo::path), core::req("deviceId", &ConflictInfo::deviceId),
                      core::req("versionId", &ConflictInfo::versionId),
                      core::req("headVersionId", &ConflictInfo::headVersionId), core::req("at", &ConflictInfo::at));
}

Json to_json(const Transfer& t);
Json to_json(const Status& s);
Json to_json(const ConflictInfo& c);

// ---------------------------------------------------------------- service client

struct ServiceFields;

// The HTTP client of every sync, clipboard and agent request: Authorization
// "Bearer <token>" always, X-Sync-Device and X-Sync-Key when both are known,
// 600 s for the whole request, no user agent. ServiceState builds one from the
// session as it is; it is used without the lock. Transport failures read
// "error sending request for url (URL): ...".
class Client {
 public:
  const std::string& api() const { return api_; }
  const core::http::HeaderList& headers() const { return headers_; }

  // A request to api + path with the default headers and time-out.
  core::http::Request request(std::string method, std::string_view path) const;
  core::Result<core::http::Response> send(core::http::Request req) const;
  core::Result<core::http::Response> get(std::string_view path) const;
  // A compact JSON body with Content-Type application/json.
  core::Result<core::http::Response> send_json(std::string method, std::string_view path, const Json& body) const;
  // Aborts this client's requests in flight (a stopping engine uses it).
  void set_cancel(std::shared_ptr<std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }

 private:
  friend core::Result<Client> client(const ServiceFields& in);
  std::string api_;
  core::http::HeaderList headers_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  core::http::Session session_;  // copies share its open connections
};

// One message for a failed (non-2xx) answer: the service's JSON "error" text,
// else a Turkish text chosen by status, else "HTTP {status}: {first 160 chars}".
std::string api_err(const core::http::Response& resp);
// A response whose status is 2xx, else the failure text of api_err; a
// transport failure passes through unchanged.
core::Result<core::http::Response> expect_2xx(core::Result<core::http::Response> r);
// The HTTP client's wording for a body that is not what the caller expects.
std::string decode_error(const std::string& url);
// The body as JSON, or the decoding error text.
core::Result<Json> json_body(const core::http::Response& r, const std::string& url);
// SHA-256 (hex) of the machine id followed by the user name.
std::string fingerprint();

// ---------------------------------------------------------------- this device at the service

// The block size of the service's block store.
inline constexpr std::size_t kBlockSize = 4u << 20;  // 4 MiB

// The client of the registered device, with the device's id.
struct DeviceClient {
  Client client;
  std::int64_t device_id = 0;
};

// The settings copy, the session the interface passed and the status, behind
// one plain mutex that each operation below holds for a short step (never
// across a request). The sync module's SyncState extends it with the engine's
// fields under the same lock; the shell registers that one object under both
// types, and the clipboard sync and the agent use only these operations,
// after init_dir.
class ServiceState {
 public:
  ServiceState();
  virtual ~ServiceState();
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // A copy of the settings.
  SyncConfig config() const;
  // Changes the settings and saves them, both under the lock; the save's
  // outcome. Before init_dir the change stays in memory.
  core::Result<void> change_config(const std::function<void(SyncConfig&)>& change);
  // Stores the session token and the service address (trailing "/" removed)
  // that the interface passed.
  void set_session(std::string token, std::string api);
  // The service client of the session and the device identity as they are now.
  core::Result<Client> client() const;
  // The client of the registered device; fails with `unregistered` while no
  // device id is stored, else with the client's own failure.
  core::Result<DeviceClient> device_client(std::string_view unregistered) const;
  // The status last published with sync:status.
  Status status() const;

 protected:
  // For a state whose fields record extends ServiceFields.
  explicit ServiceState(std::unique_ptr<ServiceFields> fields);
  mutable std::mutex mu_;
  std::unique_ptr<ServiceFields> inner_;

 private:
  friend class ServiceLock;  // the library's own access to the fields (service/state.h)
};

// ---------------------------------------------------------------- settings file

// Loads config.json once per process (later calls do nothing), expands and
// migrates a "~" mirror root. An unreadable or invalid file gives the default
// record and is kept aside as config.json.bad.
void init_dir(core::App& app, ServiceState& st);
// Writes config.json atomically (temporary file, fsync, rename), mode 0600, in
// a folder made 0700. Saves are serialised process-wide.
core::Result<void> save_cfg(const fs::path& dir, const SyncConfig& cfg);
// Copies a folder tree: links as links, special files left out; the first error
// ends the copy.
core::Result<void> copy_dir_all(const fs::path& from, const fs::path& to);
// $HOME (else $USERPROFILE, else ".") joined with "QuorinSync".
std::string default_mirror_root();
// cfg.mirrorRoot when present, else default_mirror_root().
std::string mirror_root(const SyncConfig& cfg);

}  // namespace devsync
