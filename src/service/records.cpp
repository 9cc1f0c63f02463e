// JSON forms of the settings records, the status and the conflict record.
#include <fmt/format.h>

#include "core/json_read.h"
#include "service/service.h"

namespace devsync {

namespace {

// Parses the whole text first, then reads each element with `read_one`; take_error hands the parse
// failure on under the list's own result type.
template <class T, class F>
core::Result<std::vector<T>> parse_list(std::string_view text, F read_one) {
  auto j = core::parse_strict(text);
  if (!j) return std::move(j).take_error();
  return core::read_each<T>(*j, read_one);
}

}  // namespace

core::Result<RootCfg> read_root_cfg(const Json& j) { return core::read_fields<RootCfg>(j); }

core::Result<MirrorCfg> read_mirror_cfg(const Json& j) { return core::read_fields<MirrorCfg>(j); }

core::Result<ShareMirrorCfg> read_share_mirror_cfg(const Json& j) { return core::read_fields<ShareMirrorCfg>(j); }

// The values set here are the starting record, and keys present in the file replace them: no
// clipMaxMb gives 20, a stored 5 stays 5. SyncConfig{} itself has 0 there.
core::Result<SyncConfig> read_sync_config(const Json& j) {
  SyncConfig c;
  // A file with absent clipboard keys reads these defaults, unlike the default record.
  c.clipMaxMb = 20;
  c.clipSendText = c.clipSendImage = c.clipSendFile = true;
  return core::read_fields(j, std::move(c));
}

core::Result<SyncConfig> parse_sync_config(std::string_view text) {
  auto j = core::parse_strict(text);
  if (!j) return std::move(j).take_error();
  return read_sync_config(*j);
}

core::Result<std::vector<RootCfg>> parse_root_list(std::string_view text) {
  return parse_list<RootCfg>(text, read_root_cfg);
}

core::Result<std::vector<MirrorCfg>> parse_mirror_list(std::string_view text) {
  return parse_list<MirrorCfg>(text, read_mirror_cfg);
}

Json to_json(const RootCfg& r) { return core::write_fields(r); }
Json to_json(const MirrorCfg& m) { return core::write_fields(m); }
Json to_json(const ShareMirrorCfg& s) { return core::write_fields(s); }
// Reading and writing use the same field list, so a member added to quorin_fields is covered by
// both.
Json to_json(const SyncConfig& c) { return core::write_fields(c); }

// Masks the JSON, not the record. Never save this form: the stars would replace the real key.
Json masked(const SyncConfig& c) {
  Json j = to_json(c);
  if (c.deviceKey) j["deviceKey"] = "***";
  return j;
}

// Invalid UTF-8 is replaced instead of throwing. keep_good_copy compares these texts to detect
// changes, so equal records must always give equal text.
std::string config_text(const SyncConfig& c) { return to_json(c).dump(2, ' ', false, Json::error_handler_t::replace); }

Json to_json(const Transfer& t) { return core::write_fields(t); }
Json to_json(const Status& s) { return core::write_fields(s); }
Json to_json(const ConflictInfo& c) { return core::write_fields(c); }

}  // namespace devsync
