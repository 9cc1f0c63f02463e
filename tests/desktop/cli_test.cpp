// The flags of both executables: --help and --version print and exit 0, an
// unknown flag or a stray argument is one clear error and exit 2. The window's
// --help and --version run without a display, a bus or a running instance and
// leave no trace of one.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Process;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs `exe args` with no display and no session bus, in a HOME of its own.
Ran run(const testing_support::TempDir& dir, const std::string& exe, const std::vector<std::string>& args) {
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  Process::Options o;
  o.argv = {(testing_support::build_dir() / exe).string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"HOME", dir.path().string()},
           {"XDG_RUNTIME_DIR", (dir / "run").string()},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  o.stderr_file = dir / "stderr";
  Process p(o);
  p.close_stdin();
  Ran r;
  while (auto line = p.read_line(30s)) r.out += *line + "\n";
  r.status = p.wait(30s).value_or(-1);
  r.err = testing_support::read_file(dir / "stderr");
  return r;
}

struct Case {
  const char* exe;
  std::vector<std::string> args;
  int status;
  const char* out;  // contained in standard output ("" for nothing asked)
  const char* err;  // contained in standard error
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.exe;
  for (const auto& a : c.args) *os << ' ' << a;
}

class Flags : public ::testing::TestWithParam<Case> {};

TEST_P(Flags, AnswerAndStatus) {
  const Case& c = GetParam();
  testing_support::TempDir dir;
  Ran r = run(dir, c.exe, c.args);
  EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  if (c.status == 2) {
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The window's flags looked for no running instance and left none (lock, socket).
  if (std::string_view(c.exe) == "quorin-talvex") {
    EXPECT_TRUE(fs::is_empty(dir / "run"));
  }
}

const Case kCases[] = {
    {"quorin-cmd", {"--help"}, 0, "Usage:\n  quorin-cmd [OPTION", ""},
    {"quorin-cmd", {"-h"}, 0, "--version", ""},
    {"quorin-cmd", {"--version"}, 0, "quorin-cmd 0.1.2\n", ""},
    {"quorin-cmd", {"-V"}, 0, "quorin-cmd 0.1.2\n", ""},
    {"quorin-cmd", {"--verbose", "--version"}, 0, "quorin-cmd 0.1.2\n", ""},
    {"quorin-cmd", {"--frobnicate"}, 2, "", "quorin-cmd: Unknown option --frobnicate\nTry 'quorin-cmd --help'"},
    {"quorin-cmd", {"stray"}, 2, "", "quorin-cmd: unexpected argument stray\n"},
    // Standard input ends at once: the runner answers nothing and exits 0.
    {"quorin-cmd", {"--verbose"}, 0, "", ""},
#ifdef QUORIN_HAVE_GUI
    {"quorin-talvex", {"--help"}, 0, "Usage:\n  quorin-talvex [OPTION", ""},
    {"quorin-talvex", {"-h"}, 0, "[LINK", ""},
    {"quorin-talvex", {"--help-all"}, 0, "--display=DISPLAY", ""},
    {"quorin-talvex", {"--version"}, 0, "quorin-talvex 0.1.2\n", ""},
    {"quorin-talvex", {"quorin://app/sync", "--version"}, 0, "quorin-talvex 0.1.2\n", ""},
    {"quorin-talvex",
     {"--frobnicate"},
     2,
     "",
     "quorin-talvex: Unknown option --frobnicate\nTry 'quorin-talvex --help'"},
    {"quorin-talvex", {"-x", "quorin://app/sync"}, 2, "", "quorin-talvex: Unknown option -x\n"},
#endif
};
INSTANTIATE_TEST_SUITE_P(BothExecutables, Flags, ::testing::ValuesIn(kCases));

// The runner holds tokens and passwords too: it writes no core file (the
// window's limit is checked where it runs, in shell_gui_test).
TEST(CoreDumps, TheRunnerWritesNone) {
  Process::Options o;
  o.argv = {(testing_support::build_dir() / "quorin-cmd").string()};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  Process p(o);
  ASSERT_TRUE(p.write_stdin("{\"id\":1,\"cmd\":\"app_platform\"}\n"));
  ASSERT_TRUE(p.read_line(30s)) << "the runner did not answer";
  auto limit = testing_support::process_limit(p.pid(), "Max core file size");
  ASSERT_TRUE(limit);
  EXPECT_EQ(*limit, (std::pair<std::string, std::string>{"0", "0"}));
  p.close_stdin();
  EXPECT_EQ(p.wait(30s), 0);
}

}  // namespace
