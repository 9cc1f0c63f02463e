/*
 * Turns the compressed bytes of one ZIP entry into a stream that callers pull from, whatever the
 * method. A Source reads the entry's range of the archive in pieces, a decoder derived from
 * Pulling consumes them, and Bounded wraps the decoder to hold it to the declared size.
 * make_decoder() assembles this chain. Throughout, a read that returns 0 means the end, and a
 * short count is normal. Constructors cannot report failure, so a decoder that could not be set up
 * says so on its first read.
 */
#include "archive/zip_codecs.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "core/os_error.h"

namespace archive::zip {

namespace {

constexpr std::size_t kCodecPiece = 262144;
// What an LZMA or XZ entry may make its decoder take: dictionaries up to 256 MiB,
// four times the largest that common tools make.
constexpr std::uint64_t kLzmaMemory = std::uint64_t(256) << 20;

enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

// A decoder fed from the entry's source piece by piece.
class Pulling : public Stream {
 protected:
  explicit Pulling(Source src) : src_(std::move(src)) {}
  // Fetches only once the current piece is used up, because the source overwrites the same buffer
  // with the next one. After a successful call an empty in_ can only mean the end of the entry,
  // and the decoders rely on that.
  core::Result<void> refill() {
    if (in_.empty() && !in_eof_) {
      auto r = src_.next();
      if (!r) return std::move(r).take_error();
      in_ = *r;
      in_eof_ = in_.empty();
    }
    return {};
  }
  Source src_;
  std::span<const std::uint8_t> in_;
  bool in_eof_ = false;
  bool done_ = false;
};

class Stored final : public Pulling {
 public:
  explicit Stored(Source src) : Pulling(std::move(src)) {}
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    QTRY(refill());
    std::size_t k = std::min(n, in_.size());
    if (k == 0) return 0;  // at the end the piece is empty and has no bytes to copy
    std::memcpy(out, in_.data(), k);
    in_ = in_.subspan(k);
    return k;
  }
};

// Through ISA-L's inflate: decoding is most of an extraction's time, and it
// takes about half zlib's.
class Deflate final : public Pulling {
 public:
  explicit Deflate(Source src) : Pulling(std::move(src)) {
    isal_inflate_init(&st_);
    // ZIP stores bare deflate data, with no zlib or gzip header or trailer for the decoder to
    // expect.
    st_.crc_flag = ISAL_DEFLATE;
  }
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    if (done_) return 0;
    st_.next_out = out;
    // The decoder counts in 32 bits, so a larger request is capped and comes back as a short read.
    st_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
    const std::uint32_t asked = st_.avail_out;
    while (st_.avail_out > 0) {
      QTRY(refill());
      st_.next_in = const_cast<std::uint8_t*>(in_.data());
      st_.avail_in = static_cast<std::uint32_t>(in_.size());
      const std::uint32_t out_before = st_.avail_out;
      const int rc = isal_inflate(&st_);
      // At the stream's end the decoder hands back the bytes it read past it,
      // which may lie in the piece before this one: only this piece's count.
      in_ = in_.subspan(in_.size() - std::min<std::size_t>(st_.avail_in, in_.size()));
      if (rc < 0) return invalid("Invalid deflate data");
      // Tested ahead of the end-of-input check, since the call that finishes the stream may add no
      // output.
      if (st_.block_state == ISAL_BLOCK_FINISH) {
        done_ = true;
        break;
      }
      // Everything given and nothing more to come, yet the stream goes on.
      if (in_eof_ && st_.avail_out == out_before) return invalid("Unexpected end of deflate data");
    }
    return asked - st_.avail_out;
  }

 private:
  inflate_state st_{};
};

