/*
 * Reads a ZIP archive's directory into a list of entries and opens a decoded stream for one of
 * them. open() searches the end of the file for the end record, follows it to the central
 * directory and parses that in one pass; stream() later visits an entry's local header to find
 * where its data starts. Offsets and lengths come from the file, so they are compared with its
 * size before they are used. The offsets in the entries stay as recorded, and shift_ is added when
 * reading, to account for data in front of the archive.
 */
#include "archive/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "archive/zip_codecs.h"
#include "core/os_error.h"
#include "core/text.h"
#include "platform/host.h"

namespace archive::zip {

namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kZip64EocdSize = 56;  // without its extensible data
constexpr std::uint64_t kLocalSize = 30;    // the fixed part of a local file header
constexpr std::size_t kMaxComment = 65535;

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  // Each byte is widened before the shift, as a top byte of 0x80 or more would not fit a signed
  // int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes are enough, since the table holds 16-bit code points: 0x2592 becomes E2 96 92.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string from_cp437(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      put_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

// Short reads are continued; a length of 0 succeeds without touching the file, as for an empty
// directory.
core::Result<void> pread_all(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::last_os_failure();
    }
    if (r == 0) return invalid("Unexpected end of archive");
    buf += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
  return {};
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t eocd_at = 0;  // where the directory's end records begin
};

core::Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEocdSize) return invalid("Invalid zip header");
  // The end record is followed only by a comment of at most 65535 bytes, so the last 65557 bytes
  // are enough to search.
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEocdSize + kMaxComment));
  std::vector<std::uint8_t> buf(tail);
  std::uint64_t base = file_size - tail;
  QTRY(pread_all(fd, buf.data(), tail, base));
  // Runs backwards so that the record nearest the end wins. With a tail of 100 bytes, i goes from
  // 78, the last place where 22 bytes fit, down to 0.
  for (std::size_t i = tail - kEocdSize + 1; i-- > 0;) {
    const std::uint8_t* p = buf.data() + i;
    if (u32(p) != kEocdSig) continue;
    if (i + kEocdSize + u16(p + 20) > tail) continue;  // the comment must fit
    Directory d;
    d.entries = u16(p + 10);
    d.size = u32(p + 12);
    d.offset = u32(p + 16);
    d.eocd_at = base + i;
    std::uint16_t disk = u16(p + 4), cd_disk = u16(p + 6);
    // 0xFFFF is the placeholder for a value kept in the ZIP64 record.
    if ((disk != 0 && disk != 0xFFFF) || (cd_disk != 0 && cd_disk != 0xFFFF))
      return unsupported("Support for multi-disk files is not implemented");
    // ZIP64: the locator sits right before the end record.
    if (d.eocd_at >= 20) {
      std::uint8_t loc[20];
      QTRY(pread_all(fd, loc, sizeof loc, d.eocd_at - 20));
      if (u32(loc) == kZip64LocatorSig) {
        // The locator's offset counts from the archive's start: behind a stub
        // (a self-extracting header) it misses, and the record is the one
        // writers put right before the locator.
        const std::uint64_t recorded = u64(loc + 8);
        const std::uint64_t adjacent = d.eocd_at - 20 >= kZip64EocdSize ? d.eocd_at - 20 - kZip64EocdSize : recorded;
        for (std::uint64_t rec_at : {recorded, adjacent}) {
          std::uint8_t rec[kZip64EocdSize];
          // rec_at may be any 64-bit number, so it is compared first and then subtracted; adding
          // to it could wrap.
          if (rec_at > file_size || file_size - rec_at < sizeof rec) continue;
          QTRY(pread_all(fd, rec, sizeof rec, rec_at));
          if (u32(rec) != kZip64EocdSig) continue;
          d.entries = u64(rec + 32);
          d.size = u64(rec + 40);
          d.offset = u64(rec + 48);
          // The directory ends where this record begins, not at the older end record, and open()
          // derives the shift from that point. If neither place holds the record, the 32-bit
          // values stay in force.
          d.eocd_at = rec_at;
          break;
        }
      }
    }
    return d;
  }
  return invalid("Could not find central directory end");
}

}  // namespace

core::Error invalid(std::string_view detail) {
  return core::fail(core::Code::corrupt, "invalid Zip archive: {}", detail);
}
core::Error unsupported(std::string_view detail) { return core::fail("unsupported Zip archive: {}", detail); }

std::optional<mode_t> Entry::unix_mode() const {
  std::uint8_t host = made_by >> 8;
  mode_t mode = external_attrs >> 16;
  // Hosts 3 and 19 are Unix and macOS, which keep the mode in the upper half of the attributes:
  // 0x81A40000 gives octal 100644, a regular file. For other hosts those bits say nothing about a
  // mode.
  if ((host == 3 || host == 19) && mode != 0) return mode;
  return std::nullopt;
}

bool Entry::is_symlink() const {
  auto m = unix_mode();
  return m && S_ISLNK(*m);
}

