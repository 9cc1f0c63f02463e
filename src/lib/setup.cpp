/*
 * Creates the application's shared state objects and hands them to the registry that the
 * dispatcher is later given. The setup hook calls it once the tray exists.
 */
#include "lib/setup.h"

#include <memory>

#include "clipsync/clipsync.h"
#include "core/save_grants.h"
#include "db/db.h"
#include "redisdb/redisdb.h"
#include "sftp/sftp.h"
#include "ssh/ssh.h"
#include "sync/sync.h"
#include "upload/upload.h"
#include "voice/voice.h"

namespace lib {

void register_states(core::States& states) {
  states.manage(std::make_shared<ssh::SshState>());
  states.manage(std::make_shared<sftp::SftpState>());
  states.manage(std::make_shared<db::DbState>());
  states.manage(std::make_shared<redisdb::RedisState>());
  states.manage(std::make_shared<voice::VoiceState>());
  // One object: the clipboard sync and the agent reach its service part.
  auto sync = std::make_shared<devsync::SyncState>();
  states.manage(sync);
  // The cast shares ownership of the same object under its base type; a second make_shared here
  // would split the service from the sync state.
  states.manage(std::static_pointer_cast<devsync::ServiceState>(sync));
  states.manage(std::make_shared<upload::UploadState>());
  states.manage(std::make_shared<clipsync::ClipState>());
  states.manage(std::make_shared<core::SaveGrants>());
  states.manage(std::make_shared<core::OpenGrants>());
}

}  // namespace lib
