/*
 * Builds a ZIP archive front to back in one output file. create opens it and fixes the shared
 * timestamp, add_dir and add_file append local headers and data, and finish appends the central
 * directory from the records kept per entry, then closes the file. Appended bytes go through put,
 * which buffers them and advances pos_, so pos_ is the archive offset of the next byte even before
 * flush has written it. Only a file's CRC and sizes bypass the buffer: they are known after the
 * data and are patched into the local header.
 */
#include "archive/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>

#include "archive/zip_reader.h"
#include "core/os_error.h"

namespace archive::zip {

namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kZipWritePiece = 262144;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMadeBy = 0x031E;  // Unix, format 3.0
constexpr std::uint16_t kDeflated = 8;
// The extended timestamp (0x5455) with the modification time only: readers
// take its UTC seconds over the DOS fields, which carry no zone.
constexpr std::uint16_t kTimestampId = 0x5455;
// 2 bytes of id, 2 of length, 1 of flags and 4 of time; the length field itself counts only the
// last 5.
constexpr std::uint16_t kTimestampSize = 9;

// Appends the low `bytes` bytes of v, least significant first, as ZIP stores its numbers: le(b,
// 0x800, 2) adds 00 08.
void le(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

core::Error too_large() { return core::fail("Large file option has not been set"); }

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
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  // DOS time keeps two-second steps in its low 5 bits, so 13:45:31 is stored as 13, 45, 15 and
  // reads back as 13:45:30.
  w.dos_time_ = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  w.dos_date_ = static_cast<std::uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  w.unix_time_ = static_cast<std::uint32_t>(now);
  w.buf_.reserve(kBuffer);
  return w;
}

core::Result<void> Writer::flush() {
  const std::uint8_t* p = buf_.data();
  std::size_t n = buf_.size();
  // write may take fewer bytes than asked, so the loop moves on by what was taken.
  while (n > 0) {
    ssize_t r = ::write(fd_.get(), p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::last_os_failure();
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  buf_.clear();
  return {};
}

core::Result<void> Writer::put(const void* data, std::size_t n) {
  auto* p = static_cast<const std::uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + n);
  pos_ += n;
  if (buf_.size() >= kBuffer) return flush();
  return {};
}

core::Result<void> Writer::begin(const std::string& name, std::uint16_t method) {
  // The name is claimed before any byte is written, so refusing a duplicate leaves the output
  // unchanged.
  if (!names_.insert(name).second) return invalid("Duplicate filename");
  std::vector<std::uint8_t> h;
  le(h, 0x04034b50, 4);
  le(h, 20, 2);
  // Bit 0x800 declares the name to be UTF-8; plain ASCII reads the same either way and goes
  // without it.
  le(h, ascii(name) ? 0 : 0x800, 2);
  le(h, method, 2);
  le(h, dos_time_, 2);
  le(h, dos_date_, 2);
  h.insert(h.end(), 12, 0);  // CRC and sizes, filled in when the data is written
  le(h, name.size(), 2);
  le(h, kTimestampSize, 2);
  h.insert(h.end(), name.begin(), name.end());
  timestamp(h);
  return put(h.data(), h.size());
}

void Writer::timestamp(std::vector<std::uint8_t>& h) const {
  le(h, kTimestampId, 2);
  le(h, kTimestampSize - 4, 2);
  le(h, 1, 1);  // the modification time follows
  le(h, unix_time_, 4);
}

core::Result<void> Writer::add_dir(const std::string& name) {
  std::uint64_t offset = pos_;
  QTRY(begin(name, 0));
  // No data follows a folder's header, so the zero CRC and sizes that begin wrote are already
  // final.
  records_.push_back({name, 0, 0, 0, 0, offset, 040755});
  return {};
}

core::Result<void> Writer::add_file(const std::string& name, int src) {
  struct stat st {};
  // With no descriptor st stays zeroed, which does not count as a regular file, so the entry comes
  // out empty.
  if (src >= 0 && ::fstat(src, &st) != 0) return core::last_os_failure();
  if (!S_ISREG(st.st_mode)) src = -1;  // a device or pipe has no end to read to
  if (names_.count(name)) return invalid("Duplicate filename");
  if (static_cast<std::uint64_t>(st.st_size) > kMax32) return too_large();
  std::uint64_t offset = pos_;
  QTRY(begin(name, kDeflated));
  std::uint64_t data_start = pos_;

  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib's own header and checksum, which
  // is the form ZIP stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return core::fail("deflate init failed");
  // one pair for every file: filling a fresh pair per file cost a tree of small files most of its time
  if (in_.empty()) {
    in_.resize(kZipWritePiece);
    out_.resize(kZipWritePiece + 1024);
  }
  std::vector<std::uint8_t>& in = in_;
  std::vector<std::uint8_t>& out = out_;
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  std::uint64_t size = 0;
  core::Result<void> status;
  // The read that returns 0 still goes through deflate, with Z_FINISH, to write out what zlib
  // holds back. Errors leave through status, not by return, so that deflateEnd below runs.
  for (bool end = false; !end && status.ok();) {
    ssize_t r = src < 0 ? 0 : ::read(src, in.data(), in.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      status = core::last_os_failure();
      break;
    }
    end = r == 0;
    size += static_cast<std::uint64_t>(r);
    // Counted again while reading, since a file can grow after fstat.
    if (size > kMax32) {
      status = too_large();
      break;
    }
    crc = static_cast<std::uint32_t>(::crc32(crc, in.data(), static_cast<uInt>(r)));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(r);
    // A full output buffer may mean more is pending, so deflate is called again until it leaves
    // room.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      status = put(out.data(), out.size() - z.avail_out);
    } while (status.ok() && z.avail_out == 0);
  }
  deflateEnd(&z);
  QTRY(status);
  std::uint64_t compressed = pos_ - data_start;
  // Incompressible data grows slightly under deflate, so this can fail although the size itself
  // fits.
  if (compressed > kMax32) return too_large();

  // The header may still be in buf_. It must reach the file before the patch, or a later flush
  // would write its zeros over the real values.
  QTRY(flush());
  std::vector<std::uint8_t> patch;
  le(patch, crc, 4);
  le(patch, compressed, 4);
  le(patch, size, 4);
  // The CRC field starts 14 bytes into the header (4 + 5 * 2). pwrite leaves the file position
  // alone, so the next flush still appends.
  if (::pwrite(fd_.get(), patch.data(), patch.size(), static_cast<off_t>(offset + 14)) != 12)
    return core::last_os_failure();
  records_.push_back({name, kDeflated, crc, compressed, size, offset, 0100644});
  return {};
}

core::Result<void> Writer::finish() {
  if (finished_) return {};
  finished_ = true;
  std::uint64_t cd_start = pos_;
  for (const auto& r : records_) {
    // Such an offset does not fit the 32-bit field, which is set to all ones instead; the real
    // value follows in a ZIP64 extra field of 2 + 2 + 8 bytes, so the extras take 9 + 12 = 21.
    bool far = r.offset > kMax32;
    std::vector<std::uint8_t> h;
    le(h, 0x02014b50, 4);
    le(h, kMadeBy, 2);
    le(h, far ? 45 : 20, 2);
    le(h, ascii(r.name) ? 0 : 0x800, 2);
    le(h, r.method, 2);
    le(h, dos_time_, 2);
    le(h, dos_date_, 2);
    le(h, r.crc, 4);
    le(h, r.compressed, 4);
    le(h, r.size, 4);
    le(h, r.name.size(), 2);
    le(h, kTimestampSize + (far ? 12 : 0), 2);
    le(h, 0, 2);  // comment
    le(h, 0, 2);  // disk
    le(h, 0, 2);  // internal attributes
    // The Unix mode fills the high half and 0x10 is the DOS folder bit: 040755 gives 0x41ED0010,
    // 0100644 gives 0x81A40000.
    le(h, (static_cast<std::uint64_t>(r.mode) << 16) | (r.mode & 040000 ? 0x10 : 0), 4);
    le(h, far ? kMax32 : r.offset, 4);
    h.insert(h.end(), r.name.begin(), r.name.end());
    timestamp(h);
    if (far) {
      le(h, 1, 2);
      le(h, 8, 2);
      le(h, r.offset, 8);
    }
    QTRY(put(h.data(), h.size()));
  }
  std::uint64_t cd_size = pos_ - cd_start;
  std::uint64_t count = records_.size();
  std::vector<std::uint8_t> e;
  if (count > 0xFFFF || cd_start > kMax32 || cd_size > kMax32) {
    // e is written in one piece from pos_, so the ZIP64 record will start here; the locator after
    // it points back to this offset.
    std::uint64_t rec_at = pos_;
    le(e, 0x06064b50, 4);
    // Length of the record after this field: 2 + 2 + 8 + 4 * 8.
    le(e, 44, 8);
    le(e, kMadeBy, 2);
    le(e, 45, 2);
    le(e, 0, 8);  // this disk, directory disk
    le(e, count, 8);
    le(e, count, 8);
    le(e, cd_size, 8);
    le(e, cd_start, 8);
    le(e, 0x07064b50, 4);
    le(e, 0, 4);
    le(e, rec_at, 8);
    le(e, 1, 4);
  }
  le(e, 0x06054b50, 4);
  le(e, 0, 4);
  // Values too large are capped at all ones, which sends readers to the ZIP64 record: 70000
  // entries are written as 0xFFFF here.
  le(e, std::min<std::uint64_t>(count, 0xFFFF), 2);
  le(e, std::min<std::uint64_t>(count, 0xFFFF), 2);
  le(e, std::min(cd_size, kMax32), 4);
  le(e, std::min(cd_start, kMax32), 4);
  le(e, 0, 2);
  QTRY(put(e.data(), e.size()));
  QTRY(flush());
  if (::close(fd_.release()) != 0) return core::last_os_failure();
  return {};
}

}  // namespace archive::zip
