// Bodies from the service are never taken whole into memory: a block body is
// capped at 4 MiB and checked against its name, a whole version streams to
// its file as it arrives, and a large version fetched block by block takes
// each block's answer for what it is. Against a scripted HTTP peer on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "core/sha256.h"
#include "support/http_peer.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "sync/pull.h"

namespace {

using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;
using testing_support::TempDir;

using testing_support::random_bytes;

// The 4 MiB pieces of `s` and their names.
std::vector<std::string> pieces(const std::string& s) {
  std::vector<std::string> out;
  // The last piece is whatever is left, as substr stops at the end of the string: 4 MiB + 1 byte
  // gives one full piece and one of a single byte. An empty string gives no piece.
  for (std::size_t at = 0; at < s.size(); at += devsync::kBlockSize) out.push_back(s.substr(at, devsync::kBlockSize));
  return out;
}
std::vector<std::string> names(const std::string& s) {
  std::vector<std::string> out;
  for (const auto& p : pieces(s)) out.push_back(core::sha256_hex(p));
  return out;
}

// Goes through the same devsync::client that builds a client from the engine's state, with just a
// token and an address filled in. The peers in these tests choose their answer by the path and
// ignore the token.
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
  // A block's name is the SHA-256 of its content, so an answer can be checked with nothing but the
  // name that was asked for.
  const std::string name = core::sha256_hex(block);
  const std::string over(devsync::kBlockSize + 1, 'b');
  struct Case {
    std::string label;
    // After the body come two flags: the first makes the peer hold back its answer, the second
    // sends a body without end.
    HttpReply reply;
    // One byte over the size is reported as a failed check against the name, while a body that
    // goes on and on is stopped by the 4 MiB limit and gets that message.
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
      // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB.
      EXPECT_TRUE(*got == block);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    // One request in the failing cases too: download_block does not ask again by itself.
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].path, "/api/sync/blocks/" + name);
  }
}

// The version's body never ends; its bytes still reach the file (here a pipe
// the test reads) while it arrives, and a write that fails ends the download.
TEST(Transfer, WholeVersionStreamsToItsFile) {
  // Writing to a pipe whose reading end is closed raises SIGPIPE, which by default ends the
  // process. Ignored, it turns into a failed write that the download can report.
  std::signal(SIGPIPE, SIG_IGN);
  HttpPeer peer([](const HttpRequest&) { return HttpReply{200, "", {}, "", false, true}; });
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::optional<core::Result<devsync::FileHash>> got;
  // Needs a thread of its own: a pipe holds little, so the download blocks in its writes until the
  // loop below reads. Without a declared size there is no limit to stop it.
  std::thread t([&] { got = devsync::download_version(client_for(peer), 42, fds[1], std::nullopt, {}); });
  constexpr std::size_t want = 64u << 20;  // far more than any buffer on the way
  std::vector<char> buf(1 << 16);
  std::size_t read = 0;
  while (read < want) {
    ssize_t n = ::read(fds[0], buf.data(), buf.size());
    ASSERT_GT(n, 0);
    read += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  // The reading end is closed before the join, because the failing write is what ends this
  // download; the other order would wait forever. The writing end stays open until the thread no
  // longer uses it.
  t.join();
  ::close(fds[1]);
  // The first check is that the thread stored a result at all, the second looks at the result
  // itself.
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << "a failed write is a failed download";
  EXPECT_EQ(peer.requests().at(0).path, "/api/sync/versions/42/download");
}

// With the version's size known, an answer that does not end stops a little
// past it instead of filling the disk.
TEST(Transfer, WholeVersionStopsPastItsDeclaredSize) {
  HttpPeer peer([](const HttpRequest&) { return HttpReply{200, "", {}, "", false, true}; });
  char path[] = "/tmp/quorin-transfer-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  auto got = devsync::download_version(client_for(peer), 42, fd, 1000, {});
  struct stat st {};
  // The file has already lost its name, so its size is read through the descriptor, before closing
  // it frees the content.
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("over"), std::string::npos) << got.error();
  // The declared size is 1000 bytes; the bound of 1 MiB leaves room for data already under way
  // when the limit is noticed.
  EXPECT_LT(st.st_size, 1 << 20) << "held " << st.st_size << " bytes of a 1000-byte version";
}

// Three full blocks and one of 1000 bytes, four in all. The content is random so that the blocks
// differ: equal ones would share a name, and the peer finds a block by its name.
const std::string kContent = random_bytes(3 * devsync::kBlockSize + 1000, 3);

struct PeerCase {
  std::string label;
  // The version list's answer; none: the list of version 9 with the content's blocks.
  std::optional<HttpReply> versions;
  // Block k's answer, given its bytes.
  std::function<HttpReply(std::size_t k, const std::string& bytes)> block;
  // `done` returns the file's hash, `whole` is a success without one, which leaves the version to
  // be fetched in one piece, and `failed` is an error with the text and code below.
  enum { done, whole, failed } outcome;
  std::string error{};
  core::Code code{};
};

HttpReply as_is(std::size_t, const std::string& bytes) { return {200, "", {}, bytes}; }
HttpReply json_reply(int status, const std::string& body) {
  return {status, "", {{"Content-Type", "application/json"}}, body};
}
std::string listing(const std::vector<std::string>& blocks) {
  // Version 8 comes first with a block name of no use, so the right list is found only by looking
  // for id 9.
  return nlohmann::json::array({{{"id", 8}, {"blocks", {"x"}}}, {{"id", 9}, {"blocks", blocks}}}).dump();
}

