// The records exchanged with the service by the engine: a local change in a
// commit, the commit's answer, and a page of the change feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sync.h"

namespace devsync {

struct Change {
  std::string path;
  std::string kind = "file";
  std::optional<std::string> movedFrom;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
  std::optional<std::vector<std::string>> blocks;
  std::optional<std::string> mtime;
  std::optional<std::int64_t> baseVersionId;
  std::optional<bool> deleted;  // written as "delete"
};

struct CommitResult {
  std::string path;
  std::string status;  // "ok", "conflict", "missing_blocks" or anything else (logged)
  std::optional<std::int64_t> nodeId;
  std::optional<std::int64_t> versionId;
  std::optional<std::int64_t> headVersionId;
  std::optional<std::vector<std::string>> missingBlocks;
  std::optional<std::string> message;
};

struct CommitResp {
  std::int64_t seq = 0;
  std::vector<CommitResult> results;
};

struct NodeChange {
  std::int64_t id = 0;
  std::int64_t deviceId = 0;
  std::string path;
  std::string kind;
  std::optional<std::int64_t> versionId;
  std::optional<std::int64_t> size;
  std::optional<std::string> hash;
  bool isDeleted = false;
  bool hasConflict = false;
  std::optional<std::int64_t> authorDeviceId;
  std::int64_t seq = 0;
  // The conflicting version when the service names it apart from the head.
  std::optional<std::int64_t> conflictVersionId;
};

struct ChangesResp {
  std::int64_t seq = 0;
  bool more = false;
  std::vector<NodeChange> changes;
};

// Absent optionals are left out; a deletion carries only path, kind and delete.
Json to_json(const Change& c);
Json to_json(const NodeChange& c);
core::Result<CommitResp> parse_commit_resp(std::string_view text);
core::Result<ChangesResp> parse_changes_resp(std::string_view text);
core::Result<NodeChange> read_node_change(const Json& j);

}  // namespace devsync
