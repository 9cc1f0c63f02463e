// config.json: its exact text, the strict reader, loading once, the "~"
// mirror-root migration, atomic private saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service/state.h"
#include "support/fake_app.h"
#include "support/process.h"

namespace {

using devsync::Json;
using devsync::SyncConfig;
using testing_support::FakeApp;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Checks the life of the stored settings: the text written, the reader's verdicts, loading into
// the service state and saving back. The helpers read and write whole files and change the
// environment or working folder for one scope, so that tests run inside temporary folders. Most
// loading tests place a file with spit or save_cfg, call init_dir on a new ServiceState, and
// compare the record, the status and the files left on disk. One fully populated record is shared
// by many tests and has to agree with the golden files.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates the missing parent folders and replaces what the file held. Binary mode keeps the bytes
// exact, which the damaged and cut files rely on.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps only the nine permission bits, so results compare directly with values such as 0600. The
// call follows symbolic links.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Sets an environment variable for one scope.
class EnvVar {
 public:
  // An empty optional removes the variable. The name is kept as a pointer, so it has to outlive
  // the object, as a string literal does.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left behind as an empty one.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working folder for one scope. Declared after the temporary folder it enters, it is
// destroyed first, so the process has left that folder before it is deleted.
class Cwd {
 public:
  explicit Cwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~Cwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Sets nearly every field to something other than its default, so a field lost in writing or
// reading shows up. clipAutoReceive and clipSendImage stay false. Changing a value here means
// changing registered.json and the records derived for the past forms.
SyncConfig golden_record() {
  SyncConfig c;
  c.deviceId = 42;
  // The quotes and the backslash have to be escaped in the JSON text and restored on reading.
  c.deviceKey = "k3y-\"quoted\"\\back";
  c.slug = "laptop-a";
  c.name = "Çalışma masası";
  c.roots = {
      {.localPath = "/home/u/Docs", .relPath = "Docs", .kind = "dir", .mode = "rw", .enabled = true},
      {.localPath = "/home/u/notes.txt", .relPath = "notes.txt", .kind = "file", .mode = "ro", .enabled = false}};
  c.mirrors = {{.sourceDeviceId = -7, .sourcePath = "", .enabled = true}};
  c.mirrorRoot = "/srv/mirror";
  // This is 2^53 + 1, which a double can't hold: a number passing through floating point would
  // come back as 9007199254740992.
  c.lastSeq = 9007199254740993;
  c.paused = true;
  c.clipAutoSend = true;
  c.clipAutoReceiveFrom = {3, 4};
  // The largest value of 32 bits; the reader's table below has the next one, 4294967296, refused.
  c.clipMaxMb = 4294967295u;
  c.clipSendText = true;
  c.clipSendFile = true;
  c.shareMirrors = {{.shareId = 5,
                     .ownerUsername = "ayşe",
                     .deviceId = 8,
                     .deviceSlug = "desk",
                     .path = "Team/Plans",
                     .kind = "dir",
                     .mode = "rw",
                     .enabled = true}};
  return c;
}

TEST(ConfigText, GoldenFilesRoundTrip) {
  const fs::path golden = CONFIG_GOLDEN_DIR;
  std::string registered = slurp(golden / "registered.json");
  EXPECT_EQ(devsync::config_text(golden_record()), registered);
  auto back = devsync::parse_sync_config(registered);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, golden_record());

