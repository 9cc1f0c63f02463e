#include "archive/sevenz_guard.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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
// The library reads a stored header whole: this is far beyond real archives' headers.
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
  kAnti = 0x10,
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

constexpr const char* kEarlyEnd = "üst bilgi erken bitiyor";
constexpr const char* kTooMany = "bildirilen sayı üst bilginin tutabileceğinden büyük";
constexpr const char* kBadShape = "üst bilginin yapısı bozuk";
constexpr const char* kUnpackFailed = "sıkıştırılmış üst bilgi açılamadı";

// Header bytes are read a piece at a time: a header is never held whole, so a
// small packed header that unpacks to hundreds of MiB costs one piece.
constexpr std::size_t kPiece = 65536;
// Distinct chains of methods remembered for the caller: far more than archives have.
constexpr std::size_t kMaxChains = 32;

core::Result<void> read_at(int fd, std::uint64_t at, unsigned char* out, std::size_t n);

// Where a header's bytes come from.
class Input {
 public:
  virtual ~Input() = default;
  // Up to `n` bytes into `out`; 0 when there are no more.
  virtual std::size_t pull(unsigned char* out, std::size_t n) = 0;
};

// Bytes stored as they are in the file.
class FileInput final : public Input {
 public:
  FileInput(int fd, std::uint64_t at, std::uint64_t size) : fd_(fd), at_(at), end_(at + size) {}
  std::size_t pull(unsigned char* out, std::size_t n) override {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - at_));
    if (n > 0 && !read_at(fd_, at_, out, n)) throw Refusal{"üst bilgi okunamadı"};
    at_ += n;
    return n;
  }

 private:
  int fd_;
  std::uint64_t at_, end_;
};

// Bytes unpacked by an LZMA or LZMA2 raw decoder from a range of the file.
class LzmaInput final : public Input {
 public:
  LzmaInput(int fd, std::uint64_t at, std::uint64_t packed, const lzma_filter* filters)
      : file_(fd, at, packed), in_(new unsigned char[kPiece]) {
    if (lzma_raw_decoder(&z_, filters) != LZMA_OK) throw Refusal{kUnpackFailed};
  }
  ~LzmaInput() override { lzma_end(&z_); }
  LzmaInput(const LzmaInput&) = delete;
  LzmaInput& operator=(const LzmaInput&) = delete;

  std::size_t pull(unsigned char* out, std::size_t n) override {
    z_.next_out = out;
    z_.avail_out = n;
    while (z_.avail_out == n) {
      if (z_.avail_in == 0 && !ended_) {
        z_.next_in = in_.get();
        z_.avail_in = file_.pull(in_.get(), kPiece);
        ended_ = z_.avail_in == 0;
      }
      const lzma_ret rc = lzma_code(&z_, ended_ ? LZMA_FINISH : LZMA_RUN);
      if (rc == LZMA_STREAM_END) break;
      if (rc != LZMA_OK) throw Refusal{kUnpackFailed};
    }
    if (z_.avail_out == n) throw Refusal{kUnpackFailed};
    return n - z_.avail_out;
  }

 private:
  FileInput file_;
  std::unique_ptr<unsigned char[]> in_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

// What the guard keeps of a streams record: the first pack stream and folder
// (an encoded header is read from them), and the methods of all folders.
struct Streams {
  std::uint64_t pack_pos = 0;
  std::optional<std::uint64_t> first_pack;
  std::vector<std::vector<unsigned char>> first_coders;  // id, then props, per coder
  std::vector<std::vector<unsigned char>> first_props;
  std::optional<std::uint64_t> first_unpack;  // the first folder's last output
  std::optional<std::uint32_t> first_crc;
  std::uint64_t folders = 0;
  std::uint64_t unpack_streams = 0;
};

// Reads one header's bytes in order. Every count is held to what its items
// need in the bytes left (a size takes a byte, a CRC four, a folder two)
// before it is used, and nothing is sized from a count the bytes have not
// already shown.
class Parser {
 public:
  // `keep`, when given, gets every byte read.
  Parser(Input& in, std::uint64_t size, std::vector<unsigned char>* keep = nullptr)
      : in_(in), size_(size), buf_(new unsigned char[kPiece]), keep_(keep) {}

