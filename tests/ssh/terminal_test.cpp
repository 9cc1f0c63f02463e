// Terminal sessions through the commands: PTY size, bytes both ways, ends and ids.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace ssh_test;

Json connect_args(const std::string& id, std::uint32_t cols = 100, std::uint32_t rows = 30) {
  Json a = Harness::login();
  a["sessionId"] = id;
  a["cols"] = cols;
  a["rows"] = rows;
  return a;
}

core::Result<Json> write(Harness& h, const std::string& id, const std::string& data) {
  return h.call("ssh_write", {{"sessionId", id}, {"data", data}});
}

// Types a command whose answer follows a marker the typed line itself does not hold.
void run_line(Harness& h, const std::string& id, const std::string& cmd) {
  ASSERT_TRUE(write(h, id, cmd + "; echo M''ARK-$((6*7))\n"));
  ASSERT_TRUE(h.app.wait_output(id, "MARK-42")) << h.app.output(id);
}

TEST(SshTerminal, SizeBytesAndExit) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  auto r = h.call("ssh_connect", connect_args("t1", 100, 30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  ASSERT_TRUE(write(h, "t1", "stty size\n"));
  EXPECT_TRUE(h.app.wait_output("t1", "30 100")) << h.app.output("t1");

  ASSERT_TRUE(h.call("ssh_resize", {{"sessionId", "t1"}, {"cols", 120}, {"rows", 40}}));
  ASSERT_TRUE(write(h, "t1", "stty size\n"));
  EXPECT_TRUE(h.app.wait_output("t1", "40 120")) << h.app.output("t1");

  // Text goes as UTF-8; standard error arrives like output; an empty write is fine.
  EXPECT_TRUE(write(h, "t1", ""));
  ASSERT_TRUE(write(h, "t1", "printf '%s' 'ç' | od -An -tx1; echo to-st''derr >&2\n"));
  EXPECT_TRUE(h.app.wait_output("t1", "c3 a7")) << h.app.output("t1");
  EXPECT_TRUE(h.app.wait_output("t1", "to-stderr")) << h.app.output("t1");

  ASSERT_TRUE(write(h, "t1", "exit\n"));
  ASSERT_TRUE(h.app.wait_closed("t1"));
  auto after = write(h, "t1", "x");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "Oturum bulunamadı");
  EXPECT_TRUE(h.call("ssh_close", {{"sessionId", "t1"}}));
  EXPECT_EQ(h.app.closed("t1"), 1);
}

TEST(SshTerminal, ZeroSizeAndUnknownIds) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  EXPECT_EQ(*h.call("ssh_resize", {{"sessionId", "nobody"}, {"cols", 1}, {"rows", 1}}), Json(nullptr));
  EXPECT_EQ(*h.call("ssh_close", {{"sessionId", "nobody"}}), Json(nullptr));
  EXPECT_EQ(write(h, "nobody", "x").error(), "Oturum bulunamadı");
  ASSERT_TRUE(h.call("ssh_connect", connect_args("t0", 0, 0)));
  ASSERT_TRUE(write(h, "t0", "stty size\n"));
  EXPECT_TRUE(h.app.wait_output("t0", "0 0")) << h.app.output("t0");
  EXPECT_TRUE(h.call("ssh_close", {{"sessionId", "t0"}}));
  EXPECT_TRUE(h.app.wait_closed("t0"));
  EXPECT_EQ(h.app.closed("nobody"), 0);
}

TEST(SshTerminal, CloseIsImmediateForCommandsAndEndsOnce) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ASSERT_TRUE(h.call("ssh_connect", connect_args("t2")));
  run_line(h, "t2", "true");
  ASSERT_TRUE(h.call("ssh_close", {{"sessionId", "t2"}}));
  EXPECT_EQ(write(h, "t2", "x").error(), "Oturum bulunamadı");
  ASSERT_TRUE(h.call("ssh_close", {{"sessionId", "t2"}}));
  ASSERT_TRUE(h.app.wait_closed("t2"));
  // A late second event would show here.
  ASSERT_TRUE(h.call("ssh_connect", connect_args("other")));
  run_line(h, "other", "true");
  EXPECT_EQ(h.app.closed("t2"), 1);
}

TEST(SshTerminal, FailedConnectRegistersNothing) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  Json args = connect_args("t3");
  args["password"] = "wrong";
  auto r = h.call("ssh_connect", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");
  EXPECT_EQ(write(h, "t3", "x").error(), "Oturum bulunamadı");
  EXPECT_EQ(h.app.closed("t3"), 0);
}

// A connect under an id still open replaces it; the earlier pump's end leaves
// the newer entry alone.
TEST(SshTerminal, ReusedIdKeepsTheNewerSession) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ASSERT_TRUE(h.call("ssh_connect", connect_args("same")));
  run_line(h, "same", "true");
  ASSERT_TRUE(h.call("ssh_connect", connect_args("same")));
  ASSERT_TRUE(h.app.wait_closed("same", 1));  // the first session ended
  std::size_t from = h.app.output("same").size();
  ASSERT_TRUE(write(h, "same", "echo still-''there\n"));
  EXPECT_TRUE(h.app.wait_output("same", "still-there", from)) << h.app.output("same").substr(from);
  EXPECT_EQ(h.app.closed("same"), 1);
  ASSERT_TRUE(h.call("ssh_close", {{"sessionId", "same"}}));
  EXPECT_TRUE(h.app.wait_closed("same", 2));
}

// The remote echoes everything back while we send: output must keep flowing
// while the write waits for window space, or both sides wait for ever.
TEST(SshTerminal, LargePasteIntoCatCompletes) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ASSERT_TRUE(h.call("ssh_connect", connect_args("paste")));
  run_line(h, "paste", "stty -echo");
  ASSERT_TRUE(write(h, "paste", "cat\n"));
  std::string line(63, 'x');
  line += '\n';
  std::string paste;
  while (paste.size() < 4 * 1024 * 1024) paste += line;
  paste += "END-OF-PASTE\n";
  std::size_t from = h.app.output("paste").size();
  ASSERT_TRUE(write(h, "paste", paste));
  EXPECT_TRUE(h.app.wait_output("paste", "END-OF-PASTE", from, 1, 120s));
  std::string out = h.app.output("paste").substr(from);
  EXPECT_GE(std::count(out.begin(), out.end(), 'x'), 4 * 1024 * 1024 / 64 * 63);
  ASSERT_TRUE(h.call("ssh_close", {{"sessionId", "paste"}}));
  EXPECT_TRUE(h.app.wait_closed("paste"));
}

// Output gathered while more is ready crosses as fewer, larger events: every
// byte value still arrives as it was sent, in order, before the end.
TEST(SshTerminal, BatchedOutputKeepsEveryByteBeforeTheEnd) {
  SSH_TEST_REQUIRE_SERVER();
  Harness h;
  ASSERT_TRUE(h.call("ssh_connect", connect_args("burst")));
  run_line(h, "burst", "stty raw -echo");
  std::size_t from = h.app.output("burst").size();
  ASSERT_TRUE(write(h, "burst",
                    "for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\"; done; "
                    "head -c 3000000 /dev/zero | tr '\\0' a; exit\n"));
  ASSERT_TRUE(h.app.wait_closed("burst"));
  std::string want;
  for (int i = 0; i < 256; ++i) want.push_back(static_cast<char>(i));
  want += std::string(3000000, 'a');
  std::string out = h.app.output("burst").substr(from);
  auto at = out.find(want.substr(0, 256));
  ASSERT_NE(at, std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.substr(at, want.size()), want);
}

}  // namespace
