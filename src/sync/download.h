// The on-demand download of one version, and the conflict list commands.
#pragma once

#include "sync/sync.h"

namespace devsync {

// Fetches version `version_id` of (device_id, path) to where this device keeps
// that file (or into the device's mirror folder); answers the local path.
core::Result<std::string> download_file(core::App& app, SyncState& st, std::int64_t device_id, const std::string& path,
                                        std::int64_t version_id, const std::string& hash);

}  // namespace devsync