  std::uint8_t byte() {
    if (p_ == end_) refill();
    return *p_++;
  }
  void skip(std::uint64_t n) {
    if (n > left()) throw Refusal{kEarlyEnd};
    while (n > 0) {
      if (p_ == end_) refill();
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - p_)));
      p_ += k;
      n -= k;
    }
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
  std::uint64_t left() const { return size_ - pulled_ + static_cast<std::uint64_t>(end_ - p_); }
  // `n` items of `each` bytes must fit in what is left.
  void need(std::uint64_t n, std::uint64_t each) const {
    if (n > left() / each) throw Refusal{kTooMany};
  }
  void expect(std::uint8_t id) {
    if (byte() != id) throw Refusal{kBadShape};
  }
  // Reads what is left and answers the CRC-32 of all the header's bytes.
  std::uint32_t finish() {
    skip(left());
    return crc_;
  }

  const std::vector<std::vector<std::uint64_t>>& chains() const { return chains_; }
  bool anti() const { return anti_; }

  // N digests: whether all are defined, else a bit each, then a CRC-32 for each
  // defined one. `defined`, when given, gets the bits; `first` the first CRC.
  void digests(std::uint64_t n, std::vector<bool>* defined = nullptr, std::optional<std::uint32_t>* first = nullptr) {
    std::uint64_t crcs = n;
    if (byte()) {
      need(n, 4);
      if (defined) defined->assign(n, true);
    } else {
      need(n / 8 + (n % 8 != 0), 1);
      crcs = 0;
      for (std::uint64_t i = 0; i < n; i += 8) {
        const std::uint8_t bits = byte();
        for (std::uint64_t k = 0; k < 8 && i + k < n; ++k) {
          const bool on = bits & (0x80 >> k);
          crcs += on;
          if (defined) defined->push_back(on);
        }
      }
      need(crcs, 4);
    }
    for (std::uint64_t i = 0; i < crcs; ++i) {
      std::uint32_t crc = 0;
      for (int k = 0; k < 4; ++k) crc |= static_cast<std::uint32_t>(byte()) << (8 * k);
      if (first && i == 0 && (!defined || defined->front())) *first = crc;
    }
  }

  void properties() {
    for (;;) {
      const std::uint64_t type = number();
      if (type == kEnd) return;
      if (type == kAnti) anti_ = true;
      skip(number());
    }
  }

  // One folder; answers its number of outputs. The first folder's coders are kept.
  std::uint64_t folder(Streams* first) {
    const std::uint64_t coders = number();
    if (coders == 0 || coders > kMaxCoders) throw Refusal{"kodlayıcı sayısı geçersiz"};
    std::uint64_t ins = 0, outs = 0;
    std::vector<std::uint64_t> chain;
    for (std::uint64_t i = 0; i < coders; ++i) {
      const std::uint8_t flags = byte();
      if (flags & 0xC0) throw Refusal{kBadShape};
      std::vector<unsigned char> id(flags & 0x0F);
      for (auto& b : id) b = byte();
      chain.push_back(method_of(id));
      std::uint64_t in = 1, out = 1;
      if (flags & 0x10) {
        in = number();
        out = number();
        if (in > kMaxCoders || out > kMaxCoders) throw Refusal{"kodlayıcı akış sayısı geçersiz"};
      }
      std::vector<unsigned char> props;
      if (flags & 0x20) {
        const std::uint64_t n = number();
        if (n > left()) throw Refusal{kEarlyEnd};
        // Real properties are a few bytes; only the first folder's are read.
        if (first && n <= kPiece) {
          props.resize(static_cast<std::size_t>(n));
          for (auto& b : props) b = byte();
        } else {
          skip(n);
        }
      }
      if (first) {
        first->first_coders.push_back(std::move(id));
        first->first_props.push_back(std::move(props));
      }
      ins += in;
      outs += out;
    }
    if (chains_.size() < kMaxChains && std::find(chains_.begin(), chains_.end(), chain) == chains_.end())
      chains_.push_back(std::move(chain));
    if (outs == 0 || ins < outs - 1) throw Refusal{"kodlayıcı bağları geçersiz"};
    for (std::uint64_t i = 0; i + 1 < outs; ++i) {
      (void)number();
      (void)number();
    }
    const std::uint64_t packed = ins - (outs - 1);
    if (packed == 0) throw Refusal{"kodlayıcı bağları geçersiz"};
    if (packed > 1)
      for (std::uint64_t i = 0; i < packed; ++i) (void)number();
    return outs;
  }

  Streams streams() {
    Streams s;
    std::uint8_t id = byte();
    if (id == kPackInfo) {
      s.pack_pos = number();
      const std::uint64_t n = number();
      need(n, 1);  // a size each
      for (std::uint8_t t = byte(); t != kEnd; t = byte()) {
        if (t == kSize) {
          for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t size = number();
            if (i == 0) s.first_pack = size;
          }
        } else if (t == kCRC) {
          digests(n);
        } else {
          throw Refusal{kBadShape};
        }
      }
      id = byte();
    }
    std::vector<bool> crc_defined;
    if (id == kUnPackInfo) {
      expect(kFolder);
      s.folders = number();
      need(s.folders, 2);  // its coder count and one coder's flags
      if (byte() != 0) throw Refusal{"dış klasör tanımı desteklenmiyor"};
      std::uint64_t first_outs = 0, outs = 0;
      for (std::uint64_t i = 0; i < s.folders; ++i) {
        const std::uint64_t o = folder(i == 0 ? &s : nullptr);
        if (i == 0) first_outs = o;
        outs += o;
      }
      expect(kCodersUnPackSize);
      need(outs, 1);
      for (std::uint64_t i = 0; i < outs; ++i) {
        const std::uint64_t size = number();
        if (i + 1 == first_outs) s.first_unpack = size;
      }
      for (std::uint8_t t = byte(); t != kEnd; t = byte()) {
        if (t != kCRC) throw Refusal{kBadShape};
        crc_defined.clear();
        digests(s.folders, &crc_defined, &s.first_crc);
      }
      id = byte();
    }
    crc_defined.resize(static_cast<std::size_t>(s.folders), false);
    s.unpack_streams = s.folders;
    if (id == kSubStreamsInfo) {
      std::uint8_t t = byte();
      // Streams without a CRC of their folder's; more than one stream in a
      // folder needs a size for each but its last.
      std::uint64_t unknown = 0, sizes = 0;
      if (t == kNumUnPackStream) {
        s.unpack_streams = 0;
        for (std::uint64_t i = 0; i < s.folders; ++i) {
          const std::uint64_t n = number();
          sizes += n > 1 ? n - 1 : 0;
          need(sizes + (s.folders - i - 1), 1);
          s.unpack_streams += n;
          unknown += n == 1 && crc_defined[i] ? 0 : n;
        }
        t = byte();
      } else {
        for (bool d : crc_defined) unknown += d ? 0 : 1;
      }
      if (t == kSize) {
        for (std::uint64_t i = 0; i < sizes; ++i) (void)number();
        t = byte();
      }
      for (; t != kEnd; t = byte()) {
        if (t != kCRC) throw Refusal{kBadShape};
        digests(unknown);
      }
      id = byte();
    }
    if (id != kEnd) throw Refusal{kBadShape};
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
      chains_.clear();  // the methods of the files' data only
      streams = this->streams().unpack_streams;
      id = byte();
    }
    if (id == kFilesInfo) {
      // files without data take a bit each in the empty-stream vector, the others a stream each
      const std::uint64_t files = number();
      if (files > streams && (files - streams) / 8 > left()) throw Refusal{kTooMany};
      properties();
      id = byte();
    }
    if (id != kEnd) throw Refusal{kBadShape};
  }

 private:
  void refill() {
    if (pulled_ == size_) throw Refusal{kEarlyEnd};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - pulled_));
    const std::size_t got = in_.pull(buf_.get(), want);
    if (got == 0) throw Refusal{kEarlyEnd};
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, buf_.get(), static_cast<uInt>(got)));
    if (keep_) keep_->insert(keep_->end(), buf_.get(), buf_.get() + got);
    pulled_ += got;
    p_ = buf_.get();
    end_ = p_ + got;
  }

  static std::uint64_t method_of(const std::vector<unsigned char>& id) {
    if (id.size() > 8) return UINT64_MAX;
    std::uint64_t v = 0;
    for (unsigned char b : id) v = (v << 8) | b;
    return v;
  }

  Input& in_;
  std::uint64_t size_;
  std::uint64_t pulled_ = 0;
  std::unique_ptr<unsigned char[]> buf_;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::uint32_t crc_ = 0;
  std::vector<unsigned char>* keep_;
  std::vector<std::vector<std::uint64_t>> chains_;
  bool anti_ = false;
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

