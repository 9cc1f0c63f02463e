// The four network probes against loopback peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "net/net.h"
#include "support/command_harness.h"
#include "support/fake_service.h"
#include "support/http_peer.h"
#include "support/process.h"

namespace {

using core::Json;
using testing_support::HttpPeer;
using testing_support::HttpReply;
using testing_support::HttpRequest;
using testing_support::TempDir;

// A listening socket that the kernel completes connections for (never accepted).
class Listener {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one. Tests running side by
  // side therefore don't fight over a fixed number, and the port has to be read back after the
  // bind.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind to loopback failed");
    ::listen(fd_, 64);
    // getsockname takes the buffer size in len and overwrites the address with the one really
    // bound. It must run after bind, since before that the port is still 0. ntohs turns the
    // network byte order into a plain number for port().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Fixture for the tests that run whole commands. Each test gets a fresh directory and a harness
// whose data and cache directories lie in it, so a net.json written by one test is not seen by
// another.
class NetTest : public ::testing::Test {
 protected:
  NetTest() : h(dir / "data", dir / "cache") {}
  // Sends both web services to the peer by writing net.json into the harness's data directory.
  // Call it before the command runs. The ofstream is a temporary, so the file is flushed and
  // closed at the end of the statement. The slash that ends "/ipinfo/" is dropped on loading,
  // which is why the peer sees "/ipinfo/json/" with single slashes.
  void point_services_at(const HttpPeer& peer) {
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "net.json")
        << Json{{"ipInfoBase", peer.url("/ipinfo/")}, {"dohBase", peer.url("/doh")}}.dump();
  }
  // Must stay above h: members are built in order of declaration, and the harness takes its paths
  // from this directory. In reverse order, it also outlives the harness.
  TempDir dir;
  testing_support::CommandHarness h;
};

TEST(NetRules, HostCleaningCountsAndRounding) {
  struct Host {
    const char* typed;
    const char* host;  // port cut
    const char* name;  // port kept
  } hosts[] = {
      {"  https://example.com:8443/path  ", "example.com", "example.com:8443"},
      {"http://http://https://a.b/c", "a.b", "a.b"},
      {"https://http://a.b", "http", "http:"},
      {"a.b:80", "a.b", "a.b:80"},
      {"[::1]:22", "[", "[::1]:22"},
      {"\t10.0.0.1\n", "10.0.0.1", "10.0.0.1"},
      {"", "", ""},
  };
  for (auto& c : hosts) {
    EXPECT_EQ(net::clean_host(c.typed, true), c.host) << c.typed;
    EXPECT_EQ(net::clean_host(c.typed, false), c.name) << c.typed;
  }
  // Counts are clamped to 1 through 10, so 0 still makes one attempt and 25 makes ten.
  std::pair<std::uint32_t, std::uint32_t> counts[] = {{0, 1}, {1, 1}, {4, 4}, {10, 10}, {25, 10}};
  for (auto [in, out] : counts) EXPECT_EQ(net::attempts(in), out) << in;
  // Exact halves round away from zero: 0.125 gives 0.13. 1.005 gives 1.0 because the nearest
  // double lies just below 1.005.
  std::pair<double, double> rounding[] = {{0.125, 0.13}, {10.125, 10.13}, {1.005, 1.0}, {2.4449, 2.44}, {0.0, 0.0}};
  for (auto [in, out] : rounding) EXPECT_DOUBLE_EQ(net::round2(in), out) << in;
  std::pair<const char*, const char*> targets[] = {{"example.com/x", "https://example.com/x"},
                                                   {"http://a", "http://a"},
                                                   {"https://a", "https://a"},
                                                   {"HTTP://a", "https://HTTP://a"},
                                                   {" http://a", "https:// http://a"}};
  for (auto [in, out] : targets) EXPECT_EQ(net::http_target(in), out) << in;
  EXPECT_EQ(net::reason_phrase(404), "Not Found");
  EXPECT_EQ(net::reason_phrase(599), "");
}

TEST(NetSettings, EndpointsDefaultAndComeFromTheDataDir) {
  TempDir dir;
  auto d = net::load_endpoints(dir.path());
  EXPECT_EQ(d.ip_info_base, "https://ipapi.co");
  EXPECT_EQ(d.doh_base, "https://cloudflare-dns.com");
  std::ofstream(dir / "net.json") << R"({"ipInfoBase":"http://127.0.0.1:9/x/","dohBase":"ftp://nope"})";
  auto s = net::load_endpoints(dir.path());
  EXPECT_EQ(s.ip_info_base, "http://127.0.0.1:9/x");
  EXPECT_EQ(s.doh_base, "https://cloudflare-dns.com");  // not an HTTP(S) address: the default stays
  // Built for the local service, the defaults are that service's and net.json still wins.
  auto l = net::load_endpoints(dir.path(), net::default_endpoints("http://127.0.0.1:17770"));
  EXPECT_EQ(l.ip_info_base, "http://127.0.0.1:9/x");
  EXPECT_EQ(l.doh_base, "http://127.0.0.1:17770/nettools/doh");
}

TEST(NetSettings, DefaultsFollowTheServiceOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:17770", true},     {"http://127.0.0.1:17770/", true},      {"http://127.1.2.3", true},
      {"http://localhost:8080", true},      {"http://[::1]:17770", true},           {"https://service.example", false},
      {"https://127.0.0.1.example", false}, {"https://localhost.example:1", false}, {"", false},
  };
  for (auto [origin, local] : cases) {
    auto ep = net::default_endpoints(origin);
    std::string o(origin);
    while (o.ends_with("/")) o.pop_back();
    EXPECT_EQ(ep.ip_info_base, local ? o + "/nettools/ip" : "https://ipapi.co") << origin;
    EXPECT_EQ(ep.doh_base, local ? o + "/nettools/doh" : "https://cloudflare-dns.com") << origin;
  }
}

