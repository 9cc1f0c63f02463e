#include "archive/sevenz_guard.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "archive/sink.h"
#include "core/os_error.h"

namespace archive::sevenz {

namespace {

constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeader = 32;
// Where libarchive looks for the archive behind a self-extracting program.
constexpr std::uint64_t kSfxFrom = 0x27000;
constexpr std::uint64_t kSfxTo = 0x60000;
// A header as stored is read whole: far beyond the headers of real archives.
constexpr std::uint64_t kMaxStoredHeader = 64ull << 20;
// A compressed header may unpack to a thousand times its size, plus 1 MiB,
// never beyond 256 MiB: real headers (names, times, sizes) come far below.
constexpr std::uint64_t kMaxUnpackedHeader = 256ull << 20;
constexpr std::uint64_t kRatio = 1000;
constexpr std::uint64_t kSlack = 1ull << 20;
constexpr std::uint64_t kMaxCoders = 64;
constexpr int kMaxNesting = 4;

enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCRC = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kNumUnPackStream = 0x0D,
  kEncodedHeader = 0x17,
};

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }
std::uint32_t crc_of(const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

// Why a header is refused; the caller names the path.
struct Refusal {
  const char* what;
};

struct Coder {
  std::vector<unsigned char> id;
  std::vector<unsigned char> props;
  std::uint64_t in = 1, out = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t outs = 0;
  std::vector<std::uint64_t> unpack_sizes;
  std::optional<std::uint32_t> crc;
};

struct Streams {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::uint64_t unpack_streams = 0;
};

// Reads one header's bytes; every count is held to what the bytes left could describe.
class Parser {
 public:
  Parser(const unsigned char* p, std::size_t n) : p_(p), end_(p + n) {}

  std::uint8_t byte() {
    if (p_ == end_) throw Refusal{"üst bilgi erken bitiyor"};
    return *p_++;
  }
  void skip(std::uint64_t n) {
    if (n > left()) throw Refusal{"üst bilgi erken bitiyor"};
    p_ += n;
  }
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if (!(first & mask)) return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    }
    return value;
  }
  // A count of things that take at least a bit each from here on.
  std::uint64_t count(std::uint64_t extra = 0) {
    std::uint64_t n = number();
    if (n > left() * 8 + extra) throw Refusal{"bildirilen sayı üst bilginin tutabileceğinden büyük"};
    return n;
  }
  std::uint64_t left() const { return static_cast<std::uint64_t>(end_ - p_); }
  void expect(std::uint8_t id) {
    if (byte() != id) throw Refusal{"üst bilginin yapısı bozuk"};
  }

  // N digests: which are defined, then a CRC-32 for each defined one.
  std::vector<std::optional<std::uint32_t>> digests(std::uint64_t n) {
    std::vector<std::optional<std::uint32_t>> out(n);
    std::vector<bool> defined(n, true);
    if (!byte()) {
      for (std::uint64_t i = 0; i < n; i += 8) {
        std::uint8_t bits = byte();
        for (std::uint64_t k = 0; k < 8 && i + k < n; ++k) defined[i + k] = bits & (0x80 >> k);
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!defined[i]) continue;
      if (left() < 4) throw Refusal{"üst bilgi erken bitiyor"};
      out[i] = le32(p_);
      skip(4);
    }
    return out;
  }

  void properties() {
    for (;;) {
      std::uint64_t type = number();
      if (type == kEnd) return;
      skip(number());
    }
  }

  Folder folder() {
    Folder f;
    std::uint64_t coders = number();
    if (coders == 0 || coders > kMaxCoders) throw Refusal{"kodlayıcı sayısı geçersiz"};
    std::uint64_t ins = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
      Coder c;
      std::uint8_t flags = byte();
      if (flags & 0xC0) throw Refusal{"üst bilginin yapısı bozuk"};
      for (int k = 0; k < (flags & 0x0F); ++k) c.id.push_back(byte());
      if (flags & 0x10) {
        c.in = number();
        c.out = number();
        if (c.in > kMaxCoders || c.out > kMaxCoders) throw Refusal{"kodlayıcı akış sayısı geçersiz"};
      }
      if (flags & 0x20) {
        std::uint64_t n = number();
        if (n > left()) throw Refusal{"üst bilgi erken bitiyor"};
        c.props.assign(p_, p_ + n);
        skip(n);
      }
      ins += c.in;
      f.outs += c.out;
      f.coders.push_back(std::move(c));
    }
    if (f.outs == 0 || ins < f.outs - 1) throw Refusal{"kodlayıcı bağları geçersiz"};
    for (std::uint64_t i = 0; i + 1 < f.outs; ++i) {
      (void)number();
      (void)number();
    }
    std::uint64_t packed = ins - (f.outs - 1);
    if (packed == 0) throw Refusal{"kodlayıcı bağları geçersiz"};
    if (packed > 1)
      for (std::uint64_t i = 0; i < packed; ++i) (void)number();
    return f;
  }

  Streams streams() {
    Streams s;
    std::uint8_t id = byte();
    if (id == kPackInfo) {
      s.pack_pos = number();
      std::uint64_t n = count();
      for (std::uint8_t t = byte(); t != kEnd; t = byte()) {
        if (t == kSize) {
          s.pack_sizes.clear();
          for (std::uint64_t i = 0; i < n; ++i) s.pack_sizes.push_back(number());
        } else if (t == kCRC) {
          (void)digests(n);
        } else {
          throw Refusal{"üst bilginin yapısı bozuk"};
        }
      }
      id = byte();
    }
    if (id == kUnPackInfo) {
      expect(kFolder);
      std::uint64_t n = count();
      if (byte() != 0) throw Refusal{"dış klasör tanımı desteklenmiyor"};
      for (std::uint64_t i = 0; i < n; ++i) s.folders.push_back(folder());
      expect(kCodersUnPackSize);
      for (auto& f : s.folders)
        for (std::uint64_t i = 0; i < f.outs; ++i) f.unpack_sizes.push_back(number());
      for (std::uint8_t t = byte(); t != kEnd; t = byte()) {
        if (t != kCRC) throw Refusal{"üst bilginin yapısı bozuk"};
        auto crcs = digests(s.folders.size());
        for (std::size_t i = 0; i < crcs.size(); ++i) s.folders[i].crc = crcs[i];
      }
      id = byte();
    }
    std::vector<std::uint64_t> per_folder(s.folders.size(), 1);
    if (id == kSubStreamsInfo) {
      std::uint8_t t = byte();
      if (t == kNumUnPackStream) {
        std::uint64_t total = 0;
        for (auto& n : per_folder) {
          n = count(1);
          total += n;
          if (total > left() * 8 + s.folders.size())
            throw Refusal{"bildirilen sayı üst bilginin tutabileceğinden büyük"};
        }
        t = byte();
      }
      if (t == kSize) {
        for (auto n : per_folder)
          for (std::uint64_t i = 1; i < n; ++i) (void)number();
        t = byte();
      }
      std::uint64_t unknown = 0;
      for (std::size_t i = 0; i < per_folder.size(); ++i)
        unknown += per_folder[i] == 1 && s.folders[i].crc ? 0 : per_folder[i];
      for (; t != kEnd; t = byte()) {
        if (t != kCRC) throw Refusal{"üst bilginin yapısı bozuk"};
        (void)digests(unknown);
      }
      id = byte();
    }
    for (auto n : per_folder) s.unpack_streams += n;
    if (id != kEnd) throw Refusal{"üst bilginin yapısı bozuk"};
    return s;
  }

  void header() {
    std::uint8_t id = byte();
    std::uint64_t streams = 0;
    if (id == kArchiveProperties) {
      properties();
      id = byte();
    }
    if (id == kAdditionalStreamsInfo) {
      (void)this->streams();
      id = byte();
    }
    if (id == kMainStreamsInfo) {
      streams = this->streams().unpack_streams;
      id = byte();
    }
    if (id == kFilesInfo) {
      // files without data take a bit each in the empty-stream vector, the others a stream each
      (void)count(streams);
      properties();
      id = byte();
    }
    if (id != kEnd) throw Refusal{"üst bilginin yapısı bozuk"};
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

core::Result<void> read_at(int fd, std::uint64_t at, unsigned char* out, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::pread(fd, out, n, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::last_os_failure();
    }
    if (r == 0) return core::fail(core::Code::corrupt, "eof");
    out += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return {};
}

bool start_header_at(int fd, std::uint64_t at, unsigned char (&h)[kStartHeader]) {
  if (!read_at(fd, at, h, kStartHeader)) return false;
  return std::memcmp(h, kSignature, sizeof kSignature) == 0 && le32(h + 8) == crc_of(h + 12, 20);
}

// Where the archive starts: at 0, or behind a self-extracting program where the library looks.
std::optional<std::uint64_t> archive_start(int fd, std::uint64_t file_size, unsigned char (&h)[kStartHeader]) {
  if (start_header_at(fd, 0, h)) return 0;
  unsigned char magic[4] = {};
  if (!read_at(fd, 0, magic, 4) || !(std::memcmp(magic, "MZ", 2) == 0 || std::memcmp(magic,
                                                                                     "\x7f"
                                                                                     "ELF",
                                                                                     4) == 0))
    return std::nullopt;
  const std::uint64_t to = std::min(kSfxTo, file_size);
  if (to <= kSfxFrom) return std::nullopt;
  std::vector<unsigned char> area(to - kSfxFrom);
  if (!read_at(fd, kSfxFrom, area.data(), area.size())) return std::nullopt;
  for (std::size_t i = 0; i + kStartHeader <= area.size(); ++i)
    if (area[i] == '7' && std::memcmp(&area[i], kSignature, sizeof kSignature) == 0 &&
        start_header_at(fd, kSfxFrom + i, h))
      return kSfxFrom + i;
  return std::nullopt;
}

bool is(const Coder& c, std::initializer_list<unsigned char> id) {
  return std::equal(c.id.begin(), c.id.end(), id.begin(), id.end());
}

// An encoded header unpacked, when its one coder is none, LZMA or LZMA2; nothing for other methods.
std::optional<std::vector<unsigned char>> unpack_header(int fd, std::uint64_t base, std::uint64_t file_size,
                                                        const Streams& s) {
  if (s.folders.empty() || s.pack_sizes.empty()) throw Refusal{"üst bilginin yapısı bozuk"};
  const Folder& f = s.folders.front();
  const std::uint64_t packed = s.pack_sizes.front();
  if (f.unpack_sizes.empty()) throw Refusal{"üst bilginin yapısı bozuk"};
  const std::uint64_t size = f.unpack_sizes.back();
  if (size > std::min(kMaxUnpackedHeader, kSlack + kRatio * std::min(packed, kMaxUnpackedHeader)))
    throw Refusal{"sıkıştırılmış üst bilgi çok büyük bir boyut bildiriyor"};
  if (s.pack_pos > file_size - base || packed > file_size - base - s.pack_pos)
    throw Refusal{"üst bilgi arşivin dışını gösteriyor"};
  if (f.coders.size() != 1 || packed > kMaxStoredHeader) return std::nullopt;
  const Coder& c = f.coders.front();
  std::vector<unsigned char> in(packed);
  if (!read_at(fd, base + s.pack_pos, in.data(), in.size())) throw Refusal{"üst bilgi okunamadı"};
  if (is(c, {0x00})) {
    if (packed != size) throw Refusal{"üst bilginin boyutu tutmuyor"};
    return in;
  }
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (is(c, {0x03, 0x01, 0x01}))
    filters[0].id = LZMA_FILTER_LZMA1;
  else if (is(c, {0x21}))
    filters[0].id = LZMA_FILTER_LZMA2;
  else
    return std::nullopt;
  if (lzma_properties_decode(&filters[0], nullptr, c.props.data(), c.props.size()) != LZMA_OK)
    throw Refusal{"sıkıştırılmış üst bilginin ayarları geçersiz"};
  // A dictionary larger than what it unpacks is never read: it is not allocated either.
  auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
  opts->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      size, LZMA_DICT_SIZE_MIN, std::max<std::uint64_t>(opts->dict_size, LZMA_DICT_SIZE_MIN)));
  lzma_stream z = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&z, filters);
  free(filters[0].options);
  if (rc != LZMA_OK) throw Refusal{"sıkıştırılmış üst bilgi açılamadı"};
  std::vector<unsigned char> out(size);
  z.next_in = in.data();
  z.avail_in = in.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  rc = lzma_code(&z, LZMA_FINISH);
  const std::size_t got = out.size() - z.avail_out;
  lzma_end(&z);
  if ((rc != LZMA_OK && rc != LZMA_STREAM_END) || got != size) throw Refusal{"sıkıştırılmış üst bilgi açılamadı"};
  if (f.crc && crc_of(out.data(), out.size()) != *f.crc) throw Refusal{"üst bilginin sağlaması tutmuyor"};
  return out;
}

}  // namespace

