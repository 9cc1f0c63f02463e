/*
 * Drives the fake voice server over its HTTP control API, builds the packets the server is told to
 * send, and records the events the engine emits. The server methods all go through call(), which
 * turns a refusal into an exception, so a test stops at the broken step. Datagrams cross that API
 * as hex text and become bytes again in log(). TimedApp is filled by emit() from the engine's
 * threads and read by the test; one mutex guards its list, and each emit wakes the waiting tests.
 */
#include "voice/voice_server.h"

#include <algorithm>
#include <stdexcept>

namespace voice_test {

std::string to_hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Reads two digits at a time; an odd last digit is dropped, so "abc" gives the single byte 0xab.
Bytes from_hex(const std::string& h) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

nlohmann::json VoiceServer::call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  // A null body is sent as empty text. close() and open() pass an empty object instead, so their
  // requests carry "{}".
  auto [st, text] = svc_.request(method, "/__test/voice" + path, body.is_null() ? "" : body.dump());
  if (st != 200) throw std::runtime_error("voice control " + path + ": " + text);
  return nlohmann::json::parse(text);
}

std::vector<Datagram> VoiceServer::log(std::optional<int> type, std::size_t min, std::chrono::milliseconds timeout) {
  std::string q = "/log?min=" + std::to_string(min) + "&timeoutMs=" + std::to_string(timeout.count());
  if (type) q += "&type=" + std::to_string(*type);
  std::vector<Datagram> out;
  // A datagram without a type is logged as null and becomes -1 here.
  for (auto& e : call("GET", q))
    out.push_back({e.at("at").get<double>(), e.at("type").is_null() ? -1 : e.at("type").get<int>(),
                   from_hex(e.at("hex").get<std::string>())});
  return out;
}

void VoiceServer::clear_log() { call("DELETE", "/log"); }
void VoiceServer::script(int type, const nlohmann::json& actions) {
  call("POST", "/script", {{"type", type}, {"actions", actions}});
}
void VoiceServer::mode(int type, const nlohmann::json& action) {
  call("POST", "/mode", {{"type", type}, {"action", action}});
}
int VoiceServer::send(const std::string& to, const Bytes& datagram) {
  return call("POST", "/send", {{"to", to}, {"hex", to_hex(datagram)}}).at("sent").get<int>();
}
void VoiceServer::flood(const std::string& to, int count, int samples) {
  call("POST", "/flood", {{"to", to}, {"count", count}, {"samples", samples}});
}
void VoiceServer::add_room(const std::string& id, const std::string& password, int max_users) {
  call("POST", "/rooms", {{"id", id}, {"password", password}, {"maxUsers", max_users}});
}
nlohmann::json VoiceServer::clients() { return call("GET", "/clients"); }
void VoiceServer::close() { call("POST", "/close", nlohmann::json::object()); }
void VoiceServer::open() { call("POST", "/open", nlohmann::json::object()); }

Bytes room_state(const std::string& id, std::uint16_t users, std::uint16_t max, std::size_t size) {
  // size must leave room for the type byte and the id. Numbers go high byte first: 300 users are
  // stored as 1 and 44. With a size under 70 the counts are left out, giving a truncated packet.
  Bytes b(size, 0);
  b[0] = 10;
  for (std::size_t i = 0; i < id.size() && i < 64; ++i) b[1 + i] = static_cast<std::uint8_t>(id[i]);
  if (size >= 70) {
    b[66] = users >> 8, b[67] = users & 0xFF;
    b[68] = max >> 8, b[69] = max & 0xFF;
  }
  return b;
}

Bytes audio_from(const std::string& user, const Bytes& samples) {
  // Sized first: growing a four-byte vector by the name draws a false
  // out-of-bounds warning from GCC 12.
  Bytes b(4 + user.size());
  b[0] = 5;
  // The name's length has one byte, so names may have at most 255 bytes. Bytes 1 and 2 stay zero.
  b[3] = static_cast<std::uint8_t>(user.size());
  std::copy(user.begin(), user.end(), b.begin() + 4);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

void TimedApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), payload, Clock::now()});
  }
  cv_.notify_all();
}

std::vector<TimedApp::Event> TimedApp::events(const std::string& name) {
  std::lock_guard lk(mu_);
  std::vector<Event> out;
  for (auto& e : events_)
    if (name.empty() || e.name == name) out.push_back(e);
  return out;
}

std::optional<TimedApp::Event> TimedApp::wait(const std::string& name, std::chrono::milliseconds timeout,
                                              std::function<bool(const nlohmann::ordered_json&)> pred,
                                              std::size_t from) {
  std::unique_lock lk(mu_);
  std::optional<Event> found;
  // Every wake-up scans the list again from the start. from counts only events of this name: with
  // 2, the first two are passed over even if they match. The match is copied under the lock, so a
  // later clear() cannot touch it.
  cv_.wait_for(lk, timeout, [&] {
    std::size_t n = 0;
    for (auto& e : events_) {
      if (e.name != name) continue;
      if (n++ < from) continue;
      if (!pred || pred(e.payload)) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t TimedApp::count(const std::string& name) { return events(name).size(); }

void TimedApp::clear() {
  std::lock_guard lk(mu_);
  events_.clear();
}

}  // namespace voice_test
