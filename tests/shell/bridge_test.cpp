// Reading the page's messages: what the web view could not write as JSON, or
// wrote as a text that is no JSON, becomes the failure the page is answered
// with, so that no call waits for an answer that never comes.
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace {

TEST(BridgeMessage, AnUnreadableMessageIsAFailureToAnswerAndAReadableOneItsValue) {
  struct Case {
    const char* text;
    const char* error;  // empty: read
  } cases[] = {
      {nullptr, "invocation cannot be read: its value has no JSON form"},
      {"", "invocation cannot be read: its JSON text is not valid"},
      {"{\"cmd\":\"app_platform\"", "invocation cannot be read: its JSON text is not valid"},
      {"{\"args\":{\"t\":\"\\ud800\"}}", "invocation cannot be read: its JSON text is not valid"},
      {"{\"cmd\":\"app_platform\",\"args\":{}}", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    auto r = shell::read_message(c.text);
    if (*c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      // The answer the page gets is a failure with that text and its code.
      auto a = shell::answer_json(std::move(r).take_error());
      EXPECT_EQ(a.value("ok", true), false);
      EXPECT_EQ(a.value("error", std::string()), c.error);
      EXPECT_EQ(a.value("code", std::string()), "invalid_argument");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
    }
  }
  auto r = shell::read_message("{\"cmd\":\"db_update\",\"args\":{\"pk\":{\"id\":1},\"pk\":{}}}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->value["cmd"], "db_update");
  EXPECT_EQ(r->repeated.size(), 1u);
}

}  // namespace
