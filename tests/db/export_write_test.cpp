// A whole table's CSV kept natively and written to the path the window's save
// dialog answered, on the PostgreSQL test server: only that window, only that
// path, only once; the file is the CSV the page got before, and a failed write
// leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "core/fs.h"
#include "core/save_grants.h"
#include "db/db_support.h"
#include "support/command_harness.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

class ExportWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = dbtest::server("PG");
    if (!s) GTEST_SKIP() << "QUORIN_TEST_PG_* not set (tests/servers/postgres.sh not started)";
    auto c = h.run("db_connect", Json{{"sessionId", "s"},
                                      {"host", s->host},
                                      {"port", s->port},
                                      {"database", s->database},
                                      {"username", s->user},
                                      {"password", s->password}});
    ASSERT_TRUE(c) << c.error();
    // A schema of each test's own: ctest runs the tests of this file side by side on one server.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    schema = "export_" + name;
    run_script("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
               ".t AS SELECT g AS id, 'a,\"b\"' || g AS v, NULL::text AS n, E'x\\ny' AS l "
               "FROM generate_series(1, 3) g");
    dir = fs::temp_directory_path() / ("quorin-export-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    h.window = "main";
  }
  void TearDown() override {
    if (dir.empty()) return;
    run_script("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    (void)h.run("db_close", Json{{"sessionId", "s"}});
    fs::remove_all(dir);
  }
  void run_script(const std::string& sql) {
    auto r = h.run("db_run_script", Json{{"sessionId", "s"}, {"sql", sql}});
    ASSERT_TRUE(r) << r.error();
  }
  std::uint64_t keep() {
    auto r = h.run("db_table_csv_keep", Json{{"sessionId", "s"}, {"schema", schema}, {"table", "t"}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::uint64_t>() : 0;
  }
  core::Result<Json> write(std::uint64_t id, const Json& path) {
    return h.run("db_export_write", Json{{"exportId", id}, {"path", path}});
  }
  void pick(const std::string& window, const fs::path& p) {
    h.states.get<core::SaveGrants>()->grant(window, p.string(), p);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing_support::CommandHarness h;
  std::string schema;
  fs::path dir;
};

TEST_F(ExportWrite, OnlyThePickedPathOfThatWindowOnce) {
  const fs::path picked = dir / "t.csv", other = dir / "elsewhere.csv";
  pick("main", picked);
  pick("other", other);
  struct Case {
    const char* what;
    std::string window;
    fs::path path;
  };
  const Case refused[] = {
      {"a path the dialog did not answer", "main", dir / "t2.csv"},
      {"another window's pick", "main", other},
      {"the pick of this window, asked by another", "other", picked},
      {"the same path spelled otherwise", "main", dir / "." / "t.csv"},
      {"no window at all", "", picked},
  };
  const std::uint64_t id = keep();
  for (const auto& c : refused) {
    h.window = c.window;
    auto r = write(id, c.path.string());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.code(), core::Code::denied) << c.what;
    EXPECT_EQ(r.error(), core::not_picked(c.path.string()).message) << c.what;
  }
  EXPECT_EQ(names(), std::vector<std::string>{}) << "nothing written on a refusal";

  h.window = "main";
  auto ok = write(id, picked.string());
  ASSERT_TRUE(ok) << ok.error();
  // Byte for byte the text the page was given and saved before.
  auto text = h.run("db_table_csv", Json{{"sessionId", "s"}, {"schema", schema}, {"table", "t"}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*core::read_file(picked), text->get<std::string>());
  EXPECT_EQ(*core::read_file(picked),
            "id,v,n,l\n1,\"a,\"\"b\"\"1\",,\"x\ny\"\n2,\"a,\"\"b\"\"2\",,\"x\ny\"\n3,\"a,\"\"b\"\"3\",,\"x\ny\"");

  // The grant is used up, and so is the kept text.
  auto again = write(keep(), picked.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.code(), core::Code::denied);
  pick("main", picked);
  auto gone = write(id, picked.string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.code(), core::Code::not_found);
}

TEST_F(ExportWrite, CancelledOrFailedLeavesNothing) {
  // Cancelled: the kept text is let go without a grant.
  const std::uint64_t cancelled = keep();
  ASSERT_TRUE(write(cancelled, nullptr));
  pick("main", dir / "late.csv");
  EXPECT_EQ(write(cancelled, (dir / "late.csv").string()).code(), core::Code::not_found);

  // A folder where the file should go: the rename fails after the text was
  // written, and neither a part nor a temp file stays.
  fs::create_directory(dir / "taken.csv");
  pick("main", dir / "taken.csv");
  auto r = write(keep(), (dir / "taken.csv").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot write " + (dir / "taken.csv").string() + ": "), std::string::npos) << r.error();
  EXPECT_EQ(names(), std::vector<std::string>{"taken.csv"});
  EXPECT_TRUE(fs::is_empty(dir / "taken.csv"));

  // A refusal of the scope the grant was given with is answered as it was.
  h.states.get<core::SaveGrants>()->grant("main", "/etc/x.csv", core::fail(core::Code::denied, "not in scope"));
  auto scoped = write(keep(), "/etc/x.csv");
  ASSERT_FALSE(scoped);
  EXPECT_EQ(scoped.error(), "not in scope");
}

}  // namespace
