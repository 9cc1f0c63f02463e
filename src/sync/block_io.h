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

// The block list as the index keeps it: the hashes joined with ","; none for
// an empty list (the upsert then keeps a stored one). And back, empty pieces dropped.
std::optional<std::string> join_blocks(const std::vector<std::string>& blocks);
std::vector<std::string> split_blocks(const std::string& s);
// The last component of a service path as UTF-8: the name a transfer shows.
std::string last_component(const std::string& path);

}  // namespace devsync
