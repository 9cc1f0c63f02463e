// Upload throughput: the spool file sent as one multipart request to a loopback
// sink, against `curl -H 'Expect:' -F file=@...` to the same sink in the same run; and the
// cost of appending 4 MiB slices to a spool file. Prints MB/s and the ratio.
//
//   upload_bench [SIZE_MIB=1024]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "upload/upload.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlice = 4194304;

// Reads each request to its end (Content-Length) and answers 200.
class Sink {
 public:
  // Binds to port 0, so the kernel picks a free one, and getsockname reads it back for url(). The
  // socket already listens when the thread starts, so a client may connect as soon as the
  // constructor returns.
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The accept in loop() blocks, so setting stop_ alone would not end the thread; shutting the
  // listening socket down makes accept return an error. The join comes last because the thread
  // uses the members.
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

 private:
  // Serves one connection at a time and counts the body without keeping it, so that the sink costs
  // the sender as little as possible.
  void loop() {
    std::vector<char> buf(1 << 20);
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      std::size_t body_have = 0;
      for (;;) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        head.append(buf.data(), static_cast<std::size_t>(n));
        auto end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
          // The recv that completes the headers may also bring the start of the body. With 1000
          // bytes read and the blank line at 196, 1000 - 196 - 4 = 800 of them are body. The cut
          // below keeps body bytes out of the header search.
          body_have = head.size() - end - 4;
          head.resize(end + 4);
          break;
        }
      }
      std::size_t want = 0;
      // Leaving out the first letter matches it in either case; 15 is the length of this text, so
      // the number starts right after it. Without the header `want` stays 0 and the answer goes
      // out at once.
      auto cl = head.find("ontent-Length: ");
      if (cl == std::string::npos) cl = head.find("ontent-length: ");
      if (cl != std::string::npos) want = std::strtoull(head.c_str() + cl + 15, nullptr, 10);
      while (body_have < want) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        body_have += static_cast<std::size_t>(n);
      }
      const char* ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ::send(c, ok, std::strlen(ok), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class QuietApp : public core::App {
 public:
  explicit QuietApp(fs::path cache) : cache_(std::move(cache)) {}
  // Drops the event and keeps only the count, which main prints beside the send's throughput.
  void emit(std::string_view, const core::Json&) override { ++events; }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  core::Result<void> open(const std::string&) override { return {}; }
  void notify(const std::string&, const std::string&) override {}
  fs::path cache_dir() const override { return cache_; }
  std::atomic<int> events{0};

 private:
  fs::path cache_;
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is in MiB; the shift by 20 makes it bytes, so 1024 becomes 1073741824.
  std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
  fs::path work = fs::temp_directory_path() / "quorin-upload-bench";
  // Clears what a run that ended early left behind, since the directory name is the same each
  // time.
  fs::remove_all(work);
  fs::create_directories(work);
  QuietApp app(work / "cache");
  upload::UploadState st;
  Sink sink;

  std::vector<std::uint8_t> slice(kSlice);
  // Takes bits 24 to 31 of the product as a cheap, varied pattern: i = 1 gives 158, i = 2 gives
  // 60.
  for (std::size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  if (auto r = upload::open(st, app, "bench"); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  auto t0 = std::chrono::steady_clock::now();
  // The last slice may be short: 6 MiB goes as 4 MiB and then 2 MiB, which the rounded-up division
  // below counts as 2 slices.
  for (std::uint64_t off = 0; off < size; off += kSlice) {
    auto r = upload::append_chunk(st, "bench", slice.data(),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, size - off)));
    if (!r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  }
  double append = since(t0);
  const std::uint64_t slices = (size + kSlice - 1) / kSlice;
  std::printf("upload_chunk appends    %8.1f MB/s  (%.2f ms per 4 MiB slice)\n", size / append / 1e6,
              append * 1000 / static_cast<double>(slices));

  // curl reads the same bytes from a copy (the send deletes its spool file).
  fs::path copy = work / "copy.bin";
  fs::copy_file(work / "cache" / "uploads" / "bench", copy);

  upload::SendArgs args;
  args.id = "bench";
  args.url = sink.url();
  args.file_name = "big.bin";
  t0 = std::chrono::steady_clock::now();
  auto r = upload::send(st, app, args);
  double ours = since(t0);
  if (!r || r->status != 200) return std::fprintf(stderr, "send failed: %s\n", r ? "status" : r.error().c_str()), 1;

  // The clock starts before the shell does, so curl's time includes starting its process.
  t0 = std::chrono::steady_clock::now();
  // -H 'Expect:': without it curl waits a second for a 100-continue the sink never sends.
  std::string cmd = "curl -s -o /dev/null -H 'Expect:' -F 'file=@" + copy.string() + "' '" + sink.url() + "'";
  if (std::system(cmd.c_str()) != 0) return std::fprintf(stderr, "curl failed\n"), 1;
  double curl = since(t0);

  std::printf("upload_send             %8.1f MB/s  (%d progress events)\n", size / ours / 1e6, app.events.load());
  std::printf("curl -H 'Expect:' -F    %8.1f MB/s\n", size / curl / 1e6);
  // Times are inverse to throughput, hence curl over ours: 0.6 s against 0.5 s prints 1.20, and
  // above 1 means upload::send was faster.
  std::printf("throughput ratio (ours / curl): %.2f\n", curl / ours);
  fs::remove_all(work);
  return 0;
}
