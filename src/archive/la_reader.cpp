#include "archive/la_reader.h"

#include <cerrno>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <locale.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "core/os_error.h"

namespace archive_io {

namespace {

// Made once: building a locale reads a dozen files of the system's locale data.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  return loc;
}

constexpr std::size_t kBlock = 512;

// A tar number field: octal, or base-256 when its first byte has the high bit.
std::optional<std::uint64_t> tar_number(const unsigned char* f, std::size_t width) {
  std::uint64_t v = 0;
  if (f[0] & 0x80) {
    if (f[0] != 0x80) return std::nullopt;  // negative, or more than 64 bits
    for (std::size_t i = 1; i < width; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | f[i];
    }
    return v;
  }
  std::size_t i = 0;
  while (i < width && f[i] == ' ') ++i;
  bool any = false;
  for (; i < width && f[i] >= '0' && f[i] <= '7'; ++i, any = true) {
    if (v >> 61) return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(f[i] - '0');
  }
  if (!any || (i < width && f[i] != ' ' && f[i] != '\0')) return std::nullopt;
  return v;
}

// The checksum of a 512-byte header, counted as unsigned bytes with its own field as spaces.
bool tar_checksum_ok(const unsigned char* h) {
  auto want = tar_number(h + 148, 8);
  if (!want) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *want;
}

}  // namespace

// Reads the tar stream's bytes at increasing offsets beside the library, for
// the header fields it does not pass on: the file itself, or a second gzip
// decoder over it that only ever moves forward.
class RawTar {
 public:
  RawTar(int fd, std::string path, bool gzip) : fd_(fd), path_(std::move(path)), gzip_(gzip) {}
  ~RawTar() {
    if (gz_) gzclose(gz_);
  }
  RawTar(const RawTar&) = delete;
  RawTar& operator=(const RawTar&) = delete;

  bool read(std::uint64_t at, unsigned char* out, std::size_t n) {
    if (!gzip_) return ::pread(fd_, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    if (!gz_ && !failed_) {
      // a file position of its own: the library reads the same file
      gz_ = gzopen(path_.c_str(), "rb");
      failed_ = !gz_;
    }
    if (failed_ || at < pos_) return false;
    if (at > pos_ && gzseek(gz_, static_cast<z_off_t>(at), SEEK_SET) != static_cast<z_off_t>(at)) return false;
    int got = gzread(gz_, out, static_cast<unsigned>(n));
    if (got < 0) return failed_ = true, false;
    pos_ = at + static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got) == n;
  }

 private:
  int fd_;
  std::string path_;
  bool gzip_;
  bool failed_ = false;
  gzFile gz_ = nullptr;
  std::uint64_t pos_ = 0;
};

// A tar.gz decompressed for the library, which reads the tar stream from it,
// with ISA-L's inflate: inflating is four fifths of an extraction, and ISA-L
// takes half zlib's time for it. The file is read through a 32 KiB buffer,
// member after member, as the library's own gzip reader does: what follows a
// member is another one only when it starts as a gzip header does, else the
// stream ends there; an empty file is an empty stream. Each member's header,
// CRC-32 and length are checked. A piece handed out stays valid until the
// next one is asked for, as the library expects of its reads.
class Gunzip {
 public:
  static constexpr std::size_t kIn = 32768;
  static constexpr std::size_t kOut = 65536;

  explicit Gunzip(int fd) : fd_(fd), in_(new std::uint8_t[kIn]), out_(new std::uint8_t[kOut]) {}

  // What failed, once something has: the library words a failed skip its own way.
  const char* failure() const { return failed_ ? text_ : nullptr; }

  static ssize_t read_cb(struct archive* a, void* self, const void** out) {
    auto* g = static_cast<Gunzip*>(self);
    const std::ptrdiff_t n = g->next();
    if (n < 0) {
      archive_set_error(a, g->err_, "%s", g->text_);
      return ARCHIVE_FATAL;
    }
    *out = g->out_.get();
    return static_cast<ssize_t>(n);
  }

