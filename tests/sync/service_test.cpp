// Registration, re-keying, resumption, roots and mirrors through quorin-cmd
// against the fake service: what reaches the service and what is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeService;
using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;

// A complete root entry. The command refuses an element that lacks `enabled`, as FailureTexts
// shows, so a root made here gets past the argument check and a test fails for its own reason.
OJson root_json(const std::string& local, const std::string& rel) {
  return OJson{{"localPath", local}, {"relPath", rel}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}};
}

// Reads the bytes unchanged, so two calls can be compared to tell whether a file was rewritten. A
// file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One installation with its own HOME. `home` stands before `rc` because members are built in
// declaration order and the client needs the path; on destruction the client goes first, then its
// folder.
struct ServiceDevice {
  TempDir home;
  std::unique_ptr<RunnerClient> rc = std::make_unique<RunnerClient>(home.path());
  fs::path config() const { return rc->data_dir() / "sync/config.json"; }
  // The old process has to finish before the new one starts on the same HOME. Assigning alone
  // would not do: make_unique runs the new client before the assignment destroys the old one.
  void restart() {
    rc->finish();
    rc = std::make_unique<RunnerClient>(home.path());
  }
};

class SyncService : public ::testing::Test {
 protected:
  FakeService svc;
  // Built from `svc`, so it must stay declared after it.
  std::string token = svc.make_user("ayse");

