// Uploads through the command surface against a loopback multipart server.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/command_harness.h"
#include "support/http_peer.h"
#include "support/process.h"
#include "support/record_check.h"
#include "support/runner_client.h"
#include "upload/upload.h"

namespace {

using core::Json;
using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Drives the open, chunk, send and cancel commands and checks both their answers and what a
// loopback server received. Opening creates a spool file named after the id, each chunk appends to
// it, and sending turns the content into the file part of one multipart request. The order
// matters: a chunk or a send needs an upload that is open, and a send ends it whether it succeeds,
// fails or is cancelled. The fixture gives each test its own folders, while two tests go without
// it: one for the argument reader, one for the headless runner.
constexpr std::size_t kSlice = 4194304;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated. Each draw is cut to its low byte.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// [[name, value], ...] (a braced list alone would read as an object).
Json pairs(std::initializer_list<std::pair<std::string, std::string>> l) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (auto& [k, v] : l) out.push_back(Json::array({k, v}));
  return out;
}

// Holds a temporary folder and a command harness rooted in it. The helpers hide how each command
// takes its input: JSON for open and send, a raw body plus a header for a chunk.
class UploadTest : public ::testing::Test {
 protected:
  UploadTest() : h(dir / "data", dir / "cache") {}

  fs::path spool() const { return dir / "cache" / "uploads"; }
  // Counts every entry in the spool folder. A folder that is not there yet counts as 0, because
  // the directory iterator would throw on it.
  std::size_t spool_count() const {
    std::error_code ec;
    if (!fs::exists(spool(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(spool()), fs::directory_iterator()));
  }

  core::Result<Json> open(const std::string& id) { return h.run("upload_open", Json{{"id", id}}); }
  // The bytes are the whole payload, so the id has to travel in the x-upload-id header.
  core::Result<Json> chunk(const std::string& id, std::string_view bytes) {
    return h.run("upload_chunk", core::Bytes(bytes.begin(), bytes.end()), {{"x-upload-id", id}});
  }
  core::Result<Json> send(const Json& args) { return h.run("upload_send", Json{{"args", args}}); }
  // Opens, appends `content` in 4 MiB slices and sends it to `url`.
  core::Result<Json> upload(const std::string& id, const std::string& content, Json args) {
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function that returns a Result.
    EXPECT_TRUE(open(id).ok());
    // Empty content makes no chunk call at all, so the upload is sent straight after it was
    // opened.
    for (std::size_t off = 0; off < content.size(); off += kSlice)
      EXPECT_TRUE(chunk(id, std::string_view(content).substr(off, kSlice)).ok());
    args["id"] = id;
    // The command refuses a missing `fileName`, so cases that don't care about it get one here.
    if (!args.contains("fileName")) args["fileName"] = "f.bin";
    return send(args);
  }
  // The harness keeps the events of all uploads together. Filtering by id lets a test run several
  // uploads in a row and still see the points of one, in the order they were emitted.
  std::vector<Json> progress(const std::string& id) {
    std::vector<Json> out;
    for (auto& e : h.app.events())
      if (e.name == "upload://progress" && e.payload["id"] == id) out.push_back(e.payload);
    return out;
  }

  // Must stay above `h`: members are built in declaration order and destroyed in reverse, so the
  // folder exists before the harness gets its paths and outlives it.
  TempDir dir;
  testing_support::CommandHarness h;
};

// ASCII letters, digits, `-` and `_` are accepted. Dots, slashes, blanks, control characters and
// non-ASCII letters are refused before a file is made, which keeps the id usable as a plain file
// name in the spool folder.
TEST_F(UploadTest, IdRuleRefusesAndCreatesNothing) {
  for (std::string id : {"a.b", "a/b", "../x", "a b", "çay", "x\ty"}) {
    auto r = open(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), "geçersiz id") << id;
  }
  EXPECT_EQ(spool_count(), 0u);
  EXPECT_TRUE(open("Az09-_").ok());
  EXPECT_TRUE(fs::is_regular_file(spool() / "Az09-_"));
  // The empty id passes the rule, but its path names the folder itself.
  auto empty = open("");
  ASSERT_FALSE(empty.ok());
  // Error 21 is EISDIR on Linux, the answer to opening a folder for writing.
  EXPECT_NE(empty.error().find("(os error 21)"), std::string::npos) << empty.error();
}