  std::string unregistered = slurp(golden / "unregistered.json");
  EXPECT_EQ(devsync::config_text(SyncConfig{}), unregistered);
  // The text begins with a brace and a newline, so searching from position 2 finds the end of the
  // second line. This pins the two-space indent and that an absent id is written as null.
  EXPECT_EQ(unregistered.substr(0, unregistered.find('\n', 2) + 1), "{\n  \"deviceId\": null,\n");
  // The written text ends with the brace itself, without a final newline.
  EXPECT_EQ(unregistered.back(), '}');
}

TEST(ConfigText, MaskedAnswerHidesTheKey) {
  auto c = golden_record();
  auto j = devsync::masked(c);
  EXPECT_EQ(j["deviceKey"], "***");
  // An empty key is still a key and is masked like a real one; only an absent key shows as null.
  c.deviceKey = "";
  EXPECT_EQ(devsync::masked(c)["deviceKey"], "***");
  c.deviceKey.reset();
  EXPECT_TRUE(devsync::masked(c)["deviceKey"].is_null());
  // Keys in the written order, compact.
  EXPECT_EQ(devsync::masked(SyncConfig{}).dump().substr(0, 30), R"({"deviceId":null,"deviceKey":n)");
}

// masked and config_text are written by hand around the field list: their
// keys stay the list's, the ones the page's SyncConfig type names.
TEST(ConfigText, HandFormsKeepTheListedKeys) {
  // Collects the keys in iteration order, so the comparisons below fail for a moved key as well as
  // for a missing one.
  auto keys = [](const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
  };
  std::vector<std::string> described;
  const Json description = core::describe<SyncConfig>();
  for (const Json& f : description["fields"]) described.push_back(f["name"].get<std::string>());
  EXPECT_EQ(described, core::keys_of<SyncConfig>());
  // The empty record is checked too, because a form that left out absent optionals would still
  // pass with the filled one.
  for (const SyncConfig& c : {golden_record(), SyncConfig{}}) {
    EXPECT_EQ(keys(devsync::masked(c)), described);
    EXPECT_EQ(keys(Json::parse(devsync::config_text(c))), described);
  }
}

TEST(ConfigReader, StrictTable) {
  // Holds just the four fields a file can't do without, and no braces, so a row can append one
  // more field and test it alone.
  const std::string req = R"("roots":[],"mirrors":[],"lastSeq":5,"paused":false)";
  // The array rows give the fields by position. Nine elements reach the last required one, paused,
  // and are enough; eight are too few; 18 exceed the 17 fields. Nested records may be arrays as
  // well.
  struct Case {
    std::string text;
    std::string error;  // empty: must read
  } cases[] = {
      {"{" + req + "}", ""},
      {" \t\r\n{" + req + "} \n", ""},
      {"{" + req + R"(,"extra":{"deep":[1,{"x":null}]},"deviceId":null})", ""},
      {R"({"roots":[],"mirrors":[],"lastSeq":5})", "missing field `paused`"},
      {R"({"mirrors":[],"lastSeq":5,"paused":false})", "missing field `roots`"},
      {"{" + req + R"(,"lastSeq":6})", "duplicate field `lastSeq`"},
      {"{" + req + R"(,"deviceId":12.0})", "invalid type: floating point `12.0`, expected a signed integer"},
      {"{" + req + R"(,"clipMaxMb":-1})",
       "invalid value: integer `-1`, expected an unsigned integer of at most 32 bits"},
      {"{" + req + R"(,"clipMaxMb":4294967296})",
       "invalid value: integer `4294967296`, expected an unsigned integer of at most 32 bits"},
      {R"({"roots":[{"localPath":"/a","relPath":"a","kind":"dir","mode":"rw"}],"mirrors":[],"lastSeq":0,"paused":false})",
       "element 0: missing field `enabled`"},
      {R"({"roots":[{"localPath":"/a","relPath":"a","kind":"dir","mode":"rw","enabled":"yes"}],"mirrors":[],"lastSeq":0,"paused":false})",
       "element 0: invalid type: string, expected a boolean"},
      {R"({"roots":[5],"mirrors":[],"lastSeq":0,"paused":false})",
       "element 0: invalid type: integer `5`, expected struct RootCfg"},
      {"5", "invalid type: integer `5`, expected struct SyncConfig"},
      {"{" + req + "} x", "syntax error"},
      {"\xEF\xBB\xBF{" + req + "}", "expected value at line 1 column 1"},
      {R"([null,null,null,null,[],[],null,5,false])", ""},
      {R"([null,null,null,null,[],[],null,5,false,true])", ""},
      {R"([null,null,null,null,[],[],null,5])", "invalid length 8, expected struct SyncConfig with more elements"},
      {R"([null,null,null,null,[],[],null,5,false,false,false,[],20,true,true,true,[],"one more"])",
       "invalid length 18, expected struct SyncConfig with 17 elements"},
      {R"({"roots":[["/a","a","dir","rw",true]],"mirrors":[[3,"",true]],"lastSeq":0,"paused":false})", ""},
  };
  for (const auto& c : cases) {
    auto r = devsync::parse_sync_config(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      // Searches for the expected text anywhere in the message, so the reader may add where the
      // error occurred.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}

TEST(ConfigReader, AbsentClipboardKeysAreNotTheDefaultRecord) {
  auto r = devsync::parse_sync_config(R"({"roots":[],"mirrors":[],"lastSeq":5,"paused":false})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->deviceId || r->deviceKey || r->slug || r->name || r->mirrorRoot);
  EXPECT_EQ(r->lastSeq, 5);
  // A missing key reads as 20 MB with sending switched on, while a record built in code starts at
  // 0 and off. Using SyncConfig{} for a file without these keys would therefore switch sending
  // off.
  EXPECT_EQ(r->clipMaxMb, 20u);
  EXPECT_TRUE(r->clipSendText && r->clipSendImage && r->clipSendFile);
  EXPECT_FALSE(r->clipAutoSend || r->clipAutoReceive);
  EXPECT_TRUE(r->clipAutoReceiveFrom.empty() && r->shareMirrors.empty());
  SyncConfig d;
  EXPECT_EQ(d.clipMaxMb, 0u);
  EXPECT_FALSE(d.clipSendText || d.clipSendImage || d.clipSendFile);
}

// The order of the members matters: app is initialised from tmp, and tmp, being declared first, is
// also destroyed last.
struct Dirs {
  TempDir tmp;
  FakeApp app{tmp / "data"};
  fs::path sync_dir() const { return tmp / "data" / "sync"; }
  fs::path file() const { return sync_dir() / "config.json"; }
};

// Every form config.json has had (golden/past, one file per form, newest
// last) still loads as the device's own record: none is set aside for the
// default, which would cost the device its id. A change to a stored record
// adds the form it replaces here.
TEST(ConfigText, EveryPastFormStillLoads) {
  const fs::path past = fs::path(CONFIG_GOLDEN_DIR) / "past";
  // The expected records are peeled off step by step: without shares first, then from that one
  // also without the clipboard settings. A new field in golden_record that an old file lacks has
  // to be reset here.
  SyncConfig before_share = golden_record();
  before_share.shareMirrors.clear();
  SyncConfig before_clip = before_share;  // the clipboard keys read as a file without them does
  before_clip.clipAutoSend = false;
  before_clip.clipAutoReceiveFrom.clear();
  before_clip.clipMaxMb = 20;
  before_clip.clipSendText = before_clip.clipSendImage = before_clip.clipSendFile = true;
  const std::pair<const char*, SyncConfig> forms[] = {
      {"array-form.json", before_clip},
      {"before-clipboard.json", before_clip},
      {"before-share-mirrors.json", before_share},
  };
  std::size_t files = 0;
  // Adds 1 for each JSON file, so a golden file put in the folder without a row below fails the
  // count.
  for (const auto& e : fs::directory_iterator(past)) files += e.path().extension() == ".json";
  EXPECT_EQ(files, std::size(forms)) << "a past form without its expected record";
  for (const auto& [name, want] : forms) {
    Dirs d;
    spit(d.file(), slurp(past / name));
    devsync::ServiceState st;
    devsync::init_dir(d.app, st);
    EXPECT_EQ(st.config(), want) << name;
    // A rejected file would have been copied under this name, so its absence shows that the old
    // form was read, not replaced.
    EXPECT_FALSE(fs::exists(d.sync_dir() / "config.json.bad")) << name;
  }
}

TEST(InitDir, NoFileGivesTheDefaultRecordAndWritesNothing) {
  Dirs d;
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(devsync::ServiceLock(st)->dir, d.sync_dir());
  EXPECT_EQ(st.config(), SyncConfig{});
  // Loading alone must not create the file; it first appears with a save.
  EXPECT_FALSE(fs::exists(d.file()));
}

TEST(InitDir, DamagedFileIsKeptAsideAndNotOverwrittenUnseen) {
  Dirs d;
  // Well-formed JSON that lacks paused, so it is the strict reader that turns it down, not the
  // parser.
  const std::string damaged = R"({"deviceId":7,"deviceKey":"secret","roots":[],"mirrors":[],"lastSeq":3})";
  spit(d.file(), damaged);
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(st.config(), SyncConfig{});
  EXPECT_EQ(slurp(d.file()), damaged);  // untouched until the next save
  EXPECT_EQ(slurp(d.sync_dir() / "config.json.bad"), damaged);
  // The copy still contains the device key, so it needs the same private mode as the original.
  EXPECT_EQ(mode_of(d.sync_dir() / "config.json.bad"), 0600u);
  // Copies the folder out in one statement; the lock is a temporary and is released at the
  // semicolon, before the state is used again.
  const fs::path dir = devsync::ServiceLock(st)->dir;
  ASSERT_TRUE(devsync::save_cfg(dir, st.config()));
  EXPECT_EQ(slurp(d.sync_dir() / "config.json.bad"), damaged);
}

// A cut config.json does not unregister the device: the last good copy is
// used and put back, and the status says so; without one the status says
// what happened and what to do.
TEST(InitDir, CutFileFallsBackToTheLastGoodCopy) {
  Dirs d;
  // The first save also creates the backup copy, which the rest of this test depends on.
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), golden_record()));
  const fs::path copy = d.sync_dir() / "config.json.bak";
  const std::string first = slurp(copy);
  SyncConfig later = golden_record();
  later.lastSeq = 5;
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), later));
  EXPECT_EQ(slurp(copy), first);  // only the feed position moved
  const std::string whole = slurp(d.file());
  const std::string cut = whole.substr(0, whole.size() / 2);
  spit(d.file(), cut);
  {
    devsync::ServiceState st;
    devsync::init_dir(d.app, st);
    // The whole copy is taken back, including its older feed position: lastSeq is 9007199254740993
    // again, not the 5 saved last.
    EXPECT_EQ(st.config(), golden_record());
    auto status = st.status();
    // The state stays "idle" since the device can go on working; the recovery is only reported in
    // the error text.
    EXPECT_EQ(status.state, "idle");
    ASSERT_TRUE(status.error);
    EXPECT_NE(status.error->find("son sağlam kopyası"), std::string::npos) << *status.error;
    EXPECT_EQ(slurp(d.sync_dir() / "config.json.bad"), cut);
    EXPECT_EQ(slurp(d.file()), first);
  }
  spit(d.file(), cut);
  // Now the copy is unusable as well, so a new state falls back to the default record and reports
  // "error".
  spit(copy, first.substr(0, 10));
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(st.config(), SyncConfig{});
  auto status = st.status();
  EXPECT_EQ(status.state, "error");
  ASSERT_TRUE(status.error);
  EXPECT_NE(status.error->find("yeniden kur"), std::string::npos) << *status.error;
}

