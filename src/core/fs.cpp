/*
 * Reads whole files and replaces files atomically, on POSIX descriptors held by Fd so that an
 * early return closes them. Both readers share read_all, which reports an errno or 0, and differ
 * only in how they treat an absent file. The writer works on a temp file and renames it last, once
 * the content is synced, so the target never shows a partial write.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/os_error.h"

namespace core {

void Fd::reset(int fd) {
  // Resetting to the descriptor already held must not close it, or Fd would keep a dead number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

namespace {

// The file's bytes; the errno of the failing call otherwise.
int read_all(const std::filesystem::path& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string text;
  if (int err = read_all(path, text)) return fail(code_of_errno(err), "{}", std::strerror(err));
  return text;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::string text;
  int err = read_all(path, text);
  if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
  if (err) return fail(code_of_errno(err), "{}", std::strerror(err));
  return std::optional<std::string>(std::move(text));
}

std::string WriteFailure::text() const { return std::strerror(code); }

std::optional<WriteFailure> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                              std::optional<mode_t> mode) {
  // Created owner-only when an exact mode follows, so the content is never
  // readable by more than the final mode allows.
  const mode_t create_mode = mode ? 0600 : 0666;
  std::random_device rd;
  std::string tmp;
  Fd fd;
  // O_EXCL refuses a name already in use, and only that case draws a new random suffix, up to 16
  // times.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    tmp = (path.parent_path() / fmt::format(".{}.{:08x}", path.filename().string(), rd())).string();
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (!fd && errno != EEXIST) return WriteFailure{"create", errno};
  }
  if (!fd) return WriteFailure{"create", EEXIST};
  // `err` is taken by value before the clean-up, whose close and unlink may change errno.
  auto give_up = [&](std::string_view step, int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return WriteFailure{step, err};
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return give_up("chmod", errno);
  // A write may take only part of the data, so `done` marks where the next one resumes.
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up("fsync", errno);
  // Released first, so that neither give_up nor the destructor closes the same number again.
  if (::close(fd.release()) != 0) return give_up("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up("rename", errno);
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return std::nullopt;
}

}  // namespace core
