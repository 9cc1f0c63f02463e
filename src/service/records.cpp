// JSON forms of the settings records, the status and the conflict record.
#include <fmt/format.h>

#include "core/json_read.h"
#include "service/service.h"

namespace devsync {

namespace {

template <class T, class F>
core::Result<std::vector<T>> parse_list(std::string_view text, F read_one) {
  auto j = core::parse_strict(text);
  if (!j) return std::move(j).take_error();
  if (!j->is_array()) return core::fail("invalid type: {}, expected a sequence", core::detail::kind_of(*j));
  std::vector<T> out;
  for (const auto& e : *j) {
    auto r = read_one(e);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
Json list_json(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(to_json(e));
  return a;
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A 32-bit float written in its shortest form that reads back the same.
Json float_json(float f) {
  std::string t = fmt::format("{}", f);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return Json::parse(t, nullptr, false);
}

}  // namespace

core::Result<RootCfg> read_root_cfg(const Json& j) {
  RootCfg r;
  core::RecordReader in(j, "struct RootCfg", true);
  in.req("localPath", r.localPath);
  in.req("relPath", r.relPath);
  in.req("kind", r.kind);
  in.req("mode", r.mode);
  in.req("enabled", r.enabled);
  QTRY(in.finish());
  return r;
}

core::Result<MirrorCfg> read_mirror_cfg(const Json& j) {
  MirrorCfg m;
  core::RecordReader in(j, "struct MirrorCfg", true);
  in.req("sourceDeviceId", m.sourceDeviceId);
  in.req("sourcePath", m.sourcePath);
  in.req("enabled", m.enabled);
  QTRY(in.finish());
  return m;
}

core::Result<ShareMirrorCfg> read_share_mirror_cfg(const Json& j) {
  ShareMirrorCfg s;
  core::RecordReader in(j, "struct ShareMirrorCfg", true);
  in.req("shareId", s.shareId);
  in.req("ownerUsername", s.ownerUsername);
  in.req("deviceId", s.deviceId);
  in.req("deviceSlug", s.deviceSlug);
  in.req("path", s.path);
  in.req("kind", s.kind);
  in.req("mode", s.mode);
  in.req("enabled", s.enabled);
  QTRY(in.finish());
  return s;
}

core::Result<SyncConfig> read_sync_config(const Json& j) {
  SyncConfig c;
  // A file with absent clipboard keys reads these defaults, unlike the default record.
  c.clipMaxMb = 20;
  c.clipSendText = c.clipSendImage = c.clipSendFile = true;
  core::RecordReader in(j, "struct SyncConfig", true);
  in.opt("deviceId", c.deviceId);
  in.opt("deviceKey", c.deviceKey);
  in.opt("slug", c.slug);
  in.opt("name", c.name);
  in.req("roots", c.roots);
  in.req("mirrors", c.mirrors);
  in.opt("mirrorRoot", c.mirrorRoot);
  in.req("lastSeq", c.lastSeq);
  in.req("paused", c.paused);
  in.def("clipAutoSend", c.clipAutoSend);
  in.def("clipAutoReceive", c.clipAutoReceive);
  in.def("clipAutoReceiveFrom", c.clipAutoReceiveFrom);
  in.def("clipMaxMb", c.clipMaxMb);
  in.def("clipSendText", c.clipSendText);
  in.def("clipSendImage", c.clipSendImage);
  in.def("clipSendFile", c.clipSendFile);
  in.def("shareMirrors", c.shareMirrors);
  QTRY(in.finish());
  return c;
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

Json to_json(const RootCfg& r) {
  return Json{
      {"localPath", r.localPath}, {"relPath", r.relPath}, {"kind", r.kind}, {"mode", r.mode}, {"enabled", r.enabled}};
}

Json to_json(const MirrorCfg& m) {
  return Json{{"sourceDeviceId", m.sourceDeviceId}, {"sourcePath", m.sourcePath}, {"enabled", m.enabled}};
}

Json to_json(const ShareMirrorCfg& s) {
  return Json{{"shareId", s.shareId},   {"ownerUsername", s.ownerUsername},
              {"deviceId", s.deviceId}, {"deviceSlug", s.deviceSlug},
              {"path", s.path},         {"kind", s.kind},
              {"mode", s.mode},         {"enabled", s.enabled}};
}

Json to_json(const SyncConfig& c) {
  Json j = Json::object();
  j["deviceId"] = opt_json(c.deviceId);
  j["deviceKey"] = opt_json(c.deviceKey);
  j["slug"] = opt_json(c.slug);
  j["name"] = opt_json(c.name);
  j["roots"] = list_json(c.roots);
  j["mirrors"] = list_json(c.mirrors);
  j["mirrorRoot"] = opt_json(c.mirrorRoot);
  j["lastSeq"] = c.lastSeq;
  j["paused"] = c.paused;
  j["clipAutoSend"] = c.clipAutoSend;
  j["clipAutoReceive"] = c.clipAutoReceive;
  j["clipAutoReceiveFrom"] = c.clipAutoReceiveFrom;
  j["clipMaxMb"] = c.clipMaxMb;
  j["clipSendText"] = c.clipSendText;
  j["clipSendImage"] = c.clipSendImage;
  j["clipSendFile"] = c.clipSendFile;
  j["shareMirrors"] = list_json(c.shareMirrors);
  return j;
}

Json masked(const SyncConfig& c) {
  Json j = to_json(c);
  if (c.deviceKey) j["deviceKey"] = "***";
  return j;
}

std::string config_text(const SyncConfig& c) { return to_json(c).dump(2, ' ', false, Json::error_handler_t::replace); }

Json to_json(const Transfer& t) { return Json{{"name", t.name}, {"progress", float_json(t.progress)}, {"dir", t.dir}}; }

Json to_json(const Status& s) {
  Json j = Json::object();
  j["state"] = s.state;
  j["queued"] = s.queued;
  j["transferring"] = s.transferring ? to_json(*s.transferring) : Json(nullptr);
  j["lastSyncAt"] = opt_json(s.lastSyncAt);
  j["error"] = opt_json(s.error);
  j["lastSeq"] = s.lastSeq;
  return j;
}

Json to_json(const ConflictInfo& c) {
  return Json{{"nodeId", c.nodeId},
              {"path", c.path},
              {"deviceId", c.deviceId},
              {"versionId", c.versionId},
              {"headVersionId", c.headVersionId},
              {"at", c.at}};
}

}  // namespace devsync
