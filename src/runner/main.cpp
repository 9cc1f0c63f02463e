// quorin-cmd: the application's states and dispatcher without a window. Reads one
// JSON request per line on stdin, writes one JSON answer or event per line on
// stdout, and exits 0 once stdin has ended and every command has answered.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/base64.h"
#include "core/runtime.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "platform/audio_fake.h"
#include "runner/headless_app.h"

namespace {

using core::Json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer(const Json& id, const core::Result<Json>& r) {
  Json j;
  j["id"] = id;
  j["ok"] = r.ok();
  if (r.ok())
    j["result"] = *r;
  else
    j["error"] = r.error();
  return dump(j);
}

// Turns one request line into an invocation, or the text of why it is none.
core::Result<core::Invocation> parse(const Json& req) {
  if (!req.is_object()) return core::fail("request must be a JSON object");
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return core::fail("request has no `cmd` text");
  core::Invocation inv;
  inv.name = cmd->get<std::string>();
  if (auto raw = req.find("raw_b64"); raw != req.end()) {
    if (!raw->is_string()) return core::fail("`raw_b64` must be a base64 text");
    auto bytes = core::base64_decode(raw->get<std::string>());
    if (!bytes) return core::fail("`raw_b64` is not valid base64");
    inv.payload = std::move(*bytes);
  } else if (auto args = req.find("args"); args != req.end()) {
    inv.payload = *args;
  }
  if (auto h = req.find("headers"); h != req.end()) {
    if (!h->is_object()) return core::fail("`headers` must be an object of texts");
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it.value().is_string()) return core::fail("`headers` must be an object of texts");
      std::string name = it.key();
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      inv.headers[name] = it.value().get<std::string>();
    }
  }
  return inv;
}

}  // namespace

int main(int, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  runner::Output out;
  runner::HeadlessApp app(out, argv);
  core::States states;
  // Tests stand a scripted audio host, paced in real time, in for the sound
  // system: QUORIN_FAKE_AUDIO names its description (see audio_fake.h).
  if (const char* fake_audio = std::getenv("QUORIN_FAKE_AUDIO"))
    if (auto host = platform::audio::FakeHost::from_config(fake_audio)) platform::audio::set_default_host(*host);
  lib::register_states(states);
  auto& rt = core::runtime();
  (void)rt;

  int exit_code = 0;
  {
    lib::Dispatcher dispatcher(app, states);
    auto finish_if_asked = [&app] {
      if (auto code = app.exit_requested()) {
        std::fflush(stdout);
        _exit(*code);
      }
    };

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json req = Json::parse(line, nullptr, false);
      if (req.is_discarded()) {
        out.line(answer(nullptr, core::fail("not JSON: {}", "the line could not be parsed")));
        continue;
      }
      Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
      auto inv = parse(req);
      if (!inv) {
        out.line(answer(id, std::move(inv).take_error()));
        continue;
      }
      std::string name = inv->name;
      inv->respond = [&out, id, &finish_if_asked](core::Result<Json> r) {
        out.line(answer(id, r));
        finish_if_asked();
      };
      if (!dispatcher.dispatch(std::move(*inv))) out.line(answer(id, core::fail(lib::not_found_text(name))));
    }
    while (!dispatcher.wait_idle(std::chrono::milliseconds(200))) {
    }
    dispatcher.stop();
    if (auto code = app.exit_requested()) exit_code = *code;
  }
  core::shutdown_runtime();
  return exit_code;
}
