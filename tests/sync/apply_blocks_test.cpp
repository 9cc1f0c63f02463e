// A large version brought in block by block: against a scripted HTTP peer,
// what each kind of answer makes of the download; through the fake service,
// that a block that fails mid-file, with others in flight, never leaves a
// half-written file in place and that the next pull completes it.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "core/sha256.h"
#include "support/http_peer.h"
#include "sync/pull.h"
#include "two_engines.h"

namespace {

using namespace two_engines;
using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;
using testing_support::TempDir;

// The seed fixes the bytes, so a failing run can be repeated. Each character is the low byte of
// one 64-bit draw. Contents made with different seeds share no block in practice, which the tests
// below rely on.
std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The 4 MiB pieces of `s` and their names.
std::vector<std::string> pieces(const std::string& s) {
  std::vector<std::string> out;
  // substr stops at the end of the string, so the last piece may be short: 3 full blocks and 1000
  // bytes give 4 pieces, the last of 1000. An empty string gives none.
  for (std::size_t at = 0; at < s.size(); at += devsync::kBlockSize) out.push_back(s.substr(at, devsync::kBlockSize));
  return out;
}
// A block's name is the SHA-256 of its bytes in hex. It is both what a version lists and the last
// part of the path the block is fetched from.
std::vector<std::string> names(const std::string& s) {
  std::vector<std::string> out;
  for (const auto& p : pieces(s)) out.push_back(core::sha256_hex(p));
  return out;
}

// The scripted peer below answers by path alone, so the token only has to be there.
devsync::Client client_for(const HttpPeer& peer) {
  devsync::Inner in;
  in.token = "t";
  in.api = peer.url("");
  auto c = devsync::client(in);
  EXPECT_TRUE(c);
  return *c;
}

// Three full blocks and a short tail: indexes 0 to 3, of which the cases below spoil 1, 2 or 3.
const std::string kContent = random_bytes(3 * devsync::kBlockSize + 1000, 3);

struct PeerCase {
  std::string label;
  // The version list's answer; none: the list of version 9 with the content's blocks.
  std::optional<HttpReply> versions;
  // Block k's answer, given its bytes.
  std::function<HttpReply(std::size_t k, const std::string& bytes)> block;
  // done: the blocks make the whole content. whole: the call succeeds but returns an empty
  // optional, having asked for no block and written nothing. failed: the call returns an error.
  enum { done, whole, failed } outcome;
  // An empty text leaves the message unchecked; the code is compared in every failed case.
  std::string error{};
  core::Code code{};
};

HttpReply as_is(std::size_t, const std::string& bytes) { return {200, "", {}, bytes}; }
HttpReply json_reply(int status, const std::string& body) {
  return {status, "", {{"Content-Type", "application/json"}}, body};
}
// Version 8 stands first with another block list, so the right entry has to be found by its id and
// not by its place.
std::string listing(const std::vector<std::string>& blocks) {
  return nlohmann::json::array({{{"id", 8}, {"blocks", {"x"}}}, {{"id", 9}, {"blocks", blocks}}}).dump();
}

TEST(DownloadBlocks, EachAnswerGivesItsOutcome) {
  const auto blocks = names(kContent);
  // Spoils the answer for block `bad` only and serves the others intact. The inner lambda captures
  // by copy because it outlives this call.
  auto at = [](std::size_t bad, std::function<HttpReply(const std::string&)> reply) {
    return [bad, reply](std::size_t k, const std::string& bytes) { return k == bad ? reply(bytes) : as_is(k, bytes); };
  };
  // One flipped bit keeps the length as it was, so only the digest can show the damage.
  auto damaged = [](std::string b) {
    b[b.size() / 2] ^= 1;
    return HttpReply{200, "", {}, b};
  };
  // Three names where the size needs four.
  std::vector<std::string> short_list(blocks.begin(), blocks.end() - 1);
  // The count is right here, so only the form of the second name can rule the list out.
  std::vector<std::string> odd_name = blocks;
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
            // Block 3 is the 1000-byte tail, so this body of 1001 bytes is still far below the
            // block size: a limit at the full block size would let it through.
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
    // A new peer for each case, so that its request record holds this case's requests only.
    HttpPeer peer([&](const HttpRequest& r) {
      if (r.path == "/api/sync/nodes/7/versions") return c.versions.value_or(json_reply(200, listing(blocks)));
      for (std::size_t k = 0; k < blocks.size(); ++k)
        if (r.path == "/api/sync/blocks/" + blocks[k]) return c.block(k, bytes[k]);
      return json_reply(404, R"({"error":"yok"})");
    });
    TempDir dir;
    // The download gets the descriptor and no path: giving the file its final name is not its
    // part.
    core::Fd fd(::open((dir / "f.quorin-tmp").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    // Id 7 and version 9 match the scripted paths and listing. No hash is set, so the one compared
    // below cannot come from the change.
    devsync::NodeChange ch;
    ch.id = 7;
    ch.versionId = 9;
    ch.size = static_cast<std::int64_t>(kContent.size());
    std::vector<float> shown;
    auto got = devsync::download_blocks(client_for(peer), ch, fd.get(), [&](float f) { shown.push_back(f); });
    std::size_t block_requests = 0;
    for (const auto& r : peer.requests()) block_requests += r.path.starts_with("/api/sync/blocks/");
    switch (c.outcome) {
      case PeerCase::done:
        // Two layers: the outer result tells an error from success, the inner optional whether the
        // version was fetched by blocks.
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(*got);
        EXPECT_EQ((*got)->hash, core::sha256_hex(kContent));
        EXPECT_EQ((*got)->size, kContent.size());
        EXPECT_EQ((*got)->blocks, blocks);
        // Compared inside EXPECT_TRUE because a failed EXPECT_EQ would print both strings, some 12
        // MiB each.
        EXPECT_TRUE(testing_support::read_file(dir / "f.quorin-tmp") == kContent);
        EXPECT_EQ(block_requests, blocks.size());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 1.0f);
        break;
      case PeerCase::whole:
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got);
        EXPECT_EQ(block_requests, 0u);
        // The end offset is the file's size.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), 0) << "nothing written";
        break;
      case PeerCase::failed:
        ASSERT_FALSE(got);
        if (!c.error.empty()) {
          EXPECT_EQ(got.error(), c.error);
        }
        EXPECT_EQ(got.code(), c.code);
        // A bad block or list is still an answer from the service, and must not be classed as
        // being offline.
        EXPECT_FALSE(core::no_answer(got.code()));
        break;
    }
  }
}

