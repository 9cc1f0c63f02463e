// Starts the fake online service (tests/fake-service, Node) on 127.0.0.1 for
// one test and talks to its control API.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace testing_support {

class FakeService {
 public:
  FakeService();  // throws when it does not start
  // Keeping its data in `state_dir` (--state) across starts: killed and
  // started again, it comes back with what it had saved, on the same port.
  explicit FakeService(std::filesystem::path state_dir);
  ~FakeService();

  // kill -9 of the service process, and a new one on the same port.
  void kill_hard();
  void restart();
  // An orderly end of the service process (it saves its data first); restart() starts it again.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the service origin (API_BASE without "/api").
  std::string origin() const;
  // Fields of the ready line beyond "port" (e.g. a UDP port of an area).
  const nlohmann::json& info() const { return info_; }

  // A user of the service; answers its session token.
  std::string make_user(const std::string& name);
  // Plain HTTP to the service (control API included); answers {status, body}.
  std::pair<long, std::string> request(const std::string& method, const std::string& path,
                                       const std::string& body = "");
  nlohmann::json request_log();
  void clear_log();
  // {"method":..., "path":..., "status":..., "body":..., "times":...}
  void add_fault(const nlohmann::json& fault);

 private:
  void start();

  std::optional<std::filesystem::path> state_dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
  nlohmann::json info_;
};

}  // namespace testing_support