bool is(const std::vector<unsigned char>& id, std::initializer_list<unsigned char> want) {
  return std::equal(id.begin(), id.end(), want.begin(), want.end());
}

// The bytes of an encoded header, when its one coder is none, LZMA or LZMA2;
// null for other methods.
std::unique_ptr<Input> header_input(int fd, std::uint64_t base, std::uint64_t file_size, const Streams& s) {
  if (!s.first_pack || !s.first_unpack || s.first_coders.empty()) throw Refusal{kBadShape};
  const std::uint64_t packed = *s.first_pack, size = *s.first_unpack;
  if (size > std::min(kMaxUnpackedHeader, kSlack + kRatio * std::min(packed, kMaxUnpackedHeader)))
    throw Refusal{"sıkıştırılmış üst bilgi çok büyük bir boyut bildiriyor"};
  if (s.pack_pos > file_size - base || packed > file_size - base - s.pack_pos)
    throw Refusal{"üst bilgi arşivin dışını gösteriyor"};
  if (s.first_coders.size() != 1 || packed > kMaxStoredHeader) return nullptr;
  const auto& id = s.first_coders.front();
  const auto& props = s.first_props.front();
  const std::uint64_t at = base + s.pack_pos;
  if (is(id, {0x00})) {
    if (packed != size) throw Refusal{"üst bilginin boyutu tutmuyor"};
    return std::make_unique<FileInput>(fd, at, packed);
  }
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (is(id, {0x03, 0x01, 0x01}))
    filters[0].id = LZMA_FILTER_LZMA1;
  else if (is(id, {0x21}))
    filters[0].id = LZMA_FILTER_LZMA2;
  else
    return nullptr;
  if (lzma_properties_decode(&filters[0], nullptr, props.data(), props.size()) != LZMA_OK)
    throw Refusal{"sıkıştırılmış üst bilginin ayarları geçersiz"};
  // A dictionary larger than what it unpacks is never read: it is not allocated either.
  auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
  opts->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      size, LZMA_DICT_SIZE_MIN, std::max<std::uint64_t>(opts->dict_size, LZMA_DICT_SIZE_MIN)));
  std::unique_ptr<void, decltype(&free)> keep(filters[0].options, &free);
  return std::make_unique<LzmaInput>(fd, at, packed, filters);
}

}  // namespace