TEST_F(UploadTest, ChunkAnswersAndFailures) {
  ASSERT_TRUE(open("u1").ok());
  // These 11 bytes make the truncation visible: if reopening kept them, the next chunk would
  // answer 14 and not 3.
  ASSERT_TRUE(chunk("u1", "stale bytes").ok());
  ASSERT_TRUE(open("u1").ok());  // reopening truncates
  auto three = chunk("u1", "abc");
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(*three, Json(3));
  EXPECT_EQ(fs::file_size(spool() / "u1"), 3u);

  struct Case {
    const char* what;
    core::Payload payload;
    core::Headers headers;
    const char* error;
  } cases[] = {
      {"no header", core::Bytes{1, 2}, {}, "x-upload-id yok"},
      {"non-ASCII header", core::Bytes{1, 2}, {{"x-upload-id", "\xc3\xa7"}}, "x-upload-id yok"},
      {"JSON body", Json{{"data", "x"}}, {{"x-upload-id", "u1"}}, "ham gövde bekleniyor"},
      {"unknown id", core::Bytes{1, 2}, {{"x-upload-id", "nope"}}, "yükleme bulunamadı"},
  };
  for (auto& c : cases) {
    auto r = h.run("upload_chunk", c.payload, c.headers);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // None of the refused chunks touched the file of the upload that was open.
  EXPECT_EQ(fs::file_size(spool() / "u1"), 3u);

  // Cancelling an assembling upload drops it and its spool file; unknown ids are fine.
  EXPECT_EQ(*h.run("upload_cancel", Json{{"id", "u1"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(spool() / "u1"));
  // The id is forgotten along with the file, so a late chunk can't bring a cancelled upload back.
  EXPECT_EQ(chunk("u1", "x").error(), "yükleme bulunamadı");
  EXPECT_EQ(*h.run("upload_cancel", Json{{"id", "never-seen"}}), Json(nullptr));
}

TEST_F(UploadTest, SlicesArriveByteExactAsOneMultipartRequest) {
  HttpPeer peer([](const HttpRequest&) { return HttpReply{.status = 201, .body = R"({"id":"f1"})"}; });
  // Two full slices and one byte over, 8388609 in all, so the loop below runs at offsets 0,
  // 4194304 and 8388608 and the last chunk is a single byte.
  const std::string content = random_bytes(2 * kSlice + 1, 7);
  ASSERT_TRUE(open("big").ok());
  std::vector<Json> answers;
  for (std::size_t off = 0; off < content.size(); off += kSlice)
    answers.push_back(*chunk("big", std::string_view(content).substr(off, kSlice)));
  // A chunk answers with the total received so far, not with its own length.
  EXPECT_EQ(answers, (std::vector<Json>{4194304, 8388608, 8388609}));

  // Sets every argument, with a lower-case method, non-ASCII text in a field and in the file name,
  // and an unknown key that must be passed over without an error.
  auto r = send({{"id", "big"},
                 {"url", peer.url("/api/storage/upload?folderId=3")},
                 {"method", "put"},
                 {"field", "upload"},
                 {"fileName", "büyük dosya.bin"},
                 {"mime", "application/octet-stream"},
                 {"fields", pairs({{"receiverId", "7"}, {"note", "çok güzel"}})},
                 {"headers", pairs({{"Authorization", "Bearer tok"}, {"X-Trace", "1"}})},
                 {"ignored", true}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the dumped text also pins the key order and shows that a JSON reply body is handed
  // on as a string, not parsed.
  EXPECT_EQ(r->dump(), R"({"status":201,"body":"{\"id\":\"f1\"}"})");

  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& q = reqs[0];
  EXPECT_EQ(q.method, "PUT");
  EXPECT_EQ(q.target, "/api/storage/upload?folderId=3");
  // The length is known before sending, so the request carries a Content-Length that matches the
  // body exactly and no chunked encoding.
  EXPECT_FALSE(q.chunked);
  EXPECT_FALSE(q.header("transfer-encoding"));
  ASSERT_TRUE(q.header("content-length"));
  EXPECT_EQ(std::stoull(*q.header("content-length")), q.body.size());
  EXPECT_EQ(q.header("authorization"), "Bearer tok");
  EXPECT_EQ(q.header("x-trace"), "1");
  EXPECT_FALSE(q.header("user-agent"));
  auto parts = testing_support::parse_multipart(q.header("content-type").value_or(""), q.body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  // The extra fields come first, in the order given, and the file part is last.
  EXPECT_EQ((*parts)[0].name, "receiverId");
  EXPECT_EQ((*parts)[0].data, "7");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "note");
  EXPECT_EQ((*parts)[1].data, "çok güzel");
  EXPECT_EQ((*parts)[2].name, "upload");
  EXPECT_EQ((*parts)[2].filename, "büyük dosya.bin");
  EXPECT_EQ((*parts)[2].content_type, "application/octet-stream");
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing 8 MiB of binary data.
  EXPECT_TRUE((*parts)[2].data == content) << "file part differs";

  auto events = progress("big");
  ASSERT_FALSE(events.empty());
  // Both numbers count file bytes only; the multipart framing around them is left out.
  EXPECT_EQ(events.back(), (Json{{"id", "big"}, {"sent", 8388609}, {"total", 8388609}}));
  EXPECT_EQ(spool_count(), 0u);
  // The upload is done: a second send finds nothing.
  auto again = send({{"id", "big"}, {"url", peer.url()}, {"fileName", "x"}});
  EXPECT_EQ(again.error(), "yükleme bulunamadı");
}

TEST_F(UploadTest, ProgressPointsPerMebibyteAndAtTheEnd) {
  HttpPeer peer([](const HttpRequest&) { return HttpReply{}; });
  // 3670016 bytes are 3.5 MiB: one point at each of the three full mebibytes, then one at the end.
  // 100 bytes reach only the end point, and an empty file reports nothing.
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> sent;
  } cases[] = {
      {3670016, {1048576, 2097152, 3145728, 3670016}},
      {100, {100}},
      {0, {}},
  };
  int n = 0;
  for (auto& c : cases) {
    // A fresh id per case keeps the events of earlier cases out of `progress(id)`.
    std::string id = "p" + std::to_string(n++);
    auto r = upload(id, random_bytes(c.size, 3), {{"url", peer.url()}});
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::uint64_t> got;
    for (auto& e : progress(id)) {
      EXPECT_EQ(e["total"], c.size);
      got.push_back(e["sent"].get<std::uint64_t>());
    }
    EXPECT_EQ(got, c.sent) << c.size;
  }
  // The empty file still goes out as a zero-length file part.
  auto parts = testing_support::parse_multipart(peer.requests().back().header("content-type").value_or(""),
                                                peer.requests().back().body);
  ASSERT_TRUE(parts && parts->size() == 1);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].data, "");
  EXPECT_FALSE((*parts)[0].content_type);
}

TEST_F(UploadTest, MethodStatusesAndRedirectsAreResults) {
  // By default the peer answers with the method it saw, so the body in the result shows which
  // method went over the wire.
  HttpPeer peer([](const HttpRequest& q) {
    if (q.path == "/missing") return HttpReply{.status = 404, .body = "yok"};
    if (q.path == "/broken") return HttpReply{.status = 500, .body = "{\"error\":\"boom\"}"};
    if (q.path == "/moved") return HttpReply{.status = 302, .headers = {{"Location", "/landing"}}, .body = "moved"};
    return HttpReply{.status = 200, .body = q.method};
  });
  // Only PUT, in any letter case, is sent as PUT; GET, PATCH and an empty method all go out as
  // POST. Statuses such as 404, 500 and 302 come back as results with their body, not as errors.
  struct Case {
    const char* method;
    const char* path;
    std::uint16_t status;
    const char* body;
  } cases[] = {
      {"put", "/m", 200, "PUT"},
      {"PuT", "/m", 200, "PUT"},
      {"GET", "/m", 200, "POST"},
      {"PATCH", "/m", 200, "POST"},
      {"", "/m", 200, "POST"},
      {"POST", "/missing", 404, "yok"},
      {"POST", "/broken", 500, "{\"error\":\"boom\"}"},
      {"POST", "/moved", 302, "moved"},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string id = "m" + std::to_string(n++);
    auto r = upload(id, "payload", {{"url", peer.url(c.path)}, {"method", c.method}});
    ASSERT_TRUE(r.ok()) << c.method << " " << c.path << ": " << r.error();
    EXPECT_EQ((*r)["status"], c.status) << c.method << " " << c.path;
    EXPECT_EQ((*r)["body"], c.body) << c.method << " " << c.path;
  }
  // The 302 was not followed: nothing asked for /landing.
  for (auto& q : peer.requests()) EXPECT_NE(q.path, "/landing");
  // One request per case also means that the 500 was not retried.
  EXPECT_EQ(peer.requests().size(), std::size(cases));
  EXPECT_EQ(spool_count(), 0u);
}

TEST_F(UploadTest, CancelEndsASendThatNeverAnswers) {
  struct Case {
    const char* what;
    bool stall;  // the server stops reading mid-body, or reads it all and never answers
    // 1000 bytes go out at once, leaving the send waiting for the reply. 64 MiB is far more than
    // default socket buffers hold, so with a server that stops reading the send is stuck in the
    // middle of the body.
    std::size_t size;
  } cases[] = {{"no answer", false, 1000}, {"stalled body", true, 64u << 20}};
  for (auto& c : cases) {
    HttpPeer peer([](const HttpRequest&) { return HttpReply{.never = true}; });
    peer.stall_after_headers(c.stall);
    std::string id = c.stall ? "stall" : "silent";
    ASSERT_TRUE(open(id).ok());
    std::string content = random_bytes(c.size, 1);
    for (std::size_t off = 0; off < content.size(); off += kSlice)
      ASSERT_TRUE(chunk(id, std::string_view(content).substr(off, kSlice)).ok());
    auto pending = h.start("upload_send", Json{{"args", {{"id", id}, {"url", peer.url()}, {"fileName", "a"}}}});
    // Cancelling before the request has arrived would test a different path, so wait until the
    // server has seen it.
    ASSERT_TRUE(peer.wait_requests(1, std::chrono::seconds(10))) << c.what;
    // The send must still be running here, or its end could not be put down to the cancel.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << c.what;
    EXPECT_EQ(*h.run("upload_cancel", Json{{"id", id}}), Json(nullptr));
    // Checked before `get()`, which would block the test for good if the cancel did not work.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
    auto r = pending.get();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), "Yükleme iptal edildi") << c.what;
    EXPECT_EQ(spool_count(), 0u) << c.what;
  }
}

TEST_F(UploadTest, SendFailuresDeleteTheSpoolFile) {
  HttpPeer peer([](const HttpRequest&) { return HttpReply{}; });
  // Nothing in this test listens on this port, so connecting to it is refused.
  int closed = testing_support::free_port();
  // The first two cases fail while the request is being built: a bad MIME type, and a header value
  // with a line break, which must not become a second header. The third fails while connecting.
  struct Case {
    const char* what;
    Json args;
    const char* error_part;
  } cases[] = {
      {"bad mime", {{"url", peer.url()}, {"mime", "not a type"}}, "invalid MIME type `not a type`"},
      {"header injection",
       {{"url", peer.url()}, {"headers", pairs({{"X-A", "1\r\nX-Evil: 2"}})}},
       "invalid header `X-A`"},
      {"refused", {{"url", "http://127.0.0.1:" + std::to_string(closed) + "/"}}, "error sending request for url"},
  };
  int n = 0;
  for (auto& c : cases) {
    auto r = upload("e" + std::to_string(n++), "data", c.args);
    ASSERT_FALSE(r.ok()) << c.what;
    // Only part of the text is compared, since the refused address contains a port that changes
    // from run to run.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
  }
  EXPECT_TRUE(peer.requests().empty());
  // Each upload had its data spooled before the send failed, so an empty folder means that the
  // files were deleted.
  EXPECT_EQ(spool_count(), 0u);
}

// The reader is written by hand; its keys are the field list's, which the
// page's SendArgs type uses.
TEST(SendArgsReader, TakesTheListedKeys) {
  upload::SendArgs full{"u1", "http://127.0.0.1/up", "PUT", "f", "a.bin", "x/y", {{"k", "v"}}, {{"H", "1"}}};
  // Written from the field list in declaration order. The reader is then checked against this
  // object, so a new field has to be added in both places.
  Json j = core::write_fields(full);
  EXPECT_EQ(j.dump(), R"({"id":"u1","url":"http://127.0.0.1/up","method":"PUT","field":"f","fileName":"a.bin",)"
                      R"("mime":"x/y","fields":[["k","v"]],"headers":[["H","1"]]})");
  testing_support::expect_reader_takes_listed_keys<upload::SendArgs>(j, upload::parse_send_args);
}

TEST_F(UploadTest, SendArgsShapes) {
  HttpPeer peer([](const HttpRequest& q) { return HttpReply{.body = q.method}; });
  ASSERT_TRUE(open("arr").ok());
  ASSERT_TRUE(chunk("arr", "xyz").ok());
  // The array form: values in declaration order, later ones defaulted.
  auto r = send(Json::array({"arr", peer.url(), "PUT", "doc", "a.txt", "text/plain; charset=utf-8"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["body"], "PUT");
  auto parts =
      testing_support::parse_multipart(peer.requests()[0].header("content-type").value_or(""), peer.requests()[0].body);
  ASSERT_TRUE(parts && parts->size() == 1);
  EXPECT_EQ((*parts)[0].name, "doc");
  EXPECT_EQ((*parts)[0].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ((*parts)[0].data, "xyz");

  // `url` and `fileName` are required, an error inside a list names the field and the element, and
  // an array of two ends before the required fifth value.
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {{{"id", "x"}, {"fileName", "a"}}, "invalid args `args` for command `upload_send`: missing field `url`"},
      {{{"id", "x"}, {"url", "u"}}, "invalid args `args` for command `upload_send`: missing field `fileName`"},
      {{{"id", "x"}, {"url", "u"}, {"fileName", "a"}, {"fields", Json::array({Json::array({"only-one"})})}},
       "invalid args `args` for command `upload_send`: field `fields`: element 0: invalid length 1, expected a "
       "tuple of size 2"},
      {Json::array({"x", "u"}),
       "invalid args `args` for command `upload_send`: invalid length 2, expected struct SendArgs with 8 elements"},
  };
  for (auto& c : cases) {
    // The id "x" was never opened, yet the error is about the arguments: they are read before the
    // upload is looked up.
    auto bad = send(c.args);
    ASSERT_FALSE(bad.ok()) << c.args.dump();
    EXPECT_EQ(bad.error(), c.error);
  }
}

// The same round through the headless runner, raw slices included.
TEST(UploadRunner, RawSlicesThroughQuorinCmd) {
  HttpPeer peer([](const HttpRequest& q) { return HttpReply{.body = std::to_string(q.body.size())}; });
  TempDir home;
  testing_support::RunnerClient rc(home.path());
  ASSERT_TRUE(rc.call("upload_open", {{"id", "r1"}}).ok);
  auto a = rc.wait(rc.send_raw("upload_chunk", "hello ", {{"x-upload-id", "r1"}}));
  ASSERT_TRUE(a.ok) << a.error;
  // "hello " is 6 bytes with its blank, and "world" brings the running total to 11.
  EXPECT_EQ(a.result, 6);
  a = rc.wait(rc.send_raw("upload_chunk", "world", {{"x-upload-id", "r1"}}));
  EXPECT_EQ(a.result, 11);
  auto s = rc.call("upload_send", {{"args", {{"id", "r1"}, {"url", peer.url()}, {"fileName", "h.txt"}}}});
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.result["status"], 200);
  // 11 bytes never reach a full mebibyte, so the point at the end is the one to expect.
  auto ev = rc.wait_event("upload://progress");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->dump(), R"({"id":"r1","sent":11,"total":11})");
  auto parts =
      testing_support::parse_multipart(peer.requests()[0].header("content-type").value_or(""), peer.requests()[0].body);
  ASSERT_TRUE(parts && parts->size() == 1);
  EXPECT_EQ((*parts)[0].data, "hello world");
  // No `mime`: the part has no type of its own, whatever its file name suggests.
  EXPECT_EQ((*parts)[0].filename, "h.txt");
  // The streamed value is evaluated only when the check fails, that is, when there is a type to
  // dereference.
  EXPECT_FALSE((*parts)[0].content_type) << *(*parts)[0].content_type;
  EXPECT_EQ(rc.finish(), 0);
}

}  // namespace