TEST(DownloadBlocks, EachAnswerGivesItsOutcome) {
  const auto blocks = names(kContent);
  auto at = [](std::size_t bad, std::function<HttpReply(const std::string&)> reply) {
    // Captures by value, since the returned function outlives this call.
    return [bad, reply](std::size_t k, const std::string& bytes) { return k == bad ? reply(bytes) : as_is(k, bytes); };
  };
  auto damaged = [](std::string b) {
    // Flips a single bit and keeps the length, so the digest alone can tell.
    b[b.size() / 2] ^= 1;
    return HttpReply{200, "", {}, b};
  };
  // Three names for 12,583,912 bytes, which need four blocks of 4 MiB.
  std::vector<std::string> short_list(blocks.begin(), blocks.end() - 1);
  std::vector<std::string> odd_name = blocks;
  // Joined to "/api/sync/blocks/" this would point at another address, so the list has to be
  // turned down before a block is requested.
  odd_name[1] = "../../versions/9/download";
  const PeerCase cases[] = {
      {"every block as named", {}, as_is, PeerCase::done},
      {"a block in the middle damaged",
       {},
       at(2, damaged),
       PeerCase::failed,
       "blok " + blocks[2] + " doğrulanamadı",
       core::Code::corrupt},
      {"a block cut short",
       {},
       at(1,
          [](const std::string& b) {
            return HttpReply{200, "", {}, b.substr(0, 1000)};
          }),
       PeerCase::failed,
       "blok " + blocks[1] + " doğrulanamadı",
       core::Code::corrupt},
      {"a block one byte too long",
       {},
       at(3,
          [](const std::string& b) {
            return HttpReply{200, "", {}, b + "x"};
          }),
       PeerCase::failed,
       "blok " + blocks[3] + " doğrulanamadı",
       core::Code::corrupt},
      {"a block refused",
       {},
       at(2, [](const std::string&) { return json_reply(404, R"({"error":"Blok yok"})"); }),
       PeerCase::failed,
       "Blok yok",
       core::Code::other},
      // Block 0 never answers: the damaged block 1 still ends the download.
      {"a damaged block stops the requests in flight",
       {},
       [&](std::size_t k, const std::string& b) {
         // The download has to give up this request when block 1 fails; waiting for it would never
         // end.
         if (k == 0) return HttpReply{200, "", {}, "", true};
         return k == 1 ? damaged(b) : as_is(k, b);
       },
       PeerCase::failed,
       "blok " + blocks[1] + " doğrulanamadı",
       core::Code::corrupt},
      {"no version list", json_reply(404, R"({"error":"Düğüm bulunamadı"})"), as_is, PeerCase::whole},
      {"the version not listed", json_reply(200, R"([{"id":8,"blocks":[]}])"), as_is, PeerCase::whole},
      {"fewer blocks than the size needs", json_reply(200, listing(short_list)), as_is, PeerCase::whole},
      {"a block name that is no digest", json_reply(200, listing(odd_name)), as_is, PeerCase::whole},
      {"a list that is no JSON", json_reply(200, "<html>"), as_is, PeerCase::failed, "", core::Code::other},
  };
  const auto bytes = pieces(kContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpPeer peer([&](const HttpRequest& r) {
      if (r.path == "/api/sync/nodes/7/versions") return c.versions.value_or(json_reply(200, listing(blocks)));
      for (std::size_t k = 0; k < blocks.size(); ++k)
        if (r.path == "/api/sync/blocks/" + blocks[k]) return c.block(k, bytes[k]);
      return json_reply(404, R"({"error":"yok"})");
    });
    TempDir dir;
    core::Fd fd(::open((dir / "f.quorin-tmp").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    devsync::NodeChange ch;
    // The node id selects the version list, the version id the entry in it, and the size tells how
    // many blocks that entry must have.
    ch.id = 7;
    ch.versionId = 9;
    ch.size = static_cast<std::int64_t>(kContent.size());
    std::vector<float> shown;
    auto got = devsync::download_blocks(client_for(peer), ch, fd.get(), [&](float f) { shown.push_back(f); });
    std::size_t block_requests = 0;
    for (const auto& r : peer.requests()) block_requests += r.path.starts_with("/api/sync/blocks/");
    switch (c.outcome) {
      case PeerCase::done:
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(*got);
        // The hash has to cover the blocks in file order, whatever order their answers came in.
        EXPECT_EQ((*got)->hash, core::sha256_hex(kContent));
        EXPECT_EQ((*got)->size, kContent.size());
        EXPECT_EQ((*got)->blocks, blocks);
        EXPECT_TRUE(testing_support::read_file(dir / "f.quorin-tmp") == kContent);
        EXPECT_EQ(block_requests, blocks.size());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 1.0f);
        break;
      case PeerCase::whole:
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got);
        // Falling back is decided from the list alone, before a block is requested or a byte
        // written, so the file is still empty for the whole download.
        EXPECT_EQ(block_requests, 0u);
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), 0) << "nothing written";
        break;
      case PeerCase::failed:
        ASSERT_FALSE(got);
        // An empty text in the table means that the wording is not checked, just the code.
        if (!c.error.empty()) {
          EXPECT_EQ(got.error(), c.error);
        }
        EXPECT_EQ(got.code(), c.code);
        // The peer did answer, so a bad answer must not pass for a service that is out of reach.
        EXPECT_FALSE(core::no_answer(got.code()));
        break;
    }
  }
}

}  // namespace