TEST_F(NetTest, TcpPingCountsTimesAndRefusals) {
  // Nothing accepts here, so finished connections stay in the listen queue. The cases below make 1
  // + 1 + 10 = 12 of them, well under the backlog of 64. Raise the backlog if cases are added that
  // come near it.
  Listener open;
  int closed = testing_support::free_port();
  struct Case {
    std::string host;
    int port;
    std::uint32_t count;
    std::uint32_t sent, received;
  } cases[] = {
      {" https://127.0.0.1:8443/path ", open.port(), 0, 1, 1},
      {"\u00a0127.0.0.1\u3000", open.port(), 1, 1, 1},  // Unicode white space is trimmed too
      {"127.0.0.1", open.port(), 25, 10, 10},
      {"127.0.0.1", closed, 3, 3, 0},
      {"", open.port(), 2, 2, 0},
  };
  // A refused or empty host is a result, not a command failure: each case must succeed and show
  // the loss in "received".
  for (auto& c : cases) {
    auto r = h.run("net_tcp_ping", Json{{"host", c.host}, {"port", c.port}, {"count", c.count}});
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& j = *r;
    // The expected order is not alphabetical, so this also checks that the JSON type keeps the
    // order of insertion.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"host", "port", "sent", "received", "timesMs", "avgMs", "minMs", "maxMs"}));
    EXPECT_EQ(j["host"], c.host.empty() ? "" : "127.0.0.1") << c.host;
    EXPECT_EQ(j["port"], c.port);
    EXPECT_EQ(j["sent"], c.sent) << c.host << " " << c.count;
    EXPECT_EQ(j["received"], c.received) << c.host << " " << c.port;
    EXPECT_EQ(j["timesMs"].size(), c.received);
    // With no reply there is nothing to average, and the three figures are null instead of a
    // misleading 0.
    if (c.received == 0) {
      EXPECT_TRUE(j["avgMs"].is_null() && j["minMs"].is_null() && j["maxMs"].is_null());
    } else {
      EXPECT_LE(j["minMs"].get<double>(), j["avgMs"].get<double>());
      EXPECT_LE(j["avgMs"].get<double>(), j["maxMs"].get<double>());
      // Rounding a time again must not change it, which shows it was already rounded to two
      // decimals.
      for (auto& t : j["timesMs"]) EXPECT_DOUBLE_EQ(t.get<double>(), net::round2(t.get<double>()));
    }
  }
  auto missing = h.run("net_tcp_ping", Json{{"host", "x"}, {"port", 1}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("count"), std::string::npos) << missing.error();
}

TEST_F(NetTest, DnsAsksSixTypesInOrderAndLabelsByTheQuery) {
  HttpPeer peer([](const HttpRequest& q) {
    // Takes everything after "type=" to the end of the query, which works because type is the last
    // parameter.
    std::string type = q.query.substr(q.query.find("type=") + 5);
    // The first record has type 5 (CNAME) but is expected under "A": the label comes from the
    // question asked, not from the record's own type.
    if (type == "A")  // a chain: the CNAME target comes first
      return HttpReply{
          .body = R"({"Status":0,"Answer":[{"type":5,"data":"alias.example."},{"type":1,"data":"10.1.2.3"}]})"};
    if (type == "AAAA") return HttpReply{.body = "<html>not json</html>"};
    // The status is ignored as long as the body parses, so this MX record still appears in the
    // result.
    if (type == "MX") return HttpReply{.status = 500, .body = R"({"Answer":[{"data":"10 mx.example."}]})"};
    // Only the last entry survives: 7 is not a string, "junk" is not an object and the third entry
    // has no data.
    if (type == "TXT") return HttpReply{.body = R"({"Answer":[{"data":7},"junk",{"name":"x"},{"data":"\"v=spf1\""}]})"};
    if (type == "NS") return HttpReply{.body = R"({"Answer":{"data":"not an array"}})"};
    return HttpReply{.body = R"({"Status":3})"};
  });
  point_services_at(peer);
  auto r = h.run("net_dns", Json{{"name", " https://example.com/some/path"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"([{"type":"A","value":"alias.example."},{"type":"A","value":"10.1.2.3"},)"
                       R"({"type":"MX","value":"10 mx.example."},{"type":"TXT","value":"\"v=spf1\""}])");
  // The requests arrive one after another in this fixed order, so index i matches types[i]. An
  // unusable answer, such as the HTML for AAAA, doesn't stop the later questions.
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 6u);
  const char* types[] = {"A", "AAAA", "MX", "TXT", "NS", "CNAME"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(reqs[i].path, "/doh/dns-query");
    EXPECT_EQ(reqs[i].query, std::string("name=example.com&type=") + types[i]);
    EXPECT_EQ(reqs[i].header("accept"), "application/dns-json");
    EXPECT_EQ(reqs[i].header("user-agent"), "QuorinTalvex/1.0");
  }
  // The port is not cut from a DNS name; a resolver that is down gives [] and no error.
  auto with_port = h.run("net_dns", Json{{"name", "example.com:80"}});
  ASSERT_TRUE(with_port.ok());
  // The second run adds six more requests, so the last one is its CNAME question, with the colon
  // percent-encoded.
  EXPECT_EQ(peer.requests().back().query, "name=example.com%3A80&type=CNAME");
}