class Bzip2 final : public Pulling {
 public:
  // The zeroed s_ selects the library's own allocator. If this fails, the destructor still calls
  // the matching end function, which just returns an error for a stream without state.
  explicit Bzip2(Source src) : Pulling(std::move(src)) { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2() override { BZ2_bzDecompressEnd(&s_); }
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    if (!ok_) return invalid("Invalid bzip2 data");
    if (done_) return 0;
    s_.next_out = reinterpret_cast<char*>(out);
    s_.avail_out = static_cast<unsigned>(n);
    while (s_.avail_out > 0) {
      QTRY(refill());
      s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
      s_.avail_in = static_cast<unsigned>(in_.size());
      unsigned out_before = s_.avail_out;
      int rc = BZ2_bzDecompress(&s_);
      std::size_t used = in_.size() - s_.avail_in;
      in_ = in_.subspan(used);
      if (rc == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != BZ_OK) return invalid("Invalid bzip2 data");
      // Output of the last block can still be pending after all input is gone, so running out of
      // input is no error by itself; a call that then yields nothing is.
      if (in_eof_ && used == 0 && s_.avail_out == out_before) return invalid("Unexpected end of bzip2 data");
    }
    return n - s_.avail_out;
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
};

// LZMA and XZ through liblzma. For LZMA the entry starts with a 4-byte header
// (version, properties size) and 5 property bytes, turned here into the
// header of the ".lzma" format that the decoder reads.
class Lzma final : public Pulling {
 public:
  // With an end marker the size is given as all ones, which the ".lzma" header takes as unknown,
  // and the decoder stops at the marker instead.
  Lzma(Source src, bool xz, std::uint64_t size, bool eos_marker)
      : Pulling(std::move(src)), xz_(xz), size_(eos_marker ? UINT64_MAX : size) {
    ok_ = (xz ? lzma_stream_decoder(&s_, kLzmaMemory, 0) : lzma_alone_decoder(&s_, kLzmaMemory)) == LZMA_OK;
  }
  ~Lzma() override { lzma_end(&s_); }
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    if (!ok_) return invalid("Invalid lzma data");
    // An empty header_ means that it has not been built yet. It is built here and not in the
    // constructor because reading the source can fail.
    if (!xz_ && header_.empty()) QTRY(make_header());
    if (done_) return 0;
    s_.next_out = out;
    s_.avail_out = n;
    while (s_.avail_out > 0) {
      std::span<const std::uint8_t> feed;
      if (header_pos_ < header_.size()) {
        feed = std::span<const std::uint8_t>(header_).subspan(header_pos_);
      } else {
        QTRY(refill());
        feed = in_;
      }
      s_.next_in = feed.data();
      s_.avail_in = feed.size();
      // feed is empty only at the end of the entry, and in_eof_ then stays set, so once
      // LZMA_FINISH is passed no later call goes back to LZMA_RUN.
      lzma_ret rc = lzma_code(&s_, feed.empty() ? LZMA_FINISH : LZMA_RUN);
      std::size_t used = feed.size() - s_.avail_in;
      if (header_pos_ < header_.size())
        header_pos_ += used;
      else
        in_ = in_.subspan(used);
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc == LZMA_MEMLIMIT_ERROR) return unsupported("Dictionary too large");
      // liblzma reports this when repeated calls make no progress. As there is room for output
      // here, the input must have run out.
      if (rc == LZMA_BUF_ERROR) return invalid(xz_ ? "Unexpected end of xz data" : "Unexpected end of lzma data");
      if (rc != LZMA_OK) return invalid(xz_ ? "Invalid xz data" : "Invalid lzma data");
    }
    return n - s_.avail_out;
  }

 private:
  core::Result<void> make_header() {
    std::uint8_t lead[9];
    // The nine bytes may straddle two pieces, so they are gathered in a loop.
    for (std::size_t got = 0; got < sizeof lead;) {
      QTRY(refill());
      if (in_.empty()) return invalid("Unexpected end of lzma data");
      std::size_t k = std::min(sizeof lead - got, in_.size());
      std::memcpy(lead + got, in_.data(), k);
      in_ = in_.subspan(k);
      got += k;
    }
    if ((lead[2] | (lead[3] << 8)) != 5) return invalid("Invalid lzma data");
    header_.assign(lead + 4, lead + 9);
    // The size follows in little-endian order: 1000 gives E8 03 and six zero bytes. With the five
    // property bytes the header comes to 13.
    for (int i = 0; i < 8; ++i) header_.push_back(static_cast<std::uint8_t>(size_ >> (8 * i)));
    return {};
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool xz_;
  std::uint64_t size_;
  bool ok_ = false;
  std::vector<std::uint8_t> header_;
  std::size_t header_pos_ = 0;
};