  // The address carries three extra slashes on purpose, so each registration made here also
  // exercises their removal. The answer is returned unchecked, because some tests expect the
  // registration to fail.
  testing_support::Answer register_device(ServiceDevice& d, const std::string& name, OJson roots = OJson::array()) {
    return d.rc->call("sync_register", {{"token", token},
                                        {"api", svc.origin() + "///"},
                                        {"name", name},
                                        {"platform", "linux"},
                                        {"replaceDeviceId", nullptr},
                                        {"roots", roots}});
  }
  // Requests of the log whose path starts with `prefix`, in order.
  std::vector<nlohmann::json> requests(const std::string& prefix) {
    std::vector<nlohmann::json> out;
    // rfind from position 0 can match at the start alone, which makes this a starts-with test.
    // Longer paths count too: "/api/sync/devices" also picks up "/api/sync/devices/<id>/roots".
    for (auto& e : svc.request_log())
      if (e["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(SyncService, RegisterStoresTheKeyPrivatelyAndShowsItMasked) {
  ServiceDevice d;
  fs::create_directories(d.home / "Docs");
  auto a = register_device(d, "Laptop A", OJson::array({root_json((d.home / "Docs").string(), "Docs")}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.result["deviceKey"], "***");
  EXPECT_EQ(a.result["slug"], "laptop-a");
  EXPECT_EQ(a.result["lastSeq"], 0);
  auto cfg = d.rc->call("sync_config");
  EXPECT_EQ(cfg.result["deviceKey"], "***");
  EXPECT_EQ(cfg.result["deviceId"], a.result["deviceId"]);

  struct stat st {};
  ASSERT_EQ(stat(d.config().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The command answers show "***", so the real key is taken from the file. It is compared below
  // with the header the service received.
  auto file = nlohmann::json::parse(read_all(d.config()));
  std::string key = file["deviceKey"];
  EXPECT_EQ(key.size(), 48u);

  // What the service saw: the registration without device headers, the roots with both.
  auto reg = requests("/api/sync/devices");
  // The prefix matches both steps of a registration in the order sent: the POST that creates the
  // device, then the PUT of its roots, which needs the id and key from the first answer.
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0]["method"], "POST");
  EXPECT_EQ(reg[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_FALSE(reg[0]["headers"].contains("x-sync-device"));
  EXPECT_FALSE(reg[0]["headers"].contains("x-sync-key"));
  EXPECT_FALSE(reg[0]["headers"].contains("user-agent"));
  EXPECT_EQ(reg[0]["headers"]["content-type"], "application/json");
  // OJson keeps the keys in the order they were sent, so the list below checks the order as well.
  // Plain nlohmann::json would sort them and put "fingerprint" first.
  auto body = OJson::parse(reg[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "platform", "replaceDeviceId", "fingerprint"}));
  EXPECT_TRUE(body["replaceDeviceId"].is_null());
  EXPECT_EQ(body["fingerprint"].get<std::string>().size(), 64u);
  // The command must report the same value that was sent, since a later resume finds the device by
  // it.
  EXPECT_EQ(body["fingerprint"], d.rc->call("sync_fingerprint").result);
  EXPECT_EQ(reg[1]["method"], "PUT");
  // dump() writes an integer id as bare digits, so it fits into the path and, below, into the
  // header as it is.
  EXPECT_EQ(reg[1]["path"], "/api/sync/devices/" + a.result["deviceId"].dump() + "/roots");
  EXPECT_EQ(reg[1]["headers"]["x-sync-device"], a.result["deviceId"].dump());
  EXPECT_EQ(reg[1]["headers"]["x-sync-key"], key);
  EXPECT_EQ(nlohmann::json::parse(reg[1]["body"].get<std::string>())[0]["relPath"], "Docs");
  // The service address is stored without its trailing slashes: no "//api".
  EXPECT_EQ(reg[0]["path"].get<std::string>().find("//"), std::string::npos);
}

TEST_F(SyncService, ResumeAndRekeyTakeTheDeviceOver) {
  ServiceDevice first;
  // The test never creates /srv/desk: the root is just an entry to store and hand back, and no
  // engine is started here.
  auto a = register_device(first, "Desk", OJson::array({root_json("/srv/desk", "Desk")}));
  ASSERT_TRUE(a.ok) << a.error;
  auto id = a.result["deviceId"].get<std::int64_t>();

  // Another installation on this machine finds the device by its fingerprint.
  ServiceDevice second;
  // Drops the first installation's registration from the log, so that the count and the indexes
  // below cover the second one alone.
  svc.clear_log();
  auto found = second.rc->call("sync_resume", {{"token", token}, {"api", svc.origin()}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.result["found"], true);
  EXPECT_EQ(found.result["device"]["id"], id);
  auto keyed = second.rc->call("sync_rekey", {{"token", token}, {"api", svc.origin()}, {"deviceId", id}});
  ASSERT_TRUE(keyed.ok) << keyed.error;
  EXPECT_EQ(keyed.result["deviceId"], id);
  EXPECT_EQ(keyed.result["deviceKey"], "***");
  EXPECT_EQ(keyed.result["name"], "Desk");
  // The second installation was never given a root, so this path can have come only from the
  // service.
  EXPECT_EQ(keyed.result["roots"][0]["localPath"], "/srv/desk");  // fetched from the service

  auto log = svc.request_log();
  // The order is resume, re-key, then the fetch of the roots. The first two identify themselves by
  // the token alone; the third already uses the key that the re-key handed out.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/api/sync/devices/resume");
  EXPECT_EQ(log[1]["path"], "/api/sync/devices/" + std::to_string(id) + "/rekey");
  for (int i : {0, 1}) {
    EXPECT_FALSE(log[i]["headers"].contains("x-sync-device")) << i;
    EXPECT_FALSE(log[i]["headers"].contains("x-sync-key")) << i;
  }
  EXPECT_EQ(log[2]["method"], "GET");
  EXPECT_TRUE(log[2]["headers"].contains("x-sync-key"));

  // The first installation's key is now refused.
  auto stale = first.rc->call("sync_set_mirrors", {{"mirrors", OJson::array()}, {"mirrorRoot", nullptr}});
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.error, "Cihaz doğrulanamadı");
  // A registered device resumes without device headers too.
  svc.clear_log();
  // Resume works although the stored key is stale, because it sends the token and not the key.
  auto again = first.rc->call("sync_resume", {{"token", token}, {"api", svc.origin()}});
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(svc.request_log()[0]["headers"].contains("x-sync-device"));
}

TEST_F(SyncService, SettingsSurviveARestart) {
  ServiceDevice d;
  ASSERT_TRUE(register_device(d, "A").ok);
  fs::create_directories(d.home / "Work");
  auto roots = OJson::array({root_json((d.home / "Work").string(), "Work")});
  auto r = d.rc->call("sync_set_roots", {{"roots", roots}});
  ASSERT_TRUE(r.ok) << r.error;
  auto m = d.rc->call("sync_set_mirrors",
                      {{"mirrors", OJson::array({{{"sourceDeviceId", 99}, {"sourcePath", "Docs"}, {"enabled", true}}})},
                       {"mirrorRoot", nullptr}});
  ASSERT_TRUE(m.ok) << m.error;
  // Runs after sync_set_mirrors, whose call carries a null mirrorRoot, so the path expected after
  // the restart is the one set here.
  auto mr = d.rc->call("sync_set_mirror_root", {{"root", (d.home / "Mirrors").string()}, {"moveExisting", false}});
  ASSERT_TRUE(mr.ok) << mr.error;
  // Taken after the last change, so that the comparison below covers the roots, the mirrors and
  // the mirror root together with the device's identity.
  auto before = d.rc->call("sync_config").result;
  d.restart();
  auto after = d.rc->call("sync_config");
  EXPECT_EQ(after.result, before);
  EXPECT_EQ(after.result["roots"], roots);
  EXPECT_EQ(after.result["mirrors"][0]["sourcePath"], "Docs");
  EXPECT_EQ(after.result["mirrorRoot"], (d.home / "Mirrors").string());
  // The mirror list also reached the service, with the device headers.
  auto puts = requests("/api/sync/devices/" + after.result["deviceId"].dump() + "/mirrors");
  // The log has not been cleared since the registration, so one PUT means that neither setting the
  // mirror root nor the restart sent the list a second time.
  ASSERT_EQ(puts.size(), 1u);
  // Both sides are parsed into plain JSON, which makes the comparison independent of key order and
  // spacing.
  EXPECT_EQ(nlohmann::json::parse(puts[0]["body"].get<std::string>()),
            nlohmann::json::parse(R"([{"sourceDeviceId":99,"sourcePath":"Docs","enabled":true}])"));
  EXPECT_TRUE(puts[0]["headers"].contains("x-sync-device"));
}

// Unlinking while the engine runs: the engine ends first, then the index goes
// with its WAL and shared-memory files, so a later index never meets an old log.
TEST_F(SyncService, UnlinkWhileRunningRemovesTheIndexAndItsLog) {
  ServiceDevice d;
  fs::create_directories(d.home / "Work");
  std::ofstream(d.home / "Work/a.txt") << "a";
  ASSERT_TRUE(register_device(d, "A", OJson::array({root_json((d.home / "Work").string(), "Work")})).ok);
  ASSERT_TRUE(d.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}}).ok);
  const fs::path dir = d.rc->data_dir() / "sync";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waiting for a status event in slices of 200 ms keeps reading the runner's output while the
  // service's log is polled. The loop also ends on the deadline, so the assertion after it tells
  // the two cases apart.
  while (requests("/api/sync/commit").empty() && std::chrono::steady_clock::now() < end)
    d.rc->wait_event("sync:status", std::chrono::milliseconds(200));
  ASSERT_FALSE(requests("/api/sync/commit").empty()) << "the engine never committed";
  // Without this check the test for the missing files below would pass even if no index had ever
  // been written.
  ASSERT_TRUE(fs::exists(dir / "index.db"));
  ASSERT_TRUE(d.rc->call("sync_unlink").ok);
  for (const char* f : {"index.db", "index.db-wal", "index.db-shm"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
  EXPECT_TRUE(d.rc->call("sync_config").result["deviceId"].is_null());
  // A new registration starts from an empty index.
  svc.clear_log();
  // a.txt has not changed since the first run, so finding it in the first commit after this
  // registration shows that the engine treats it as new and remembers nothing of the earlier
  // upload.
  ASSERT_TRUE(register_device(d, "A again", OJson::array({root_json((d.home / "Work").string(), "Work")})).ok);
  ASSERT_TRUE(d.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}}).ok);
  end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (requests("/api/sync/commit").empty() && std::chrono::steady_clock::now() < end)
    d.rc->wait_event("sync:status", std::chrono::milliseconds(200));
  auto commits = requests("/api/sync/commit");
  ASSERT_FALSE(commits.empty());
  EXPECT_NE(commits[0]["body"].get<std::string>().find("Work/a.txt"), std::string::npos) << commits[0]["body"];
}

// A registration or re-key that fails leaves the stored identity as it was,
// in memory and on disk, so later saves and requests keep using it.
TEST_F(SyncService, FailedRegistrationOrRekeyChangesNothing) {
  ServiceDevice d;
  ASSERT_TRUE(register_device(d, "A").ok);
  auto before = d.rc->call("sync_config").result;
  const std::string file_before = read_all(d.config());

  // Matches the registration path exactly. The `error` text of a JSON body is what the caller gets
  // to see, even with status 500.
  svc.add_fault(
      {{"method", "POST"}, {"path", "/api/sync/devices"}, {"status", 500}, {"body", {{"error", "Kota doldu"}}}});
  auto reg = register_device(d, "B");
  EXPECT_EQ(reg.error, "Kota doldu");
  // The prefix ends in a slash, so it matches "/api/sync/devices/<id>/rekey" but not the
  // registration path. An HTML page holds no usable error text, and the message is built from the
  // status instead.
  svc.add_fault({{"method", "POST"},
                 {"prefix", "/api/sync/devices/"},
                 {"status", 503},
                 {"body", "<html>down</html>"},
                 {"contentType", "text/html"}});
  auto rekey = d.rc->call("sync_rekey", {{"token", token}, {"api", svc.origin()}, {"deviceId", before["deviceId"]}});
  EXPECT_EQ(rekey.error, "Sunucuya şu an ulaşılamıyor (HTTP 503), birazdan tekrar denenecek");

  EXPECT_EQ(d.rc->call("sync_config").result, before);
  // Compares the bytes on disk, which also catches a rewrite that would parse to the same
  // settings.
  EXPECT_EQ(read_all(d.config()), file_before);
  svc.clear_log();
  // Saving roots needs the identity held in memory: the request must carry the old device id. An
  // empty list is sent as "[]", not left out.
  ASSERT_TRUE(d.rc->call("sync_set_roots", {{"roots", OJson::array()}}).ok);
  auto put = svc.request_log();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["headers"]["x-sync-device"], before["deviceId"].dump());
  EXPECT_EQ(put[0]["body"], "[]");
}

