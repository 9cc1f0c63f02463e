// The embedded asset table, built from the fixture dist folder: lookup with the
// index.html fallback, content types, exact bytes, and the script hashes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "context/assets.h"

namespace {

namespace fs = std::filesystem;

// Expected bytes are read from this folder on disk, while the table under test is embedded in the
// program, so the two sides are independent.
fs::path dist() { return QUORIN_FIXTURE_DIST; }

std::string file_bytes(const fs::path& p) {
  // Binary mode keeps newlines untouched. A file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copying by iterators keeps zero bytes, which fonts and icons contain.
std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(Assets, ResolvesRequestPaths) {
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/home", "/index.html", "text/html"},  // a route of the interface's router
      {"/deep/route/x", "/index.html", "text/html"},
      {"/assets/fixture-Qb7x2LmA.js", "/assets/fixture-Qb7x2LmA.js", "text/javascript"},
      {"/assets/fixture-D41hVw9c.css", "/assets/fixture-D41hVw9c.css", "text/css"},
      {"/assets/icons-8kTq2Zp1.woff2?#iefix", "/assets/icons-8kTq2Zp1.woff2", "font/woff2"},
      {"/assets/icons-8kTq2Zp1.woff2?v=3", "/assets/icons-8kTq2Zp1.woff2", "font/woff2"},
      {"/assets/fixture%2DQb7x2LmA.js", "/assets/fixture-Qb7x2LmA.js", "text/javascript"},
      {"/favicon.ico/", "/favicon.ico", "image/x-icon"},
      {"/missing.png", "/index.html", "text/html"},
      {"/assets/%FF%FE", "/index.html", "text/html"},
  };
  const auto& table = context::embedded_assets();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = context::resolve_asset(table, c.request);
    // Stops the test at the first request without a result, because r is dereferenced below.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, c.served);
    EXPECT_EQ(r->content_type, c.type);
    // The leading slash has to go: joining dist() with the absolute "/index.html" would discard
    // dist() and name a file at the filesystem root.
    EXPECT_EQ(as_string(r->bytes), file_bytes(dist() / std::string(c.served).substr(1)));
  }
}

TEST(Assets, EveryFileIsStoredUnderItsExactPath) {
  const auto& table = context::embedded_assets();
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dist())) {
    if (!e.is_regular_file()) continue;
    ++files;
    // A file assets/a.js gets the key "/assets/a.js"; generic_string keeps forward slashes.
    std::string key = "/" + fs::relative(e.path(), dist()).generic_string();
    SCOPED_TRACE(key);
    auto bytes = context::get_asset(table, key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(as_string(*bytes), file_bytes(e.path()));
  }
  // The loop showed that each file is in the table; equal counts show that nothing else is.
  EXPECT_EQ(table.entries.size(), files);
  // get_asset has no fallback: "" and "/missing.png", which resolve_asset answers with index.html,
  // yield nothing here.
  for (const char* absent : {"/missing.png", "index.html", "/INDEX.HTML", "/assets", ""})
    EXPECT_FALSE(context::get_asset(table, absent)) << absent;
}

TEST(Assets, CarriesOneHashPerScript) {
  std::set<std::string> expected;
  for (auto& e : fs::recursive_directory_iterator(dist())) {
    if (!e.is_regular_file() || e.path().extension() != ".js") continue;
    std::string raw = file_bytes(e.path());
    // SHA-256 fills all 32 bytes; their base64 form is 44 characters plus a terminating zero,
    // which fits in b64.
    unsigned char digest[32];
    unsigned len = 0;
    EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, 32);
    expected.insert("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
  }
  auto hashes = context::script_hashes(context::embedded_assets(), "/index.html");
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  // The set hides repeats, so the plain count is compared too.
  EXPECT_EQ(hashes.size(), expected.size());
  // Opening quote and "sha256-" are 8 characters, the base64 text 44 and the closing quote 1,
  // together 53.
  for (auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

}  // namespace
