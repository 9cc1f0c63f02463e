// Per-row cost of the index: 100k idx_put in one transaction, then 100k idx_get.
#include <unistd.h>

#include <filesystem>

#include "bench_util.h"
#include "sync/index_db.h"

int main() {
  // The process id in the name keeps runs that go on at once out of each other's database.
  auto dir = std::filesystem::temp_directory_path() / ("quorin-index-bench-" + std::to_string(getpid()));
  auto c = devsync::db(dir);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  constexpr int n = 100000;
  const std::string blocks(64, 'b');
  // One round only: the keys repeat, so a second round would meet rows that already exist and no
  // longer time the first insert.
  double put = bench::best_of(1, [&] {
    (*c)->begin();
    for (int i = 0; i < n; ++i)
      devsync::idx_put(**c, 1, "folder/sub/file-" + std::to_string(i) + ".txt",
                       devsync::IndexRow{i, 1700000000000 + i, blocks, i, blocks, "/home/u/folder/sub/f", std::nullopt},
                       i);
    (*c)->commit();
  });
  int found = 0;
  // Looks up the same keys the loop above wrote, so `found` should print as 100000.
  double get = bench::best_of(1, [&] {
    for (int i = 0; i < n; ++i)
      found += devsync::idx_get(**c, 1, "folder/sub/file-" + std::to_string(i) + ".txt") ? 1 : 0;
  });
  // Seconds to microseconds per row: 0.5 s over 100000 rows prints 5.00.
  std::printf("idx_put  %6.2f us/row  (target < 10)\n", put * 1e6 / n);
  std::printf("idx_get  %6.2f us/row  (target < 10), %d found\n", get * 1e6 / n, found);
  // Lets go of the database handle before its directory is deleted.
  c->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
