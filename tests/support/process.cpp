/*
 * Forks a child, exchanges data with it over pipes and reaps it; the free functions find ports,
 * read /proc limits and manage test files. The parent keeps one end of each requested pipe, and
 * buf_ carries output not yet handed out from one read_line call to the next. wait stores the exit
 * status in status_, which also stops later signals to a pid the kernel may have reused.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

Process::Process(Options opts) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of executed programs; the copies dup2 makes in the child
  // lack the flag and so survive exec.
  if (opts.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (opts.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> envs;
  envs.reserve(env.size());
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into envs and opts.argv, so neither may change before exec. They are built
  // before fork, leaving the child no allocation to do.
  std::vector<char*> envp, argv;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : opts.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // A group of its own lets the destructor signal the child's descendants too, as long as they
    // stay in that group.
    setpgid(0, 0);
    if (opts.pipe_stdin)
      dup2(in[0], 0);
    else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    if (opts.pipe_stdout) dup2(out[1], 1);
    // Opened before chdir, so a relative log path is resolved from the parent's folder, not from
    // cwd.
    if (opts.stderr_file) {
      int fd = open(opts.stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    if (opts.cwd && chdir(opts.cwd->c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed: a bare name is now looked up in the PATH of the parent's
    // environment, not the one in envp. Exit code 127 means this failed too, 126 that chdir did.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (opts.pipe_stdin) {
    close(in[0]);
    in_fd_ = in[1];
  }
  // With the write end still open here, read_line would never see end of file after the child
  // exits.
  if (opts.pipe_stdout) {
    close(out[1]);
    out_fd_ = out[0];
  }
}

Process::~Process() {
  close_stdin();
  // The group may not exist yet if the child has not reached setpgid, so the pid is signalled as
  // well.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool Process::write_stdin(const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(in_fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

void Process::close_stdin() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
}

// Serves lines from buf_ first; a zero timeout returns a buffered line or none, without looking at
// the pipe. At end of file a last line without newline is returned once, while a timeout leaves a
// partial line in buf_ for the next call.
std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    char tmp[65536];
    ssize_t n = ::read(out_fd_, tmp, sizeof tmp);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (!buf_.empty()) {
        std::string rest;
        rest.swap(buf_);
        return rest;
      }
      return std::nullopt;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    // Asked before the deadline check, so a zero timeout still polls once. A child can be reaped
    // only once, hence status_: exit(3) is kept as 3, death by SIGKILL as -9.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::kill_now(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<std::pair<std::string, std::string>> process_limit(pid_t pid, const std::string& name) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0) continue;
    // The rest of the line is read as words, so `name` has to be complete: "Max core" would give
    // "file" and "size" as the limits.
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    if (values >> soft >> hard) return std::pair{soft, hard};
  }
  return std::nullopt;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind to loopback failed");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    if (r == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorin-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// The folders this build was configured with stand in when the variables are
// unset (test discovery passes only the first variable of ENVIRONMENT through).
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // Copies until end of file instead of asking for the size, which /proc files report as 0.
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path build_dir() {
  const char* v = std::getenv("QUORIN_BUILD_DIR");
  return v ? v : QUORIN_BUILD_DIR_DEFAULT;
}
std::filesystem::path source_dir() {
  const char* v = std::getenv("QUORIN_SOURCE_DIR");
  return v ? v : QUORIN_SOURCE_DIR_DEFAULT;
}

}  // namespace testing_support