TEST(InitDir, LoadsOnceAndDropsUnknownKeysOnSave) {
  Dirs d;
  spit(d.file(), R"({"deviceId":7,"deviceKey":"k","roots":[],"mirrors":[],"lastSeq":3,"paused":false,"future":1})");
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(st.config().deviceId, 7);
  // Puts another id on disk to prove that the second init_dir doesn't read the file again: the
  // record keeps 7, and the save then writes 7 over this 8.
  spit(d.file(), R"({"deviceId":8,"roots":[],"mirrors":[],"lastSeq":0,"paused":false})");
  devsync::init_dir(d.app, st);
  EXPECT_EQ(st.config().deviceId, 7);
  devsync::save_locked(*devsync::ServiceLock(st));
  std::string text = slurp(d.file());
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_NE(text.find("\"deviceId\": 7,"), std::string::npos);
}

TEST(SaveCfg, PrivateFolderAndFileWhateverTheUmask) {
  Dirs d;
  fs::create_directories(d.sync_dir());
  // Starts from a folder others can read, so the 0700 below can only come from the save tightening
  // it.
  fs::permissions(d.sync_dir(), fs::perms(0755));
  // With umask 0, nothing is masked off new files, so the private modes have to be requested by
  // the save itself. The old value is put back before the first assertion, which might leave the
  // test early.
  mode_t old = umask(0);
  auto r = devsync::save_cfg(d.sync_dir(), golden_record());
  umask(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mode_of(d.file()), 0600u);
  EXPECT_EQ(mode_of(d.sync_dir()), 0700u);
  // A fresh folder is made private too.
  fs::path fresh = d.tmp / "fresh" / "sync";
  ASSERT_TRUE(devsync::save_cfg(fresh, golden_record()));
  EXPECT_EQ(mode_of(fresh), 0700u);
}

