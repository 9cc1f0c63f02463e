// Deflate64 decoding. zlib reads only the 32 KiB variant, so this is a plain
// canonical-Huffman inflater with the larger window and the extended length
// and distance codes. Decoded symbols go to a pending buffer that read() drains.
#include <array>
#include <cstring>

#include "archive/zip_codecs.h"

namespace archive::zip {

namespace {

// The largest distance the tables give is 49153 + 16383 = 65536, so the window holds just enough
// history.
constexpr std::size_t kWindow = 65536;
constexpr int kMaxBits = 15;

constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Length symbol 285 is index 28: base 3 with 16 extra bits, so a match can run from 3 to 65538
// bytes.
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical code, kept as the number of codes per length plus the symbols sorted by length, then
// value. Lengths {2, 1, 2} give count[1] = 1, count[2] = 2 and symbols 1, 0, 2, whose codes are 0,
// 10 and 11.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 320> symbol{};
  // False when the lengths over-subscribe the code space.
  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // `left` counts the codes still free at this length. Some may remain at the end; decode()
      // throws when it meets one.
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    return true;
  }
};

struct Bad {};  // thrown inside the decoder only, turned into a failure by read()

class Inflate64 final : public Stream {
 public:
  explicit Inflate64(Source src) : src_(std::move(src)), window_(kWindow) {}

  // Decodes until n bytes are waiting or the final block ends, so a count below n comes only at
  // the end of the stream. One step can produce more than was asked for; the surplus stays in
  // `pending_` for the next call.
  core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
    try {
      while (pending_.size() - pending_pos_ < n && !finished_) step();
    } catch (const Bad&) {
      return invalid("Invalid deflate64 data");
    } catch (const core::Error& e) {
      return e;
    }
    std::size_t k = std::min(n, pending_.size() - pending_pos_);
    if (k == 0) return 0;  // an empty stream never gave `pending_` any storage
    std::memcpy(out, pending_.data() + pending_pos_, k);
    pending_pos_ += k;
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_pos_ = 0;
    }
    return k;
  }

 private:
  // `in_` is only a view, so the next piece is requested once the current one is used up. An empty
  // piece here means the data ended too early.
  std::uint8_t byte() {
    if (in_.empty()) {
      auto r = src_.next();
      if (!r) throw std::move(r).take_error();
      if (r->empty()) throw Bad{};
      in_ = *r;
    }
    std::uint8_t b = in_[0];
    in_ = in_.subspan(1);
    return b;
  }
  // Takes n bits, lowest first. Bytes are fetched only as needed, so fewer than 8 bits stay
  // buffered between calls.
  std::uint32_t bits(int n) {
    while (bit_count_ < n) {
      bit_buf_ |= static_cast<std::uint64_t>(byte()) << bit_count_;
      bit_count_ += 8;
    }
    auto v = static_cast<std::uint32_t>(bit_buf_ & ((std::uint64_t{1} << n) - 1));
    bit_buf_ >>= n;
    bit_count_ -= n;
    return v;
  }
  // Reads a code highest bit first; `first` is the lowest code of the current length and `index`
  // the place of its symbol. With lengths {2, 1, 2}, the bits 1, 0 pass length 1, reach first = 2
  // and index = 1, and give symbol[1] = 0.
  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits(1));
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw Bad{};
  }
  void emit(std::uint8_t b) {
    window_[total_ % kWindow] = b;
    ++total_;
    pending_.push_back(b);
  }

  // One block header, one stored block or one Huffman symbol.
  void step() {
    if (!in_block_) {
      last_ = bits(1);
      std::uint32_t type = bits(2);
      if (type == 0) {
        // Stored data starts on a byte boundary, so the rest of the current byte is dropped before
        // the lengths are read.
        bit_buf_ >>= bit_count_ % 8;
        bit_count_ -= bit_count_ % 8;
        std::uint32_t len = bits(16), nlen = bits(16);
        if ((len ^ 0xFFFF) != nlen) throw Bad{};
        for (std::uint32_t i = 0; i < len; ++i) emit(static_cast<std::uint8_t>(bits(8)));
        if (last_) finished_ = true;
        return;
      }
      if (type == 1)
        fixed_tables();
      else if (type == 2)
        dynamic_tables();
      else
        throw Bad{};
      in_block_ = true;
    }
    int sym = decode(lit_);
    if (sym < 256) return emit(static_cast<std::uint8_t>(sym));
    if (sym == 256) {
      in_block_ = false;
      if (last_) finished_ = true;
      return;
    }
    sym -= 257;
    // The fixed table also gives codes to 286 and 287, which have no length entry.
    if (sym >= static_cast<int>(kLenBase.size())) throw Bad{};
    std::uint32_t len = kLenBase[sym] + bits(kLenExtra[sym]);
    int dsym = decode(dist_);
    if (dsym >= static_cast<int>(kDistBase.size())) throw Bad{};
    std::uint64_t dist = kDistBase[dsym] + bits(kDistExtra[dsym]);
    // A match may not reach back before the first byte: after 3 bytes of output, distance 4 is
    // refused.
    if (dist > total_ || dist > kWindow) throw Bad{};
    // Source and target may overlap, so bytes are copied singly: distance 1 with length 5 repeats
    // the last byte five times, as each emit() advances `total_`.
    for (std::uint32_t i = 0; i < len; ++i) emit(window_[(total_ - dist) % kWindow]);
  }

  void fixed_tables() {
    std::uint8_t lengths[320];
    int i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < 288; ++i) lengths[i] = 8;
    // The fixed lengths fill the code space exactly, so build() cannot fail here.
    lit_.build(lengths, 288);
    std::memset(lengths, 5, 32);
    dist_.build(lengths, 32);
  }

  void dynamic_tables() {
    int nlen = static_cast<int>(bits(5)) + 257;
    int ndist = static_cast<int>(bits(5)) + 1;
    int ncode = static_cast<int>(bits(4)) + 4;
    if (nlen > 286) throw Bad{};
    std::uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kCodeOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    if (!lencode.build(lengths, 19)) throw Bad{};
    std::memset(lengths, 0, sizeof lengths);
    // Literal and distance lengths form one run, so a repeat may cross from the first table into
    // the second.
    for (int i = 0; i < nlen + ndist;) {
      int sym = decode(lencode);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0) throw Bad{};
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (i + repeat > nlen + ndist) throw Bad{};
      while (repeat--) lengths[i++] = value;
    }
    // Symbol 256 ends a block; without a code for it the block could never finish.
    if (lengths[256] == 0) throw Bad{};
    if (!lit_.build(lengths, nlen) || !dist_.build(lengths + nlen, ndist)) throw Bad{};
  }

  Source src_;
  std::span<const std::uint8_t> in_;
  std::uint64_t bit_buf_ = 0;
  int bit_count_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t total_ = 0;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_pos_ = 0;
  Huffman lit_, dist_;
  bool in_block_ = false;
  bool last_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<Stream> make_inflate64(Source src) { return std::make_unique<Inflate64>(std::move(src)); }

}  // namespace archive::zip