TEST_F(SyncService, RegistrationAnswerTable) {
  // One scripted answer and its result. An id must be an integer that fits in 64 signed bits: the
  // text "5", the fraction 5.5 and 9223372036854775808, one more than the largest such value,
  // count as no id. In the last row -5 is accepted, and the slug 3, not being a string, is stored
  // as null.
  struct Case {
    std::string body;
    std::string error;  // empty: succeeds
  } cases[] = {
      {R"({"deviceKey":"k"})", "Cihaz id yok"},
      {R"({"device":{"id":"5"},"deviceKey":"k"})", "Cihaz id yok"},
      {R"({"device":{"id":5.5},"deviceKey":"k"})", "Cihaz id yok"},
      {R"({"device":{"id":9223372036854775808},"deviceKey":"k"})", "Cihaz id yok"},
      {R"({"device":{"id":5}})", "deviceKey yok"},
      {R"({"device":{"id":5},"deviceKey":7})", "deviceKey yok"},
      {R"(not json)", "error decoding response body"},
      {R"({"device":{"id":-5,"slug":3},"deviceKey":"k"})", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a device of its own, so that an identity stored by one cannot hide a failure
    // in another.
    ServiceDevice d;
    svc.add_fault({{"method", "POST"}, {"path", "/api/sync/devices"}, {"status", 200}, {"body", c.body}});
    // The roots upload after a scripted registration is refused (unknown device): not what is looked at here.
    svc.add_fault({{"method", "PUT"}, {"prefix", "/api/sync/devices/"}, {"status", 204}, {"body", ""}});
    auto a = register_device(d, "X");
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << c.body << " -> " << a.error;
      EXPECT_EQ(a.result["deviceId"], -5);
      EXPECT_TRUE(a.result["slug"].is_null());
      svc.request("DELETE", "/__test/fault");
    } else {
      // Looks for the text inside the message, since it may stand among other words.
      EXPECT_NE(a.error.find(c.error), std::string::npos) << c.body << " -> " << a.error;
      EXPECT_TRUE(d.rc->call("sync_config").result["deviceId"].is_null()) << c.body;
      // A failed registration has no id to upload roots for, so the scripted PUT answer is still
      // waiting and would pile up over the cases.
      svc.request("DELETE", "/__test/fault");
    }
  }
  // The negative id is sent with its minus sign.
  auto put = requests("/api/sync/devices/-5/roots");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["headers"]["x-sync-device"], "-5");
}