 private:
  // The next decompressed piece's length: 0 at the end, -1 on a failure.
  std::ptrdiff_t next() {
    if (failed_) return -1;
    st_.next_out = out_.get();
    st_.avail_out = kOut;
    while (st_.avail_out > 0 && !ended_) {
      if (!in_member_ && !start_member()) break;
      if (st_.avail_in == 0 && !read_more()) {
        if (!failed_) fail(EINVAL, "truncated gzip input");
        return -1;
      }
      const int rc = isal_inflate(&st_);
      if (rc == ISAL_INVALID_WRAPPER || rc == ISAL_UNSUPPORTED_METHOD) return fail(EINVAL, "invalid gzip header");
      if (rc == ISAL_INCORRECT_CHECKSUM) return fail(EINVAL, "gzip CRC-32 mismatch");
      if (rc < 0) return fail(EINVAL, "gzip decompression failed");
      if (st_.block_state == ISAL_BLOCK_FINISH) in_member_ = false;
    }
    if (failed_) return -1;
    return static_cast<std::ptrdiff_t>(kOut - st_.avail_out);
  }

  std::ptrdiff_t fail(int err, const char* text) {
    failed_ = true;
    err_ = err;
    text_ = text;
    return -1;
  }

  // Appends what the file has next behind the input left; false at its end or on a failure.
  bool read_more() {
    if (st_.avail_in > 0) std::memmove(in_.get(), st_.next_in, st_.avail_in);
    ssize_t n;
    do n = ::read(fd_, in_.get() + st_.avail_in, kIn - st_.avail_in);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno, "Error reading fd"), false;
    st_.next_in = in_.get();
    st_.avail_in += static_cast<std::uint32_t>(n);
    return n > 0;
  }

  // Starts the member that follows, if one does; false when the stream ends here.
  bool start_member() {
    // The magic, Deflate, no reserved flag: what the library's gzip reader
    // takes for a member.
    while (st_.avail_in < 4 && read_more()) {
    }
    if (failed_) return false;
    const std::uint8_t* h = st_.next_in;
    const bool gzip = st_.avail_in >= 4 && h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 0xE0) == 0;
    if (!gzip) {
      // Nothing at all is an empty stream; anything else is no gzip, unless
      // members came before it.
      if (first_ && st_.avail_in > 0) fail(EINVAL, "invalid gzip header");
      ended_ = true;
      return false;
    }
    // A fresh state for every member: the buffers are all it keeps.
    std::uint8_t* in = st_.next_in;
    std::uint8_t* out = st_.next_out;
    const std::uint32_t in_left = st_.avail_in, out_left = st_.avail_out;
    isal_inflate_init(&st_);
    st_.crc_flag = ISAL_GZIP;
    st_.next_in = in;
    st_.avail_in = in_left;
    st_.next_out = out;
    st_.avail_out = out_left;
    first_ = false;
    in_member_ = true;
    return true;
  }

  int fd_;
  std::unique_ptr<std::uint8_t[]> in_, out_;
  inflate_state st_{};
  bool first_ = true;
  bool in_member_ = false;
  bool ended_ = false;
  bool failed_ = false;
  int err_ = 0;
  const char* text_ = "";
};

struct Reader::Impl {
  locale_t loc = nullptr;
  locale_t old = nullptr;
  struct archive* a = nullptr;
  int fd = -1;
  Kind kind = Kind::tar;
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  std::string path;
  std::unique_ptr<RawTar> raw;     // made on the first folder of a tar
  std::unique_ptr<Gunzip> gunzip;  // a tar.gz's decoder
  std::string warning;             // what the library last warned of
  bool retried = false;            // it skipped what it could not read

