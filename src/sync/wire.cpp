/*
 * Turns the sync records into JSON and back, field by field. Outgoing records are built up as
 * objects by the to_json overloads. Incoming text takes three steps: a strict parse, a
 * RecordReader pass over the scalar fields, then the list, read element by element. An error at
 * one step returns at once, so the caller gets a complete response or an error and not a
 * half-filled record.
 */
#include "sync/wire.h"

#include "core/json_read.h"

namespace devsync {

namespace {

core::Result<CommitResult> read_commit_result(const Json& j) {
  CommitResult r;
  core::RecordReader in(j, "struct CommitResult");
  in.req("path", r.path);
  in.req("status", r.status);
  in.opt("nodeId", r.nodeId);
  in.opt("versionId", r.versionId);
  in.opt("headVersionId", r.headVersionId);
  in.opt("missingBlocks", r.missingBlocks);
  in.opt("message", r.message);
  // Problems with the fields above come out here, so r must not be returned before this check.
  QTRY(in.finish());
  return r;
}

template <class T, class F>
core::Result<std::vector<T>> read_list(const Json& j, const char* key, F one) {
  // A missing list is an error, not an empty list.
  auto it = j.find(key);
  if (it == j.end()) return core::fail("missing field `{}`", key);
  return core::read_each<T>(*it, one);
}

}  // namespace

// A change with path "a.txt", the default kind and deleted true becomes
// {"path":"a.txt","kind":"file","delete":true}. Nothing here enforces that short form: it depends
// on the caller leaving the other optionals unset.
Json to_json(const Change& c) {
  Json j = Json::object();
  j["path"] = c.path;
  j["kind"] = c.kind;
  if (c.movedFrom) j["movedFrom"] = *c.movedFrom;
  if (c.size) j["size"] = *c.size;
  if (c.hash) j["hash"] = *c.hash;
  if (c.blocks) j["blocks"] = *c.blocks;
  if (c.mtime) j["mtime"] = *c.mtime;
  if (c.baseVersionId) j["baseVersionId"] = *c.baseVersionId;
  if (c.deleted) j["delete"] = *c.deleted;
  return j;
}

Json to_json(const NodeChange& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["deviceId"] = c.deviceId;
  j["path"] = c.path;
  j["kind"] = c.kind;
  // Unlike in a Change, an unset value here is written as null, so the key is still present.
  // conflictVersionId is the exception and is left out.
  j["versionId"] = c.versionId ? Json(*c.versionId) : Json(nullptr);
  j["size"] = c.size ? Json(*c.size) : Json(nullptr);
  j["hash"] = c.hash ? Json(*c.hash) : Json(nullptr);
  j["isDeleted"] = c.isDeleted;
  j["hasConflict"] = c.hasConflict;
  j["authorDeviceId"] = c.authorDeviceId ? Json(*c.authorDeviceId) : Json(nullptr);
  j["seq"] = c.seq;
  if (c.conflictVersionId) j["conflictVersionId"] = *c.conflictVersionId;
  return j;
}

core::Result<NodeChange> read_node_change(const Json& j) {
  NodeChange c;
  core::RecordReader in(j, "struct NodeChange");
  in.req("id", c.id);
  in.req("deviceId", c.deviceId);
  in.req("path", c.path);
  in.req("kind", c.kind);
  in.opt("versionId", c.versionId);
  in.opt("size", c.size);
  in.opt("hash", c.hash);
  in.def("isDeleted", c.isDeleted);
  in.def("hasConflict", c.hasConflict);
  in.opt("authorDeviceId", c.authorDeviceId);
  in.req("seq", c.seq);
  in.opt("conflictVersionId", c.conflictVersionId);
  QTRY(in.finish());
  return c;
}

core::Result<CommitResp> parse_commit_resp(std::string_view text) {
  auto j = core::parse_strict(text);
  if (!j) return std::move(j).take_error();
  CommitResp r;
  core::RecordReader in(*j, "struct CommitResp");
  in.req("seq", r.seq);
  // The scalars are settled before the list is read: if both seq and results are bad, the error
  // returned is the one for seq.
  QTRY(in.finish());
  auto results = read_list<CommitResult>(*j, "results", read_commit_result);
  if (!results) return std::move(results).take_error();
  r.results = std::move(*results);
  return r;
}

core::Result<ChangesResp> parse_changes_resp(std::string_view text) {
  auto j = core::parse_strict(text);
  if (!j) return std::move(j).take_error();
  ChangesResp r;
  core::RecordReader in(*j, "struct ChangesResp");
  in.req("seq", r.seq);
  in.req("more", r.more);
  QTRY(in.finish());
  auto changes = read_list<NodeChange>(*j, "changes", read_node_change);
  if (!changes) return std::move(changes).take_error();
  r.changes = std::move(*changes);
  return r;
}

}  // namespace devsync
