// Redirects against two loopback peers: credentials stay with the origin they
// were given for, while the redirected request itself still gets its answer.
#include <gtest/gtest.h>

#include <cstring>

#include "core/http.h"
#include "peers/http_endless_peer.h"
#include "support/http_peer.h"

namespace {

using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;

// request() sends these four and has_credentials() looks for the same four, so a header added here
// is both sent and checked in the tests that use them.
const core::http::HeaderList kCredentials = {
    {"Authorization", "Bearer secret-token"},
    {"X-Sync-Device", "42"},
    {"X-Sync-Key", "device-key"},
    {"Cookie", "session=abc"},
};

// The body "moved" is there to be noticed: tests compare the whole final body, so a redirect's own
// body leaking into the answer would fail them.
HttpReply redirect(int status, const std::string& to) { return {status, "", {{"Location", to}}, "moved"}; }

// gtest builds a new fixture for each test, but the cases inside one test share these peers and
// their growing logs, which is why the tests take counts before a request. The bouncer's handler
// uses home, declared after it; that works because the handler runs only when a request arrives,
// once all members exist.
class Redirects : public ::testing::Test {
 protected:
  // The other host: answers everything, keeps a log.
  HttpPeer storage{[](const HttpRequest& r) { return HttpReply{200, "", {}, "stored:" + r.method + ":" + r.body}; }};
  // A host that sends the client back home.
  HttpPeer bouncer{[this](const HttpRequest&) { return redirect(302, home.url("/final")); }};
  // The path picks the redirect, and any path not listed, "/final" among them, gets a 200.
  // "/other-host" leads back to this same peer and port under the name localhost, so this log also
  // shows what a change of host name alone did to the headers.
  HttpPeer home{[this](const HttpRequest& r) -> HttpReply {
    if (r.path == "/same") return redirect(302, "/final");
    if (r.path == "/spaced") return redirect(302, "/final place");
    if (r.path == "/other") return redirect(302, storage.url("/object"));
    if (r.path == "/other-host") return redirect(302, "http://localhost:" + std::to_string(home.port()) + "/final");
    if (r.path == "/post-307") return redirect(307, storage.url("/object"));
    if (r.path == "/post-303") return redirect(303, storage.url("/object"));
    if (r.path == "/away-and-back") return redirect(302, bouncer.url("/x"));
    if (r.path == "/loop") return redirect(302, "/loop");
    if (r.path == "/nowhere") return redirect(302, "ftp://127.0.0.1/x");
    // "/away/307": that status to the storage host; "/here/307": to "/final".
    if (r.path.starts_with("/away/")) return redirect(std::stoi(r.path.substr(6)), storage.url("/object"));
    // The prefix is six characters long, so "/here/307" leaves "307" for std::stoi. What follows
    // the prefix must be a number, since stoi throws on anything else.
    if (r.path.starts_with("/here/")) return redirect(std::stoi(r.path.substr(6)), "/final");
    // Echoing the method and body lets a single string comparison show where the last request
    // landed, as what method, and whether its body came along.
    return HttpReply{200, "", {}, "home:" + r.method + ":" + r.body};
  }};