// A save cut short (here by the file-size limit) leaves the previous file whole
// and no temporary file behind, and the failure is reported.
TEST(SaveCfg, InterruptedSaveLosesNothing) {
  Dirs d;
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), golden_record()));
  const std::string before = slurp(d.file());
  SyncConfig bigger = golden_record();
  // The name alone is twice the 4096-byte limit set below, so the write has to fail partway.
  bigger.name = std::string(8192, 'x');

  // Going over the file-size limit raises this signal, which ends the process by default. While it
  // is ignored, the write fails with an error that the save can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it again
  // afterwards.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = devsync::save_cfg(d.sync_dir(), bigger);
  // Restored before any assertion, since the limit applies to the whole process and to every file
  // written later.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);

  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("config.json"), std::string::npos) << r.error();
  EXPECT_EQ(slurp(d.file()), before);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d.sync_dir())) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. After sorting, the exact comparison also catches a
  // temporary file left behind under whatever name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.bak"}));

  // Through the state, the failure shows in the status error (the command still succeeds).
  devsync::ServiceFields in;
  // A plain file takes the folder's place, so the folder can't be made and the save fails without
  // any change of permissions.
  in.dir = d.tmp / "not-a-dir";
  spit(in.dir, "a file where the folder should be");
  devsync::save_locked(in);
  ASSERT_TRUE(in.status.error);
  EXPECT_NE(in.status.error->find("Ayarlar kaydedilemedi"), std::string::npos);
}