class Zstd final : public Pulling {
 public:
  explicit Zstd(Source src) : Pulling(std::move(src)), d_(ZSTD_createDStream()) {}
  ~Zstd() override { ZSTD_freeDStream(d_); }
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    if (!d_) return invalid("Invalid zstd data");
    ZSTD_outBuffer ob{out, n, 0};
    while (ob.pos < ob.size) {
      QTRY(refill());
      // A frame may be followed by another, so the data ends only when the input is used up and
      // the last frame is complete. frame_done_ starts out true, which lets an entry with no bytes
      // at all read as empty.
      if (in_.empty() && frame_done_) break;
      std::size_t out_before = ob.pos;
      ZSTD_inBuffer ib{in_.data(), in_.size(), 0};
      std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
      in_ = in_.subspan(ib.pos);
      if (ZSTD_isError(rc)) return invalid("Invalid zstd data");
      frame_done_ = rc == 0;
      if (in_eof_ && !frame_done_ && ib.pos == 0 && ob.pos == out_before) return invalid("Unexpected end of zstd data");
    }
    return ob.pos;
  }

 private:
  ZSTD_DStream* d_;
  bool frame_done_ = true;
};

// An entry's decoder that may not yield more than the declared size.
class Bounded final : public Stream {
 public:
  Bounded(std::unique_ptr<Stream> inner, std::uint64_t size) : inner_(std::move(inner)), left_(size) {}
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    if (n == 0) return 0;
    // Once the declared size is delivered, one more byte is requested to expose a longer stream. A
    // stream that ends early just returns 0 here; Ahead::decode() finds it through the CRC-32.
    if (left_ == 0) {
      std::uint8_t probe;
      auto more = inner_->read(&probe, 1);
      if (!more) return more;
      if (*more > 0) return invalid("Entry is larger than its declared size");
      return 0;
    }
    auto got = inner_->read(out, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)));
    if (got) left_ -= *got;
    return got;
  }

 private:
  std::unique_ptr<Stream> inner_;
  std::uint64_t left_;
};

std::unique_ptr<Stream> unbounded_decoder(std::uint16_t method, Source src, std::uint64_t size, std::uint16_t flags) {
  switch (method) {
    case kStored: return std::make_unique<Stored>(std::move(src));
    case kDeflate: return std::make_unique<Deflate>(std::move(src));
    case kDeflate64: return make_inflate64(std::move(src));
    case kBzip2: return std::make_unique<Bzip2>(std::move(src));
    // Flag bit 1 says that the LZMA data ends with a marker.
    case kLzma: return std::make_unique<Lzma>(std::move(src), false, size, (flags & 2) != 0);
    case kZstd: return std::make_unique<Zstd>(std::move(src));
    case kXz: return std::make_unique<Lzma>(std::move(src), true, size, false);
    default: return nullptr;
  }
}

}  // namespace

Source::Source(int fd, std::uint64_t offset, std::uint64_t length, std::span<std::uint8_t> piece)
    : fd_(fd), pos_(offset), end_(offset + length), buf_(piece) {
  if (buf_.empty()) {
    // A 300-byte entry gets a 300-byte buffer, not 256 KiB. The buffer is on the heap, so buf_
    // stays valid when the Source is moved into a decoder.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCodecPiece, length));
    own_.reset(new std::uint8_t[n]);
    buf_ = std::span<std::uint8_t>(own_.get(), n);
  }
}

core::Result<std::span<const std::uint8_t>> Source::next() {
  if (pos_ >= end_) return std::span<const std::uint8_t>();
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), end_ - pos_));
  ssize_t r;
  // pread leaves the descriptor's own position alone, so sources on several threads can share it.
  // An entry of 600000 bytes takes pieces of 262144, 262144 and 75712 when each read is full.
  do r = ::pread(fd_, buf_.data(), want, static_cast<off_t>(pos_));
  while (r < 0 && errno == EINTR);
  if (r < 0) return core::last_os_failure();
  if (r == 0) return invalid("Unexpected end of archive");
  pos_ += static_cast<std::uint64_t>(r);
  return std::span<const std::uint8_t>(buf_.data(), static_cast<std::size_t>(r));
}

// Must list the same methods as unbounded_decoder(): Reader::stream() asks here first and does not
// test the decoder it gets for null.
bool method_supported(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz: return true;
    default: return false;
  }
}

std::unique_ptr<Stream> make_decoder(std::uint16_t method, Source src, std::uint64_t size, std::uint16_t flags) {
  auto inner = unbounded_decoder(method, std::move(src), size, flags);
  if (!inner) return nullptr;
  // The size is enforced here even for LZMA, whose decoder may have been told that it is unknown.
  return std::make_unique<Bounded>(std::move(inner), size);
}

}  // namespace archive::zip
