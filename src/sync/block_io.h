// Hashing an open file and bytes as they stream in, for the pull and the download.
#pragma once

#include "core/sha256.h"
#include "sync/sync.h"

namespace devsync {

// hash_file of an open file (read from its start; the descriptor stays open).
core::Result<FileHash> hash_fd(int fd, const fs::path& name_for_errors);

// The whole-file and 4 MiB block digests of bytes fed in order.
class StreamHasher {
 public:
  void update(const char* data, std::size_t len);
  FileHash finish();

 private:
  core::Sha256 whole_, block_;
  std::size_t in_block_ = 0;
  FileHash out_;
};

}  // namespace devsync
