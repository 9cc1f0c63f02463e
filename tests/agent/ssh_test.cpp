// The SSH route against the test sshd (tests/servers/sshd.sh) and the fake
// service: commands, the SFTP file tools, storage transfers, host keys.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "core/sha256.h"
#include "support/sanitizer.h"
#include "tool_env.h"

namespace {

using agent_test::Agent;
using agent_test::err_of;
using agent_test::Json;
using agent_test::tool;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the bytes of the file unchanged. A file that cannot be opened also gives an empty string,
// so comparing the result with "" does not prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the data is on disk before the mode
// changes. The explicit chmod gets past the umask and lets the SSH user, who may be another
// account, read and overwrite the file.
void put_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  ::chmod(p.c_str(), 0666);
}

// Takes the kernel's high-water mark of resident memory, in kB. The mark does not fall when memory
// is freed, so the difference between two readings shows growth beyond the earlier peak. Without
// such a line the result is 0.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The defaults are evaluated at each call, and std::stoi throws on text that holds no number, so
// the port variable has to be set before this runs.
Json login(const std::string& host = "127.0.0.1", std::string port = agent_test::env("QUORIN_TEST_SSH_PORT")) {
  return {{"host", host},
          {"port", std::stoi(port)},
          {"username", agent_test::env("QUORIN_TEST_SSH_USER")},
          {"password", agent_test::env("QUORIN_TEST_SSH_PASSWORD")}};
}

