// The updater's pieces: version order, the manifest's platform entry, minisign
// signatures made with a key generated here, and check / download / install
// against the fake service on loopback. Only a good, newer, signed package
// replaces the file.
#include "shell/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "signer.h"
#include "support/fake_service.h"
#include "support/http_peer.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace shell;
using shell_test::SigningKey;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Update, VersionsOrderAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.2", "0.1.2", 0},
      {"0.1.3", "0.1.2", 1},
      {"0.2.0", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},
      {"0.1.2-beta.1", "0.1.2", -1},
      {"0.1.2-alpha", "0.1.2-beta", -1},
      {"0.1.2-beta.2", "0.1.2-beta.11", -1},
      {"0.1.2-1", "0.1.2-alpha", -1},
      {"0.1.2-beta", "0.1.2-beta.1", -1},
      {"0.1.2+build.5", "0.1.2", 0},
      {"v0.1.3", "0.1.2", 1},
  };
  for (const auto& c : cases) {
    auto r = update::compare_versions(c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.a << " " << c.b << ": " << r.error();
    EXPECT_EQ(*r, c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..2", "1.2.3-", "1.2.3-a..b"})
    EXPECT_FALSE(update::compare_versions(bad, "0.1.2").ok()) << bad;
}

TEST(Update, ManifestChoosesThisPlatformElseTheTopLevelPackage) {
  core::Json both = {{"version", "0.2.0"},
                     {"url", "https://x/top"},
                     {"signature", "top-sig"},
                     {"platforms",
                      {{"darwin-x86_64", {{"url", "https://x/mac"}, {"signature", "mac-sig"}}},
                       {"linux-x86_64", {{"url", "https://x/linux"}, {"signature", "linux-sig"}}}}}};
  auto m = update::parse_manifest(both);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->url, "https://x/linux");
  EXPECT_EQ(m->signature, "linux-sig");

  core::Json other = both;
  other["platforms"].erase("linux-x86_64");
  m = update::parse_manifest(other);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->url, "https://x/top");

  other.erase("url");
  m = update::parse_manifest(other);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().find("linux-x86_64"), std::string::npos) << m.error();
  EXPECT_FALSE(update::parse_manifest(core::Json::array()).ok());
  EXPECT_FALSE(update::parse_manifest(core::Json{{"url", "u"}, {"signature", "s"}}).ok());  // no version
}

TEST(Update, SignaturesAreCheckedWholly) {
  SigningKey key, stranger;
  const std::string data = "the new executable\n";
  struct Case {
    const char* what;
    std::string pubkey;
    std::string data;
    std::string signature;
    const char* error;  // part of the failure; null when it verifies
  } cases[] = {
      {"prehashed", key.public_file(), data, key.sign(data, true), nullptr},
      {"legacy", key.public_file(), data, key.sign(data, false), nullptr},
      {"key line alone",
       core::base64_encode(std::string("Ed") + key.key_id +
                           std::string(reinterpret_cast<const char*>(key.pk.data()), 32)),
       data, key.sign(data), nullptr},
      {"tampered file", key.public_file(), data + "x", key.sign(data), "does not match"},
      {"tampered legacy file", key.public_file(), "The new executable\n", key.sign(data, false), "does not match"},
      {"another key id", key.public_file(), data, key.sign(data, true, "t", "ABCDEFGH"), "another key"},
      {"another key, same id", key.public_file(), data,
       [&] {
         SigningKey k = stranger;
         k.key_id = key.key_id;
         return k.sign(data);
       }(),
       "does not match"},
      {"tampered trusted comment", key.public_file(), data,
       key.sign(data, true, "timestamp:1 file:pkg", "", "timestamp:2 file:pkg"), "trusted comment"},
      {"not a signature", key.public_file(), data, core::base64_encode("hello"), "not a minisign"},
      {"not base64", key.public_file(), data, "%%%", "not base64"},
      {"bad public key", core::base64_encode("untrusted comment: x\nAAAA\n"), data, key.sign(data), "public key"},
  };
  for (const auto& c : cases) {
    auto r = update::verify_signature(c.data, c.pubkey, c.signature);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
  }
}

