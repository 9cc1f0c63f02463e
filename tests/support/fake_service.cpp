#include "support/fake_service.h"

#include <csignal>
#include <stdexcept>
#include <string>

#include "core/http.h"

namespace testing_support {

FakeService::FakeService() { start(); }

FakeService::FakeService(std::filesystem::path state_dir) : state_dir_(std::move(state_dir)) { start(); }

void FakeService::start() {
  Process::Options o;
  o.argv = {"node", (source_dir() / "tests/fake-service/main.js").string(), "--test", "--port", std::to_string(port_)};
  if (state_dir_) {
    o.argv.push_back("--state");
    o.argv.push_back(state_dir_->string());
  }
  o.pipe_stdin = true;  // the service ends when this pipe closes
  o.pipe_stdout = true;
  proc_ = std::make_unique<Process>(o);
  // Generous: node starts slowly on a loaded machine, and a working start is not delayed.
  auto line = proc_->read_line(std::chrono::seconds(60));
  // A restart asks for its former port, which another program may hold by now.
  if (!line)
    throw std::runtime_error(port_ ? "fake service did not start on port " + std::to_string(port_) +
                                         " (its message is above)"
                                   : "fake service did not start");
  info_ = nlohmann::json::parse(*line);
  port_ = info_.at("port").get<int>();
}

void FakeService::kill_hard() {
  proc_->kill_now(SIGKILL);
  proc_->wait(std::chrono::seconds(30));
}

void FakeService::restart() { start(); }

void FakeService::stop() { proc_.reset(); }

FakeService::~FakeService() = default;

std::string FakeService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::pair<long, std::string> FakeService::request(const std::string& method, const std::string& path,
                                                  const std::string& body) {
  core::http::Request r;
  r.method = method;
  r.url = origin() + path;
  r.body = body;
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  auto resp = core::http::perform(r);
  if (!resp) throw std::runtime_error(resp.error());
  return {resp->status, resp->body};
}

std::string FakeService::make_user(const std::string& name) {
  auto [st, body] = request("POST", "/__test/users", nlohmann::json{{"name", name}}.dump());
  if (st != 200) throw std::runtime_error("make_user: " + body);
  return nlohmann::json::parse(body).at("token").get<std::string>();
}

nlohmann::json FakeService::request_log() { return nlohmann::json::parse(request("GET", "/__test/log").second); }
void FakeService::clear_log() { request("DELETE", "/__test/log"); }
void FakeService::add_fault(const nlohmann::json& fault) { request("POST", "/__test/fault", fault.dump()); }

}  // namespace testing_support
