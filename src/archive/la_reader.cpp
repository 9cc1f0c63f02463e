#include "archive/la_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include "core/os_error.h"

namespace archive_io {

namespace {

// Made once: building a locale reads a dozen files of the system's locale data.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  return loc;
}

}  // namespace

struct Reader::Impl {
  locale_t loc = nullptr;
  locale_t old = nullptr;
  struct archive* a = nullptr;
  int fd = -1;
  Kind kind = Kind::tar;
  bool checked = false;
  bool gzip_missing = false;
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;

  Impl() {
    loc = utf8_locale();
    if (loc) old = uselocale(loc);
  }
  ~Impl() {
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
  m->fd = ::open(files.at(0).c_str(), O_RDONLY | O_CLOEXEC);
  if (m->fd < 0) return core::last_os_failure();
  m->a = archive_read_new();
  switch (kind) {
    case Kind::tar_gz: archive_read_support_filter_gzip(m->a); [[fallthrough]];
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
  if (files.size() == 1) {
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
  if (rc < ARCHIVE_WARN) return Next::failed;
  if (!impl_->checked) {
    impl_->checked = true;
    if (impl_->kind == Kind::tar_gz && archive_filter_code(impl_->a, 0) != ARCHIVE_FILTER_GZIP) {
      impl_->gzip_missing = true;
      return Next::failed;
    }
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

bool Reader::block(const void*& data, std::size_t& size, std::int64_t& offset, bool& ok) {
  la_int64_t off = 0;
  int rc = archive_read_data_block(impl_->a, &data, &size, &off);
  offset = off;
  ok = rc >= ARCHIVE_WARN;
  return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

std::string Reader::error() const {
  if (impl_->gzip_missing) return "invalid gzip header";
  const char* s = impl_->a ? archive_error_string(impl_->a) : nullptr;
  return s ? s : "Unknown error";
}

int Reader::error_number() const { return impl_->a ? archive_errno(impl_->a) : 0; }

}  // namespace archive_io
