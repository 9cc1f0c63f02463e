/*
 * Streams entries into a gzip-compressed tar file without holding a whole file in memory. add()
 * writes a header and copies file data, put() hands each run of bytes to zlib, and pump() drains
 * the compressor into the descriptor. create() must come first because the rest rely on the stream
 * it sets up; finish() comes last. The destructor only frees zlib's state, so an archive without
 * finish() lacks its end blocks and trailer.
 */
#include "archive/targz_writer.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "core/os_error.h"

namespace archive::tgz {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kTarPiece = 262144;

// An octal field of `width` bytes ending in NUL, or GNU base-256 when the value
// does not fit.
void number(char* field, std::size_t width, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  // One byte is kept for the NUL and each digit holds three bits: a width of 8 takes values below
  // 2^21, a width of 12 values below 2^33. A uid of 2097152 is thus the first to need base-256.
  if (v >= 0 && u < (std::uint64_t{1} << ((width - 1) * 3))) {
    for (std::size_t i = width - 1; i-- > 0;) {
      field[i] = static_cast<char>('0' + (u & 7));
      u >>= 3;
    }
    field[width - 1] = '\0';
    return;
  }
  for (std::size_t i = width; i-- > 0;) {
    field[i] = static_cast<char>(u & 0xFF);
    // The signed shift copies the sign bit, so a negative time fills the field with 0xFF from the
    // left.
    u = static_cast<std::uint64_t>(static_cast<std::int64_t>(u) >> 8);
  }
  field[0] = static_cast<char>(v < 0 ? 0xFF : 0x80);
}

void checksum(char* block) {
  // The sum counts its own field as spaces, and every other field must be set before this runs. At
  // most 512 * 255 = 130560, it fits six octal digits.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(block[i]);
  std::snprintf(block + 148, 8, "%06o", sum);
  block[155] = ' ';
}

}  // namespace

core::Result<Writer> Writer::create(const std::string& path) {
  Writer w;
  w.fd_ = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!w.fd_) return core::last_os_failure();
  struct stat st;
  if (::fstat(w.fd_.get(), &st) == 0) {
    w.dev_ = st.st_dev;
    w.ino_ = st.st_ino;
  }
  // zlib's state points back at its z_stream, so the stream lives on the heap, where moving the
  // Writer leaves its address alone.
  w.z_ = std::make_unique<z_stream>();
  if (deflateInit2(w.z_.get(), 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    w.z_.reset();
    return core::fail("gzip init failed");
  }
  w.gz_.time = 0;
  w.gz_.os = 255;
  deflateSetHeader(w.z_.get(), &w.gz_);
  w.out_.resize(kTarPiece);
  return w;
}

Writer::Writer(Writer&& o) noexcept
    : fd_(std::move(o.fd_)),
      dev_(o.dev_),
      ino_(o.ino_),
      z_(std::move(o.z_)),
      gz_(o.gz_),
      out_(std::move(o.out_)),
      finished_(o.finished_) {
  // zlib keeps a pointer to the header until it is written.
  if (z_) deflateSetHeader(z_.get(), &gz_);
}

Writer::~Writer() {
  if (z_) deflateEnd(z_.get());
}

// A full output buffer may mean that deflate has more to give, so it is called until it leaves
// room. By then all input has been taken, and the caller of put() may reuse its buffer.
core::Result<void> Writer::pump(int flush) {
  do {
    z_->next_out = out_.data();
    z_->avail_out = static_cast<uInt>(out_.size());
    deflate(z_.get(), flush);
    std::size_t n = out_.size() - z_->avail_out;
    const std::uint8_t* p = out_.data();
    while (n > 0) {
      ssize_t r = ::write(fd_.get(), p, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        return core::last_os_failure();
      }
      p += r;
      n -= static_cast<std::size_t>(r);
    }
  } while (z_->avail_out == 0);
  return {};
}

core::Result<void> Writer::put(const void* data, std::size_t n) {
  z_->next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z_->avail_in = static_cast<uInt>(n);
  return pump(Z_NO_FLUSH);
}

core::Result<void> Writer::header(const std::string& name, const struct stat& st, char type) {
  // A name of exactly 100 bytes fills the field without a NUL. One of 120 bytes goes ahead as 121
  // bytes padded to 512, and the real header repeats its first 100.
  if (name.size() > 100) {
    char block[kBlock] = {};
    std::memcpy(block, "././@LongLink", 13);
    number(block + 100, 8, 0);
    number(block + 108, 8, 0);
    number(block + 116, 8, 0);
    number(block + 124, 12, static_cast<std::int64_t>(name.size() + 1));
    number(block + 136, 12, 0);
    block[156] = 'L';
    std::memcpy(block + 257, "ustar  ", 8);
    checksum(block);
    QTRY(put(block, kBlock));
    std::vector<char> data((name.size() + 1 + kBlock - 1) / kBlock * kBlock, '\0');
    std::memcpy(data.data(), name.data(), name.size());
    QTRY(put(data.data(), data.size()));
  }
  char block[kBlock] = {};
  std::memcpy(block, name.data(), std::min<std::size_t>(name.size(), 100));
  number(block + 100, 8, st.st_mode & 07777);
  number(block + 108, 8, st.st_uid);
  number(block + 116, 8, st.st_gid);
  number(block + 124, 12, type == '0' ? st.st_size : 0);
  number(block + 136, 12, st.st_mtime);
  block[156] = type;
  std::memcpy(block + 257, "ustar  ", 8);
  if (type == '3' || type == '4') {
    number(block + 329, 8, major(st.st_rdev));
    number(block + 337, 8, minor(st.st_rdev));
  }
  checksum(block);
  return put(block, kBlock);
}

core::Result<void> Writer::add(const std::string& name, const struct stat& st, int fd) {
  char type = S_ISDIR(st.st_mode)    ? '5'
              : S_ISFIFO(st.st_mode) ? '6'
              : S_ISCHR(st.st_mode)  ? '3'
              : S_ISBLK(st.st_mode)  ? '4'
                                     : '0';
  QTRY(header(name, st, type));
  if (type != '0') return {};
  std::vector<char> buf(kTarPiece);
  std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
  while (left > 0) {
    // Reading stops at the size already written in the header, so a file that grows meanwhile
    // cannot displace the next header.
    ssize_t r = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::last_os_failure();
    }
    if (r == 0) return core::fail("{}: the file shrank while it was being packed", name);
    QTRY(put(buf.data(), static_cast<std::size_t>(r)));
    left -= static_cast<std::uint64_t>(r);
  }
  // 1000 bytes leave 488 in the last block, so pad is 24; for 1024 the outer remainder turns 512
  // into 0.
  std::size_t pad = (kBlock - static_cast<std::size_t>(st.st_size % kBlock)) % kBlock;
  if (pad) {
    char zeros[kBlock] = {};
    QTRY(put(zeros, pad));
  }
  return {};
}

core::Result<void> Writer::finish() {
  if (finished_) return {};
  // Set before the work, so a repeated call writes nothing, even after a failure.
  finished_ = true;
  char zeros[2 * kBlock] = {};
  QTRY(put(zeros, sizeof zeros));
  QTRY(pump(Z_FINISH));
  if (::close(fd_.release()) != 0) return core::last_os_failure();
  return {};
}

}  // namespace archive::tgz