TEST_F(SyncService, FailureTexts) {
  ServiceDevice d;
  // Each call uses up the fault added just before it, so the order of the pairs below matters.
  auto resume = [&] { return d.rc->call("sync_resume", {{"token", token}, {"api", svc.origin()}}).error; };
  const std::string long_text(300, 'q');
  // A body of nothing but white space counts as empty: the message falls back to the bare status.
  svc.add_fault(
      {{"path", "/api/sync/devices/resume"}, {"status", 401}, {"body", " \n "}, {"contentType", "text/plain"}});
  EXPECT_EQ(resume(), "Sunucu hatası (HTTP 401)");
  // A plain text body is quoted after the status, cut to its first 160 characters.
  svc.add_fault(
      {{"path", "/api/sync/devices/resume"}, {"status", 413}, {"body", long_text}, {"contentType", "text/plain"}});
  EXPECT_EQ(resume(), "HTTP 413: " + long_text.substr(0, 160));
  // A 502 gets the same "cannot be reached for now" wording as the 503 above, while the 401 with a
  // blank body was reported as a server error.
  svc.add_fault({{"path", "/api/sync/devices/resume"}, {"status", 502}, {"body", ""}});
  EXPECT_EQ(resume(), "Sunucuya şu an ulaşılamıyor (HTTP 502), birazdan tekrar denenecek");
  svc.add_fault({{"path", "/api/sync/devices/resume"}, {"drop", true}});
  EXPECT_NE(resume().find("error sending request for url (" + svc.origin() + "/api/sync/devices/resume)"),
            std::string::npos);

  // A token with a line feed fails before anything is sent; a tab is fine.
  svc.clear_log();
  // The token travels in the Authorization header, which cannot hold a line feed. The error is
  // just the word "token", and the empty log shows that the request was never sent.
  auto bad = d.rc->call("sync_resume", {{"token", "abc\ndef"}, {"api", svc.origin()}});
  EXPECT_EQ(bad.error, "token");
  EXPECT_TRUE(svc.request_log().empty());
  // The tab passes that check, so this error is about the session: the service got the token and
  // does not know it.
  auto tab = d.rc->call("sync_resume", {{"token", "a\tb"}, {"api", svc.origin()}});
  EXPECT_EQ(tab.error, "Oturum geçersiz");

  // A list argument with a bad element fails before the command runs.
  auto arg =
      d.rc->call("sync_set_roots",
                 {{"roots", OJson::array({{{"localPath", "/a"}, {"relPath", "a"}, {"kind", "dir"}, {"mode", "rw"}}})}});
  // The message gives the argument, the command, the position in the list and the missing field.
  // This device was never registered, yet that is not what is reported, so the arguments are
  // looked at first.
  EXPECT_EQ(arg.error, "invalid args `roots` for command `sync_set_roots`: element 0: missing field `enabled`");
}