// B holds one version of a large file; A's next one, with no block in common,
// meets a fault on one block in the middle while others are in flight.
class BigFilePull : public ::testing::Test {
 protected:
  // Declared before the engines, which are built on it: members are made in this order and
  // destroyed in reverse.
  testing_support::FakeService svc;
  TwoEngines w{svc};
  Device& a() { return *w.a; }
  Device& b() { return *w.b; }
  void SetUp() override { w.set_up(); }

  // Puts the content in A's folder and commits it; B learns of it at its next pull.
  void send(const std::string& content) {
    spit(a().docs() / "big.bin", content);
    auto s = a().scan();
    ASSERT_TRUE(s) << s.error();
  }
  // Counts since the last clear_log, so a test clears the log just before the pull it measures.
  std::size_t requests(const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    for (auto& e : svc.request_log()) n += e["method"] == method && e["path"].get<std::string>().starts_with(prefix);
    return n;
  }
  bool leftovers() {
    for (auto& [rel, content] : tree(w.mirror()))
      if (rel.find("quorin-tmp") != std::string::npos) return true;
    return false;
  }
};

TEST_F(BigFilePull, AFailedBlockLeavesTheOldVersionAndTheNextPullCompletes) {
  // Five full blocks and a tail make six, hence the 6 requests expected below; index 2 is in the
  // middle.
  constexpr std::size_t kSize = 5 * devsync::kBlockSize + 777;  // past the size fetched block by block
  std::string held = random_bytes(kSize, 1);
  send(held);
  svc.clear_log();
  auto p = b().pull();
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(slurp(w.mirror("big.bin")) == held);
  EXPECT_EQ(requests("GET", "/api/sync/blocks/"), 6u);
  EXPECT_EQ(requests("GET", "/api/sync/versions/"), 0u);

  struct Case {
    std::string label;
    nlohmann::json fault;  // {"path"} is added: the middle block's
    bool sync_fault;       // one of the block store's own faults, else one of the request router
    bool offline;          // the pull ends without an answer, else the file waits for a retry
  } cases[] = {
      {"damaged", {{"kind", "corrupt"}}, true, false},
      {"refused", {{"method", "GET"}, {"status", 503}}, false, false},
      {"connection dropped", {{"method", "GET"}, {"drop", true}}, false, true},
      {"cut mid-block", {{"kind", "truncate"}}, true, true},
  };
  // A new seed for each round: B's old copy has no block to offer, so the faulty one must come
  // from the service.
  std::uint64_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string next = random_bytes(kSize, seed++);
    send(next);
    nlohmann::json fault = c.fault;
    // The fault is tied to one block's path, so the other five are served as usual.
    fault["path"] = "/api/sync/blocks/" + names(next)[2];
    if (c.sync_fault)
      svc.request("POST", "/__test/sync/fault", fault.dump());
    else
      svc.add_fault(fault);
    p = b().pull();
    // A dropped or cut connection fails the pull itself. Damage and a 503 are answers: the pull
    // succeeds, and the status says that one file still waits.
    if (c.offline) {
      ASSERT_FALSE(p);
      EXPECT_TRUE(core::no_answer(p.code())) << p.error();
    } else {
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(b().status().error, "1 dosya henüz indirilemedi, yeniden denenecek");
    }
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == held) << "the old version stays whole";
    EXPECT_FALSE(leftovers());

    // Both kinds of fault are cleared, whichever was set, so that the next pull meets none.
    svc.request("DELETE", "/__test/sync/fault");
    svc.request("DELETE", "/__test/fault");
    // A sends nothing in between, so B must still know of the change that failed and fetch it now.
    p = b().pull();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(b().status().state, "idle");
    EXPECT_TRUE(slurp(w.mirror("big.bin")) == next);
    EXPECT_FALSE(leftovers());
    // What B holds now is the old version that the next round's fault must leave whole.
    held = next;
  }
}

}  // namespace
