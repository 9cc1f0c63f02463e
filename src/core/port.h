// Speed hints to the kernel and the CPU, all in one place. Each says what it
// buys, what happens where the system lacks it (the fallback: never a change
// in what the program does, only in how fast), and the benchmark row of
// `make bench` that justifies it. A new hint goes here, with the same three
// (HACKING.md, "Add a speed hint"). Header only; any thread.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace core::port {

// madvise of the whole 2 MiB stretches inside [p, p + n), none if there is none.
inline void whole_huge_stretches(const void* p, std::size_t n, int advice) {
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t b = (at + kHuge - 1) & ~(kHuge - 1), e = (at + n) & ~(kHuge - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, advice);
}

// Asks for 2 MiB pages under the whole 2 MiB stretches of [p, p + n): fresh
// memory costs a fault at the first touch of each page, about 14 us each on
// the virtual machines here (32 MiB took 120 ms), and a huge page takes 512
// times fewer. Callers ask only for buffers of some megabytes.
// Fallback: nothing (4 KiB pages, each faulted in on first touch).
// Benchmarks: "db_table_csv whole-table CSV export in the window's page,
// 100,000 x 10" and "... through quorin-cmd" against psql \copy
// (bench/ui/window.ts, `bench/ui/run.sh window`), for the answer's text;
// "redis_get LRANGE of a 1M-element list" against redis-cli LRANGE
// (bench/redisdb/run.sh), for a reply's element array.
inline void prefer_huge_pages(const void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  whole_huge_stretches(p, n, MADV_HUGEPAGE);
#else
  (void)p, (void)n;
#endif
}

// Gives the whole 2 MiB stretches of [p, p + n) back to the system: a long
// answer's text goes to the page in parts, and what has gone is never read
// again, so the text held shrinks while the copies made of its parts wait for
// the web view's garbage collector (reads there would give zeros). The
// stretches are those prefer_huge_pages asked huge pages for.
// Fallback: nothing (the pages stay until the text is freed with its last part).
// Benchmark: "db_query of 1M rows x 8 into the window's page, main process
// peak" (bench/ui/run.sh window-query).
inline void drop_pages(const void* p, std::size_t n) {
#ifdef MADV_DONTNEED
  whole_huge_stretches(p, n, MADV_DONTNEED);
#else
  (void)p, (void)n;
#endif
}

// The CPU's hint that this thread is spinning (another hyperthread gets the
// core). Fallback: none, the loop spins plain.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins on `count` until it is non-zero or `watch` has passed, instead of
// parking at once: waking a parked thread costs a futex call on each side and
// a trip through the scheduler, tens of microseconds, several times a command
// such as app_platform, and a page sends commands in bursts. Only the pause
// hint, no sched_yield: on a busy machine that hands the core away for a whole
// time slice. The caller parks when this returns with `count` still zero.
// Fallback: cpu_relax's.
// Benchmarks: "one synchronous command through quorin-cmd's path" (under
// 20 us; bench/shell/dispatch_bench.cpp BM_SyncNoArgs, commands back to back)
// for the gain, BM_IdleBetweenCalls (single commands 10 ms apart) for what the
// watch burns.
inline void spin_watch(const std::atomic<std::size_t>& count, std::chrono::microseconds watch) {
  const auto until = std::chrono::steady_clock::now() + watch;
  for (unsigned i = 1;; ++i) {
    if (count.load(std::memory_order_acquire) != 0) return;
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return;
    cpu_relax();
  }
}

// Tells the kernel that `fd` is read once from start to end, so it reads
// further ahead and drops the pages behind.
// Fallback: nothing (the kernel's default read-ahead).
// Benchmarks: "hash_file of 1 GiB (throughput)" against openssl dgst -sha256
// (sync_hash_bench), and "one-byte edit of a 1 GiB file A->B" against
// syncthing (sync_e2e_bench), which reads the old version to rebuild the new.
inline void read_sequentially(int fd) {
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
#endif
}

// Shares `n` bytes at `from` in `source` as the same bytes at `to` in `fd`
// where the file system can (a clone of the extents, nothing copied).
// Fallback: false where it cannot (another file system, another kernel); the
// caller then copies the bytes.
// Benchmark: "one-byte edit of a 1 GiB file A->B" against syncthing
// (sync_e2e_bench): the blocks the edit left alone are cloned from the old
// version.
inline bool clone_range(int source, std::uint64_t from, int fd, std::uint64_t to, std::uint64_t n) {
#ifdef FICLONERANGE
  struct file_clone_range r {};
  r.src_fd = source;
  r.src_offset = from;
  r.src_length = n;
  r.dest_offset = to;
  return ::ioctl(fd, FICLONERANGE, &r) == 0;
#else
  (void)source, (void)from, (void)fd, (void)to, (void)n;
  return false;
#endif
}

// Sends each write on the TCP socket `fd` at once instead of holding small
// ones back for the acknowledgement of the last (Nagle): keystrokes go out as
// they are typed.
// Fallback: none needed (every TCP stack has it).
// Benchmark: "keystroke echo p99" (under 5 ms; ssh_bench echo).
inline void send_at_once(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace core::port