TEST(InitDir, TildeMirrorRootTable) {
  TempDir home;
  EnvVar h("HOME", home.path().string());
  const std::string H = home.path().string();
  // The tilde counts only when it stands alone or is followed by a slash or backslash, so "~Docs"
  // is an ordinary name. "~/QuorinSync" ends as no stored root at all.
  struct Case {
    std::string stored;
    std::optional<std::string> expect;  // the mirrorRoot after init_dir
    bool migrated;                      // lastSeq reset and the file saved
  } cases[] = {
      {"~/QuorinSync", std::nullopt, true},
      {"~/Docs", H + "/Docs", true},
      {"~", H, true},
      {"~/", H, true},
      {"~\\Docs", H + "/Docs", true},
      {"~Docs", "~Docs", false},
      {"", "", false},
      {"/abs/root", "/abs/root", false},
  };
  for (const auto& c : cases) {
    Dirs d;
    SyncConfig stored;
    // A position other than zero makes the reset visible: 0 after a migration, still 77 when the
    // root is left alone.
    stored.lastSeq = 77;
    stored.mirrorRoot = c.stored;
    ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), stored));
    const std::string before = slurp(d.file());
    // The literal "~" folder is looked up relative to the working folder, so the test moves into
    // its own empty one.
    Cwd cwd(d.tmp.path());
    devsync::ServiceState st;
    devsync::init_dir(d.app, st);
    EXPECT_EQ(st.config().mirrorRoot, c.expect) << c.stored;
    EXPECT_EQ(st.config().lastSeq, c.migrated ? 0 : 77) << c.stored;
    if (c.migrated) {
      auto saved = devsync::parse_sync_config(slurp(d.file()));
      ASSERT_TRUE(saved);
      EXPECT_EQ(*saved, st.config()) << c.stored;
    } else {
      // Without a migration the file must stay the same byte for byte, not merely read as an equal
      // record.
      EXPECT_EQ(slurp(d.file()), before) << c.stored;
    }
  }
}

TEST(InitDir, WithoutHomeTheTildeIsTheWorkingFolder) {
  EnvVar h("HOME", std::nullopt);
  // Both variables have to be gone, or the second could still supply a home folder.
  EnvVar u("USERPROFILE", std::nullopt);
  Dirs d;
  SyncConfig stored;
  stored.mirrorRoot = "~/Docs";
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), stored));
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(st.config().mirrorRoot, "./Docs");
}

