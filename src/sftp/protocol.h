// SFTP version 3 wire format (draft-ietf-secsh-filexfer-02): packet types,
// flags, and big-endian writers and readers of packet bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/sftp.h"

namespace sftp::wire {

enum Type : std::uint8_t {
  INIT = 1,
  VERSION = 2,
  OPEN = 3,
  CLOSE = 4,
  READ = 5,
  WRITE = 6,
  LSTAT = 7,
  FSTAT = 8,
  OPENDIR = 11,
  READDIR = 12,
  REMOVE = 13,
  MKDIR = 14,
  RMDIR = 15,
  REALPATH = 16,
  STAT = 17,
  RENAME = 18,
  STATUS = 101,
  HANDLE = 102,
  DATA = 103,
  NAME = 104,
  ATTRS = 105,
  EXTENDED = 200,
  EXTENDED_REPLY = 201,
};

// The trailing underscore keeps the name clear of the EOF macro in <cstdio>.
enum Status : std::uint32_t { OK = 0, EOF_ = 1 };

inline constexpr std::uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                               kAttrExtended = 0x80000000u;

// One packet being built; `done` puts the length in front.
class Packet {
 public:
  // Four zero bytes hold the place of the length until `done` fills them in.
  Packet(Type t) {
    b_.assign(4, '\0');
    u8(t);
  }
  // The request id comes straight after the type. INIT is built without one, as it carries the
  // version there.
  Packet(Type t, std::uint32_t id) : Packet(t) { u32(id); }
  Packet& u8(std::uint8_t v) {
    b_.push_back(static_cast<char>(v));
    return *this;
  }
  Packet& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<char>(v >> s));
    return *this;
  }
  Packet& u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
  }
  // A 32-bit length, then the raw bytes: "ab" becomes 00 00 00 02 61 62.
  Packet& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b_.append(s);
    return *this;
  }
  // A flags word of zero says that no attribute fields follow.
  Packet& no_attrs() { return u32(0); }
  // The length leaves out its own four bytes: a CLOSE with a 4-byte handle counts 1 + 4 + 4 + 4 =
  // 13. The buffer is moved out, so the packet is spent afterwards.
  std::string done() {
    std::uint32_t n = static_cast<std::uint32_t>(b_.size() - 4);
    for (int i = 0; i < 4; ++i) b_[i] = static_cast<char>(n >> (24 - 8 * i));
    return std::move(b_);
  }

 private:
  std::string b_;
};

// Reads a packet body; any read past the end makes it bad (and answers zeros).
class Reader {
 public:
  // Holds only a view: the packet's bytes must outlive the reader and every view `str` returns.
  explicit Reader(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  bool at_end() const { return b_.empty(); }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    std::uint8_t v = static_cast<std::uint8_t>(b_[0]);
    b_.remove_prefix(1);
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[i]);
    b_.remove_prefix(4);
    return v;
  }
  // The high half is read in its own statement, since the operands of | have no fixed order.
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  // An empty view means either an empty string or a failed read; only ok() tells them apart.
  std::string_view str() {
    std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string_view v = b_.substr(0, n);
    b_.remove_prefix(n);
    return v;
  }
  // Fields come in this fixed order, each present only if its flag is set. In a body cut short,
  // flagged fields hold zeros, so check ok() before using them.
  Attrs attrs() {
    Attrs a;
    std::uint32_t flags = u32();
    if (flags & kAttrSize) a.size = u64();
    if (flags & kAttrUidGid) {
      a.uid = u32();
      a.gid = u32();
    }
    if (flags & kAttrPermissions) a.permissions = u32();
    if (flags & kAttrTimes) {
      a.atime = u32();
      a.mtime = u32();
    }
    // Testing ok_ stops a huge count at the first pair that isn't there.
    if (flags & kAttrExtended)
      for (std::uint32_t n = u32(); n > 0 && ok_; --n) {
        str();
        str();
      }
    return a;
  }

 private:
  // Failure sticks and empties the view, so at_end() is also true after a bad read.
  bool need(std::size_t n) {
    if (!ok_ || b_.size() < n) {
      ok_ = false;
      b_ = {};
      return false;
    }
    return true;
  }
  std::string_view b_;
  bool ok_ = true;
};

// "{status name}: {server message}"; the message as UTF-8, invalid bytes replaced.
std::string status_text(std::uint32_t code, std::string_view message);

}  // namespace sftp::wire
