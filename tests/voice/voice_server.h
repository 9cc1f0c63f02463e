// Test rig of the voice engine: the fake service's voice server on 127.0.0.1
// with its control API, and an application handle that records events with
// the time they arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "support/fake_service.h"

namespace voice_test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::string to_hex(const Bytes& b);
Bytes from_hex(const std::string& h);

struct Datagram {
  double at = 0;  // ms since the epoch, as the server saw it
  int type = -1;
  Bytes bytes;
};

class VoiceServer {
 public:
  VoiceServer() = default;
  int udp_port() const { return svc_.info().at("voiceUdpPort").get<int>(); }
  testing_support::FakeService& service() { return svc_; }

  // Datagrams received (of `type` when given), waiting up to `timeout` until
  // at least `min` are there.
  std::vector<Datagram> log(std::optional<int> type = std::nullopt, std::size_t min = 0,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  void clear_log();
  void script(int type, const nlohmann::json& actions);
  void mode(int type, const nlohmann::json& action);
  int send(const std::string& to, const Bytes& datagram);
  // Audio to `to` from `count` ids nobody announced, `samples` bytes each.
  void flood(const std::string& to, int count, int samples);
  void add_room(const std::string& id, const std::string& password, int max_users = 16);
  nlohmann::json clients();
  void close();
  void open();

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  testing_support::FakeService svc_;
};

// Server-to-client packets.
Bytes room_state(const std::string& id, std::uint16_t users, std::uint16_t max, std::size_t size = 71);
Bytes audio_from(const std::string& user, const Bytes& samples);

class TimedApp : public core::App {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    Clock::time_point at;
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}
  core::Result<void> open(const std::string&) override { return {}; }
  void notify(const std::string&, const std::string&) override {}

  std::vector<Event> events(const std::string& name = "");
  // The first event of that name, from index `from` on, matching `pred`.
  std::optional<Event> wait(const std::string& name, std::chrono::milliseconds timeout,
                            std::function<bool(const nlohmann::ordered_json&)> pred = nullptr, std::size_t from = 0);
  std::size_t count(const std::string& name = "");
  void clear();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace voice_test

#include <asio.hpp>
#include <exception>

#include "core/runtime.h"

namespace voice_test {

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run(asio::awaitable<T> aw) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> out;
  std::exception_ptr err;
  bool done = false;
  asio::co_spawn(
      core::runtime().executor(),
      [&]() -> asio::awaitable<void> {
        try {
          out.emplace(co_await std::move(aw));
        } catch (...) {
          err = std::current_exception();
        }
        std::lock_guard lk(mu);
        done = true;
        cv.notify_all();
      },
      asio::detached);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done; });
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

inline void run(asio::awaitable<void> aw) {
  run([](asio::awaitable<void> a) -> asio::awaitable<bool> {
    co_await std::move(a);
    co_return true;
  }(std::move(aw)));
}

}  // namespace voice_test