// A literal "~/Docs" folder made before the expansion existed moves into the
// expanded root; an entry already there stays, and so does the literal folder.
TEST(InitDir, MigratesTheLiteralTildeFolder) {
  TempDir home;
  EnvVar h("HOME", home.path().string());
  Dirs d;
  // Entry A exists on both sides and B only in the literal folder, so one run shows a conflict and
  // a move.
  spit(d.tmp / "~/Docs/A/a.txt", "old a");
  spit(d.tmp / "~/Docs/B/b.txt", "b");
  spit(home / "Docs/A/a.txt", "kept a");
  SyncConfig stored;
  stored.mirrorRoot = "~/Docs";
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), stored));
  Cwd cwd(d.tmp.path());
  devsync::ServiceState st;
  devsync::init_dir(d.app, st);
  EXPECT_EQ(slurp(home / "Docs/B/b.txt"), "b");
  EXPECT_FALSE(fs::exists(d.tmp / "~/Docs/B"));
  // The conflict is settled without loss: neither file overwrites the other, and the old one stays
  // where it was.
  EXPECT_EQ(slurp(home / "Docs/A/a.txt"), "kept a");
  EXPECT_EQ(slurp(d.tmp / "~/Docs/A/a.txt"), "old a");
}

// Across file systems the rename fails: a plain file is then copied as a file
// (not as an empty folder) and removed from the literal folder.
TEST(InitDir, MigrationCopiesPlainFilesAcrossFileSystems) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir home;  // on the disk
  EnvVar h("HOME", home.path().string());
  Dirs d;
  // The process id keeps runs going on at the same time out of each other's folder in shared
  // memory.
  fs::path other = fs::path("/dev/shm") / ("quorin-sync-" + std::to_string(getpid()));
  fs::create_directories(other);
  spit(other / "~/Docs/loose.txt", "plain file");
  spit(other / "~/Docs/Dev/x.txt", "x");
  SyncConfig stored;
  stored.mirrorRoot = "~/Docs";
  ASSERT_TRUE(devsync::save_cfg(d.sync_dir(), stored));
  {
    // The inner scope leaves this folder before it is removed at the end of the test.
    Cwd cwd(other);
    devsync::ServiceState st;
    devsync::init_dir(d.app, st);
  }
  EXPECT_TRUE(fs::is_regular_file(home / "Docs/loose.txt"));
  EXPECT_EQ(slurp(home / "Docs/loose.txt"), "plain file");
  EXPECT_EQ(slurp(home / "Docs/Dev/x.txt"), "x");
  // Each entry found its place in the new root, so the emptied literal folder is removed, unlike
  // in the conflict case above.
  EXPECT_FALSE(fs::exists(other / "~/Docs"));
  fs::remove_all(other);
}

TEST(CopyDirAll, ReplacesFilesKeepsModesStopsAtFirstError) {
  TempDir t;
  spit(t / "src/a.txt", "new");
  spit(t / "src/sub/b.sh", "#!/bin/sh");
  // An unusual mode with execute bits, which a newly created file would not get by itself, so it
  // must have been copied from the source.
  fs::permissions(t / "src/sub/b.sh", fs::perms(0750));
  spit(t / "dst/a.txt", "old");
  ASSERT_TRUE(devsync::copy_dir_all(t / "src", t / "dst"));
  EXPECT_EQ(slurp(t / "dst/a.txt"), "new");
  EXPECT_EQ(mode_of(t / "dst/sub/b.sh"), 0750u);

  // A source that doesn't exist is reported as a failure, not treated as an empty folder.
  auto missing = devsync::copy_dir_all(t / "nope", t / "dst2");
  EXPECT_FALSE(missing);
}

TEST(CopyDirAll, LinksAreCopiedAsLinksNeverFollowed) {
  TempDir t;
  spit(t / "outside/secret.txt", "not ours");
  spit(t / "src/a.txt", "a");
  // Following this link would bring files from outside the source tree into the copy.
  fs::create_directory_symlink(t / "outside", t / "src/out-dir");
  fs::create_symlink(t / "outside/secret.txt", t / "src/out-file");
  fs::create_directory_symlink("..", t / "src/up");        // a loop, when followed
  ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0600), 0);  // copying its contents would block
  auto r = devsync::copy_dir_all(t / "src", t / "dst");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(t / "dst/a.txt"), "a");
  for (const char* link : {"out-dir", "out-file", "up"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(fs::is_symlink(t / "dst" / link));
    // Compares the stored link text, so the relative ".." has to stay relative and must not be
    // resolved to a full path.
    EXPECT_EQ(fs::read_symlink(t / "dst" / link), fs::read_symlink(t / "src" / link));
  }
  // symlink_status looks at the entry itself, so a dangling link would be noticed too. The pipe is
  // left out and the copy still succeeds.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/pipe")));
}

}  // namespace
