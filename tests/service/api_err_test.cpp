// The message made of a failed answer: status x kind of body.
#include <gtest/gtest.h>

#include "service/service.h"

namespace {

// Builds failed HTTP answers by hand and compares the message made from each with the expected
// text. The rows vary the status, the body and the declared content type, since each can change
// the outcome. The Content-Type header is added only when a row names one, so an empty string
// stands for an answer without that header.
core::http::Response resp(long status, std::string body, std::string content_type = "") {
  core::http::Response r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
  return r;
}

TEST(ApiErr, Table) {
  const std::string t300(300, 'x');
  // White space in front is kept and counted: the expected text has the 3 spaces and then 157 of
  // the y's, 160 characters together.
  const std::string sp = "   " + std::string(200, 'y');
  struct Case {
    long status;
    std::string body;
    std::string content_type;
    std::string want;
  } cases[] = {
      {500, R"({"error":"Kota doldu"})", "application/json", "Kota doldu"},
      {503, R"({"error":"Bakımdayız"})", "application/json", "Bakımdayız"},
      {400, R"({"error":""})", "", ""},
      {404, R"({"error":{"code":1}})", "", R"(HTTP 404: {"error":{"code":1}})"},
      {404, R"({"error":null})", "", R"(HTTP 404: {"error":null})"},
      {503, "<html><body>down</body></html>", "text/html",
       "Sunucuya şu an ulaşılamıyor (HTTP 503), birazdan tekrar denenecek"},
      {502, "", "", "Sunucuya şu an ulaşılamıyor (HTTP 502), birazdan tekrar denenecek"},
      {504, "gateway", "", "Sunucuya şu an ulaşılamıyor (HTTP 504), birazdan tekrar denenecek"},
      {505, "plain", "", "HTTP 505: plain"},
      {500, "\n<HTML><HEAD></HEAD></HTML>", "", "Sunucu hatası (HTTP 500)"},
      {500, "\r\n  <!DOCTYPE html><p>x</p>", "", "Sunucu hatası (HTTP 500)"},
      {500, "error text with <BODY> inside", "", "Sunucu hatası (HTTP 500)"},
      {401, "", "", "Sunucu hatası (HTTP 401)"},
      {401, "  \n\t \r\n", "", "Sunucu hatası (HTTP 401)"},
      {401, "\xE3\x80\x80\xC2\xA0", "", "Sunucu hatası (HTTP 401)"},  // Unicode white space only
      {413, t300, "text/plain", "HTTP 413: " + t300.substr(0, 160)},
      {413, sp, "text/plain", "HTTP 413: " + sp.substr(0, 160)},
      {418, std::string(170, '\xC3'), "", ""},  // replaced below: invalid UTF-8
      {409, "çğüşöı" + std::string(200, 'z'), "", "HTTP 409: çğüşöı" + std::string(154, 'z')},
      {400, "caf\xE9", "text/plain; charset=ISO-8859-1", "HTTP 400: café"},
      {400, "\xEF\xBB\xBF{\"error\":\"bom\"}", "", "bom"},
      {400, std::string("\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0u\0\"\0}\0", 28), "", "u"},
  };
  for (auto& c : cases) {
    // The status doubles as the marker of this row, so a second row with 418 would have its
    // expectation overwritten too.
    if (c.status == 418) {
      // Each invalid byte becomes one U+FFFD and counts as one character.
      std::string want = "HTTP 418: ";
      // The limit of 160 counts characters after decoding, so the 170 bytes are cut to 160
      // replacements, 480 bytes of UTF-8.
      for (int i = 0; i < 160; ++i) want += "\xEF\xBF\xBD";
      c.want = want;
    }
    EXPECT_EQ(devsync::api_err(resp(c.status, c.body, c.content_type)), c.want) << c.status << " " << c.body;
  }
}

}  // namespace