core::Result<Reader> Reader::open(const std::string& path) {
  Reader r;
  r.fd_ = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!r.fd_) return core::last_os_failure();
  struct stat st;
  if (::fstat(r.fd_.get(), &st) != 0) return core::last_os_failure();
  // Opening a folder read-only succeeds on Unix, so it has to be refused separately.
  if (S_ISDIR(st.st_mode)) return core::os_failure(EISDIR);
  r.file_size_ = static_cast<std::uint64_t>(st.st_size);
  auto dir = find_directory(r.fd_.get(), r.file_size_);
  if (!dir) return std::move(dir).take_error();
  // Both come from the file: compared so that no sum can wrap, the directory
  // lies before its end records and so within the file.
  if (dir->size > dir->eocd_at || dir->offset > dir->eocd_at - dir->size)
    return invalid("Invalid central directory size or offset");
  // Data prepended to the archive shifts every offset by the same amount.
  r.shift_ = static_cast<std::int64_t>(dir->eocd_at - (dir->offset + dir->size));
  std::vector<std::uint8_t> cd(static_cast<std::size_t>(dir->size));
  // With a directory of 200 bytes recorded at 5000 and end records at 6200, the shift is 1000 and
  // the directory is read at 6000.
  QTRY(pread_all(r.fd_.get(), cd.data(), cd.size(), dir->offset + static_cast<std::uint64_t>(r.shift_)));

  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    // The entry count is only a claim: each round needs 46 more bytes with the right signature, so
    // a count that is too high ends in this error.
    if (pos + 46 > cd.size() || u32(cd.data() + pos) != kCentralSig) return invalid("Invalid Central Directory header");
    const std::uint8_t* p = cd.data() + pos;
    Entry e;
    e.made_by = u16(p + 4);
    e.flags = u16(p + 8);
    e.method = u16(p + 10);
    e.crc = u32(p + 16);
    e.compressed = u32(p + 20);
    e.size = u32(p + 24);
    std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
    e.external_attrs = u32(p + 38);
    e.local_offset = u32(p + 42);
    // Checked before the name and extra fields are touched, as their lengths come from the record
    // itself.
    if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return invalid("Invalid Central Directory header");
    std::string_view raw(reinterpret_cast<const char*>(p + 46), name_len);
    std::optional<std::string> unicode_name;
    for (std::size_t x = 0; x + 4 <= extra_len;) {
      const std::uint8_t* f = p + 46 + name_len + x;
      std::uint16_t id = u16(f), len = u16(f + 2);
      // A field that runs past the extra data ends the scan, and what was found before it is kept.
      if (x + 4 + len > extra_len) break;
      const std::uint8_t* d = f + 4;
      if (id == 0x0001) {  // ZIP64: the fields that overflowed, in this order
        std::size_t k = 0;
        // Only fields filled with ones in the fixed record have a 64-bit value here, with no gaps
        // for the others. If just the compressed size overflowed, its value is at d + 0, not d +
        // 8.
        auto take = [&](std::uint64_t& v, std::uint64_t full) {
          if (v == full && k + 8 <= len) {
            v = u64(d + k);
            k += 8;
          }
        };
        take(e.size, 0xFFFFFFFF);
        take(e.compressed, 0xFFFFFFFF);
        take(e.local_offset, 0xFFFFFFFF);
      } else if (id == 0x7075 && len >= 5 && d[0] == 1) {  // Unicode path, valid for this raw name only
        std::uint32_t crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
        // The CRC-32 is that of the raw name the field was written for. A mismatch means that the
        // name was changed later, and the field is ignored.
        if (u32(d + 1) == crc) unicode_name = platform::utf8_lossy({reinterpret_cast<const char*>(d + 5), len - 5u});
      }
      x += 4 + len;
    }
    // Tools on Unix store UTF-8 names without the flag; a name that is valid
    // UTF-8 is hardly ever meant as CP437.
    if (e.flags & 0x800)
      e.name = platform::utf8_lossy(raw);
    else if (unicode_name)
      e.name = *unicode_name;
    else
      e.name = core::valid_utf8(raw) ? std::string(raw) : from_cp437(raw);
    r.entries_.push_back(std::move(e));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return r;
}

// Works by positioned reads and changes no member, which is what lets the workers of Ahead call it
// side by side.
core::Result<std::unique_ptr<Stream>> Reader::stream(const Entry& e, std::span<std::uint8_t> piece) const {
  if (e.encrypted()) return unsupported("Password required to decrypt file");
  if (!method_supported(e.method)) return unsupported("Compression method not supported");
  std::uint64_t at = e.local_offset + static_cast<std::uint64_t>(shift_);
  // An entry read by open() implies a file of at least 46 + 22 bytes, so subtracting 30 cannot
  // wrap. The recorded offset is tested as well, to keep a huge one from wrapping in the sum
  // above.
  if (e.local_offset > file_size_ || at > file_size_ - kLocalSize) return invalid("Invalid local file header");
  std::uint8_t local[kLocalSize];
  QTRY(pread_all(fd_.get(), local, sizeof local, at));
  if (u32(local) != kLocalSig) return invalid("Invalid local file header");
  // The local name and extra lengths may differ from those in the directory, so they are taken
  // from here: a header at 1000 with lengths 8 and 28 puts the data at 1066.
  std::uint64_t data = at + kLocalSize + u16(local + 26) + u16(local + 28);
  if (data > file_size_ || e.compressed > file_size_ - data) return invalid("Unexpected end of archive");
  return make_decoder(e.method, Source(fd_.get(), data, e.compressed, piece), e.size, e.flags);
}

core::Result<void> Reader::check_layout() const {
  // Each entry takes at least its fixed local header and its compressed bytes.
  struct Span {
    std::uint64_t begin, end;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (const auto& e : entries_) {
    // Sums that would overflow stop at the largest value, so a huge size still reaches past its
    // neighbours. The shift is left out because it moves all spans alike.
    std::uint64_t len = e.compressed > UINT64_MAX - kLocalSize ? UINT64_MAX : e.compressed + kLocalSize;
    spans.push_back({e.local_offset, e.local_offset > UINT64_MAX - len ? UINT64_MAX : e.local_offset + len});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // After sorting, neighbours are enough: a span that reaches into a later one also reaches into
  // the one right after it. An entry at 0 with 100 compressed bytes ends at 130, so the next may
  // begin at 130 but not at 120.
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return invalid("Overlapping entry data");
  return {};
}

}  // namespace archive::zip
