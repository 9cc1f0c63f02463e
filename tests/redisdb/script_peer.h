// A scripted RESP peer on loopback, for replies a real server never sends
// (odd SCAN shapes, exact batch sizes): the hostile peer answering each
// command it records with the bytes the script returns for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "peers/redis_peer.h"

namespace redis_test {

class ScriptPeer : public peers::RedisPeer {
 public:
  using Script = std::function<std::string(const std::vector<std::string>& cmd)>;

  explicit ScriptPeer(Script script, const char* address = "127.0.0.1")
      : RedisPeer(
            [script = std::move(script)](const std::vector<std::string>& cmd) { return Answer::reply(script(cmd)); },
            address) {}
};

// The RESP form of a SCAN reply.
inline std::string scan_reply(const std::string& cursor, const std::vector<std::string>& names) {
  std::string out =
      "*2\r\n$" + std::to_string(cursor.size()) + "\r\n" + cursor + "\r\n*" + std::to_string(names.size()) + "\r\n";
  for (const auto& n : names) out += "$" + std::to_string(n.size()) + "\r\n" + n + "\r\n";
  return out;
}

}  // namespace redis_test