TEST(Update, TheSignedVersionComesFromItsOwnField) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"timestamp:1\tfile:quorin-talvex\tversion:1.2.3", "1.2.3"},
      {"version:2.0.0-rc.1 file:pkg", "2.0.0-rc.1"},
      {"timestamp:1\tfile:version:9.9.9", std::nullopt},
      {"timestamp:1\tfile:pkg\tversion:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [trusted, want] : cases) EXPECT_EQ(update::signed_version(trusted), want) << trusted;
}

class UpdateService : public ::testing::Test {
 protected:
  testing_support::FakeService svc;
  SigningKey key;
  testing_support::TempDir dir;
  fs::path exe = dir.path() / "quorin-talvex";
  const std::string old_exe = "#!/bin/sh\necho 0.1.2\n";
  const std::string new_exe = "#!/bin/sh\necho 0.2.0\n";

  void SetUp() override {
    std::ofstream(exe, std::ios::binary) << old_exe;
    fs::permissions(exe, fs::perms(0755));
  }
  std::string endpoint() const { return svc.origin() + "/updates/latest.json"; }
  void serve(const core::Json& manifest) {
    auto [st, body] = svc.request("POST", "/__test/updates", core::Json{{"manifest", manifest}}.dump());
    ASSERT_EQ(st, 200) << body;
  }
  void package(const std::string& name, const std::string& bytes, std::optional<int> cut = std::nullopt) {
    core::Json j = {{"name", name}, {"base64", core::base64_encode(bytes)}};
    if (cut) j["cutAfter"] = *cut;
    auto [st, body] = svc.request("POST", "/__test/update-packages", j.dump());
    ASSERT_EQ(st, 200) << body;
  }
  core::Json manifest(const std::string& version, const std::string& pkg, const std::string& signature) {
    return {{"version", version},
            {"notes", "Yenilikler"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", svc.origin() + "/updates/packages/" + pkg}, {"signature", signature}}}}}};
  }
  // check, download, install as the plug-in runs them; the failure text, or "" when installed.
  std::string update_once() {
    auto found = update::check(endpoint(), "0.1.2", 10000);
    if (!found) return found.error();
    if (!*found) return "no update";
    int started = 0;
    std::uint64_t received = 0;
    update::Progress progress{[&](std::optional<std::uint64_t>) { ++started; },
                              [&](std::uint64_t n) { received += n; }};
    auto pkg = update::download(**found, key.public_file(), "0.1.2", progress);
    if (!pkg) return pkg.error();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(received, pkg->size());
    auto r = update::install(exe, *pkg);
    return r.ok() ? "" : r.error();
  }
};

TEST_F(UpdateService, OnlyAGoodNewerSignedPackageReplacesTheExecutable) {
  package("good", new_exe);
  package("cut", new_exe, 5);
  struct Case {
    const char* what;
    core::Json manifest;  // null: the service answers 204
    const char* outcome;  // part of the failure text, "no update", or "" for installed
  } cases[] = {
      {"204", nullptr, "no update"},
      {"same version", manifest("0.1.2", "good", key.sign(new_exe)), "no update"},
      {"older version", manifest("0.1.1", "good", key.sign(new_exe)), "no update"},
      {"pre-release of this version", manifest("0.1.2-rc.1", "good", key.sign(new_exe)), "no update"},
      {"no entry for this platform",
       [&] {
         core::Json m = manifest("0.2.0", "good", key.sign(new_exe));
         m["platforms"] = {{"darwin-x86_64", m["platforms"]["linux-x86_64"]}};
         return m;
       }(),
       "no package for platform linux-x86_64"},
      {"bad signature", manifest("0.2.0", "good", key.sign(new_exe + "tampered")), "does not match"},
      {"signed by a stranger", manifest("0.2.0", "good", SigningKey().sign(new_exe)), "another key"},
      {"interrupted download", manifest("0.2.0", "cut", key.sign(new_exe)), "error sending request"},
      {"missing package", manifest("0.2.0", "none", key.sign(new_exe)), "status 404"},
      {"an older signed package under a newer manifest", manifest("99.0.0", "good", key.release(new_exe, "0.1.1")),
       "signed as version 0.1.1, not 99.0.0"},
      {"a signature that names no version", manifest("0.2.0", "good", key.sign(new_exe)), "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.manifest);
    std::string outcome = update_once();
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    EXPECT_EQ(slurp(exe), old_exe) << "the installed file changed";
  }
  // Nothing but the executable in its folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The top-level package when the platform map lacks this platform, then installed.
  core::Json top = {{"version", "0.2.0"},
                    {"url", svc.origin() + "/updates/packages/good"},
                    {"signature", key.release(new_exe, "0.2.0", false)},
                    {"platforms", core::Json::object()}};
  serve(top);
  EXPECT_EQ(update_once(), "");
  EXPECT_EQ(slurp(exe), new_exe);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateService, ThePackageMustBeNewerAndSmallEnough) {
  package("good", new_exe);
  // Signed as the running version: the manifest cannot make it new.
  auto same = update::parse_manifest(manifest("0.1.2", "good", key.release(new_exe, "0.1.2")));
  ASSERT_TRUE(same.ok()) << same.error();
  auto r = update::download(*same, key.public_file(), "0.1.2", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("0.1.2 is not newer than 0.1.2"), std::string::npos) << r.error();

  // Too large, announced or not: the download stops at the cap.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "streamed");
    testing_support::HttpPeer big([&](const testing_support::HttpRequest&) {
      testing_support::HttpReply rep;
      rep.endless = true;
      if (announced) rep.headers = {{"Content-Length", std::to_string(update::kMaxPackage + 1)}};
      return rep;
    });
    update::Manifest m = *same;
    m.version = "0.2.0";
    m.url = big.url("/pkg");
    auto too_big = update::download(m, key.public_file(), "0.1.2", {});
    ASSERT_FALSE(too_big.ok());
    EXPECT_NE(too_big.error().find("larger than"), std::string::npos) << too_big.error();
  }
}

TEST_F(UpdateService, AServiceThatCannotBeReachedIsAnError) {
  auto r = update::check("http://127.0.0.1:" + std::to_string(testing_support::free_port()) + "/updates/latest.json",
                         "0.1.2", 5000);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("error sending request for url"), std::string::npos) << r.error();
  auto bad = svc.request("POST", "/__test/fault",
                         core::Json{{"method", "GET"},
                                    {"path", "/updates/latest.json"},
                                    {"status", 200},
                                    {"body", "not json"},
                                    {"contentType", "text/plain"}}
                             .dump());
  ASSERT_EQ(bad.first, 200);
  r = update::check(endpoint(), "0.1.2", 5000);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("manifest"), std::string::npos) << r.error();
}

}  // namespace

