#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <span>

#include "archive/archive.h"
#include "archive/formats.h"
#include "archive/la_extract.h"
#include "archive/rar.h"
#include "archive/sevenz_guard.h"
#include "archive/zip_reader.h"
#include "core/os_error.h"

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

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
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
        if (!valid_utf8(target)) return zip::invalid("Invalid UTF-8 as symlink target");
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

core::Result<std::uint32_t> extract_la(const std::string& path, Sink& sink, archive_io::Kind kind) {
  auto r = archive_io::Reader::open(kind, {path});
  if (!r) {
    if (kind == archive_io::Kind::sevenz) return core::fail("{}: {}", path, r.error());
    return std::move(r).take_error();
  }
  bool tar = kind != archive_io::Kind::sevenz;
  la::Policy policy{.drop_dots = false, .folders = true, .any_symlink = tar, .fifos = tar};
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
  if (std::holds_alternative<std::uint32_t>(out)) return 0u;
  const auto& f = std::get<la::Failure>(out);
  std::string dest = sink.root().string();
  if (f.where == la::Failure::Where::space) return core::fail(core::Code::io, f.text);
  if (f.where == la::Failure::Where::through_link) {
    if (tar) return core::fail("trying to unpack outside of destination path: {}", dest);
    return core::fail("{}: refusing to write through a symbolic link", f.path);
  }
  if (f.where == la::Failure::Where::header || f.path.empty() || !tar) {
    if (f.path.empty()) return core::fail("{}", f.text);
    return core::fail("{}: {}", f.path, f.text);
  }
  return core::fail("failed to unpack `{}` into `{}`: {}", f.path, dest, f.text);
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
  QTRY(sevenz::check_headers(path));
  return extract_la(path, sink, archive_io::Kind::sevenz);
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
