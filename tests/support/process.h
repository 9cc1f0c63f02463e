// Child processes for tests: real servers and the runner, started on loopback,
// with pipes to their stdin and stdout, killed and reaped at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env{};  // added to (or replacing) the parent's
    std::optional<std::filesystem::path> cwd{};
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    std::optional<std::filesystem::path> stderr_file;  // else inherited
  };

  explicit Process(Options opts);
  ~Process();  // SIGTERM, then SIGKILL after 5 s, and reaps
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool write_stdin(const std::string& data);
  void close_stdin();
  // One line of stdout without its newline; none at end of file or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the exit status (-signal when killed by one); none after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill_now(int sig);

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
int free_port();
// Waits until 127.0.0.1:port accepts a connection.
bool wait_for_port(int port, std::chrono::milliseconds timeout);
// A fresh temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// The whole file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// The soft and hard values of one limit of a running process, as
// /proc/PID/limits writes them ("Max core file size": "0", "0"); none when absent.
std::optional<std::pair<std::string, std::string>> process_limit(pid_t pid, const std::string& name);

std::filesystem::path build_dir();   // QUORIN_BUILD_DIR
std::filesystem::path source_dir();  // QUORIN_SOURCE_DIR

}  // namespace testing_support
