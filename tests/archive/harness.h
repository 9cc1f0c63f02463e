// The archive commands through the dispatcher, with a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include "archive/fixtures.h"
#include "support/command_harness.h"
#include "support/process.h"

namespace fixtures {

// Runs the archive_list, archive_extract and archive_create commands through a command harness,
// against files in a scratch folder. A test writes its input with put, passes the path to list,
// extract or create, and checks the returned Result; rows flattens a listing into strings.
// GoogleTest builds a new fixture object for each test, so files do not carry over between tests.
class ArchiveTest : public ::testing::Test {
 protected:
  // Joining with / drops the scratch folder when rel is absolute, so keep rel relative.
  std::filesystem::path at(const std::string& rel) const { return dir.path() / rel; }
  std::filesystem::path put(const std::string& rel, const std::string& data) const {
    write_file(at(rel), data);
    return at(rel);
  }
  core::Result<core::Json> list(const std::filesystem::path& p) {
    return h.run("archive_list", core::Json{{"path", p.string()}});
  }
  core::Result<core::Json> extract(const std::filesystem::path& p, const std::filesystem::path& dest) {
    return h.run("archive_extract", core::Json{{"path", p.string()}, {"dest", dest.string()}});
  }
  core::Result<core::Json> create(const std::string& format, const std::filesystem::path& out,
                                  const std::vector<std::filesystem::path>& items) {
    core::Json list = core::Json::array();
    for (auto& i : items) list.push_back(i.string());
    return h.run("archive_create", core::Json{{"format", format}, {"output", out.string()}, {"items", list}});
  }
  // "name:size:d" per entry, for compact comparisons.
  static std::vector<std::string> rows(const core::Json& entries) {
    std::vector<std::string> out;
    // A folder d/ of size 0 gives "d/:0:d".
    for (auto& e : entries)
      out.push_back(e["name"].get<std::string>() + ":" + std::to_string(e["size"].get<std::uint64_t>()) +
                    (e["isDir"].get<bool>() ? ":d" : ""));
    return out;
  }

  testing_support::TempDir dir;
  testing_support::CommandHarness h;
};

}  // namespace fixtures