// A folder of this test in the SSH user's home, writable by that user.
struct SshAgent : Agent {
  // The process id and the test's name keep parallel runs in separate folders, and remove_all
  // clears what an earlier run with the same id left behind. It has to be constructed inside a
  // running test, because current_test_info() is null elsewhere. The chmod is separate because
  // create_directories is subject to the umask.
  SshAgent() {
    conn = connection("ssh", login());
    dir =
        fs::path(agent_test::env("QUORIN_TEST_SSH_HOME")) /
        ("agent-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
  }
  // Runs also when an ASSERT leaves the test early, so a failed test does not leave its folder
  // behind.
  ~SshAgent() { fs::remove_all(dir); }
  // The kind goes through unchecked, which lets the tests send unknown kinds as well.
  core::Result<Json> sftp(const std::string& kind, Json args) { return tool(*this, job(kind, conn, std::move(args))); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::int64_t conn = 0;
  fs::path dir;
};

// Goes first in each test, ahead of SshAgent, whose constructor already parses the port.
#define SSH_REQUIRE() AGENT_REQUIRE("QUORIN_TEST_SSH_PORT")

TEST(AgentSsh, CommandsExitCodesAndStreams) {
  SSH_REQUIRE();
  SshAgent a;
  struct Case {
    std::string command;
    Json want;
  };
  // The byte \377 is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. A shell that
  // kills itself leaves no exit code, which is reported as -1. An empty command counts as a
  // success.
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", {{"exitCode", 3}, {"stdout", "out"}, {"stderr", "err"}}},
      {"printf '\\377ok'", {{"exitCode", 0}, {"stdout", "\xEF\xBF\xBDok"}, {"stderr", ""}}},
      {"kill -9 $$", {{"exitCode", -1}, {"stdout", ""}, {"stderr", ""}}},
      {"", {{"exitCode", 0}, {"stdout", ""}, {"stderr", ""}}},
  };
  for (auto& c : cases) {
    // The whole reply is compared as text, so an extra key such as "truncated" or a different key
    // order fails the case.
    auto r = tool(a, a.job("ssh_exec", a.conn, {{"command", c.command}}));
    EXPECT_EQ(err_of(r), "(ok) " + c.want.dump()) << c.command;
  }
}

// The access this device last saved for itself holds here too, whatever the
// service lets through: a job it does not allow never reaches the host.
TEST(AgentSsh, TheDevicesOwnAccessSwitchHolds) {
  SSH_REQUIRE();
  SshAgent a;
  struct Case {
    Json settings;
    std::string error;  // empty: the command runs
  } cases[] = {
      {{{"enabled", false}, {"allowAllConnections", true}, {"connectionIds", Json::array()}},
       "Bu cihazda asistan erişimi kapalı"},
      {{{"enabled", true}, {"allowAllConnections", false}, {"connectionIds", {a.conn + 1000}}},
       "Bu bağlantıya asistan erişimi verilmedi"},
      {{{"enabled", true}, {"allowAllConnections", false}, {"connectionIds", {a.conn}}}, ""},
      {{{"enabled", true}, {"allowAllConnections", true}, {"connectionIds", Json::array()}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto put = a.h.run("agent_device_put", Json{{"deviceId", a.device_id}, {"body", c.settings}});
    ASSERT_TRUE(put.ok()) << put.error();
    // The marker from the previous round has to go first; otherwise the last case would find the
    // file that the third one made and pass without running anything.
    fs::remove(a.dir / "ran");
    auto run = a.run(a.job("ssh_exec", a.conn, {{"command", "touch " + a.at("ran")}}));
    if (c.error.empty()) {
      EXPECT_TRUE(run.done()) << run.error();
      EXPECT_TRUE(fs::exists(a.dir / "ran"));
    } else {
      EXPECT_EQ(run.error(), c.error);
      EXPECT_FALSE(fs::exists(a.dir / "ran"));
      ASSERT_EQ(run.posts.size(), 1u) << "refused without a running post";
      EXPECT_EQ(run.posts[0]["error"], c.error);
    }
  }
  // Settings put for another device leave this one's as they are.
  (void)a.h.run("agent_device_put", Json{{"deviceId", a.device_id + 1}, {"body", {{"enabled", false}}}});
  // The last round left this device open to all connections, so the command runs unless the
  // settings put for the other id took effect here.
  EXPECT_TRUE(a.run(a.job("ssh_exec", a.conn, {{"command", "true"}})).done());
}

TEST(AgentSsh, OutputCapsAreMarked) {
  SSH_REQUIRE();
  SshAgent a;
  // The command writes 1 MiB to stdout, twice the 512 KiB expected back, and only then writes to
  // stderr. The later checks on stderr and the exit code therefore show that output past the cap
  // is still drained until the command ends.
  auto r = tool(a, a.job("ssh_exec", a.conn, {{"command", "head -c 1048576 /dev/zero | tr '\\0' a; echo done >&2"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  auto out = (*r)["stdout"].get<std::string>().size();
  EXPECT_GE(out, 524288u);
  // The cut may overshoot 524288 bytes, but by less than 64 KiB.
  EXPECT_LT(out, 524288u + 65536u);
  EXPECT_EQ((*r)["stderr"], "done\n");
  EXPECT_EQ((*r)["exitCode"], 0);
  // The marker has to be the last key of the reply, not merely present.
  EXPECT_EQ(std::prev(r->end()).key(), "truncated");
  EXPECT_EQ(r->back(), true);
  // Posted through the cap: stdout cut again, one marker.
  auto run = a.run(a.job("ssh_exec", a.conn, {{"command", "head -c 1048576 /dev/zero | tr '\\0' a"}}));
  ASSERT_TRUE(run.done()) << run.error();
  EXPECT_EQ(run.result()["stdout"].get<std::string>().size(), 87381u);
  EXPECT_EQ(run.result()["truncated"], true);
  EXPECT_EQ(run.result().size(), 4u);
}

TEST(AgentSsh, FileToolsRoundTrip) {
  SSH_REQUIRE();
  SshAgent a;
  EXPECT_EQ(err_of(a.sftp("sftp_mkdir", {{"path", a.at("d")}})), "(ok) {}");
  EXPECT_EQ(err_of(a.sftp("sftp_write", {{"path", a.at("d/f.txt")}, {"content", "merhaba dünya"}})), "(ok) {}");
  EXPECT_EQ(err_of(a.sftp("sftp_read", {{"path", a.at("d/f.txt")}})),
            R"((ok) {"content":"merhaba dünya","truncated":false})");
  EXPECT_EQ(err_of(a.sftp("sftp_rename", {{"path", a.at("d/f.txt")}, {"newPath", a.at("d/g.txt")}})), "(ok) {}");
  auto list = a.sftp("sftp_list", {{"path", a.at("d")}});
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ((*list)["items"].size(), 1u);
  auto& e = (*list)["items"][0];
  EXPECT_EQ(e["name"], "g.txt");
  EXPECT_EQ(e["isDir"], false);
  // The size counts bytes, not letters: the text has 13 characters, but ü takes two bytes, so 14
  // is expected.
  EXPECT_EQ(e["size"], std::string("merhaba dünya").size());
  EXPECT_TRUE(e["modified"].is_number());
  EXPECT_EQ(err_of(a.sftp("sftp_mkdir", {{"path", a.at("d/empty")}})), "(ok) {}");
  // An empty folder has to give an empty array, not null or a missing key.
  EXPECT_EQ(err_of(a.sftp("sftp_list", {{"path", a.at("d/empty")}})), R"((ok) {"items":[]})");
  // Without content an existing file is emptied.
  EXPECT_EQ(err_of(a.sftp("sftp_write", {{"path", a.at("d/g.txt")}})), "(ok) {}");
  // An absent file would also read as "" here; the delete that follows has to succeed and so shows
  // that the file was still there.
  EXPECT_EQ(slurp(a.dir / "d/g.txt"), "");
  EXPECT_EQ(err_of(a.sftp("sftp_delete", {{"path", a.at("d/g.txt")}})), "(ok) {}");
  EXPECT_EQ(err_of(a.sftp("sftp_delete", {{"path", a.at("d/empty")}})), "(ok) {}");
  EXPECT_FALSE(fs::exists(a.dir / "d/empty"));

  struct Failure {
    const char* kind;
    Json args;
    // Only the start of the error is compared, because the wording that follows can come from the
    // server.
    const char* prefix;
  };
  const Failure failures[] = {
      {"sftp_delete", {{"path", a.at("nothing")}}, "Silinemedi: No such file"},
      {"sftp_delete", {{"path", a.at("d")}}, "Silinemedi: "},  // a folder that is not empty
      {"sftp_rename", {{"path", a.at("d")}}, "newPath yok"},
      {"sftp_list", {{"path", a.at("nothing")}}, "Listelenemedi: No such file"},
      {"sftp_read", {{"path", a.at("nothing")}}, "Dosya açılamadı: No such file"},
      {"sftp_mkdir", {{"path", a.at("x/y/z")}}, "Klasör oluşturulamadı: "},
      {"sftp_write", {{"path", a.at("x/y.txt")}}, "Dosya oluşturulamadı: "},
      {"sftp_chmod", {{"path", a.at("d")}}, "Bilinmeyen iş: sftp_chmod"},
      {"sftp_", Json::object(), "Bilinmeyen iş: sftp_"},
  };
  // The earlier steps emptied d, so this file is what makes deleting the folder fail in the table
  // above. It has to exist before the loop.
  put_file(a.dir / "d/keep", "x");
  for (auto& f : failures) {
    auto r = a.sftp(f.kind, f.args);
    ASSERT_FALSE(r.ok()) << f.kind << " " << f.args.dump();
    EXPECT_EQ(r.error().rfind(f.prefix, 0), 0u) << r.error();
  }
  EXPECT_TRUE(fs::exists(a.dir / "d/keep"));
}

TEST(AgentSsh, ReadLimitsAndBinaryFiles) {
  SSH_REQUIRE();
  SshAgent a;
  put_file(a.dir / "64k", std::string(65536, 'a'));
  put_file(a.dir / "64k1", std::string(65537, 'a'));
  put_file(a.dir / "cut", std::string(99, 'a') + "ş");  // the letter starts at byte 100
  // The explicit length keeps the bytes after the NUL; a plain literal would end at "ab".
  put_file(a.dir / "nul", std::string("ab\0cd", 5));
  put_file(a.dir / "late-nul", std::string(10, 'a') + std::string(1, '\0'));
  put_file(a.dir / "latin1", "caf\xE9");
  struct Case {
    const char* name;
    // Null means that maxBytes is left out of the job, so the default limit applies.
    Json max;
    std::string want;
  };
  // The default limit is 65536 bytes: a file of exactly that size is whole, one byte more is
  // truncated. With a limit of 100, "cut" would end inside the two-byte ş, so the half letter is
  // dropped and 99 bytes remain. A limit given as text works like a number, and 0 still yields one
  // byte. The NUL in "late-nul" lies just past its limit of 10, so the file still reads as text.
  const Case cases[] = {
      {"64k", nullptr, R"((ok) {"content":")" + std::string(65536, 'a') + R"(","truncated":false})"},
      {"64k1", nullptr, R"((ok) {"content":")" + std::string(65536, 'a') + R"(","truncated":true})"},
      {"cut", 100, R"((ok) {"content":")" + std::string(99, 'a') + R"(","truncated":true})"},
      {"cut", "100", R"((ok) {"content":")" + std::string(99, 'a') + R"(","truncated":true})"},
      {"64k", 0, R"((ok) {"content":"a","truncated":true})"},
      {"nul", nullptr, "İkili dosya; metin olarak okunamaz (sftp_fetch ile Dosyalarım'a alın)"},
      {"late-nul", 10, R"((ok) {"content":"aaaaaaaaaa","truncated":true})"},
      {"latin1", nullptr, "İkili ya da UTF-8 olmayan dosya"},
  };
  for (auto& c : cases) {
    Json args = {{"path", a.at(c.name)}};
    if (!c.max.is_null()) args["maxBytes"] = c.max;
    EXPECT_EQ(err_of(a.sftp("sftp_read", args)), c.want) << c.name << " " << c.max.dump();
  }
  // A request may go above the default limit: all 65537 bytes come back.
  auto big = a.sftp("sftp_read", {{"path", a.at("64k1")}, {"maxBytes", 500000}});
  EXPECT_EQ((*big)["content"].get<std::string>().size(), 65537u);
}

TEST(AgentSsh, SymlinkToFolderIsDeletedAsALink) {
  SSH_REQUIRE();
  SshAgent a;
  fs::create_directories(a.dir / "real");
  put_file(a.dir / "real/inside", "x");
  fs::create_directory_symlink(a.dir / "real", a.dir / "link");
  auto list = a.sftp("sftp_list", {{"path", a.dir.string()}});
  bool listed = false;
  for (auto& e : (*list)["items"]) {
    if (e["name"] != "link") continue;
    listed = true;
    // The listing describes the link itself, not the folder it points to.
    EXPECT_EQ(e["isDir"], false);
  }
  // Without this check the test would pass even if the link were missing from the listing.
  EXPECT_TRUE(listed);
  EXPECT_EQ(err_of(a.sftp("sftp_delete", {{"path", a.at("link")}})), "(ok) {}");
  // symlink_status looks at the link itself, while a plain exists() would follow it and miss a
  // dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.dir / "link")));
  EXPECT_TRUE(fs::exists(a.dir / "real/inside"));
  // A folder with something in it is refused by the server, and kept.
  auto full = a.sftp("sftp_delete", {{"path", a.at("real")}});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().rfind("Silinemedi: ", 0), 0u);
  EXPECT_TRUE(fs::exists(a.dir / "real/inside"));
}

TEST(AgentSsh, ParallelFirstContactsAreAllRecorded) {
  SSH_REQUIRE();
  SshAgent a;
  std::vector<std::string> hosts = {"127.0.0.1", "localhost", "127.1", "2130706433"};
  std::vector<std::string> ports = {agent_test::env("QUORIN_TEST_SSH_PORT"),
                                    agent_test::env("QUORIN_TEST_SSH_MUTE_PORT")};
  // The jobs and their connections are made beforehand, so that the starts follow one another
  // closely and the first contacts can overlap.
  std::vector<Json> jobs;
  for (auto& h : hosts)
    for (auto& p : ports) jobs.push_back(a.job("ssh_exec", a.connection("ssh", login(h, p)), {{"command", "true"}}));
  std::vector<std::future<core::Result<Json>>> started;
  started.reserve(jobs.size());
  for (auto& j : jobs) started.push_back(a.h.start("agent_run_job", Json{{"job", j}}));
  for (auto& f : started) ASSERT_TRUE(f.get().ok());
  // Two events are expected for each job, 16 in all; the loop below skips the "running" ones and
  // wants "done" in the rest.
  a.expect_events(2 * static_cast<int>(jobs.size()));
  a.finish(jobs.back()["jobId"].get<std::string>());
  for (auto& e : a.h.app.events()) {
    if (e.name == "agent:job" && e.payload["status"] != "running") {
      EXPECT_EQ(e.payload["status"], "done") << e.payload.dump();
    }
  }
  // The contacts share this one file, keyed by host:port. If one writer overwrote another's entry,
  // a name would be missing here.
  Json known = Json::parse(slurp(a.h.app.data_dir() / "known_hosts.json"));
  std::set<std::string> names;
  for (auto it = known.begin(); it != known.end(); ++it) names.insert(it.key());
  for (auto& h : hosts)
    for (auto& p : ports) EXPECT_TRUE(names.count(h + ":" + p)) << h << ":" << p;
  EXPECT_EQ(names.size(), 8u);
}

TEST(AgentSsh, FetchStreamsIntoStorage) {
  SSH_REQUIRE();
  SshAgent a;
  std::string data(50u << 20, '\0');
  // Spreads varied bytes over the 50 MiB, so that a lost, repeated or swapped chunk changes the
  // hash compared below.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  put_file(a.dir / "big.bin", data);
  // Read after the test's own 50 MiB copy exists, so that copy is already part of the peak and
  // does not count as growth.
  long before = peak_rss_kb();
  auto r = a.sftp("sftp_fetch", {{"path", a.at("big.bin")}, {"folderId", "12"}});
  long grown = peak_rss_kb() - before;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["fileName"], "big.bin");
  EXPECT_EQ((*r)["size"], data.size());
  auto [st, body] = a.svc.request("GET", "/__test/agent/uploads");
  auto uploads = Json::parse(body);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["sha256"], core::sha256_hex(data));
  EXPECT_EQ(uploads[0]["folderId"], 12);
  EXPECT_EQ((*r)["fileId"], uploads[0]["id"]);
  // Never the whole file in memory (the data above is the test's own copy).
  if (!testing_support::kSanitized) {
    // The bound is 24 MiB, less than half of the file, so holding all of it at once would exceed
    // it. Sanitizer builds are left out because their bookkeeping adds memory of its own.
    EXPECT_LT(grown, 24 * 1024) << "peak memory grew by " << grown << " KiB";
  }

  // Names that would break the part header are escaped; empty files upload empty;
  // the part has no type, whatever the name's ending.
  put_file(a.dir / "q\"uo\\te\r\nX.txt", "");
  // A link to a device is no empty file.
  ASSERT_EQ(::symlink("/dev/zero", (a.dir / "zero").c_str()), 0);
  EXPECT_EQ(err_of(a.sftp("sftp_fetch", {{"path", a.at("zero")}})), "Dosya açılamadı: normal bir dosya değil");
  // The negative folder id is not passed on as a folder: the upload is expected with a null
  // folderId, whereas the text "12" above arrived as the number 12.
  auto odd = a.sftp("sftp_fetch", {{"path", a.at("q\"uo\\te\r\nX.txt")}, {"folderId", -3}});
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ((*odd)["size"], 0);
  uploads = Json::parse(a.svc.request("GET", "/__test/agent/uploads").second);
  ASSERT_EQ(uploads.size(), 2u);
  // The quote gains a backslash, the backslash is doubled, and CR and LF become %0D and %0A, so
  // the name cannot end the header line.
  EXPECT_EQ(uploads[1]["disposition"], R"(form-data; name="file"; filename="q\"uo\\te%0D%0AX.txt")");
  EXPECT_TRUE(uploads[1]["folderId"].is_null());
  EXPECT_EQ(uploads[1]["partHead"].get<std::string>().find("Content-Type"), std::string::npos);
}

TEST(AgentSsh, PutWritesOnlyAfterTheDownload) {
  SSH_REQUIRE();
  SshAgent a;
  auto stored = Json::parse(
      a.svc
          .request("POST", "/__test/agent/files",
                   Json{{"token", a.token}, {"name", "x"}, {"fill", {{"byte", 65}, {"size", 3000000}}}}.dump())
          .second);
  auto id = stored["id"].get<std::int64_t>();
  EXPECT_EQ(err_of(a.sftp("sftp_put", {{"path", a.at("out.bin")}, {"fileId", id}})), "(ok) {}");
  EXPECT_EQ(slurp(a.dir / "out.bin"), std::string(3000000, 'A'));

  // The target has contents beforehand, so a put that opened it before the download succeeded
  // would show up as a lost or shortened file.
  put_file(a.dir / "keep.txt", "önemli");
  auto missing = a.sftp("sftp_put", {{"path", a.at("keep.txt")}, {"fileId", "a/b"}});
  EXPECT_EQ(err_of(missing), "Dosyalarım'dan indirilemedi (HTTP 404)");
  EXPECT_EQ(slurp(a.dir / "keep.txt"), "önemli");
  bool encoded = false;
  // The slash in the id has to be sent as %2F, so that it stays one path segment.
  for (auto& r : a.svc.request_log()) encoded |= r["path"] == "/api/storage/download/a%2Fb";
  EXPECT_TRUE(encoded);
  EXPECT_EQ(err_of(a.sftp("sftp_put", {{"path", a.at("keep.txt")}})), "fileId yok");
  // A download that never ends is refused before it fills the spool or reaches the host;
  // one without a length is held to all the user has stored (the quota's usedBytes).
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 11);
  struct Case {
    Json answer;        // how the download is answered
    bool quota;         // whether the quota is answered
    std::string error;  // empty: the file is written whole
  } cases[] = {
      {{{"chunked", true}}, true, ""},
      {{{"endless", "chunked"}}, true, "Dosyalarım'dan indirilemedi: dosya depolamada kullanılan alanı aşıyor"},
      {{{"endless", "chunked"}},
       false,
       "Dosyalarım'dan indirilemedi: dosyanın boyutu bildirilmedi, depolama kotası da alınamadı"},
      {{{"endless", "declared"}}, true, "Dosyalarım'dan indirilemedi: diskte yer yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump() + (c.quota ? "" : " without quota"));
    Json stored = c.answer;
    // Adds the token, name and contents to the keys that choose how the download is answered, so
    // one object carries both.
    stored.update(Json{{"token", a.token}, {"name", "z"}, {"base64", core::base64_encode(body)}});
    auto file = Json::parse(a.svc.request("POST", "/__test/agent/files", stored.dump()).second);
    if (!c.quota)
      a.svc.request("POST", "/__test/fault",
                    Json{{"method", "GET"}, {"path", "/api/storage/quota"}, {"status", 503}}.dump());
    // Clears the previous round's file, so the checks below speak of this put alone.
    fs::remove(a.dir / "put.bin");
    auto put = a.sftp("sftp_put", {{"path", a.at("put.bin")}, {"fileId", file["id"]}});
    // The fault is lifted before the checks, so the next case gets its quota answered again.
    a.svc.request("DELETE", "/__test/fault");
    if (c.error.empty()) {
      EXPECT_EQ(err_of(put), "(ok) {}");
      // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes twice.
      EXPECT_TRUE(slurp(a.dir / "put.bin") == body) << "written differently";
    } else {
      EXPECT_EQ(err_of(put), c.error);
      EXPECT_FALSE(fs::exists(a.dir / "put.bin"));
    }
  }
  // A spool that cannot take the file says why (here: files held to 64 KiB).
  auto file =
      Json::parse(a.svc
                      .request("POST", "/__test/agent/files",
                               Json{{"token", a.token}, {"name", "y"}, {"base64", core::base64_encode(body)}}.dump())
                      .second);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead, and that is the error expected below.
  auto* was = std::signal(SIGXFSZ, SIG_IGN);
  rlimit held{};
  ::getrlimit(RLIMIT_FSIZE, &held);
  rlimit small = held;
  // Lowers the soft limit alone; with the hard limit untouched, the old value can be set again
  // afterwards. The 300000-byte body is well over 65536.
  small.rlim_cur = 65536;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit holds for the whole process, so nothing but this one job runs under it. The file is
  // stored beforehand and the results are checked after the limit is back.
  auto spool_full = a.sftp("sftp_put", {{"path", a.at("keep.txt")}, {"fileId", file["id"]}});
  ::setrlimit(RLIMIT_FSIZE, &held);
  // Restored after the limit, so that no write can meet the small limit while the signal would
  // still end the process.
  std::signal(SIGXFSZ, was);
  EXPECT_EQ(err_of(spool_full), "Dosyalarım'dan indirilemedi: " + std::string(std::strerror(EFBIG)));
  EXPECT_EQ(slurp(a.dir / "keep.txt"), "önemli");
  // Nothing is left in the cache folder.
  EXPECT_TRUE(!fs::exists(a.h.app.cache_dir() / "agent") || fs::is_empty(a.h.app.cache_dir() / "agent"));
}

}  // namespace
