// Bodies from the service are never taken whole into memory: a block body is
// capped at 4 MiB and checked against its name, and a whole version streams to
// its file as it arrives. Against a scripted HTTP peer on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "core/sha256.h"
#include "support/http_peer.h"
#include "sync/pull.h"

namespace {

using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;

devsync::Client client_for(const HttpPeer& peer) {
  devsync::Inner in;
  in.token = "t";
  in.api = peer.url("");
  auto c = devsync::client(in);
  EXPECT_TRUE(c);
  return *c;
}

TEST(Transfer, BlockBodiesAreCappedAndChecked) {
  const std::string block(devsync::kBlockSize, 'b');
  const std::string name = core::sha256_hex(block);
  const std::string over(devsync::kBlockSize + 1, 'b');
  struct Case {
    std::string label;
    HttpReply reply;
    std::string error;  // empty: the block comes back
  } cases[] = {
      {"a full block", {200, "", {}, block}, ""},
      {"one byte too many", {200, "", {}, over}, "blok " + name + " doğrulanamadı"},
      {"other content", {200, "", {}, std::string(devsync::kBlockSize, 'c')}, "blok " + name + " doğrulanamadı"},
      {"a body without end", {200, "", {}, "", false, true}, "blok " + name + " 4 MiB sınırını aşıyor"},
      {"refused", {404, "", {{"Content-Type", "application/json"}}, R"({"error":"Blok yok"})"}, "Blok yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpPeer peer([&](const HttpRequest&) { return c.reply; });
    auto got = devsync::download_block(client_for(peer), name);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(*got == block);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].path, "/api/sync/blocks/" + name);
  }
}

// The version's body never ends; its bytes still reach the file (here a pipe
// the test reads) while it arrives, and a write that fails ends the download.
TEST(Transfer, WholeVersionStreamsToItsFile) {
  std::signal(SIGPIPE, SIG_IGN);
  HttpPeer peer([](const HttpRequest&) { return HttpReply{200, "", {}, "", false, true}; });
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::optional<core::Result<devsync::FileHash>> got;
  std::thread t([&] { got = devsync::download_version(client_for(peer), 42, fds[1], 0, {}); });
  constexpr std::size_t want = 64u << 20;  // far more than any buffer on the way
  std::vector<char> buf(1 << 16);
  std::size_t read = 0;
  while (read < want) {
    ssize_t n = ::read(fds[0], buf.data(), buf.size());
    ASSERT_GT(n, 0);
    read += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  t.join();
  ::close(fds[1]);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << "a failed write is a failed download";
  EXPECT_EQ(peer.requests().at(0).path, "/api/sync/versions/42/download");
}

}  // namespace
