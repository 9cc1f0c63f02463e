#include "archive/sevenz_reader.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/zip_codecs.h"
#include "core/os_error.h"

namespace archive::sevenz {

namespace {

constexpr std::uint64_t kCopy = 0x00, kDelta = 0x03, kLzma = 0x030101, kLzma2 = 0x21, kDeflate = 0x040108,
                        kDeflate64 = 0x040109, kBzip2 = 0x040202;
constexpr std::size_t kDataPiece = 65536;
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr std::uint32_t kDirAttribute = 0x10, kUnixAttribute = 0x8000;
constexpr std::uint64_t kFiletimeToUnix = 116444736000000000ull;
// What this reader holds at most: a solid archive has a few folders, one that
// is not solid a folder per file.
constexpr std::uint64_t kMaxFolders = 65536;
constexpr std::uint64_t kMaxFiles = 262144;
constexpr const char* kTooManyEntries = "bu okuyucu için çok fazla girdi";

struct Bad {
  const char* what;
};

// Reads the kept header: its counts were held to its bytes when the guard read it.
class Bytes {
 public:
  Bytes(const unsigned char* p, std::size_t n) : p_(p), end_(p + n) {}
  std::uint8_t byte() {
    if (p_ == end_) throw Bad{"üst bilgi erken bitiyor"};
    return *p_++;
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
  std::uint64_t fixed(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return v;
  }
  Bytes take(std::uint64_t n) {
    if (n > left()) throw Bad{"üst bilgi erken bitiyor"};
    Bytes sub(p_, static_cast<std::size_t>(n));
    p_ += n;
    return sub;
  }
  std::uint64_t left() const { return static_cast<std::uint64_t>(end_ - p_); }
  std::vector<bool> bits(std::uint64_t n) {
    if (n / 8 > left()) throw Bad{"üst bilgi erken bitiyor"};
    std::vector<bool> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; i += 8) {
      const std::uint8_t b = byte();
      for (std::uint64_t k = 0; k < 8 && i + k < n; ++k) out.push_back(b & (0x80 >> k));
    }
    return out;
  }
  // An "all defined" byte, else a bit each.
  std::vector<bool> defined(std::uint64_t n) {
    if (byte()) return std::vector<bool>(static_cast<std::size_t>(n), true);
    return bits(n);
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

struct Coder {
  std::uint64_t id = 0;
  std::vector<unsigned char> props;
  std::uint64_t ins = 1, outs = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> binds;  // in index, out index
  std::uint64_t packed = 1;                                    // packed streams it reads
  std::vector<std::uint64_t> sizes;                            // per out
  std::optional<std::uint32_t> crc;
  std::uint64_t streams = 1;
  std::uint64_t size() const {
    for (std::uint64_t o = 0; o < sizes.size(); ++o)
      if (std::none_of(binds.begin(), binds.end(), [&](const auto& b) { return b.second == o; })) return sizes[o];
    return 0;
  }
};

struct Stream {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

struct File {
  std::string name;
  bool data = true, empty_file = false, anti = false;
  std::optional<std::uint32_t> attrib;
  std::optional<std::uint64_t> mtime;
};

struct Archive {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<Stream> streams;
  std::vector<File> files;
};

std::vector<std::optional<std::uint32_t>> digests(Bytes& b, std::uint64_t n) {
  const auto def = b.defined(n);
  std::vector<std::optional<std::uint32_t>> out(def.size());
  for (std::size_t i = 0; i < def.size(); ++i)
    if (def[i]) out[i] = static_cast<std::uint32_t>(b.fixed(4));
  return out;
}

Folder folder(Bytes& b) {
  Folder f;
  const std::uint64_t coders = b.number();
  std::uint64_t ins = 0, outs = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    Coder c;
    const std::uint8_t flags = b.byte();
    for (int k = 0; k < (flags & 0x0F); ++k) c.id = (c.id << 8) | b.byte();
    if (flags & 0x10) {
      c.ins = b.number();
      c.outs = b.number();
    }
    if (flags & 0x20) {
      Bytes p = b.take(b.number());
      while (p.left() > 0) c.props.push_back(p.byte());
    }
    ins += c.ins;
    outs += c.outs;
    f.coders.push_back(std::move(c));
  }
  for (std::uint64_t i = 0; i + 1 < outs; ++i) {
    const std::uint64_t in = b.number();
    f.binds.emplace_back(in, b.number());
  }
  f.packed = ins - (outs - 1);
  if (f.packed > 1)
    for (std::uint64_t i = 0; i < f.packed; ++i) (void)b.number();
  f.sizes.resize(static_cast<std::size_t>(outs));
  return f;
}

void streams_info(Bytes& b, Archive& a) {
  std::uint8_t id = b.byte();
  if (id == 0x06) {
    a.pack_pos = b.number();
    const std::uint64_t n = b.number();
    if (n > b.left()) throw Bad{kTooManyEntries};
    for (std::uint8_t t = b.byte(); t != 0; t = b.byte()) {
      if (t == 0x09) {
        a.pack_sizes.clear();
        for (std::uint64_t i = 0; i < n; ++i) a.pack_sizes.push_back(b.number());
      } else {
        (void)digests(b, n);
      }
    }
    id = b.byte();
  }
  if (id == 0x07) {
    (void)b.byte();  // folder
    const std::uint64_t n = b.number();
    if (n > kMaxFolders) throw Bad{kTooManyEntries};
    (void)b.byte();  // not external
    for (std::uint64_t i = 0; i < n; ++i) a.folders.push_back(folder(b));
    (void)b.byte();  // unpack sizes
    for (auto& f : a.folders)
      for (auto& s : f.sizes) s = b.number();
    for (std::uint8_t t = b.byte(); t != 0; t = b.byte()) {
      const auto crcs = digests(b, a.folders.size());
      for (std::size_t i = 0; i < crcs.size(); ++i) a.folders[i].crc = crcs[i];
    }
    id = b.byte();
  }
  std::uint8_t t = id == 0x08 ? b.byte() : 0;
  if (t == 0x0D) {
    std::uint64_t total = 0;
    for (auto& f : a.folders) {
      f.streams = b.number();
      total += std::min(f.streams, kMaxFiles + 1);
      if (total > kMaxFiles) throw Bad{kTooManyEntries};
    }
    t = b.byte();
  }
  for (const auto& f : a.folders) {
    std::uint64_t sum = 0;
    for (std::uint64_t k = 0; k < f.streams; ++k) {
      const std::uint64_t size = k + 1 < f.streams && t == 0x09 ? b.number() : f.size() - std::min(sum, f.size());
      sum += size;
      a.streams.push_back({size, f.streams == 1 ? f.crc : std::nullopt});
    }
  }
  if (t == 0x09) t = b.byte();
  while (t == 0x0A) {
    std::uint64_t unknown = 0;
    for (const auto& s : a.streams) unknown += s.crc ? 0 : 1;
    const auto crcs = digests(b, unknown);
    std::size_t k = 0;
    for (auto& s : a.streams)
      if (!s.crc && k < crcs.size()) s.crc = crcs[k++];
    t = b.byte();
  }
  if (id == 0x08) id = b.byte();
  if (id != 0) throw Bad{"üst bilginin yapısı bozuk"};
}

std::string utf16_name(Bytes& b) {
  std::string out;
  for (;;) {
    char32_t c = static_cast<char32_t>(b.fixed(2));
    if (c == 0) return out;
    if (c >= 0xD800 && c < 0xDC00) {
      const auto low = static_cast<char32_t>(b.fixed(2));
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

void files_info(Bytes& b, Archive& a) {
  const std::uint64_t n = b.number();
  if (n > kMaxFiles) throw Bad{kTooManyEntries};
  a.files.resize(static_cast<std::size_t>(n));
  std::vector<std::size_t> empty;  // files without data, in order
  for (std::uint64_t type = b.number(); type != 0; type = b.number()) {
    Bytes p = b.take(b.number());
    switch (type) {
      case 0x0E: {
        const auto bits = p.bits(n);
        empty.clear();
        for (std::size_t i = 0; i < bits.size(); ++i)
          if (bits[i]) {
            a.files[i].data = false;
            empty.push_back(i);
          }
        break;
      }
      case 0x0F:
      case 0x10: {
        const auto bits = p.bits(empty.size());
        for (std::size_t i = 0; i < bits.size(); ++i)
          (type == 0x0F ? a.files[empty[i]].empty_file : a.files[empty[i]].anti) = bits[i];
        break;
      }
      case 0x11:
        if (p.byte() != 0) throw Bad{"dış ad tablosu desteklenmiyor"};
        for (auto& f : a.files) f.name = utf16_name(p);
        break;
      case 0x14:
      case 0x15: {
        const auto def = p.defined(n);
        if (p.byte() != 0) throw Bad{"dış öznitelik tablosu desteklenmiyor"};
        for (std::size_t i = 0; i < def.size(); ++i) {
          if (!def[i]) continue;
          if (type == 0x14)
            a.files[i].mtime = p.fixed(8);
          else
            a.files[i].attrib = static_cast<std::uint32_t>(p.fixed(4));
        }
        break;
      }
      default: break;
    }
  }
}

Archive parse(const std::vector<unsigned char>& header) {
  Bytes b(header.data(), header.size());
  Archive a;
  if (b.byte() != 0x01) throw Bad{"üst bilginin yapısı bozuk"};
  std::uint8_t id = b.byte();
  if (id == 0x02) {
    for (std::uint64_t t = b.number(); t != 0; t = b.number()) (void)b.take(b.number());
    id = b.byte();
  }
  if (id == 0x03) {
    Archive extra;
    streams_info(b, extra);
    id = b.byte();
  }
  if (id == 0x04) {
    streams_info(b, a);
    id = b.byte();
  }
  if (id == 0x05) {
    files_info(b, a);
    id = b.byte();
  }
  if (id != 0) throw Bad{"üst bilginin yapısı bozuk"};
  return a;
}

// The liblzma id of a 7z filter this reader runs before an LZMA coder, or 0.
lzma_vli lzma_filter_of(std::uint64_t id) {
  switch (id) {
    case 0x03030103: return LZMA_FILTER_X86;
    case 0x03030205: return LZMA_FILTER_POWERPC;
    case 0x03030401: return LZMA_FILTER_IA64;
    case 0x03030501: return LZMA_FILTER_ARM;
    case 0x03030701: return LZMA_FILTER_ARMTHUMB;
    case 0x03030805: return LZMA_FILTER_SPARC;
    case 0x0A: return LZMA_FILTER_ARM64;
    case kDelta: return LZMA_FILTER_DELTA;
    default: return 0;
  }
}

// A folder's main coder (fed by its packed stream) and the filter after it, if any:
// with two coders the one bound pair says which feeds which, either way round.
const Coder& main_coder(const Folder& f) { return f.coders.at(f.binds.empty() ? 0 : f.binds[0].second); }
const Coder* filter_coder(const Folder& f) { return f.binds.empty() ? nullptr : &f.coders.at(f.binds[0].first); }

// A folder's decoded bytes through liblzma: an LZMA or LZMA2 coder, and a filter before it.
class LzmaFolder final : public zip::Stream {
 public:
  static std::unique_ptr<zip::Stream> open(const Folder& f, zip::Source src) {
    // liblzma's chain runs from the first filter to the LZMA coder last.
    std::vector<const Coder*> coders;
    if (const Coder* filter = filter_coder(f)) coders.push_back(filter);
    coders.push_back(&main_coder(f));
    std::vector<lzma_filter> chain;
    for (const Coder* c : coders) {
      const lzma_vli id = c->id == kLzma    ? LZMA_FILTER_LZMA1
                          : c->id == kLzma2 ? LZMA_FILTER_LZMA2
                                            : lzma_filter_of(c->id);
      chain.push_back({id, nullptr});
    }
    chain.push_back({LZMA_VLI_UNKNOWN, nullptr});
    auto out = std::unique_ptr<LzmaFolder>(new LzmaFolder(std::move(src)));
    bool ok = true;
    for (std::size_t i = 0; i < coders.size(); ++i)
      if (chain[i].id == LZMA_FILTER_DELTA || chain[i].id == LZMA_FILTER_LZMA1 || chain[i].id == LZMA_FILTER_LZMA2)
        ok = ok &&
             lzma_properties_decode(&chain[i], nullptr, coders[i]->props.data(), coders[i]->props.size()) == LZMA_OK;
    if (ok) ok = lzma_raw_decoder(&out->z_, chain.data()) == LZMA_OK;
    for (auto& c : chain) free(c.options);
    if (!ok) return nullptr;
    return out;
  }
  ~LzmaFolder() override { lzma_end(&z_); }
  LzmaFolder(const LzmaFolder&) = delete;
  LzmaFolder& operator=(const LzmaFolder&) = delete;

  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    z_.next_out = out;
    z_.avail_out = n;
    while (z_.avail_out == n && !ended_) {
      if (z_.avail_in == 0 && !input_done_) {
        auto piece = src_.next();
        if (!piece) return std::move(piece).take_error();
        z_.next_in = piece->data();
        z_.avail_in = piece->size();
        input_done_ = piece->empty();
      }
      const lzma_ret rc = lzma_code(&z_, input_done_ ? LZMA_FINISH : LZMA_RUN);
      if (rc == LZMA_STREAM_END)
        ended_ = true;
      else if (rc != LZMA_OK)
        return core::fail(core::Code::corrupt, "LZMA verisi bozuk");
      if (input_done_ && z_.avail_out == n && rc == LZMA_OK) ended_ = true;
    }
    return n - z_.avail_out;
  }

 private:
  explicit LzmaFolder(zip::Source src) : src_(std::move(src)) {}
  zip::Source src_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  bool input_done_ = false, ended_ = false;
};

// Whether this reader decodes the folder: one packed stream into a main coder, and at most one filter after it.
bool decodable(const Folder& f) {
  if (f.packed != 1 || f.coders.empty() || f.coders.size() > 2 || f.binds.size() + 1 != f.coders.size()) return false;
  for (const auto& c : f.coders)
    if (c.ins != 1 || c.outs != 1) return false;
  const std::uint64_t main = main_coder(f).id;
  if (const Coder* filter = filter_coder(f)) {
    if (f.binds[0].first == f.binds[0].second || f.binds[0].first > 1 || f.binds[0].second > 1) return false;
    if (filter->id != kDelta && !filter->props.empty()) return false;  // a start offset
    return (main == kLzma || main == kLzma2) && lzma_filter_of(filter->id) != 0;
  }
  return main == kCopy || main == kLzma || main == kLzma2 || main == kDeflate || main == kDeflate64 || main == kBzip2;
}

std::unique_ptr<zip::Stream> open_folder(const Folder& f, zip::Source src) {
  switch (main_coder(f).id) {
    case kLzma:
    case kLzma2: return LzmaFolder::open(f, std::move(src));
    case kCopy: return zip::make_decoder(0, std::move(src), f.size(), 0);
    case kDeflate: return zip::make_decoder(8, std::move(src), f.size(), 0);
    case kDeflate64: return zip::make_decoder(9, std::move(src), f.size(), 0);
    default: return zip::make_decoder(12, std::move(src), f.size(), 0);
  }
}

// Entry paths as the libarchive path takes them: roots dropped, an entry that climbs skipped.
std::optional<Rel> relative(const std::string& stored) {
  Rel out = split_path(stored, false);
  if (std::find(out.begin(), out.end(), "..") != out.end()) return std::nullopt;
  return out;
}

class Unpacker {
 public:
  Unpacker(int fd, std::uint64_t base, const Archive& a, Sink& sink)
      : fd_(fd), pack_at_(base + a.pack_pos), a_(a), sink_(sink), buf_(new std::uint8_t[kDataPiece]) {}

  core::Result<std::uint32_t> run() {
    std::uint64_t total = 0;
    for (const auto& s : a_.streams) total = add_sizes(total, s.size);
    if (int err = sink_.reserve(total)) return core::os_failure(err);
    for (const auto& f : a_.files) {
      if (f.data) {
        QTRY(next_stream(f));
        QTRY(write_data(f));
      } else if (!f.anti) {
        QTRY(make_empty(f));
      }
    }
    if (int err = sink_.finish()) return core::os_failure(err);
    return 0u;
  }

 private:
  core::Result<void> next_stream(const File& f) {
    while (left_in_folder_ == 0) {
      if (folder_ == a_.folders.size()) return core::fail("{}: 7z üst bilgisinde bu dosyanın verisi yok", f.name);
      const Folder& fo = a_.folders[folder_];
      zip::Source src(fd_, pack_at_, a_.pack_sizes.at(pack_), {});
      pack_at_ += a_.pack_sizes.at(pack_);
      pack_ += static_cast<std::size_t>(fo.packed);
      stream_ = open_folder(fo, std::move(src));
      if (!stream_) return core::fail("{}: 7z kodlayıcısı açılamadı", f.name);
      left_in_folder_ = fo.streams;
      ++folder_;
    }
    --left_in_folder_;
    size_ = a_.streams.at(stream_index_).size;
    crc_ = a_.streams.at(stream_index_).crc;
    ++stream_index_;
    return {};
  }

  // Reads the current stream's next bytes into `out` (up to n); 0 at its end.
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_));
    if (n == 0) return std::size_t{0};
    auto got = stream_->read(out, n);
    if (!got) return got;
    if (*got == 0) return core::fail(core::Code::corrupt, "7z verisi erken bitiyor");
    size_ -= *got;
    return got;
  }

  static bool is_dir(const File& f) { return (f.attrib && (*f.attrib & kDirAttribute)) || (!f.data && !f.empty_file); }
  static std::optional<mode_t> unix_mode(const File& f) {
    if (f.attrib && (*f.attrib & kUnixAttribute)) return static_cast<mode_t>(*f.attrib >> 16);
    return std::nullopt;
  }
  static std::optional<timespec> mtime(const File& f) {
    if (!f.mtime || *f.mtime < kFiletimeToUnix) return std::nullopt;
    const std::uint64_t t = *f.mtime - kFiletimeToUnix;
    return timespec{static_cast<time_t>(t / 10000000), static_cast<long>(t % 10000000) * 100};
  }

  core::Result<void> make_empty(const File& f) {
    auto rel = relative(f.name);
    if (!rel || rel->empty()) return {};
    if (is_dir(f)) {
      if (int err = sink_.make_dir(*rel)) return fail_at(f, err);
      sink_.defer_meta(*rel, unix_mode(f).value_or(0755) & 0777, mtime(f));
      return {};
    }
    NewFile file(sink_, *rel);
    if (int err = file.create()) return fail_at(f, err);
    finish_file(f, file.fd());
    file.keep();
    return {};
  }

  core::Result<void> write_data(const File& f) {
    auto rel = relative(f.name);
    const auto mode = unix_mode(f);
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    if (!rel || rel->empty() || is_dir(f)) {
      for (;;) {  // passed over, as the library passes it
        auto n = read(buf_.get(), kDataPiece);
        if (!n) return data_failure(f, n.error());
        if (*n == 0) return {};
      }
    }
    if (mode && S_ISLNK(*mode)) {
      std::string target;
      for (;;) {
        auto n = read(buf_.get(), kDataPiece);
        if (!n) return data_failure(f, n.error());
        if (*n == 0) break;
        crc = static_cast<std::uint32_t>(::crc32(crc, buf_.get(), static_cast<uInt>(*n)));
        target.append(reinterpret_cast<const char*>(buf_.get()), *n);
        if (target.size() > kMaxLinkTarget) return core::fail("{}: bağlantı hedefi çok uzun", f.name);
      }
      if (crc_ && crc != *crc_) return core::fail(core::Code::corrupt, "{}: 7z verisinin CRC'si tutmuyor", f.name);
      if (sink_.check_link(*rel, target) != LinkCheck::ok) return {};
      if (int err = sink_.make_symlink(*rel, target)) return fail_at(f, err);
      return {};
    }
    NewFile file(sink_, *rel);
    if (int err = file.create()) return fail_at(f, err);
    for (;;) {
      auto n = read(buf_.get(), kDataPiece);
      if (!n) return data_failure(f, n.error());
      if (*n == 0) break;
      crc = static_cast<std::uint32_t>(::crc32(crc, buf_.get(), static_cast<uInt>(*n)));
      const std::uint8_t* p = buf_.get();
      std::size_t left = *n;
      while (left > 0) {
        const ssize_t w = ::write(file.fd(), p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return core::fail("{}: {}", f.name, core::last_os_error());
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    if (crc_ && crc != *crc_) return core::fail(core::Code::corrupt, "{}: 7z verisinin CRC'si tutmuyor", f.name);
    finish_file(f, file.fd());
    file.keep();
    return {};
  }

  static void finish_file(const File& f, int fd) {
    ::fchmod(fd, unix_mode(f).value_or(0644) & 0777);
    if (auto t = mtime(f)) {
      timespec times[2] = {*t, *t};
      ::futimens(fd, times);
    }
  }

  core::Error fail_at(const File& f, int err) {
    if (err == kThroughLink) return core::fail("{}: refusing to write through a symbolic link", f.name);
    return core::fail("{}: {}", f.name, core::os_error(err));
  }
  static core::Error data_failure(const File& f, const std::string& text) {
    return core::fail(core::Code::corrupt, "{}: {}", f.name, text);
  }

  int fd_;
  std::uint64_t pack_at_;  // where the next folder's packed stream starts
  const Archive& a_;
  Sink& sink_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t folder_ = 0, pack_ = 0, stream_index_ = 0;
  std::uint64_t left_in_folder_ = 0;
  std::unique_ptr<zip::Stream> stream_;
  std::uint64_t size_ = 0;
  std::optional<std::uint32_t> crc_;
};

}  // namespace

bool decodes(const std::vector<std::uint64_t>& coders) {
  auto lzma = [](std::uint64_t id) { return id == kLzma || id == kLzma2; };
  if (coders.size() == 2)
    return (lzma(coders[0]) && lzma_filter_of(coders[1]) != 0) || (lzma(coders[1]) && lzma_filter_of(coders[0]) != 0);
  if (coders.size() != 1) return false;
  const std::uint64_t id = coders[0];
  return id == kCopy || lzma(id) || id == kDeflate || id == kDeflate64 || id == kBzip2;
}

namespace {

// The archive, when this reader takes it: its header parses, every folder is
// one it decodes, and the counts tie up.
std::optional<Archive> take(const Plain& header) {
  if (header.bytes.empty()) return std::nullopt;
  Archive a;
  try {
    a = parse(header.bytes);
  } catch (const Bad&) {
    return std::nullopt;
  }
  std::uint64_t packed = 0, streams = 0, with_data = 0;
  for (const auto& f : a.folders) {
    if (!decodable(f)) return std::nullopt;
    packed += f.packed;
    streams += f.streams;
  }
  for (const auto& f : a.files) with_data += f.data;
  if (packed > a.pack_sizes.size() || streams != a.streams.size() || with_data > streams) return std::nullopt;
  return a;
}

}  // namespace

bool takes(const Plain& header) { return take(header).has_value(); }

std::optional<core::Result<std::uint32_t>> extract_own(const std::string& path, const Plain& header, Sink& sink) {
  auto a = take(header);
  if (!a) return std::nullopt;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::Result<std::uint32_t>(core::last_os_failure());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return core::Result<std::uint32_t>(core::last_os_failure());
  std::uint64_t end = header.base + a->pack_pos;
  for (auto s : a->pack_sizes) end = add_sizes(end, s);
  if (end > static_cast<std::uint64_t>(st.st_size))
    return core::Result<std::uint32_t>(
        core::fail(core::Code::corrupt, "{}: 7z verisi dosyanın dışını gösteriyor", path));
  return Unpacker(fd.get(), header.base, *a, sink).run();
}

}  // namespace archive::sevenz
