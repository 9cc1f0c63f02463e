#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>

#include <fmt/ranges.h>

#include "archive/archive.h"
#include "archive/formats.h"
#include "archive/la_extract.h"
#include "archive/rar.h"
#include "archive/sevenz_guard.h"
#include "archive/sevenz_reader.h"
#include "archive/zip_reader.h"
#include "core/os_error.h"
#include "core/text.h"

namespace archive {

namespace {

constexpr std::size_t kExtractPiece = 262144;
// Decoded bytes go to disk in 64 KiB writes: with 256 KiB writes the kernel's
// copy into the page cache (large folios, fresh memory each) took 40 % of an
// extraction of 1 GiB, against 4 % at 64 KiB.
constexpr std::size_t kWritePiece = 65536;
constexpr std::size_t kMaxLinkTarget = 4096;

// An entry name below the destination: not absolute, never climbing above it.
std::optional<Rel> zip_rel(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string::npos)
    return std::nullopt;
  Rel out;
  for (auto& c : split_path(name, true)) {
    if (c == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

core::Error zip_sink_error(int err) {
  if (err == kThroughLink) return zip::invalid("Symlink is not inherently safe");
  return core::os_failure(err);
}

// The two pieces one extraction reuses for every entry (compressed bytes in,
// decoded bytes out), left uninitialised: a zero-filled pair per entry cost
// every small file its page faults.
struct Buffers {
  std::unique_ptr<std::uint8_t[]> in{new std::uint8_t[kExtractPiece]};
  std::unique_ptr<std::uint8_t[]> out{new std::uint8_t[kWritePiece]};
  std::span<std::uint8_t> piece() { return {in.get(), kExtractPiece}; }
};

// Copies the decoded entry into `fd` (or into `text` when fd < 0) and checks its CRC-32.
core::Result<void> copy_entry(zip::Stream& s, const zip::Entry& e, int fd, std::string* text, Buffers& b) {
  const std::span<std::uint8_t> buf(b.out.get(), kWritePiece);
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  for (;;) {
    auto n = s.read(buf.data(), buf.size());
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    crc = static_cast<std::uint32_t>(::crc32(crc, buf.data(), static_cast<uInt>(*n)));
    if (text) {
      if (text->size() + *n > kMaxLinkTarget) return zip::invalid("Invalid symlink target path");
      text->append(reinterpret_cast<const char*>(buf.data()), *n);
      continue;
    }
    const std::uint8_t* p = buf.data();
    std::size_t left = *n;
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return core::last_os_failure();
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  if (crc != e.crc) return zip::invalid("Invalid checksum");
  return {};
}

// The sizes the entries declare must fit in the space left at the destination.
core::Result<void> check_space(const std::vector<zip::Entry>& entries, Sink& sink) {
  std::uint64_t total = 0;
  for (const auto& e : entries) total = add_sizes(total, e.size);
  if (int err = sink.reserve(total)) return core::os_failure(err);
  return {};
}

core::Result<std::uint32_t> unpack_zip(const std::string& path, Sink& sink) {
  auto reader = zip::Reader::open(path);
  if (!reader) return std::move(reader).take_error();
  QTRY(reader->check_layout());
  QTRY(check_space(reader->entries(), sink));
  Buffers buffers;
  for (const auto& e : reader->entries()) {
    auto rel = zip_rel(e.name);
    if (!rel) return zip::invalid("Invalid file path");
    if (rel->empty()) continue;
    if (e.is_dir()) {
      if (int err = sink.make_dir(*rel)) return zip_sink_error(err);
    } else {
      auto stream = reader->stream(e, buffers.piece());
      if (!stream) return std::move(stream).take_error();
      if (e.is_symlink()) {
        std::string target;
        QTRY(copy_entry(**stream, e, -1, &target, buffers));
        if (!core::valid_utf8(target)) return zip::invalid("Invalid UTF-8 as symlink target");
        switch (sink.check_link(*rel, target)) {
          case LinkCheck::ok: break;
          case LinkCheck::invalid_target: return zip::invalid("Invalid symlink target path");
          case LinkCheck::not_safe: return zip::invalid("Symlink is not inherently safe");
          case LinkCheck::too_deep: return zip::invalid("Extraction followed a symlink too deep");
        }
        if (int err = sink.make_symlink(*rel, target)) return zip_sink_error(err);
        continue;
      }
      NewFile file(sink, *rel);
      if (int err = file.create()) return zip_sink_error(err);
      QTRY(copy_entry(**stream, e, file.fd(), nullptr, buffers));
      file.keep();
    }
    if (auto mode = e.unix_mode()) sink.defer_meta(*rel, *mode & 0777, std::nullopt);
  }
  if (int err = sink.finish()) return zip_sink_error(err);
  return static_cast<std::uint32_t>(reader->entries().size());
}

// The text of one failure of a tar or 7z extraction.
std::string la_text(const la::Failure& f, bool tar, const std::string& dest) {
  if (f.where == la::Failure::Where::through_link) {
    if (tar) return fmt::format("trying to unpack outside of destination path: {}", dest);
    return fmt::format("{}: refusing to write through a symbolic link", f.path);
  }
  if (f.where == la::Failure::Where::header || f.path.empty() || !tar) {
    if (f.path.empty()) return f.text;
    return fmt::format("{}: {}", f.path, f.text);
  }
  return fmt::format("failed to unpack `{}` into `{}`: {}", f.path, dest, f.text);
}

// What a tar extraction went on past, each entry's text, then where it
// stopped if it did.
std::string skipped_text(const la::Skipped& skipped, const std::string& dest, std::string stop) {
  std::string text;
  for (const auto& f : skipped.first) {
    if (!text.empty()) text += "; ";
    text += la_text(f, true, dest);
  }
  if (skipped.count > skipped.first.size())
    text += fmt::format("; {} girdi daha çıkarılamadı", skipped.count - skipped.first.size());
  if (!stop.empty()) text += "; " + stop;
  return text;
}

// `unreadable`, when given, is what the library cannot decode in this
// archive: a failure of the library's is told as that.
core::Result<std::uint32_t> extract_la(const std::string& path, Sink& sink, archive_io::Kind kind,
                                       const std::string& unreadable = "") {
  auto r = archive_io::Reader::open(kind, {path});
  if (!r) {
    if (kind == archive_io::Kind::sevenz)
      return core::fail("{}: {}", path, unreadable.empty() ? r.error() : unreadable);
    return std::move(r).take_error();
  }
  bool tar = kind != archive_io::Kind::sevenz;
  la::Skipped skipped;
  la::Policy policy{
      .drop_dots = false, .folders = true, .any_symlink = tar, .fifos = tar, .skipped = tar ? &skipped : nullptr};
  // All declared sizes against the free space first, where the headers alone
  // are cheap to read: a plain tar seeks over the data, 7z keeps its headers
  // together. A tar.gz would be decompressed twice: its entries are checked
  // one by one as they come.
  if (kind != archive_io::Kind::tar_gz) {
    if (auto headers = archive_io::Reader::open(kind, {path})) {
      if (int err = sink.reserve(la::declared_total(*headers))) return core::os_failure(err);
      policy.sizes_reserved = true;
    }
  }
  auto out = la::unpack(*r, sink, policy);
  const std::string dest = sink.root().string();
  if (std::holds_alternative<std::uint32_t>(out)) {
    if (skipped.count > 0) return core::fail(skipped_text(skipped, dest, ""));
    return 0u;
  }
  const auto& f = std::get<la::Failure>(out);
  const bool library = f.where == la::Failure::Where::header || f.where == la::Failure::Where::data;
  if (library && !unreadable.empty()) return core::fail("{}: {}", f.path.empty() ? path : f.path, unreadable);
  std::string text = f.where == la::Failure::Where::space ? f.text : la_text(f, tar, dest);
  if (skipped.count > 0) text = skipped_text(skipped, dest, std::move(text));
  return core::fail(f.where == la::Failure::Where::space ? core::Code::io : core::Code::other, text);
}

// 7z methods by id: what the installed libarchive decodes, and the names of
// these and of others that 7-Zip writes.
constexpr std::uint64_t kPpmd = 0x030401, kBcj = 0x03030103;
constexpr std::uint64_t kDecodable[] = {0x00,       0x03,       kBcj,       0x0303011B, 0x03030205,
                                        0x03030401, 0x03030501, 0x03030701, 0x03030805, 0x030101,
                                        0x21,       0x040108,   0x040202,   kPpmd,      0x06F10701};
constexpr std::pair<std::uint64_t, const char*> kNamed[] = {
    {0x00, "Copy"},          {0x03, "Delta"},      {kBcj, "BCJ"},
    {0x0303011B, "BCJ2"},    {0x03030205, "PPC"},  {0x03030401, "IA64"},
    {0x03030501, "ARM"},     {0x03030701, "ARMT"}, {0x03030805, "SPARC"},
    {0x030101, "LZMA"},      {0x21, "LZMA2"},      {0x040108, "Deflate"},
    {0x040202, "BZip2"},     {kPpmd, "PPMd"},      {0x06F10701, "AES"},
    {0x040109, "Deflate64"}, {0x0A, "ARM64"},      {0x0B, "RISCV"},
    {0x020302, "Swap2"},     {0x020304, "Swap4"},  {0x04F71101, "Zstandard"},
    {0x04F71102, "Brotli"},  {0x04F71104, "LZ4"},
};

std::string method_name(std::uint64_t id) {
  auto named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& m) { return m.first == id; });
  return named != std::end(kNamed) ? named->second : fmt::format("0x{:X}", id);
}

// What of these headers the library cannot decode (and, with `beyond_own`,
// this module's reader neither), as the text to tell: a chain of coders by
// all its names. Empty when they can all.
std::string unreadable_7z(const sevenz::Headers& h, bool beyond_own) {
  std::vector<std::string> names;
  for (const auto& chain : h.chains) {
    const bool unknown = std::any_of(chain.begin(), chain.end(), [](std::uint64_t id) {
      return std::find(std::begin(kDecodable), std::end(kDecodable), id) == std::end(kDecodable);
    });
    // libarchive 3.6 loses its place in PPMd output behind BCJ once a block
    // passes about 1 MiB: the data is sound, 7-Zip reads it.
    const bool ppmd_bcj = std::find(chain.begin(), chain.end(), kPpmd) != chain.end() &&
                          std::find(chain.begin(), chain.end(), kBcj) != chain.end();
    if ((!unknown && !ppmd_bcj) || (beyond_own && sevenz::decodes(chain))) continue;
    std::vector<std::string> parts;
    parts.reserve(chain.size());
    for (std::uint64_t id : chain) parts.push_back(method_name(id));
    std::string text = fmt::format("{}", fmt::join(parts, " + "));
    if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
  }
  if (!names.empty()) return fmt::format("7z sıkıştırma yöntemi desteklenmiyor: {}", fmt::join(names, ", "));
  if (h.anti && !beyond_own) return "7z güncelleme arşivinin silme kayıtları (anti-item) desteklenmiyor";
  return "";
}

}  // namespace

namespace by_format {

core::Result<std::uint32_t> extract_zip(const std::string& path, Sink& sink) { return unpack_zip(path, sink); }
core::Result<std::uint32_t> extract_tar(const std::string& path, Sink& sink) {
  return extract_la(path, sink, archive_io::Kind::tar);
}
core::Result<std::uint32_t> extract_tar_gz(const std::string& path, Sink& sink) {
  return extract_la(path, sink, archive_io::Kind::tar_gz);
}
core::Result<std::uint32_t> extract_7z(const std::string& path, Sink& sink) {
  sevenz::Plain plain{.limit = sevenz::kOwnHeaderLimit, .bytes = {}, .base = 0};
  auto headers = sevenz::read_headers(path, &plain);
  if (!headers) return std::move(headers).take_error();
  std::string unreadable = unreadable_7z(*headers, false);
  if (!unreadable.empty()) {
    if (auto own = sevenz::extract_own(path, plain, sink)) return std::move(*own);
    if (std::string beyond = unreadable_7z(*headers, true); !beyond.empty()) unreadable = std::move(beyond);
  }
  return extract_la(path, sink, archive_io::Kind::sevenz, unreadable);
}

}  // namespace by_format

core::Result<std::uint32_t> extract(const std::string& path, const std::string& dest) {
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  if (ec) return core::os_failure(ec.value());
  std::string fmt = fmt_of(path);
  const Format* f = format_named(fmt);
  if (!f) return core::fail("Desteklenmeyen format: {}", fmt);
  auto sink = Sink::open(dest);
  if (!sink) return std::move(sink).take_error();
  return f->extract(path, *sink);
}

}  // namespace archive
