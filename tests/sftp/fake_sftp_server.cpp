// A scripted SFTP subsystem for tests (run by a test sshd as its sftp
// subsystem, on stdin/stdout): keeps nothing written, answers only handles it
// gave, and refuses what FAKE_SFTP_REFUSE names ("close" or "write"); with
// "fsync:NAME" it announces the fsync extension and refuses the commit of the
// files whose path holds NAME; with "fsync-plain:NAME" only over handles opened
// without truncation (a second handle on a file being written).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

bool read_all(void* p, std::size_t n) {
  auto* b = static_cast<char*>(p);
  while (n) {
    ssize_t r = ::read(0, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
void write_all(const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t w = ::write(1, s.data() + done, s.size() - done);
    if (w <= 0) std::exit(0);
    done += static_cast<std::size_t>(w);
  }
}
void put32(std::string& s, std::uint32_t v) {
  for (int k = 24; k >= 0; k -= 8) s.push_back(static_cast<char>(v >> k));
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}
// The string at s[at] (length first), `at` moved past it.
std::string get_str(const std::string& s, std::size_t& at) {
  std::uint32_t n = get32(s, at);
  std::string v = s.substr(at + 4, n);
  at += 4 + n;
  return v;
}
void send(std::uint8_t type, const std::string& body) {
  std::string p;
  put32(p, static_cast<std::uint32_t>(body.size() + 1));
  p.push_back(static_cast<char>(type));
  write_all(p + body);
}
void status(std::uint32_t id, std::uint32_t code, const std::string& msg) {
  std::string b;
  put32(b, id);
  put32(b, code);
  put32(b, static_cast<std::uint32_t>(msg.size()));
  b += msg;
  put32(b, 0);
  send(101, b);
}

}  // namespace

int main() {
  const char* r = std::getenv("FAKE_SFTP_REFUSE");
  std::string refuse = r ? r : "";
  std::string refuse_commit;
  bool plain_only = false;
  for (std::string prefix : {"fsync:", "fsync-plain:"})
    if (refuse.rfind(prefix, 0) == 0) {
      refuse_commit = refuse.substr(prefix.size());
      plain_only = prefix == "fsync-plain:";
    }
  std::map<std::string, std::string> open;  // handle -> path
  std::map<std::string, bool> truncating;   // handle -> opened with truncation
  int next_handle = 0;
  for (;;) {
    std::uint32_t len;
    if (!read_all(&len, 4)) return 0;
    len = __builtin_bswap32(len);
    std::string pkt(len, '\0');
    if (!read_all(pkt.data(), len)) return 0;
    std::uint8_t type = static_cast<std::uint8_t>(pkt[0]);
    if (type == 1) {  // INIT
      std::string b;
      put32(b, 3);
      if (!refuse_commit.empty()) {
        for (const char* s : {"fsync@openssh.com", "1"}) {
          put32(b, static_cast<std::uint32_t>(std::string(s).size()));
          b += s;
        }
      }
      send(2, b);
      continue;
    }
    std::uint32_t id = get32(pkt, 1);
    std::size_t at = 5;
    if (type == 3) {  // OPEN: a handle of its own per file
      std::string path = get_str(pkt, at);
      // Unique across the processes of one connection's channels.
      std::string h = std::to_string(::getpid()) + "-" + std::to_string(next_handle++);
      open[h] = path;
      truncating[h] = (get32(pkt, at) & 0x10) != 0;
      std::string b;
      put32(b, id);
      put32(b, static_cast<std::uint32_t>(h.size()));
      b += h;
      send(102, b);
      continue;
    }
    if (type == 200) {  // EXTENDED: the commit alone
      std::string name = get_str(pkt, at);
      auto it = name == "fsync@openssh.com" ? open.find(get_str(pkt, at)) : open.end();
      if (it == open.end())
        status(id, 8, "not in this fake");
      else if (it->second.find(refuse_commit) != std::string::npos && !(plain_only && truncating[it->first]))
        status(id, 4, "commit failed for " + it->second);
      else
        status(id, 0, "");
      continue;
    }
    if ((type == 4 || type == 6) && !open.count(get_str(pkt, at))) {
      status(id, 4, "no such handle");
      continue;
    }
    switch (type) {
      case 6:  // WRITE
        if (refuse == "write")
          status(id, 4, "disk quota exceeded");
        else
          status(id, 0, "");
        break;
      case 4:  // CLOSE
        if (refuse == "close")
          status(id, 4, "quota exceeded at close");
        else
          status(id, 0, "");
        break;
      default: status(id, 8, "not in this fake"); break;
    }
  }
}
