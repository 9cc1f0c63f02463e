// The failure a system call's errno makes: the text stays os_error's, the code
// sorts it; and a code survives being passed on or told again with context.
#include <gtest/gtest.h>

#include <future>

#include "core/os_error.h"

namespace {

using core::Code;

TEST(OsFailure, ErrnoGivesItsKindAndKeepsItsText) {
  struct Case {
    int err;
    Code code;
  } cases[] = {
      {ENOENT, Code::not_found},       {ENOTDIR, Code::not_found},        {EACCES, Code::denied},
      {EPERM, Code::denied},           {EROFS, Code::denied},             {EINVAL, Code::invalid_argument},
      {EISDIR, Code::invalid_argument}, {ENAMETOOLONG, Code::invalid_argument}, {ELOOP, Code::invalid_argument},
      {ETIMEDOUT, Code::timeout},      {ECANCELED, Code::cancelled},      {ECONNREFUSED, Code::refused},
      {ECONNRESET, Code::network},     {EHOSTUNREACH, Code::network},     {ENETUNREACH, Code::network},
      {EPIPE, Code::network},          {EIO, Code::io},                   {ENOSPC, Code::io},
      {EMFILE, Code::io},              {EEXIST, Code::io},                {0, Code::other},
  };
  // Every errno goes through both os_failure and code_of_errno, so the two cannot come to sort an
  // error differently. The number is printed on a mismatch because the enum value alone would not
  // say which row failed.
  for (const auto& c : cases) {
    auto e = core::os_failure(c.err);
    EXPECT_EQ(e.code, c.code) << "errno " << c.err;
    EXPECT_EQ(core::code_of_errno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(e.message, core::os_error(c.err)) << "errno " << c.err;
  }
  EXPECT_EQ(core::os_error(ENOENT), "No such file or directory (os error 2)");
  // errno is set right before the call because any library call in between may overwrite it.
  // EACCES is 13 on Linux, which is the number the text below ends with.
  errno = EACCES;
  auto last = core::last_os_failure();
  EXPECT_EQ(last.code, Code::denied);
  EXPECT_EQ(last.message, "Permission denied (os error 13)");
}

TEST(OsFailure, ErrorCodesOfTheSystemCategoriesOnly) {
  struct Case {
    const char* what;
    std::error_code ec;
    Code code;
  } cases[] = {
      {"generic", std::make_error_code(std::errc::no_such_file_or_directory), Code::not_found},
      {"system", std::error_code(ECONNREFUSED, std::system_category()), Code::refused},
      {"system, no error", std::error_code(), Code::other},
      {"another category", std::make_error_code(std::future_errc::broken_promise), Code::other},
  };
  // A default std::error_code holds value 0 in the system category, so it takes the same path as
  // errno 0 and gives other. The future category shows that a foreign category's value is not read
  // as an errno.
  for (const auto& c : cases) EXPECT_EQ(core::code_of(c.ec), c.code) << c.what;
}

// The one source of failure for both helpers below, so any change in code or text comes from how
// they pass it on.
core::Result<int> open_missing() { return core::os_failure(ENOENT); }

core::Result<void> passed_on() {
  QTRY(open_missing());
  return {};
}

core::Result<std::string> told_with_context() {
  auto r = open_missing();
  // The code has to be handed over explicitly: fail with a text alone gives Code::other, as the
  // first row of the table below shows.
  if (!r) return core::fail(r.code(), "ayarlar okunamadı: {}", r.error());
  return std::string("unreachable");
}

// Brings a Result<void> into the table's Error form. The old text goes in as a plain string after
// the code, the form that leaves braces alone, as the "{x}" row checks.
core::Error failure_of(const core::Result<void>& r) { return core::fail(r.code(), r.error()); }

TEST(OsFailure, CodeSurvivesPropagation) {
  struct Case {
    const char* what;
    core::Error got;
    Code code;
    std::string text;
  } cases[] = {
      {"a text alone", core::fail("x {}", 1), Code::other, "x 1"},
      {"passed on by QTRY", failure_of(passed_on()), Code::not_found, "No such file or directory (os error 2)"},
      {"told again with context", std::move(told_with_context()).take_error(), Code::not_found,
       "ayarlar okunamadı: No such file or directory (os error 2)"},
      {"a code with a text that is no template", core::fail(Code::corrupt, std::string("{x}")), Code::corrupt, "{x}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.code, c.code) << c.what;
    EXPECT_EQ(c.got.message, c.text) << c.what;
  }
}

}  // namespace
