// SFTP sessions and operations through the commands, against the test sshd.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/sha256.h"
#include "ssh/harness.h"

namespace {

using namespace ssh_test;
namespace fs = std::filesystem;

// A folder in the test user's home, owned by that user; removed at the end.
class RemoteDir {
 public:
  // The process id and the shared counter keep names apart between test processes and between
  // folders in one process, as in "t-4242-0" and then "t-4242-1". The folder is created by the
  // test process, so it has to be handed to the login user before that user can write in it.
  RemoteDir() {
    static std::atomic<int> n{0};
    name_ = fmt::format("t-{}-{}", ::getpid(), n++);
    path_ = fs::path(env("QUORIN_TEST_SSH_HOME")) / name_;
    fs::create_directories(path_);
    own(path_);
  }
  ~RemoteDir() { fs::remove_all(path_); }
  // As the client names it: relative to the login directory.
  std::string remote(const std::string& rel = "") const { return rel.empty() ? name_ : name_ + "/" + rel; }
  // The same entry seen through the local file system. Tests use it to prepare or check what the
  // server sees without going through SFTP.
  fs::path local(const std::string& rel) const { return path_ / rel; }
  // Gives an entry to the login user. lchown changes a symbolic link itself and not its target,
  // which Listing relies on for its link. The asserts need a function returning void, and a failed
  // one leaves just this function: the caller goes on.
  static void own(const fs::path& p) {
    passwd* pw = getpwnam(env("QUORIN_TEST_SSH_USER").c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::lchown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  void make_file(const std::string& rel, const std::string& body) const {
    write_file(local(rel), body);
    own(local(rel));
  }
  // Creates one level, so the parent must exist already; Changes makes "full" before "full/inner"
  // for the same reason.
  void make_dir(const std::string& rel) const {
    fs::create_directory(local(rel));
    own(local(rel));
  }

 private:
  // The folder's name relative to the login directory, while path_ is the full local path of the
  // same folder.
  std::string name_;
  fs::path path_;
};

// Builds the arguments of a connect, with extra holding what differs from the usual login, such as
// a wrong password or another port. The id is set last and so replaces any sessionId in extra.
Json open_args(const std::string& id, Json extra = Json::object()) {
  Json a = Harness::login(std::move(extra));
  a["sessionId"] = id;
  return a;
}

// Hashes block by block, so that a GiB file takes 1 MiB of memory. The last read comes up short
// and ends the loop, and gcount says how much of the buffer it filled. A path that cannot be
// opened gives the digest of no bytes.
std::string digest_of(const fs::path& p) {
  core::Sha256 h;
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  auto d = h.finish();
  return std::string(d.begin(), d.end());
}

// Deterministic pseudo-random content, fast enough for a GiB.
void make_content(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Seeded with the size: the same size gives the same bytes on each run, and files of different
  // sizes do not share their content.
  std::mt19937_64 rng(size);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : block) w = rng();
    // The block holds 131072 words of 8 bytes, which is 1 MiB, and the last write is cut to what
    // is left. For a size of 1048577 the writes are 1048576 bytes and then 1. Size 0 skips the
    // loop, but opening the stream has already created the empty file.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Gives each test its own harness, remote folder and connected session "s". A failed assert in
// SetUp keeps the test body from running, so bodies may take the session as open.
class Sftp : public ::testing::Test {
 protected:
  void SetUp() override {
    SSH_TEST_REQUIRE_SERVER();
    auto r = h.call("sftp_connect", open_args("s"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(*r, Json(nullptr));
  }
  // Runs a command on session "s", replacing any sessionId in args. Failures come back in the
  // Result, so tests can compare the message.
  core::Result<Json> op(const std::string& name, Json args) {
    args["sessionId"] = "s";
    return h.call(name, std::move(args));
  }
  Harness h;
  RemoteDir dir;
};

TEST_F(Sftp, RealpathAndSessionLifecycle) {
  auto start = op("sftp_realpath", {{"path", "."}});
  ASSERT_TRUE(start) << start.error();
  // The expected path is canonical because the server answers with links resolved, and the
  // configured home may itself lead through one.
  EXPECT_EQ(*start, Json(fs::canonical(env("QUORIN_TEST_SSH_HOME")).string()));
  // Goes into the folder, up and in again, so "t-1-0/../t-1-0" has to come back as the home
  // followed by a single "t-1-0".
  EXPECT_EQ(*op("sftp_realpath", {{"path", dir.remote() + "/../" + dir.remote()}}),
            Json((fs::canonical(env("QUORIN_TEST_SSH_HOME")) / dir.remote()).string()));

  // A failing connect under the same id leaves the session working.
  auto bad = h.call("sftp_connect", open_args("s", {{"password", "wrong"}}));
  EXPECT_EQ(bad.error(), "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");
  EXPECT_TRUE(op("sftp_list", {{"path", dir.remote()}}));
  // A second connect replaces it.
  ASSERT_TRUE(h.call("sftp_connect", open_args("s")));
  EXPECT_TRUE(op("sftp_list", {{"path", dir.remote()}}));

  EXPECT_EQ(*h.call("sftp_close", {{"sessionId", "s"}}), Json(nullptr));
  // Closing an id that is no longer registered succeeds as well, so a caller may close twice.
  EXPECT_EQ(*h.call("sftp_close", {{"sessionId", "s"}}), Json(nullptr));
  // Arguments that would fail for other reasons, such as the missing local file of the upload,
  // must still report the missing session: it is looked up before anything else is tried.
  const std::vector<std::pair<std::string, Json>> ops = {
      {"sftp_realpath", {{"path", "."}}},
      {"sftp_list", {{"path", "."}}},
      {"sftp_download", {{"remotePath", "x"}, {"localPath", (h.home / "x").string()}}},
      {"sftp_upload", {{"localPath", "/nonexistent"}, {"remotePath", "x"}}},
      {"sftp_mkdir", {{"path", "x"}}},
      {"sftp_rename", {{"from", "x"}, {"to", "y"}}},
      {"sftp_remove", {{"path", "x"}, {"isDir", false}}},
  };
  for (auto& [name, args] : ops) EXPECT_EQ(op(name, args).error(), "SFTP oturumu bulunamadı") << name;
}

TEST_F(Sftp, Listing) {
  dir.make_dir("empty");
  dir.make_dir("many");
  dir.make_dir("sub");
  // Set explicitly because the umask can take bits away at creation, and the listing is compared
  // with the exact mode below.
  fs::permissions(dir.local("sub"), fs::perms(0755));
  dir.make_file("file.txt", "12345");
  dir.make_file(".hidden", "");
  // A legal name made of dots alone. Dropping "." and ".." from the listing must not drop this one
  // too.
  dir.make_file("...", "");
  fs::create_symlink("sub", dir.local("link"));
  RemoteDir::own(dir.local("link"));
  for (int i = 0; i < 1000; ++i) dir.make_file(fmt::format("many/f{:04}", i), "");

  auto empty = op("sftp_list", {{"path", dir.remote("empty")}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());

  auto many = op("sftp_list", {{"path", dir.remote("many")}});
  ASSERT_TRUE(many) << many.error();
  std::set<std::string> names;
  for (auto& e : *many) names.insert(e["name"].get<std::string>());
  // The size counts entries and the set counts distinct names. Checking both catches an entry that
  // is lost as well as one that is listed twice in place of another.
  EXPECT_EQ(many->size(), 1000u);
  EXPECT_EQ(names.size(), 1000u);

  auto top = op("sftp_list", {{"path", dir.remote()}});
  ASSERT_TRUE(top) << top.error();
  std::map<std::string, Json> by_name;
  for (auto& e : *top) by_name[e["name"].get<std::string>()] = e;
  // Seven entries: empty, many, sub, file.txt, .hidden, "..." and link.
  EXPECT_EQ(by_name.size(), 7u) << top->dump();
  EXPECT_TRUE(by_name.count("...") && by_name.count(".hidden"));
  EXPECT_FALSE(by_name.count(".") || by_name.count(".."));
  Json f = by_name["file.txt"];
  // Compares the first 40 characters of the text, up to and including "size", which fixes the
  // order of the members and not just their values.
  EXPECT_EQ(f.dump().substr(0, 40), R"({"name":"file.txt","is_dir":false,"size")");
  EXPECT_EQ(f["size"], 5);
  // The mask 0170000 keeps the file type bits of the mode, and 0100000 is a regular file. The
  // permission bits are left out, as they depend on the umask.
  EXPECT_EQ(f["permissions"].get<std::uint32_t>() & 0170000, 0100000u);
  // The file clock may count from another epoch than the system clock. Subtracting the difference
  // between the two current times turns the file's time into Unix time, cut to whole seconds like
  // the listed value.
  EXPECT_EQ(f["mtime"].get<std::int64_t>(), std::chrono::duration_cast<std::chrono::seconds>(
                                                fs::last_write_time(dir.local("file.txt")).time_since_epoch() -
                                                (fs::file_time_type::clock::now().time_since_epoch() -
                                                 std::chrono::system_clock::now().time_since_epoch()))
                                                .count());
  EXPECT_EQ(by_name["sub"]["is_dir"], true);
  // The directory type 040000 together with the 0755 set above.
  EXPECT_EQ(by_name["sub"]["permissions"], 040755);
  // A link lists as what it is, not what it points at.
  EXPECT_EQ(by_name["link"]["is_dir"], false);
  EXPECT_EQ(by_name["link"]["permissions"].get<std::uint32_t>() & 0170000, 0120000u);

  auto missing = op("sftp_list", {{"path", dir.remote("nope")}});
  ASSERT_FALSE(missing);
  // A search from position 0 that must match at 0 is a test for the beginning of the text. What
  // follows the prefix is the server's own wording and is left open.
  EXPECT_EQ(missing.error().rfind("Listelenemedi: No such file: ", 0), 0u) << missing.error();
  auto not_dir = op("sftp_list", {{"path", dir.remote("file.txt")}});
  EXPECT_EQ(not_dir.error().rfind("Listelenemedi: ", 0), 0u) << not_dir.error();
}

TEST_F(Sftp, TransfersKeepEveryByte) {
  // An empty file, a single byte, one byte more than 1 MiB so that the end falls off a round block
  // boundary, and 1 GiB.
  const std::vector<std::uint64_t> sizes = {0, 1, (1u << 20) + 1, 1ull << 30};
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    fs::path src = h.home / fmt::format("src-{}", size);
    make_content(src, size);
    std::string remote = dir.remote(fmt::format("up-{}", size));
    auto up = op("sftp_upload", {{"localPath", src.string()}, {"remotePath", remote}});
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(*up, Json(nullptr));
    EXPECT_EQ(fs::file_size(dir.local(fmt::format("up-{}", size))), size);
    EXPECT_EQ(digest_of(dir.local(fmt::format("up-{}", size))), digest_of(src));

    fs::path back = h.home / fmt::format("back-{}", size);
    auto down = op("sftp_download", {{"remotePath", remote}, {"localPath", back.string()}});
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(fs::file_size(back), size);
    EXPECT_EQ(digest_of(back), digest_of(src));
    // Removed in each round, since the source, the uploaded file and the downloaded one exist
    // together: the last size alone needs 3 GiB.
    fs::remove(src);
    fs::remove(back);
    fs::remove(dir.local(fmt::format("up-{}", size)));
  }
  // Nothing but the files themselves was left beside them.
  for (auto& e : fs::directory_iterator(h.home.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Sftp, DownloadFailuresLeaveTheLocalSideAlone) {
  dir.make_file("remote.txt", "new content");
  fs::path local = h.home / "local.txt";
  write_file(local, "old content that is longer");
  // The new content is shorter than the old. Writing over the old file without cutting it would
  // leave its tail behind, and the comparison below would show it.
  ASSERT_TRUE(op("sftp_download", {{"remotePath", dir.remote("remote.txt")}, {"localPath", local.string()}}));
  EXPECT_EQ(read_file(local), "new content");

  auto missing = op("sftp_download", {{"remotePath", dir.remote("nope")}, {"localPath", local.string()}});
  EXPECT_EQ(missing.error().rfind("Dosya açılamadı: No such file: ", 0), 0u) << missing.error();
  EXPECT_EQ(read_file(local), "new content");

  fs::path nowhere = h.home / "no-folder" / "x.txt";
  auto no_dir = op("sftp_download", {{"remotePath", dir.remote("remote.txt")}, {"localPath", nowhere.string()}});
  EXPECT_EQ(no_dir.error(), "Diske yazılamadı: No such file or directory");
  // The download must not create missing parent folders on its own.
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));

  // A local path that is a folder: the temporary file is not left behind.
  fs::create_directory(h.home / "a-folder");
  auto onto_dir =
      op("sftp_download", {{"remotePath", dir.remote("remote.txt")}, {"localPath", (h.home / "a-folder").string()}});
  EXPECT_EQ(onto_dir.error().rfind("Diske yazılamadı: ", 0), 0u) << onto_dir.error();
  for (auto& e : fs::directory_iterator(h.home.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// Files that are no regular files, or that change while they are copied: a
// device never ends, and a size or content read mid-change is no version of
// the file. Either side is refused rather than copied without end or as ok.
TEST_F(Sftp, FilesThatLieAreRefused) {
  dir.make_dir("folder");
  // Opening the link reaches the device, which delivers zeros without end. Only a check of the
  // file type can stop such a copy, as waiting for the end of the file would not.
  ASSERT_EQ(::symlink("/dev/zero", dir.local("zero").c_str()), 0);
  const fs::path growing = dir.local("growing.log");
  make_content(growing, 8 << 20);
  RemoteDir::own(growing);
  // Appends without pause until the transfer has answered.
  auto appending = [&](const fs::path& file, auto transfer) {
    std::atomic<bool> stop{false};
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string more(4096, 'x');
    // Each 4096-byte piece is flushed at once. Left in the stream's buffer, it would not yet
    // change the size that the transfer sees.
    std::thread t([&] {
      while (!stop) out.write(more.data(), static_cast<std::streamsize>(more.size())).flush();
    });
    // Gives the thread time to start, so that the file is already growing when the transfer opens
    // it.
    std::this_thread::sleep_for(10ms);
    auto r = transfer();
    // Set before the join, because the thread leaves its loop on this flag alone.
    stop = true;
    t.join();
    return r;
  };
  const fs::path local = h.home / "local.bin";
  write_file(local, "kept");
  struct Case {
    std::string remote;
    bool grows;
    std::string error;
  } downloads[] = {
      {"zero", false, "Dosya açılamadı: normal bir dosya değil"},
      {"folder", false, "Dosya açılamadı: normal bir dosya değil"},
      {"growing.log", true, "dosya indirme sırasında değişti"},
  };
  for (const auto& c : downloads) {
    SCOPED_TRACE(c.remote);
    auto download = [&] {
      return op("sftp_download", {{"remotePath", dir.remote(c.remote)}, {"localPath", local.string()}});
    };
    auto r = c.grows ? appending(dir.local(c.remote), download) : download();
    // A transfer that wrongly succeeds turns into "ok" here and shows up as a mismatch, without
    // asking a successful Result for its error.
    EXPECT_EQ(r ? "ok" : r.error(), c.error);
    EXPECT_EQ(read_file(local), "kept");
  }
  for (auto& e : fs::directory_iterator(h.home.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

  // The same for the local side of an upload.
  const fs::path zero = h.home / "zero";
  // A link in the local home this time, so the client's own check of the source is what has to
  // refuse it.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const fs::path source = h.home / "source.log";
  make_content(source, 8 << 20);
  struct Up {
    fs::path local;
    bool grows;
    std::string error;
  } uploads[] = {
      {zero, false, "Yerel dosya okunamadı: normal bir dosya değil"},
      {source, true, "dosya yükleme sırasında değişti"},
  };
  for (const auto& c : uploads) {
    SCOPED_TRACE(c.local);
    auto upload = [&] {
      return op("sftp_upload", {{"localPath", c.local.string()}, {"remotePath", dir.remote("up.bin")}});
    };
    auto r = c.grows ? appending(c.local, upload) : upload();
    EXPECT_EQ(r ? "ok" : r.error(), c.error);
  }
}

TEST_F(Sftp, UploadFailures) {
  dir.make_file("old.txt", "previous remote content, longer than the new one");
  dir.make_dir("adir");
  fs::path src = h.home / "small.txt";
  write_file(src, "short");
  // As with downloads, the old content is longer than the new, so the remote file has to be
  // truncated.
  ASSERT_TRUE(op("sftp_upload", {{"localPath", src.string()}, {"remotePath", dir.remote("old.txt")}}));
  EXPECT_EQ(read_file(dir.local("old.txt")), "short");

  // One path does not exist and the other is a folder; both must fail on the local side with the
  // same prefix.
  for (std::string bad : {(h.home / "missing").string(), h.home.path().string()}) {
    auto r = op("sftp_upload", {{"localPath", bad}, {"remotePath", dir.remote("old.txt")}});
    EXPECT_EQ(r.error().rfind("Yerel dosya okunamadı: ", 0), 0u) << r.error();
  }
  // The remote file is untouched after both failures. Had it been opened with truncation before
  // the local file was checked, it would be empty now.
  EXPECT_EQ(read_file(dir.local("old.txt")), "short");
  // A folder as the target, and a target whose parent does not exist.
  for (std::string remote : {dir.remote("adir"), dir.remote("no-parent/x.txt")}) {
    auto r = op("sftp_upload", {{"localPath", src.string()}, {"remotePath", remote}});
    EXPECT_EQ(r.error().rfind("Dosya oluşturulamadı: ", 0), 0u) << r.error();
  }
  EXPECT_FALSE(fs::exists(dir.local("no-parent")));
}

TEST_F(Sftp, Changes) {
  dir.make_dir("full");
  dir.make_file("full/inner", "x");
  dir.make_file("a.txt", "a");
  dir.make_file("b.txt", "b");
  struct Case {
    std::string cmd;
    Json args;
    std::string want;  // "" for success, else the start of the failure
  };
  // The order matters, since each case works on what the earlier ones left. "a.txt" cannot replace
  // the existing "b.txt", then moves to "new/c.txt", so the next rename no longer finds it. "new"
  // can be removed at the end because "c.txt" went just before. A plain file removed with isDir
  // true must fail and stay for the case after it.
  const std::vector<Case> cases = {
      {"sftp_mkdir", {{"path", dir.remote("new")}}, ""},
      {"sftp_mkdir", {{"path", dir.remote("new")}}, "Klasör oluşturulamadı: Failure: "},
      {"sftp_mkdir", {{"path", dir.remote("no/parent")}}, "Klasör oluşturulamadı: No such file: "},
      {"sftp_rename", {{"from", dir.remote("a.txt")}, {"to", dir.remote("b.txt")}}, "Yeniden adlandırılamadı: "},
      {"sftp_rename", {{"from", dir.remote("a.txt")}, {"to", dir.remote("new/c.txt")}}, ""},
      {"sftp_rename",
       {{"from", dir.remote("a.txt")}, {"to", dir.remote("d.txt")}},
       "Yeniden adlandırılamadı: No such file: "},
      {"sftp_remove", {{"path", dir.remote("full")}, {"isDir", true}}, "Silinemedi: "},
      {"sftp_remove", {{"path", dir.remote("b.txt")}, {"isDir", true}}, "Silinemedi: "},
      {"sftp_remove", {{"path", dir.remote("b.txt")}, {"isDir", false}}, ""},
      {"sftp_remove", {{"path", dir.remote("new/c.txt")}, {"isDir", false}}, ""},
      {"sftp_remove", {{"path", dir.remote("new")}, {"isDir", true}}, ""},
  };
  for (const Case& c : cases) {
    auto r = op(c.cmd, c.args);
    if (c.want.empty())
      EXPECT_TRUE(r && *r == Json(nullptr)) << c.cmd << " " << c.args.dump() << ": " << (r ? r->dump() : r.error());
    else
      EXPECT_TRUE(!r && r.error().rfind(c.want, 0) == 0)
          << c.cmd << " " << c.args.dump() << ": " << (r ? "ok" : r.error());
  }
  // Removing the folder that still had content was refused, and nothing inside it was lost.
  EXPECT_EQ(read_file(dir.local("full/inner")), "x");
  EXPECT_FALSE(fs::exists(dir.local("b.txt")));
  EXPECT_FALSE(fs::exists(dir.local("new")));
}

TEST_F(Sftp, OperationsRunSideBySide) {
  fs::path src = h.home / "big";
  make_content(src, 64 << 20);
  std::vector<std::thread> threads;
  threads.reserve(6);
  // Sized before the threads start. Each thread writes its own element, so no lock is needed, and
  // the joins come before the reading.
  std::vector<std::string> got(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      // Odd numbers list the folder while 0, 2 and 4 upload the same 64 MiB source to different
      // names, all over session "s".
      auto r =
          i % 2 ? op("sftp_list", {{"path", dir.remote()}})
                : op("sftp_upload", {{"localPath", src.string()}, {"remotePath", dir.remote(fmt::format("big{}", i))}});
      got[i] = r ? "ok" : r.error();
    });
  for (auto& t : threads) t.join();
  for (auto& g : got) EXPECT_EQ(g, "ok");
  for (int i = 0; i < 6; i += 2) EXPECT_EQ(digest_of(dir.local(fmt::format("big{}", i))), digest_of(src));
}

// More transfers than the session runs at once, all asked together: each
// waits its turn, one that fails in the middle answers its own failure as it
// would alone, and every other file arrives whole.
TEST_F(Sftp, ManyTransfersAtOnceTakeTurns) {
  // Three full rounds of the limit and a part of another. With a limit of 4 it would be 17 files,
  // the failing one being number 8, with others before and after it.
  constexpr int kFiles = 3 * sftp::Client::kTransfersAtOnce + 5, kBad = kFiles / 2;
  // The file kBad is not created. Its upload fails for lack of a source, and its download then
  // fails because nothing reached the server.
  for (int i = 0; i < kFiles; ++i)
    if (i != kBad) write_file(h.home / fmt::format("up-{}", i), fmt::format("content of file {}\n", i));
  std::vector<std::string> up(kFiles), down(kFiles);
  // Starts one thread per file and returns after all have ended. The downloads below therefore
  // start when every upload has answered.
  auto all = [&](auto one) {
    std::vector<std::thread> threads;
    threads.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) threads.emplace_back([&, i] { one(i); });
    for (auto& t : threads) t.join();
  };
  all([&](int i) {
    auto r = op("sftp_upload", {{"localPath", (h.home / fmt::format("up-{}", i)).string()},
                                {"remotePath", dir.remote(fmt::format("f-{}", i))}});
    up[i] = r ? "ok" : r.error();
  });
  fs::create_directory(h.home / "back");
  all([&](int i) {
    auto r = op("sftp_download", {{"remotePath", dir.remote(fmt::format("f-{}", i))},
                                  {"localPath", (h.home / "back" / fmt::format("f-{}", i)).string()}});
    down[i] = r ? "ok" : r.error();
  });
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    if (i == kBad) {
      EXPECT_EQ(up[i], "Yerel dosya okunamadı: No such file or directory");
      EXPECT_EQ(down[i].rfind("Dosya açılamadı: No such file: ", 0), 0u) << down[i];
      EXPECT_FALSE(fs::exists(dir.local(fmt::format("f-{}", i))));
      continue;
    }
    EXPECT_EQ(up[i], "ok");
    EXPECT_EQ(down[i], "ok");
    EXPECT_EQ(read_file(dir.local(fmt::format("f-{}", i))), fmt::format("content of file {}\n", i));
    EXPECT_EQ(read_file(h.home / "back" / fmt::format("f-{}", i)), fmt::format("content of file {}\n", i));
  }
}

// Forwards TCP to a port until told to cut every connection.
class CutProxy {
 public:
  // Binds to loopback with port 0, so the system picks a free port, and getsockname reads back
  // which one. The socket listens before the constructor returns, so a client may connect as soon
  // as it knows port(). The thread starts last, when the fields it uses are set.
  explicit CutProxy(int target) : target_(target), stop_(::eventfd(0, EFD_CLOEXEC)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind to loopback failed");
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(lfd_, 8);
    thread_ = std::thread([this] { run(); });
  }
  // The thread is woken and joined before the descriptors are closed, because run() polls both
  // until it ends. If the proxy has already cut by itself, the join returns at once.
  ~CutProxy() {
    cut();
    thread_.join();
    ::close(lfd_);
    ::close(stop_);
  }
  int port() const { return port_; }
  // Makes the event descriptor readable. run() does not read the counter back, so the signal stays
  // up: it is seen even when it comes between two polls, and calling this again does no harm.
  void cut() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
  }
  std::atomic<std::uint64_t> down{0};           // bytes from the server
  // The default is the largest 64-bit value, which in practice means no cut. It is atomic because
  // a test sets it while the thread is running.
  std::atomic<std::uint64_t> cut_after{~0ull};  // cuts by itself once this many came down

 private:
  // Forwards one connection in both directions until cut() is called, the limit is reached or
  // either side ends. It then closes both sockets and returns, so no later connection is accepted.
  void run() {
    int client = -1, server = -1;
    char buf[65536];
    for (;;) {
      // Built anew on each pass: 0 is the stop signal, 1 the listener and, once connected, 2 the
      // client and 3 the server. The loop below relies on these positions.
      std::vector<pollfd> p = {{stop_, POLLIN, 0}, {lfd_, POLLIN, 0}};
      if (client >= 0) p.push_back({client, POLLIN, 0}), p.push_back({server, POLLIN, 0});
      ::poll(p.data(), p.size(), -1);
      if (p[0].revents) break;
      if (p[1].revents && client < 0) {
        client = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(target_));
        // A failed connect shows as the proxied session ending.
        (void)::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // This pass polled two descriptors, so entries 2 and 3 do not exist yet. The next pass
        // adds them.
        continue;
      }
      if (client < 0) continue;
      for (int k = 2; k < 4; ++k) {
        if (!p[k].revents) continue;
        int from = k == 2 ? client : server, to = k == 2 ? server : client;
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) goto done;
        // Counted before forwarding, so the block that reaches the limit is dropped. With a limit
        // of 16777216 and 16760000 bytes already down, a block of 65536 makes 16825536 and the
        // client gets none of it.
        if (from == server && (down += static_cast<std::uint64_t>(n)) >= cut_after) goto done;
        // A write may take less than it was offered, so it is repeated until the whole block is
        // through; otherwise bytes would go missing from the stream.
        for (ssize_t w = 0; w < n;) {
          ssize_t m = ::write(to, buf + w, static_cast<std::size_t>(n - w));
          if (m <= 0) goto done;
          w += m;
        }
      }
    }
  done:
    if (client >= 0) ::close(client), ::close(server);
  }

  int target_, stop_, lfd_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(SftpSession, InterruptedDownloadKeepsTheOldLocalFile) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  RemoteDir dir;
  make_content(dir.local("big"), 256 << 20);
  // make_content does not report a failed write. A full disk shows here as a wrong size and not
  // later as a puzzling transfer error.
  ASSERT_EQ(fs::file_size(dir.local("big")), 256u << 20);
  RemoteDir::own(dir.local("big"));
  CutProxy proxy(std::stoi(env("QUORIN_TEST_SSH_PORT")));
  // The proxy's port is its own known_hosts member.
  ASSERT_TRUE(h.call("sftp_connect", open_args("s", {{"port", proxy.port()}})));
  fs::path local = h.home / "kept.txt";
  write_file(local, "the old local content");
  // Set after the connect, but down has been counting since the first byte of the handshake, so
  // slightly less than 16 MiB of file data gets through. With 256 MiB to send, the cut falls
  // inside the download.
  proxy.cut_after = 16u << 20;
  auto r =
      h.call("sftp_download", {{"sessionId", "s"}, {"remotePath", dir.remote("big")}, {"localPath", local.string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Okuma hatası: ", 0), 0u) << r.error();
  EXPECT_EQ(read_file(local), "the old local content");
  for (auto& e : fs::directory_iterator(h.home.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  // The dead session stays registered; its operations fail until it is closed.
  auto later = h.call("sftp_list", {{"sessionId", "s"}, {"path", "."}});
  EXPECT_EQ(later.error().rfind("Listelenemedi: I/O: ", 0), 0u) << later.error();
  // Closing works on a session whose connection is gone, so its id can still be released.
  EXPECT_TRUE(h.call("sftp_close", {{"sessionId", "s"}}));
}

TEST(SftpSession, SilentSubsystemTimesOut) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  auto t0 = std::chrono::steady_clock::now();
  auto r = h.call("sftp_connect", open_args("m", {{"port", std::stoi(env("QUORIN_TEST_SSH_MUTE_PORT"))}}));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SFTP başlatılamadı: Timeout");
  // The lower bound shows that the client really waited for an answer and did not fail at once,
  // the upper one that the wait has an end.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 30s);
  // A connect that timed out registers nothing under its id.
  EXPECT_EQ(h.call("sftp_list", {{"sessionId", "m"}, {"path", "."}}).error(), "SFTP oturumu bulunamadı");
}

// An sshd config whose sftp subsystem is the scripted fake refusing `refuse`.
fs::path fake_sftp_config(const std::string& refuse) {
  // The test user runs it: a copy where that user can reach it (the build may not be).
  fs::path rig = fs::path(env("QUORIN_TEST_SSHD_CONFIG")).parent_path();
  fs::path fake = rig / "fake_sftp_server";
  // Renamed into place: a copy from an earlier case may still be running.
  fs::copy_file(FAKE_SFTP_SERVER, rig / "fake_sftp_server.new", fs::copy_options::overwrite_existing);
  // Made executable under the temporary name, so the final name does not stand for a file that
  // cannot be run yet.
  fs::permissions(rig / "fake_sftp_server.new", fs::perms(0755));
  fs::rename(rig / "fake_sftp_server.new", fake);
  // Named after the part before the colon: "fsync:x" gives "sshd_config_fsync", and "close",
  // having no colon, is used whole. Values with the same first part share one file, which is
  // written anew on each call.
  fs::path config = rig / ("sshd_config_" + refuse.substr(0, refuse.find(':')));
  std::string text = read_file(env("QUORIN_TEST_SSHD_CONFIG"));
  auto at = text.find("Subsystem sftp");
  // Keeps the text before the old subsystem line and drops that line with all that follows it.
  // sshd runs the command through the user's shell, so the assignment in front puts the value in
  // the fake's environment. For that, refuse must hold no spaces or characters special to the
  // shell.
  text = text.substr(0, at) + "Subsystem sftp FAKE_SFTP_REFUSE=" + refuse + " " + fake.string() + "\n";
  write_file(config, text);
  return config;
}

// A server that refuses at the close (late quota errors) fails the upload; one
// that refuses a write fails it at the write or at the flush; one that refuses
// a commit fails it, the commit made while a large file is still being
// written (over a second handle) as well as the final one.
TEST(SftpSession, RefusalsAtCloseAndWrite) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  fs::path small = h.home / "small", large = h.home / "large";
  write_file(small, "data");
  make_content(large, 16 << 20);
  struct Case {
    std::string refuse;
    fs::path file;
    std::string want;
  };
  // The small file is sent whole before the refused write is noticed, so the error comes at the
  // flush, while the large one meets it during writing. The two "fsync-plain" cases differ by size
  // alone: the fake refuses there just commits over a handle opened without truncation, so the
  // large file fails and the small one passes. "none" matches no refusal, and the fake then does
  // not announce the fsync extension either.
  const std::vector<Case> cases = {
      {"close", small, "Flush hatası: Failure: quota exceeded at close"},
      {"write", small, "Flush hatası: Failure: disk quota exceeded"},
      {"write", large, "Yazma hatası: Failure: disk quota exceeded"},
      {"fsync:x", large, "Flush hatası: Failure: commit failed for x"},
      {"fsync-plain:x", large, "Flush hatası: Failure: commit failed for x"},
      {"fsync-plain:x", small, ""},
      {"none", large, ""},
  };
  for (const Case& c : cases) {
    fs::path config = fake_sftp_config(c.refuse);
    int port = testing_support::free_port();
    // The refusal is part of the configuration a server starts with, so each case gets a server
    // and a port of its own.
    auto sshd = start_sshd({port}, env("QUORIN_TEST_SSH_HOSTKEY"), config.string());
    ASSERT_TRUE(h.call("sftp_connect", open_args("f", {{"port", port}})));
    // The remote name "x" is what the "fsync" cases look for in the path. The fake stores nothing,
    // so no remote folder is needed.
    auto r = h.call("sftp_upload", {{"sessionId", "f"}, {"localPath", c.file.string()}, {"remotePath", "x"}});
    if (c.want.empty())
      EXPECT_TRUE(r) << c.refuse << ": " << r.error();
    else
      EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.refuse << " " << c.file;
    EXPECT_TRUE(h.call("sftp_close", {{"sessionId", "f"}}));
  }
}

// Files sent side by side commit over several channels (server processes) at
// once: a refused commit fails that file's upload alone, with the server's text.
TEST(SftpSession, RefusedCommitFailsOnlyItsOwnFile) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  // The fake looks for the name anywhere in the path, so the number must not begin another one:
  // "file-5" matches one of the twelve, while "file-1" would also match "file-10" and "file-11".
  constexpr int kFiles = 12, kBad = 5;
  for (int i = 0; i < kFiles; ++i) write_file(h.home / fmt::format("file-{}", i), fmt::format("content {}", i));
  int port = testing_support::free_port();
  auto sshd =
      start_sshd({port}, env("QUORIN_TEST_SSH_HOSTKEY"), fake_sftp_config(fmt::format("fsync:file-{}", kBad)).string());
  ASSERT_TRUE(h.call("sftp_connect", open_args("f", {{"port", port}})));
  std::vector<std::string> got(kFiles);
  std::vector<std::thread> threads;
  threads.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i)
    threads.emplace_back([&, i] {
      auto r = h.call("sftp_upload", {{"sessionId", "f"},
                                      {"localPath", (h.home / fmt::format("file-{}", i)).string()},
                                      {"remotePath", fmt::format("file-{}", i)}});
      // Each thread fills its own slot, so the answer can be matched to its file after the joins,
      // in whatever order the uploads end.
      got[i] = r ? "ok" : r.error();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(got[i], i == kBad ? fmt::format("Flush hatası: Failure: commit failed for file-{}", i) : "ok") << i;
  EXPECT_TRUE(h.call("sftp_close", {{"sessionId", "f"}}));
}

}  // namespace
