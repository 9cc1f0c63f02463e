/*
 * Manages the spool files of uploads that are still being assembled. open() creates the file and
 * registers it by id, append_chunk() takes the entry out and puts it back around each write, and
 * cancel() drops it. The id is checked in open() alone, as the other calls reach a file only
 * through a registered entry. File writes happen outside the registry lock.
 */
#include "upload/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/os_error.h"

namespace upload {

// The source is left with -1, so the descriptor has one owner and is not closed twice.
Pending::Pending(Pending&& o) noexcept
    : spool_path(std::move(o.spool_path)), fd(std::exchange(o.fd, -1)), written(o.written) {}

Pending& Pending::operator=(Pending&& o) noexcept {
  if (this != &o) {
    close();
    spool_path = std::move(o.spool_path);
    fd = std::exchange(o.fd, -1);
    written = o.written;
  }
  return *this;
}

Pending::~Pending() { close(); }

// Can be called repeatedly: send() closes the handle early, and the destructor then finds -1 and
// does nothing.
void Pending::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool valid_id(std::string_view id) {
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path spool_dir(const core::App& app) {
  std::filesystem::path base = app.cache_dir();
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / "uploads";
}

core::Result<void> open(UploadState& st, const core::App& app, const std::string& id) {
  if (!valid_id(id)) return core::fail("geçersiz id");
  std::filesystem::path dir = spool_dir(app);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows in the creation below
  std::filesystem::path path = dir / id;
  // O_TRUNC makes reopening an id start from an empty file, matching the zero `written` of the
  // fresh entry.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::last_os_failure();
  Pending fresh(path, fd);
  std::lock_guard lk(st.pending_mu);
  st.pending.insert_or_assign(id, std::move(fresh));  // an older entry's handle closes here
  return {};
}

namespace {

std::optional<Pending> take(UploadState& st, const std::string& id) {
  std::lock_guard lk(st.pending_mu);
  auto it = st.pending.find(id);
  if (it == st.pending.end()) return std::nullopt;
  Pending p = std::move(it->second);
  st.pending.erase(it);
  return p;
}

// write() may accept only part of the data: if it takes 6 of 10 bytes, the next round offers the
// remaining 4. Returns 0 or the errno value.
int write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

core::Result<std::uint64_t> append_chunk(UploadState& st, const std::string& id, const std::uint8_t* data,
                                         std::size_t len) {
  // The entry is out of the registry while this call writes: an overlapping call
  // for the same id finds nothing.
  auto p = take(st, id);
  if (!p) return core::fail("yükleme bulunamadı");
  int err = write_all(p->fd, data, len);
  p->written += len;
  std::uint64_t written = p->written;
  {
    std::lock_guard lk(st.pending_mu);
    st.pending.insert_or_assign(id, std::move(*p));
  }
  // Reported only after the entry is back in the registry, so cancel() can still find the spool
  // file and delete it.
  if (err) return core::os_failure(err);
  return written;
}

void cancel(UploadState& st, const std::string& id) {
  {
    std::lock_guard lk(st.running->mu);
    auto it = st.running->sends.find(id);
    if (it != st.running->sends.end()) {
      // Only the flag is set here; the running send deletes its own file. The two locks are taken
      // one after the other, not nested.
      it->second->store(true);
      st.running->sends.erase(it);
    }
  }
  std::lock_guard lk(st.pending_mu);
  auto it = st.pending.find(id);
  if (it != st.pending.end()) {
    std::error_code ec;
    std::filesystem::remove(it->second.spool_path, ec);
    st.pending.erase(it);
  }
}

}  // namespace upload