namespace {

// Where a package manager owns the executable the updater replaces nothing:
// a file or folder without write permission (root's override does not count),
// or a file dpkg lists as the package's.
TEST(Update, APackagesExecutableIsLeftToThePackageManager) {
  testing_support::TempDir dir;
  const fs::path bin = dir / "bin", exe = bin / "quorin-talvex", dpkg = dir / "dpkg";
  fs::create_directories(bin);
  fs::create_directories(dpkg);
  enum class Listed { no_list, this_file, another_file };
  struct Case {
    const char* what;
    unsigned file_mode, dir_mode;
    Listed listed;  // by dpkg's list of the quorin-talvex package
    bool replaceable;
  } cases[] = {
      {"the user's own build", 0755, 0755, Listed::no_list, true},
      {"a read-only executable", 0555, 0755, Listed::no_list, false},
      {"a read-only folder", 0755, 0555, Listed::no_list, false},
      {"listed by dpkg", 0755, 0755, Listed::this_file, false},
      {"dpkg lists another path", 0755, 0755, Listed::another_file, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(bin, fs::perms::owner_all);
    fs::remove(dpkg / "quorin-talvex.list");
    fs::remove(exe);
    { std::ofstream(exe) << "old"; }
    if (c.listed != Listed::no_list)
      std::ofstream(dpkg / "quorin-talvex.list")
          << "/.\n/usr\n"
          << (c.listed == Listed::this_file ? exe.string() : exe.string() + "-other") << "\n";
    fs::permissions(exe, static_cast<fs::perms>(c.file_mode));
    fs::permissions(bin, static_cast<fs::perms>(c.dir_mode));
    auto r = update::replaceable(exe, dpkg);
    EXPECT_EQ(r.ok(), c.replaceable);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), update::kPackageManagedText);
    }
  }
  fs::permissions(bin, fs::perms::owner_all);
}

}  // namespace