TEST_F(NetTest, DnsWithTheResolverDownIsEmpty) {
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "net.json")
      << Json{{"dohBase", "http://127.0.0.1:" + std::to_string(testing_support::free_port())}}.dump();
  auto r = h.run("net_dns", Json{{"name", "example.com"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array());
}

// An empty query asks for "/json/" directly under the base, any other for "/<query>/json/" after
// trimming. The slash in "bad q/x" becomes %2F so that it stays within one path segment. A 429
// with a JSON body is passed on like a 200; only a body that isn't JSON fails.
TEST_F(NetTest, IpInfoPassesTheDocumentOnWhateverTheStatus) {
  HttpPeer peer([](const HttpRequest& q) {
    if (q.path == "/ipinfo/json/") return HttpReply{.body = R"({"ip":"203.0.113.9","city":"İzmir"})"};
    if (q.path == "/ipinfo/8.8.8.8/json/") return HttpReply{.body = R"({"ip":"8.8.8.8","org":"X"})"};
    if (q.path == "/ipinfo/bad%20q%2Fx/json/")
      return HttpReply{.status = 429, .body = R"({"error":true,"reason":"RateLimited"})"};
    return HttpReply{.body = "plain text"};
  });
  point_services_at(peer);
  struct Case {
    const char* query;
    const char* doc;  // or empty: a failure
  } cases[] = {
      {"", R"({"ip":"203.0.113.9","city":"İzmir"})"},
      {"  8.8.8.8 ", R"({"ip":"8.8.8.8","org":"X"})"},
      {"bad q/x", R"({"error":true,"reason":"RateLimited"})"},
      {"other", ""},
  };
  for (auto& c : cases) {
    auto r = h.run("net_ip_info", Json{{"query", c.query}});
    if (*c.doc) {
      ASSERT_TRUE(r.ok()) << c.query << ": " << r.error();
      // Comparing the dumped text also checks that the keys keep the service's order.
      EXPECT_EQ(r->dump(), c.doc);
    } else {
      ASSERT_FALSE(r.ok()) << c.query;
      EXPECT_EQ(r.error().rfind("error decoding response body", 0), 0u) << r.error();
    }
  }
  EXPECT_EQ(peer.requests()[0].header("user-agent"), "QuorinTalvex/1.0");
}

// Routes for the HTTP probe. "/r/n" redirects to "/r/n-1" until "/r/0" answers, so the number in
// the path equals the number of redirects. Paths without a route of their own echo the method.
HttpReply probe_routes(const HttpRequest& q) {
  if (q.path.starts_with("/r/")) {
    int n = std::stoi(q.path.substr(3));
    if (n > 0) return HttpReply{.status = 302, .headers = {{"Location", "/r/" + std::to_string(n - 1)}}};
    return HttpReply{.body = "landed"};
  }
  if (q.path == "/missing") return HttpReply{.status = 404, .reason = "Nope", .body = "gone"};
  if (q.path == "/headers")
    return HttpReply{.status = 200,
                     .headers = {{"X-Multi", "one"}, {"X-Odd", "caf\xc3\xa9"}, {"X-Tab", "a\tb"}, {"X-Multi", "two"}},
                     .body = q.method};
  if (q.path == "/endless") return HttpReply{.endless = true};
  return HttpReply{.body = q.method};
}

TEST_F(NetTest, HttpProbeReportsTheFinalResponse) {
  HttpPeer peer(probe_routes);
  auto r = h.run("net_http", Json{{"url", peer.url("/headers")}, {"method", "get"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_EQ((*r)["statusText"], "OK");
  EXPECT_EQ((*r)["finalUrl"], peer.url("/headers"));
  EXPECT_EQ((*r)["serverIp"], "127.0.0.1");
  EXPECT_TRUE((*r)["elapsedMs"].is_number_unsigned());
  Json headers = (*r)["headers"];
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& p : headers) got.emplace_back(p[0], p[1]);
  // Names come back in lower case and the two X-Multi values stand together, though other headers
  // were sent between them. The value with non-ASCII bytes becomes empty, while a tab is kept.
  // Only the first four entries are compared, so further headers from the peer don't matter.
  std::vector<std::pair<std::string, std::string>> want = {
      {"x-multi", "one"}, {"x-multi", "two"}, {"x-odd", ""}, {"x-tab", "a\tb"}};
  EXPECT_EQ(std::vector(got.begin(), got.begin() + 4), want);
  EXPECT_EQ(peer.requests().back().method, "GET");

  auto missing = h.run("net_http", Json{{"url", peer.url("/missing")}, {"method", "delete"}});
  ASSERT_TRUE(missing.ok()) << missing.error();
  // An HTTP error status is still a successful probe: the command succeeds and "ok" inside the
  // result tells of the 404. The status text comes from the code, not from the peer's "Nope".
  EXPECT_EQ((*missing)["ok"], false);
  EXPECT_EQ((*missing)["status"], 404);
  EXPECT_EQ((*missing)["statusText"], "Not Found");
  EXPECT_EQ(peer.requests().back().method, "DELETE");

  auto custom = h.run("net_http", Json{{"url", peer.url("/m")}, {"method", "purge"}});
  ASSERT_TRUE(custom.ok()) << custom.error();
  EXPECT_EQ(peer.requests().back().method, "PURGE");
}

TEST_F(NetTest, HttpProbeRedirectLimitMethodsAndSchemes) {
  HttpPeer peer(probe_routes);
  // Ten redirects are followed to the end; the eleventh below makes the whole command fail instead
  // of returning the last 302.
  auto ten = h.run("net_http", Json{{"url", peer.url("/r/10")}, {"method", "GET"}});
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ((*ten)["status"], 200);
  EXPECT_EQ((*ten)["finalUrl"], peer.url("/r/0"));

  auto eleven = h.run("net_http", Json{{"url", peer.url("/r/11")}, {"method", "GET"}});
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().find("redirects"), std::string::npos) << eleven.error();

  // An empty method, a space, a line break and a non-ASCII letter are all refused, since none of
  // them can stand in a request line as a method.
  for (const char* m : {"", "GE T", "GET\r\n", "ÇEK"}) {
    auto bad = h.run("net_http", Json{{"url", peer.url("/m")}, {"method", m}});
    ASSERT_FALSE(bad.ok()) << m;
    EXPECT_EQ(bad.error(), "invalid HTTP method") << m;
  }

  // Without a scheme "https://" goes in front (the error names the address).
  std::string bare = "127.0.0.1:" + std::to_string(testing_support::free_port()) + "/m";
  auto r = h.run("net_http", Json{{"url", bare}, {"method", "GET"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(https://" + bare + ")"), std::string::npos) << r.error();
}

TEST_F(NetTest, HttpProbeNeverReadsTheBody) {
  HttpPeer peer(probe_routes);
  // The body has no end, so a probe that read it would not finish. A status with a short elapsed
  // time shows that the answer is made from the headers alone.
  auto r = h.run("net_http", Json{{"url", peer.url("/endless")}, {"method", "GET"}}, {}, std::chrono::seconds(10));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_LT((*r)["elapsedMs"].get<std::uint64_t>(), 5000u);
}

}  // namespace

namespace {

// What a build for the local service asks: that service's stand-ins answer
// with demo data, so the tools work without leaving the machine.
TEST_F(NetTest, TheLocalServiceAnswersTheToolsOfALocalBuild) {
  testing_support::FakeService svc;
  // The defaults derived from the service's own origin are written to net.json, so the commands
  // use them whatever service the test binary was built for.
  auto ep = net::default_endpoints(svc.origin());
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "net.json") << Json{{"ipInfoBase", ep.ip_info_base}, {"dohBase", ep.doh_base}}.dump();

  auto own = h.run("net_ip_info", Json{{"query", ""}});
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->value("ip", ""), "192.0.2.10");
  EXPECT_EQ(own->value("country_code", ""), "TR");
  auto other = h.run("net_ip_info", Json{{"query", "203.0.113.5"}});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->value("ip", ""), "203.0.113.5");
  // The service's refusal is a JSON document too, so the command succeeds and the reason is read
  // from the result.
  auto bad = h.run("net_ip_info", Json{{"query", "yok yok"}});
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_EQ(bad->value("reason", ""), "Invalid IP Address");

  auto records = h.run("net_dns", Json{{"name", "ornek.test"}});
  ASSERT_TRUE(records.ok()) << records.error();
  std::vector<std::string> types;
  for (const auto& r : *records) types.push_back(r["type"].get<std::string>());
  // Six types are asked but only five appear: a CNAME question without records adds nothing. The
  // list follows the order of the questions.
  EXPECT_EQ(types, (std::vector<std::string>{"A", "AAAA", "MX", "TXT", "NS"}));
  EXPECT_EQ((*records)[0]["value"].get<std::string>().rfind("192.0.2.", 0), 0u) << records->dump();
}

}  // namespace