core::Result<Headers> read_headers(const std::string& path, Plain* plain) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Headers{};  // the library's own text names the failure
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Headers{};
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  unsigned char h[kStartHeader];
  auto start = archive_start(fd.get(), file_size, h);
  if (!start) return Headers{};
  const std::uint64_t base = *start + kStartHeader;
  const std::uint64_t next_at = le64(h + 12), next_size = le64(h + 20);
  try {
    if (next_at > file_size - base || next_size > file_size - base - next_at)
      throw Refusal{"üst bilgi arşivin dışını gösteriyor"};
    if (next_size == 0) return Headers{};  // an empty archive
    if (next_size > kMaxStoredHeader) throw Refusal{"üst bilgi çok büyük"};
    std::unique_ptr<Input> in = std::make_unique<FileInput>(fd.get(), base + next_at, next_size);
    std::uint64_t size = next_size;
    std::optional<std::uint32_t> crc = le32(h + 28);
    for (int level = 0;; ++level) {
      std::vector<unsigned char>* keep = nullptr;
      if (plain && size <= plain->limit) {
        plain->bytes.clear();
        plain->bytes.reserve(static_cast<std::size_t>(size));
        keep = &plain->bytes;
      }
      Parser p(*in, size, keep);
      const std::uint8_t id = p.byte();
      if (id == kHeader) {
        p.header();
        const std::uint32_t got = p.finish();
        if (crc && got != *crc) throw Refusal{"üst bilginin sağlaması tutmuyor"};
        if (plain) {
          plain->base = base;
          if (!keep) plain->bytes.clear();
        }
        return Headers{.chains = p.chains(), .anti = p.anti()};
      }
      if (id != kEncodedHeader || level == kMaxNesting) throw Refusal{kBadShape};
      const Streams s = p.streams();
      if (crc && p.finish() != *crc) throw Refusal{"üst bilginin sağlaması tutmuyor"};
      in = header_input(fd.get(), base, file_size, s);
      if (!in) return Headers{};
      size = *s.first_unpack;
      crc = s.first_crc;
    }
  } catch (const Refusal& r) {
    return core::fail(core::Code::corrupt, "{}: 7z üst bilgisi reddedildi: {}", path, r.what);
  }
}

}  // namespace archive::sevenz
