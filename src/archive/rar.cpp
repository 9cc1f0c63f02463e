/*
 * Lists and unpacks RAR archives, split ones included, and words failures as UnRAR does. Both
 * entry points gather the volumes by file name and open them as one run of entries; extraction
 * leaves the loop to la::unpack. A failure's text, error number and the step reached then choose
 * one fixed message.
 */
#include "archive/rar.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "archive/la_extract.h"
#include "platform/host.h"

namespace archive::rar {

namespace {

// How far the work had come, since one library text means different things: a checksum complaint
// is "Archive header damaged" at open, "File header damaged" at header and "File CRC error" at
// process.
enum class Step { open, header, process };

bool has(const std::string& text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The UnRAR result-code text closest to what libarchive reported.
std::string code_text(const std::string& lib, int err, Step step, bool multi_volume) {
  // The first match answers, so narrow tests stand before broad ones: "invalid marker" would
  // otherwise fall to the later "invalid" test and be called damage. Likewise "truncated" during
  // process is a missing next volume in a split archive, but "File CRC error" in a single file.
  if (has(lib, "unrecognized archive format") || has(lib, "invalid marker") || has(lib, "not a rar"))
    return "Not a RAR archive";
  if (has(lib, "encrypt") || has(lib, "password")) return "Password for encrypted archive not specified";
  if (err == ENOMEM || has(lib, "memory")) return "Not enough memory";
  if (has(lib, "crc") || has(lib, "checksum")) {
    if (step == Step::process) return "File CRC error";
    return step == Step::open ? "Archive header damaged" : "File header damaged";
  }
  if (multi_volume && (has(lib, "truncated") || has(lib, "premature") || has(lib, "volume")))
    return step == Step::process ? "Could not open next volume" : "Could not open archive";
  if (has(lib, "unsupported") || has(lib, "not supported") || has(lib, "unknown"))
    return step == Step::open ? "Unknown encryption" : "Unknown archive format";
  if (has(lib, "truncated") || has(lib, "premature") || has(lib, "invalid") || has(lib, "bad") || has(lib, "damaged"))
    return step == Step::process ? "File CRC error"
           : step == Step::open  ? "Archive header damaged"
                                 : "File header damaged";
  if (err == EIO) return "Read error";
  return "Unknown error";
}

std::string code_text(const archive_io::Reader& r, Step step, bool multi_volume) {
  return code_text(r.error(), r.error_number(), step, multi_volume);
}

}  // namespace

// The given path always comes first, unchecked; further volumes are probed by name up to the first
// gap, so a missing one hides those after it. An error from exists() counts as missing.
std::vector<std::string> volumes(const std::string& path) {
  std::vector<std::string> out{path};
  std::error_code ec;
  // Only a first volume matches: part1 or part001, but not part2 or part11.
  static const std::regex part(R"((.*\.part)(0*1)(\.rar)$)", std::regex::icase);
  std::smatch m;
  if (std::regex_match(path, m, part)) {
    // Numbers are padded to the first volume's width: part01 leads to part02 and part10, part1 to
    // part2 and part10.
    std::size_t width = m[2].length();
    for (int n = 2;; ++n) {
      std::string num = std::to_string(n);
      if (num.size() < width) num.insert(0, width - num.size(), '0');
      std::string next = m[1].str() + num + m[3].str();
      if (!std::filesystem::exists(next, ec)) break;
      out.push_back(next);
    }
    return out;
  }
  if (path.size() > 4 && (path.ends_with(".rar") || path.ends_with(".RAR"))) {
    // The stem keeps its dot and the letter its case: "a.rar" gives "a." and 'r', so a.r00 to
    // a.r99 are tried, and "A.RAR" leads to A.R00.
    std::string stem = path.substr(0, path.size() - 3);
    char r = path[path.size() - 3];
    for (int n = 0; n < 100; ++n) {
      std::string next = stem + r + (n < 10 ? "0" : "") + std::to_string(n);
      if (!std::filesystem::exists(next, ec)) break;
      out.push_back(next);
    }
  }
  return out;
}

core::Result<std::vector<ArchiveEntry>> list(const std::string& path) {
  auto vols = volumes(path);
  auto r = archive_io::Reader::open(archive_io::Kind::rar, vols);
  // Only a refusal by the library is coded corrupt and has a text worth translating; there is no
  // reader to ask for an error number, hence 0.
  if (!r)
    return core::fail(r.code() == core::Code::corrupt ? code_text(r.error(), 0, Step::open, false)
                                                      : "Could not open archive");
  std::vector<ArchiveEntry> out;
  archive_io::Entry e;
  for (;;) {
    auto n = r->next(e);
    if (n == archive_io::Next::end) return out;
    if (n == archive_io::Next::failed || n == archive_io::Next::damaged)
      return core::fail(code_text(*r, Step::header, vols.size() > 1));
    out.push_back({platform::utf8_lossy(e.path), e.size.value_or(0), e.type == archive_io::Type::dir});
  }
}

core::Result<std::uint32_t> extract(const std::string& path, Sink& sink) {
  auto vols = volumes(path);
  auto r = archive_io::Reader::open(archive_io::Kind::rar, vols);
  if (!r)
    return core::fail(r.code() == core::Code::corrupt ? code_text(r.error(), 0, Step::open, false)
                                                      : "Could not open archive");
  // With ".." dropped, "../a/b" is written as "a/b". Folders appear only as parents of other
  // entries, and links leading outside are passed over without an error. As skipped stays null,
  // the first entry that cannot be made ends the extraction.
  la::Policy policy{.drop_dots = true, .folders = false, .any_symlink = false, .fifos = false};
  auto out = la::unpack(*r, sink, policy);
  if (auto* n = std::get_if<std::uint32_t>(&out)) return *n;
  const auto& f = std::get<la::Failure>(out);
  switch (f.where) {
    case la::Failure::Where::header:
      return core::fail(code_text(f.text, r->error_number(), Step::header, vols.size() > 1));
    case la::Failure::Where::data:
      // Also reached for an encrypted file, whose text from unpack() contains "encrypt" and so
      // becomes the password message.
      return core::fail(code_text(f.text, r->error_number(), Step::process, vols.size() > 1));
    case la::Failure::Where::write:
    case la::Failure::Where::space: return core::fail("Write error");
    default: return core::fail("Could not create file");
  }
}

}  // namespace archive::rar
