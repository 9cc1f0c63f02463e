// JSON forms of the status, conflict and wire records.
#include <gtest/gtest.h>

#include "sync/sync.h"
#include "sync/wire.h"

namespace {

using devsync::Json;

// The dumped text is compared whole, so key order counts too, and a value that is not set must
// appear as null instead of being left out.
TEST(Records, StatusAndTransferForms) {
  devsync::Status s;
  EXPECT_EQ(devsync::to_json(s).dump(),
            R"({"state":"idle","queued":0,"transferring":null,"lastSyncAt":null,"error":null,"lastSeq":0})");
  s.state = "syncing";
  s.queued = 3;
  s.transferring = devsync::Transfer{"a.txt", 0.5f, "up"};
  s.lastSeq = -2;
  EXPECT_EQ(devsync::to_json(s).dump(),
            R"({"state":"syncing","queued":3,"transferring":{"name":"a.txt","progress":0.5,"dir":"up"},)"
            R"("lastSyncAt":null,"error":null,"lastSeq":-2})");
  // A 32-bit float in the shortest text that reads back to it.
  struct {
    float f;
    const char* text;
  } floats[] = {{0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {0.0f, "0.0"}, {1.0f, "1.0"}, {1.25f, "1.25"}};
  // Widening the float to a double before printing would fail here: 0.1f would come out as
  // 0.10000000149011612. Whole values must keep their ".0", so that 1.0f reads "1.0" and not "1".
  for (auto [f, text] : floats)
    EXPECT_EQ(devsync::to_json(devsync::Transfer{"n", f, "down"})["progress"].dump(), text) << f;
}

// A versionId of 0 is written as the number 0, neither dropped nor turned into null.
TEST(Records, ConflictInfoKeysInOrder) {
  devsync::ConflictInfo c{9, "Docs/a.txt", 2, 0, 14, "2024-02-29T23:59:59Z"};
  EXPECT_EQ(
      devsync::to_json(c).dump(),
      R"({"nodeId":9,"path":"Docs/a.txt","deviceId":2,"versionId":0,"headVersionId":14,"at":"2024-02-29T23:59:59Z"})");
}

// Each record written and read back is itself, under the keys its
// description gives the page.
template <class R>
void round_trip(const R& r) {
  Json j = devsync::to_json(r);
  std::vector<std::string> written, described;
  for (auto it = j.begin(); it != j.end(); ++it) written.push_back(it.key());
  const Json description = core::describe<R>();
  for (const Json& f : description["fields"]) described.push_back(f["name"].get<std::string>());
  // Comparing lists makes order and count matter: a key written but not described, or described in
  // another place, fails just as a missing one does.
  EXPECT_EQ(written, described) << j.dump();
  // Going through text instead of handing over j itself puts string escaping and number printing
  // under test as well.
  auto back = core::read_fields<R>(Json::parse(j.dump()));
  // A failed read ends only this call, so the caller still tries its remaining records.
  ASSERT_TRUE(back) << j.dump() << ": " << back.error();
  EXPECT_TRUE(*back == r) << j.dump();
}

TEST(Records, EveryRecordRoundTrips) {
  round_trip(devsync::RootCfg{
      .localPath = "/home/u/Çalışma", .relPath = "Çalışma", .kind = "dir", .mode = "ro", .enabled = true});
  // A negative id and an empty path are values like any other and must come back unchanged.
  round_trip(devsync::MirrorCfg{.sourceDeviceId = -7, .sourcePath = "", .enabled = true});
  round_trip(devsync::ShareMirrorCfg{.shareId = 5,
                                     .ownerUsername = "ayşe",
                                     .deviceId = 8,
                                     .deviceSlug = "desk",
                                     .path = "Team/Plans",
                                     .kind = "file",
                                     .mode = "rw",
                                     .enabled = false});
  // The quote inside the path has to be escaped on writing, or the text would not parse again.
  round_trip(devsync::ConflictInfo{9, "a\"b", 2, 0, 14, "2024-02-29T23:59:59Z"});
  round_trip(devsync::Status{});
  // A third has no exact decimal form, so this holds only if the printed digits read back to the
  // very same float.
  round_trip(devsync::Status{"syncing", 3, devsync::Transfer{"a.txt", 1.0f / 3, "down"}, "t", "e", -2});
  devsync::SyncConfig c;
  c.deviceId = 1;
  c.deviceKey = "k";
  c.roots = {{.localPath = "/r", .relPath = "r", .kind = "dir", .mode = "rw", .enabled = true}};
  c.mirrors = {{.sourceDeviceId = 2, .sourcePath = "x", .enabled = false}};
  c.clipAutoReceiveFrom = {3};
  // The largest unsigned 32-bit value: passing it through a signed 32-bit integer would change it.
  c.clipMaxMb = 4294967295u;
  c.shareMirrors = {{.shareId = 1,
                     .ownerUsername = "o",
                     .deviceId = 2,
                     .deviceSlug = "s",
                     .path = "p",
                     .kind = "dir",
                     .mode = "ro",
                     .enabled = true}};
  round_trip(c);
  round_trip(devsync::SyncConfig{});
}

// Unlike Status, a Change drops the keys that are not set instead of writing null. The kind is not
// set here either, yet "file" appears because that is its default.
TEST(Records, ChangeLeavesOutAbsentKeys) {
  devsync::Change del;
  del.path = "a/b.txt";
  del.deleted = true;
  EXPECT_EQ(devsync::to_json(del).dump(), R"({"path":"a/b.txt","kind":"file","delete":true})");
  devsync::Change empty;
  empty.path = "e";
  // Zero size and the empty block list below are set values, so both keys must be written. A
  // writer that tested for zero or emptiness instead of presence would lose them for an empty
  // file.
  empty.size = 0;
  empty.hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  empty.blocks = std::vector<std::string>{};
  empty.mtime = "1970-01-01T00:00:00Z";
  empty.baseVersionId = 4;
  empty.movedFrom = "d";
  EXPECT_EQ(
      devsync::to_json(empty).dump(),
      R"({"path":"e","kind":"file","movedFrom":"d","size":0,"hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
      R"("blocks":[],"mtime":"1970-01-01T00:00:00Z","baseVersionId":4})");
}

TEST(Records, FeedAndCommitReaders) {
  // The entry carries an unknown key, which the reader must skip, and lacks the flags and
  // versionId, which must come back as false and unset.
  auto page = devsync::parse_changes_resp(
      R"({"seq":5,"more":false,"changes":[{"id":1,"deviceId":2,"path":"a","kind":"file","seq":5,"extra":[1]}]})");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->changes.size(), 1u);
  EXPECT_FALSE(page->changes[0].isDeleted);
  EXPECT_FALSE(page->changes[0].hasConflict);
  EXPECT_FALSE(page->changes[0].versionId);

  // Each text has one defect. Leaving isDeleted out is accepted above, but an explicit null is
  // refused, and a repeated key is an error instead of the last value winning.
  struct Case {
    std::string text;
    std::string error;
  } bad[] = {
      {R"({"seq":5,"more":false,"changes":[{"deviceId":2,"path":"a","kind":"file","seq":5}]})", "missing field `id`"},
      {R"({"seq":5,"more":false,"changes":[{"id":1,"deviceId":2,"path":"a","kind":"file"}]})", "missing field `seq`"},
      {R"({"seq":5,"more":false,"changes":[{"id":1,"deviceId":2,"path":"a","kind":"file","seq":5,"isDeleted":null}]})",
       "expected a boolean"},
      {R"({"seq":5,"changes":[]})", "missing field `more`"},
      {R"({"seq":5,"more":false,"changes":[7]})", "expected struct NodeChange"},
      {R"({"seq":5,"seq":6,"more":false,"changes":[]})", "duplicate field `seq`"},
      {R"([1])", "expected struct ChangesResp"},
  };
  for (const auto& c : bad) {
    auto r = devsync::parse_changes_resp(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only a part of the message is matched, so the reader may add more text around it.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
  }

  // An unfamiliar status is kept as plain text instead of failing the whole response, and message
  // and missingBlocks may each be absent from a result.
  auto ok = devsync::parse_commit_resp(
      R"({"seq":0,"results":[{"path":"a","status":"weird","message":"m"},{"path":"b","status":"missing_blocks","missingBlocks":["x"]}]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->results[0].status, "weird");
  EXPECT_EQ(ok->results[1].missingBlocks->at(0), "x");
  // Missing in turn: seq, results, and the status of a single result, which is enough to refuse
  // the whole response.
  for (const char* t : {R"({"results":[]})", R"({"seq":1})", R"({"seq":1,"results":[{"path":"a"}]})"}) {
    auto r = devsync::parse_commit_resp(t);
    EXPECT_FALSE(r) << t;
  }
}

}  // namespace