// The roots fetched after a re-key are taken from any answer whose body is a
// root list, and kept when the body is not one.
TEST_F(SyncService, RekeyRootsFromAnyStatus) {
  ServiceDevice d;
  ASSERT_TRUE(register_device(d, "A", OJson::array({root_json("/old", "Old")})).ok);
  auto id = d.rc->call("sync_config").result["deviceId"];
  const std::string roots_path = "/api/sync/devices/" + id.dump() + "/roots";
  // An object is not a root list, so the re-key succeeds and the root from the registration stays.
  svc.add_fault({{"method", "GET"}, {"path", roots_path}, {"status", 500}, {"body", {{"error", "x"}}}});
  auto kept = d.rc->call("sync_rekey", {{"token", token}, {"api", svc.origin()}, {"deviceId", id}});
  ASSERT_TRUE(kept.ok) << kept.error;
  EXPECT_EQ(kept.result["roots"][0]["localPath"], "/old");
  // The same status 500, but now with an array of roots: the body decides, not the status, and the
  // list replaces the stored one.
  svc.add_fault({{"method", "GET"},
                 {"path", roots_path},
                 {"status", 500},
                 {"body", nlohmann::json::array({root_json("/from-error", "E")})}});
  auto taken = d.rc->call("sync_rekey", {{"token", token}, {"api", svc.origin()}, {"deviceId", id}});
  ASSERT_TRUE(taken.ok) << taken.error;
  EXPECT_EQ(taken.result["roots"][0]["localPath"], "/from-error");
}

