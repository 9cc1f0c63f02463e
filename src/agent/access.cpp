// This device's own record of the assistant's access, as it last saved it on
// the service: jobs it does not allow are refused here too, whatever the
// service lets through.
#include <filesystem>

#include "agent/agent.h"
#include "core/fs.h"
#include "core/log.h"
#include "service/service.h"

namespace agent {

namespace {

std::filesystem::path access_file(const core::App& app) { return app.data_dir() / "agent" / "access.json"; }

std::optional<std::int64_t> own_device(devsync::ServiceState& sync) { return sync.config().deviceId; }

}  // namespace

void keep_access(const core::App& app, devsync::ServiceState& sync, std::int64_t device_id, const Json& body) {
  if (!body.is_object() || own_device(sync) != device_id) return;
  Json kept = Json::object();
  if (auto old = core::read_file_if_exists(access_file(app)); old && *old) {
    kept = Json::parse(**old, nullptr, false);
    if (!kept.is_object() || kept.value("deviceId", Json()) != device_id) kept = Json::object();
  }
  kept["deviceId"] = device_id;
  for (const char* key : {"enabled", "allowAllConnections", "connectionIds"})
    if (body.contains(key)) kept[key] = body[key];
  std::error_code ec;
  std::filesystem::create_directories(access_file(app).parent_path(), ec);
  if (auto failed = core::write_file_atomic(access_file(app), kept.dump(), 0600))
    core::log::warn("agent", "asistan erişimi kaydedilemedi: {}", failed->text());
}

std::optional<std::string> access_refusal(const core::App& app, devsync::ServiceState& sync, const AgentJob& job) {
  auto text = core::read_file_if_exists(access_file(app));
  // Nothing saved on this device (or unreadable): the service's check alone.
  if (!text || !*text) return std::nullopt;
  const Json kept = Json::parse(**text, nullptr, false);
  if (!kept.is_object() || kept.value("deviceId", Json()) != own_device(sync)) return std::nullopt;
  const Json enabled = kept.value("enabled", Json());
  if (!enabled.is_boolean() || !enabled.get<bool>()) return "Bu cihazda asistan erişimi kapalı";
  if (kept.value("allowAllConnections", Json()) == true || !job.connectionId) return std::nullopt;
  const Json ids = kept.value("connectionIds", Json::array());
  if (ids.is_array())
    for (const auto& id : ids)
      if (id == *job.connectionId || (id.is_string() && id.get<std::string>() == std::to_string(*job.connectionId)))
        return std::nullopt;
  return "Bu bağlantıya asistan erişimi verilmedi";
}

}  // namespace agent