  Impl() {
    loc = utf8_locale();
    if (loc) old = uselocale(loc);
  }
  ~Impl() {
    raw.reset();
    if (a) archive_read_free(a);
    if (fd >= 0) ::close(fd);
    if (loc) uselocale(old);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader::~Reader() = default;

core::Result<Reader> Reader::open(Kind kind, const std::vector<std::string>& files) {
  auto m = std::make_unique<Impl>();
  m->kind = kind;
  m->path = files.at(0);
  m->fd = ::open(files.at(0).c_str(), O_RDONLY | O_CLOEXEC);
  if (m->fd < 0) return core::last_os_failure();
  m->a = archive_read_new();
  switch (kind) {
    case Kind::tar_gz:
    case Kind::tar:
      archive_read_support_format_tar(m->a);
      archive_read_support_format_empty(m->a);
      break;
    case Kind::sevenz: archive_read_support_format_7zip(m->a); break;
    case Kind::rar:
      archive_read_support_format_rar(m->a);
      archive_read_support_format_rar5(m->a);
      break;
  }
  int rc;
  if (kind == Kind::tar_gz) {
    m->gunzip = std::make_unique<Gunzip>(m->fd);
    rc = archive_read_open(m->a, m->gunzip.get(), nullptr, &Gunzip::read_cb, nullptr);
  } else if (files.size() == 1) {
    rc = archive_read_open_fd(m->a, m->fd, 32768);
  } else {
    m->names = files;
    for (const auto& n : m->names) m->name_ptrs.push_back(n.c_str());
    m->name_ptrs.push_back(nullptr);
    rc = archive_read_open_filenames(m->a, m->name_ptrs.data(), 65536);
  }
  Reader r(std::move(m));
  if (rc < ARCHIVE_WARN) return core::fail(core::Code::corrupt, r.error());
  return r;
}

Next Reader::next(Entry& out) {
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return Next::end;
  // A retry means the library skipped what it could not read: the listing would show a
  // made-up entry. What it warned of before says why.
  if (rc == ARCHIVE_RETRY) {
    impl_->retried = true;
    return Next::damaged;
  }
  if (rc < ARCHIVE_WARN) return Next::failed;
  const bool tar = impl_->kind == Kind::tar || impl_->kind == Kind::tar_gz;
  if (rc == ARCHIVE_WARN) {
    const char* w = archive_error_string(impl_->a);
    impl_->warning = w ? w : "";
    // Too many extension headers before an entry: the library gives up on the chain
    // (EINVAL) and hands out what it had, without a name or with one from the chain.
    if (tar && (archive_errno(impl_->a) == EINVAL || (!archive_entry_pathname(e) && !archive_entry_pathname_utf8(e))))
      return Next::failed;
  }
  const char* p = archive_entry_pathname(e);
  if (!p) p = archive_entry_pathname_utf8(e);
  out.path = p ? p : "";
  out.size = archive_entry_size_is_set(e) ? std::optional<std::uint64_t>(archive_entry_size(e)) : std::nullopt;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: out.type = Type::file; break;
    case AE_IFDIR: out.type = Type::dir; break;
    case AE_IFLNK: out.type = Type::symlink; break;
    case AE_IFIFO: out.type = Type::fifo; break;
    default: out.type = Type::other; break;
  }
  out.mode = archive_entry_perm(e);
  out.mtime = archive_entry_mtime_is_set(e)
                  ? std::optional<timespec>(timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)})
                  : std::nullopt;
  const char* hard = archive_entry_hardlink(e);
  out.hardlink = hard ? std::optional<std::string>(hard) : std::nullopt;
  const char* sym = archive_entry_symlink(e);
  out.symlink = sym ? sym : "";
  out.encrypted = archive_entry_is_data_encrypted(e) > 0;
  return Next::entry;
}

std::optional<std::uint64_t> Reader::folder_header_size() {
  if (impl_->kind != Kind::tar && impl_->kind != Kind::tar_gz) return std::nullopt;
  // A folder has no data: the library has read just up to the end of its header.
  const la_int64_t end = archive_filter_bytes(impl_->a, 0);
  if (end < static_cast<la_int64_t>(kBlock)) return std::nullopt;
  if (!impl_->raw) impl_->raw = std::make_unique<RawTar>(impl_->fd, impl_->path, impl_->kind == Kind::tar_gz);
  unsigned char h[kBlock];
  if (!impl_->raw->read(static_cast<std::uint64_t>(end) - kBlock, h, kBlock) || !tar_checksum_ok(h))
    return std::nullopt;
  return tar_number(h + 124, 12);
}

bool Reader::block(const void*& data, std::size_t& size, std::int64_t& offset, bool& ok) {
  la_int64_t off = 0;
  int rc = archive_read_data_block(impl_->a, &data, &size, &off);
  offset = off;
  ok = rc >= ARCHIVE_WARN;
  return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

std::string Reader::error() const {
  if (const char* gz = impl_->gunzip ? impl_->gunzip->failure() : nullptr) return gz;
  const char* s = impl_->a ? archive_error_string(impl_->a) : nullptr;
  const bool tar = impl_->kind == Kind::tar || impl_->kind == Kind::tar_gz;
  std::string text = s ? s : tar ? "Damaged tar archive" : "Unknown error";
  if (impl_->retried && !impl_->warning.empty() && impl_->warning != text) text += " (" + impl_->warning + ")";
  return text;
}

int Reader::error_number() const { return impl_->a ? archive_errno(impl_->a) : 0; }

}  // namespace archive_io