// Roots a re-key fetched are kept as sent, but the engine reads only folders
// given by an absolute path without NUL that exist: a relative path (the
// runner's working folder), a path cut short at its NUL (which would read the
// good folder a second time) and a missing folder upload nothing.
TEST_F(SyncService, RekeyedRootsScannedOnlyWhenUsable) {
  ServiceDevice d;
  ASSERT_TRUE(register_device(d, "A").ok);
  auto id = d.rc->call("sync_config").result["deviceId"];
  TempDir dirs;
  const fs::path good = dirs / "good";
  fs::create_directories(good / "sub");
  std::ofstream(good / "a.txt") << "a";
  std::ofstream(good / "sub/b.txt") << "b";
  // The length 2 is needed: built from the bare literal, the string would end at the NUL and add
  // nothing. A C call given the joined path would see just the good folder, so files under "Nul/"
  // would betray a root cut short.
  auto roots = OJson::array({root_json(".", "Rel"), root_json(good.string() + std::string("\0x", 2), "Nul"),
                             root_json((dirs / "gone").string(), "Gone"), root_json(good.string(), "Good")});
  svc.add_fault(
      {{"method", "GET"}, {"path", "/api/sync/devices/" + id.dump() + "/roots"}, {"status", 404}, {"body", roots}});
  auto keyed = d.rc->call("sync_rekey", {{"token", token}, {"api", svc.origin()}, {"deviceId", id}});
  ASSERT_TRUE(keyed.ok) << keyed.error;
  ASSERT_EQ(keyed.result["roots"].size(), 4u);

  svc.clear_log();
  // Drops the statuses reported before the start, so that an old "idle" is not taken for the end
  // of the upload.
  d.rc->take_events("sync:status");
  ASSERT_TRUE(d.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}}).ok);
  bool syncing = false;
  for (;;) {
    auto ev = d.rc->wait_event("sync:status", std::chrono::seconds(60));
    ASSERT_TRUE(ev) << "no upload";
    ASSERT_NE((*ev)["state"], "error") << ev->dump();
    // An engine may report "idle" before it has begun to upload. The end is therefore an "idle"
    // with an empty queue that follows a "syncing": of idle, syncing, idle, the third ends the
    // loop.
    if ((*ev)["state"] == "syncing") syncing = true;
    if (syncing && (*ev)["state"] == "idle" && (*ev)["queued"] == 0) break;
  }
  std::vector<std::string> committed;
  // The files may be spread over several commits, so the paths of them all are gathered and then
  // sorted. Comparing the full list also catches a file uploaded twice or under another root's
  // name.
  for (auto& r : requests("/api/sync/commit")) {
    auto body = nlohmann::json::parse(r["body"].get<std::string>());
    for (auto& c : body["changes"]) committed.push_back(c["path"]);
  }
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(committed, (std::vector<std::string>{"Good/a.txt", "Good/sub/b.txt"}));
  EXPECT_TRUE(d.rc->call("sync_stop").ok);
  // The configuration keeps the list the service sent.
  auto cfg = d.rc->call("sync_config").result;
  ASSERT_EQ(cfg["roots"].size(), 4u);
  EXPECT_EQ(cfg["roots"][0]["localPath"], ".");
  EXPECT_EQ(cfg["roots"][2]["localPath"], (dirs / "gone").string());
  EXPECT_TRUE(fs::exists(d.config()));
  // Skipping the missing folder must not create it either.
  EXPECT_FALSE(fs::exists(dirs / "gone"));
}

}  // namespace