core::Result<void> check_headers(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};  // the library's own text names the failure
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  unsigned char h[kStartHeader];
  auto start = archive_start(fd.get(), file_size, h);
  if (!start) return {};
  const std::uint64_t base = *start + kStartHeader;
  const std::uint64_t next_at = le64(h + 12), next_size = le64(h + 20);
  try {
    if (next_at > file_size - base || next_size > file_size - base - next_at)
      throw Refusal{"üst bilgi arşivin dışını gösteriyor"};
    if (next_size == 0) return {};  // an empty archive
    if (next_size > kMaxStoredHeader) throw Refusal{"üst bilgi çok büyük"};
    std::vector<unsigned char> header(next_size);
    if (!read_at(fd.get(), base + next_at, header.data(), header.size())) throw Refusal{"üst bilgi okunamadı"};
    if (crc_of(header.data(), header.size()) != le32(h + 28)) throw Refusal{"üst bilginin sağlaması tutmuyor"};
    for (int level = 0;; ++level) {
      Parser p(header.data(), header.size());
      std::uint8_t id = p.byte();
      if (id == kHeader) {
        p.header();
        return {};
      }
      if (id != kEncodedHeader || level == kMaxNesting) throw Refusal{"üst bilginin yapısı bozuk"};
      auto unpacked = unpack_header(fd.get(), base, file_size, p.streams());
      if (!unpacked) return {};
      header = std::move(*unpacked);
    }
  } catch (const Refusal& r) {
    return core::fail(core::Code::corrupt, "{}: 7z üst bilgisi reddedildi: {}", path, r.what);
  }
}

}  // namespace archive::sevenz
