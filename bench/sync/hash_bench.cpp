// hash_file (whole-file digest plus the 4 MiB block digests) on a 1 GiB file
// in the page cache, against sha256sum and openssl dgst on the same file.
//   sync_hash_bench [DIR]   (DIR defaults to /tmp)
#include <unistd.h>

#include "bench_util.h"
#include "sync/sync.h"

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::string file = dir + "/quorin-hash-bench-" + std::to_string(getpid());
  bench::sh("head -c 1073741824 /dev/urandom > '" + file + "'");
  bench::sh("cat '" + file + "' > /dev/null");
  const double mb = 1024.0;
  double ours = bench::best_of(3, [&] {
    auto h = devsync::hash_file(file);
    if (!h) std::fprintf(stderr, "%s\n", h.error().c_str());
  });
  double sum = bench::best_of(3, [&] { bench::sh("sha256sum '" + file + "' > /dev/null"); });
  double ossl = bench::best_of(3, [&] { bench::sh("openssl dgst -sha256 '" + file + "' > /dev/null"); });
  std::printf("hash_file          %8.0f MB/s  (whole file + 256 block digests)\n", mb / ours);
  std::printf("sha256sum          %8.0f MB/s\n", mb / sum);
  std::printf("openssl dgst       %8.0f MB/s\n", mb / ossl);
  std::printf("ratio vs sha256sum %8.2f\n", sum / ours);
  std::printf("ratio vs openssl   %8.2f  (target >= 0.90)\n", ossl / ours);
  unlink(file.c_str());
  return 0;
}