  // Accept is added as a header that is no credential: it has to survive the redirects that strip
  // the others, which tells dropping the credentials apart from dropping every header.
  core::http::Request request(const std::string& path, const std::string& method = "GET") {
    core::http::Request r;
    r.method = method;
    r.url = home.url(path);
    r.headers = kCredentials;
    r.headers.emplace_back("Accept", "application/json");
    return r;
  }
  // One header is enough for true. A false therefore proves that all four are gone, while a true
  // proves only that at least one was kept.
  static bool has_credentials(const HttpRequest& r) {
    for (const auto& [k, v] : kCredentials)
      if (r.header(k)) return true;
    return false;
  }
};

TEST_F(Redirects, CredentialsNeverLeaveTheirOrigin) {
  struct Case {
    const char* what;
    std::string path, method, body;
    std::string answer;        // the final body
    // Compared only when home gets a second request in the case. Where the chain ends at the
    // storage host, home sees just the first request and this value is not looked at.
    bool home_final_has_keys;  // whether the last request home carried the credentials
    int storage_requests;      // how many reached the storage host, all without credentials
  } cases[] = {
      {"same origin keeps them", "/same", "GET", "", "home:GET:", true, 0},
      {"a location with a space, encoded", "/spaced", "GET", "", "home:GET:", true, 0},
      {"another port drops them", "/other", "GET", "", "stored:GET:", false, 1},
      {"another host name drops them", "/other-host", "GET", "", "home:GET:", false, 0},
      {"307 keeps method and body, not the keys", "/post-307", "POST", "data", "stored:POST:data", false, 1},
      {"303 turns a POST into a GET", "/post-303", "POST", "data", "stored:GET:", false, 1},
      {"away and back home: dropped for good", "/away-and-back", "GET", "", "home:GET:", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The logs carry over from case to case, so these sizes mark where this case's requests begin:
    // index before_home is its first request home.
    auto before_home = home.requests().size(), before_storage = storage.requests().size();
    auto req = request(c.path, c.method);
    req.body = c.body;
    auto r = core::http::perform(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.answer) << "the redirect's own body is not part of the answer";
    auto at_home = home.requests();
    auto at_storage = storage.requests();
    // Stops the test here if nothing arrived, because the next line indexes the entry at
    // before_home.
    ASSERT_GT(at_home.size(), before_home);
    EXPECT_TRUE(has_credentials(at_home[before_home])) << "the first request carries them";
    // True when the redirect came back home, directly or through the bouncer. The last entry is
    // then the final request, and its target is the raw one, so the space of "/spaced" must show
    // as %20.
    if (at_home.size() > before_home + 1) {
      EXPECT_EQ(at_home.back().target, c.path == "/spaced" ? "/final%20place" : "/final");
      EXPECT_EQ(has_credentials(at_home.back()), c.home_final_has_keys);
      EXPECT_TRUE(at_home.back().header("Accept")) << "other headers follow the redirect";
    }
    EXPECT_EQ(int(at_storage.size() - before_storage), c.storage_requests);
    // Starts at this case's first entry, so each request it sent to storage is checked, not just
    // the last.
    for (std::size_t i = before_storage; i < at_storage.size(); ++i) {
      EXPECT_FALSE(has_credentials(at_storage[i])) << at_storage[i].target;
      EXPECT_EQ(at_storage[i].header("Accept"), "application/json");
    }
  }

  // Only "/away-and-back" reaches the bouncer, so this entry is its middle hop: the keys were
  // already gone there, not merely missing on the way home.
  EXPECT_FALSE(has_credentials(bouncer.requests().back()));
}

TEST_F(Redirects, StreamedAnswersSeeOnlyTheFinalResponse) {
  // One session serves both rounds, so the second would show a URL, header or callback left over
  // from the first round's redirect.
  core::http::Session session;
  auto req = request("/other");
  std::vector<long> statuses;
  std::string body;
  req.on_headers = [&](long status, const std::string&, const core::http::HeaderList&) { statuses.push_back(status); };
  req.on_data = [&](const char* d, std::size_t n) {
    body.append(d, n);
    return true;
  };
  for (int round = 0; round < 2; ++round) {  // a pooled handle is reset between hops and calls
    statuses.clear();
    body.clear();
    auto r = session.perform(req);
    ASSERT_TRUE(r.ok()) << r.error();
    // Exactly one status means the 302 was not reported to on_headers, and the exact body below
    // means its "moved" never reached on_data.
    EXPECT_EQ(statuses, std::vector<long>{200});
    EXPECT_EQ(body, "stored:GET:");
    EXPECT_EQ(r->final_url, storage.url("/object"));
  }
}

TEST_F(Redirects, LimitsAndRefusals) {
  struct Case {
    const char* what;
    std::string path;
    bool follow;
    // The number of redirects that may be followed, not of requests: 0 refuses the first redirect.
    long max;
    std::string outcome;  // part of the error, or "status N"
  } cases[] = {
      {"not followed when asked", "/other", false, 10, "status 302"},
      {"a loop stops at the limit", "/loop", true, 3, "too many redirects"},
      {"no redirect allowed", "/same", true, 0, "too many redirects"},
      {"a scheme that is not HTTP", "/nowhere", true, 10, "invalid redirect location ftp://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = home.requests().size();
    auto req = request(c.path);
    req.follow_redirects = c.follow;
    req.max_redirects = c.max;
    auto r = core::http::perform(req);
    // Folds success and failure into one text, so the table can hold either a status or a part of
    // the error.
    std::string outcome = r.ok() ? "status " + std::to_string(r->status) : r.error();
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    if (!r.ok()) {
      EXPECT_EQ(r.code(), core::Code::network);
    }
    if (c.path == "/loop") {
      // The first request plus one for each redirect followed: a limit of 3 gives 4 requests, and
      // the fourth answer's redirect is the one refused.
      EXPECT_EQ(home.requests().size() - before, std::size_t(c.max + 1));
    }
  }
  // A streamed body cannot be sent a second time to a 307 target.
  auto req = request("/post-307", "POST");
  std::string data = "streamed";
  // Hands over the data on the first call and 0, the end, on the next. The flag lives in the
  // lambda and nothing sets it back, so the body can be read only once, while a 307 needs it
  // again.
  req.body_reader = [&, sent = false](char* buf, std::size_t len) mutable -> std::size_t {
    if (sent) return 0;
    sent = true;
    std::memcpy(buf, data.data(), std::min(len, data.size()));
    return std::min(len, data.size());
  };
  req.body_size = data.size();
  auto r = core::http::perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot be sent again"), std::string::npos) << r.error();
}

// What a page sends through the window: each redirect status changes method,
// body and headers as browsers' fetch does, and no credential header reaches
// another origin.
TEST_F(Redirects, MethodBodyAndHeadersAsFetchKeepsThem) {
  struct Case {
    const char* what;
    const char* path;
    const char* method;
    std::string answer;  // the final body: where, with which method and body
    // Expected false only where a redirect turns the method into GET and the body goes. "303 of a
    // GET" keeps these headers, as its method does not change.
    bool body_headers;   // Content-Type (and its kind) still sent
    bool credentials;    // still sent to the final target
  } cases[] = {
      {"301 of a POST: a GET elsewhere", "/away/301", "POST", "stored:GET:", false, false},
      {"302 of a POST: a GET elsewhere", "/away/302", "POST", "stored:GET:", false, false},
      {"302 of a PUT: the PUT elsewhere", "/away/302", "PUT", "stored:PUT:data", true, false},
      {"303 of a PUT: a GET elsewhere", "/away/303", "PUT", "stored:GET:", false, false},
      {"303 of a GET: the GET as it was", "/away/303", "GET", "stored:GET:", true, false},
      {"307 of a POST: the POST elsewhere", "/away/307", "POST", "stored:POST:data", true, false},
      {"308 of a PATCH: the PATCH elsewhere", "/away/308", "PATCH", "stored:PATCH:data", true, false},
      {"307 at home: everything kept", "/here/307", "POST", "home:POST:data", true, true},
      {"303 at home: a GET with the credentials", "/here/303", "POST", "home:GET:", false, true},
  };
  // Proxy-Authorization is not in kCredentials, so it needs its own check below. The two Content
  // headers describe the body and should go or stay together with it.
  const core::http::HeaderList extra = {
      {"Proxy-Authorization", "Basic cHJveHk6c2VjcmV0"}, {"Content-Type", "text/plain"}, {"Content-Language", "tr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = request(c.path, c.method);
    req.headers.insert(req.headers.end(), extra.begin(), extra.end());
    if (std::string_view(c.method) != "GET") req.body = "data";
    std::vector<std::string> asked;
    // Records each address it is asked about and returns success, which lets the hop go ahead.
    req.check_redirect = [&](const std::string& url) -> core::Result<void> {
      asked.push_back(url);
      return {};
    };
    auto r = core::http::perform(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, c.answer);
    bool away = std::string_view(c.path).starts_with("/away/");
    // One call per redirect, with the full address: for "/here/307" the Location is just "/final",
    // yet the callback must get home's whole URL.
    EXPECT_EQ(asked, std::vector<std::string>{away ? storage.url("/object") : home.url("/final")});
    const HttpRequest last = away ? storage.requests().back() : home.requests().back();
    // Where false is expected, the four credentials and Proxy-Authorization must all be missing
    // from the last request.
    EXPECT_EQ(has_credentials(last) || last.header("Proxy-Authorization"), c.credentials);
    EXPECT_EQ(last.header("Content-Type").has_value(), c.body_headers);
    EXPECT_EQ(last.header("Content-Language").has_value(), c.body_headers);
    EXPECT_EQ(last.header("Accept"), "application/json");
  }
}

TEST_F(Redirects, AHopTheCallerRefusesIsNotTaken) {
  auto before = storage.requests().size();
  auto req = request("/away/307", "POST");
  req.body = "data";
  req.check_redirect = [](const std::string& url) -> core::Result<void> {
    return core::fail("outside the scope: {}", url);
  };
  auto r = core::http::perform(req);
  ASSERT_FALSE(r.ok());
  // The callback's own message must come back as the whole error, with nothing put around it.
  EXPECT_EQ(r.error(), "outside the scope: " + storage.url("/object"));
  // An unchanged count shows that the callback was asked before anything was sent to the new
  // address.
  EXPECT_EQ(storage.requests().size(), before);
}

// Each way a request can get no answer has its kind; the text keeps one form.
TEST(Transport, FailuresCarryTheirKind) {
  HttpPeer peer{[](const HttpRequest& r) {
    HttpReply reply{200, "", {}, "body"};
    reply.never = r.path == "/never";
    return reply;
  }};
  int closed_port = 0;
  {
    HttpPeer gone{[](const HttpRequest&) { return HttpReply{}; }};
    // Borrows a port that was really in use and keeps its number; the peer ends with this block,
    // so nobody listens there when the first case connects.
    closed_port = gone.port();
  }
  struct Case {
    const char* what;
    std::string url;
    long timeout_ms;
    bool stop_on_data;
    core::Code code;
    // Matched as the start of what follows the common prefix. Empty means that only the prefix and
    // the code are checked.
    const char* reason;
  } cases[] = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closed_port) + "/", 0, false, core::Code::network, ""},
      {"no answer in time", peer.url("/never"), 300, false, core::Code::timeout, "operation timed out"},
      {"the reader stops it", peer.url("/data"), 0, true, core::Code::cancelled, "request cancelled"},
  };
  for (const auto& c : cases) {
    core::http::Request req;
    req.url = c.url;
    req.timeout_ms = c.timeout_ms;
    // Returning false from on_data is how a reader stops the transfer, and it must be reported as
    // cancelled, not as a network failure.
    if (c.stop_on_data) req.on_data = [](const char*, std::size_t) { return false; };
    auto r = core::http::perform(req);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.error();
    EXPECT_TRUE(r.error().starts_with("error sending request for url (" + c.url + "): " + c.reason)) << r.error();
  }
}

// An answer that never ends: each one stops at its cap, kept or streamed,
// plain, chunked, declared too long or inflating from gzip, and what is within
// the cap still comes whole.
TEST(Caps, AnEndlessAnswerStopsAtItsCap) {
  peers::HttpEndlessPeer peer;
  constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::uint64_t> cap;  // the caller's, else the default
    bool streamed;
    // Doubles as the switch between the two outcomes: nonzero is the exact size expected, 0 sends
    // the case to the failure checks.
    std::uint64_t body;  // of an answer that comes whole; 0 for one that fails
  } cases[] = {
      {"kept, plain, the default cap", "/plain", std::nullopt, false, 0},
      {"kept, chunked, the default cap", "/chunked", std::nullopt, false, 0},
      {"kept, an error answer, the default cap", "/status/500/chunked", std::nullopt, false, 0},
      {"kept, gzip inflating without end", "/gzip", std::nullopt, false, 0},
      {"kept, declared past the cap", "/declared", std::nullopt, false, 0},
      {"kept, the caller's cap", "/chunked", kMiB, false, 0},
      {"streamed, the declared size", "/chunked", 3 * kMiB, true, 0},
      {"streamed, declared past it", "/declared", 3 * kMiB, true, 0},
      {"kept, exactly the cap", "/sized/1048576", kMiB, false, kMiB},
      {"kept, one byte past the cap", "/sized/1048577", kMiB, false, 0},
      {"streamed, no cap of its own", "/sized/1048577", std::nullopt, true, kMiB + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::http::Request req;
    req.url = peer.url(c.path);
    req.max_body = c.cap;
    std::uint64_t streamed = 0;
    if (c.streamed)
      req.on_data = [&](const char*, std::size_t n) {
        // Only counts the bytes, so the streamed cases do not hold the body in memory.
        streamed += n;
        return true;
      };
    // The default applies to kept bodies. The streamed case without a cap also gets this value,
    // but it succeeds and leaves the loop before the value is used.
    const std::uint64_t cap = c.cap.value_or(core::http::kMaxKeptBody);
    // The peer's counter runs on through all cases, so only the difference belongs to this one.
    const std::uint64_t sent_before = peer.sent();
    auto r = core::http::perform(req);
    if (c.body) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(c.streamed ? streamed : r->body.size(), c.body);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), core::Code::corrupt) << r.error();
    EXPECT_EQ(r.error(), "error reading response body for url (" + req.url + "): the answer is over " +
                             std::to_string(cap) + " bytes");
    // The reader must not be handed bytes past the cap before the failure: at most 3145728 for the
    // 3 MiB cases. For kept bodies the count stays 0.
    EXPECT_LE(r.ok() ? 0 : streamed, cap);
    // What the peer got out is the cap and what the sockets hold.
    EXPECT_LE(peer.sent() - sent_before, cap + 16 * kMiB);
  }
}

}  // namespace
