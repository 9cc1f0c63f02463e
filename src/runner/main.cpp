// quorin-cmd: the application's states and dispatcher without a window. Reads one
// JSON request per line on stdin, writes one JSON answer or event per line on
// stdout, and exits 0 once stdin has ended and every command has answered.
// There is no save dialog: a line {"grant": PATH} stands in for the user
// picking the absolute PATH in one, for the calls that follow. SIGTERM ends it
// at once (no handler), as does app_quit once answered.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/cli.h"
#include "core/core_dumps.h"
#include "core/exit_now.h"
#include "core/runtime.h"
#include "core/save_grants.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "platform/audio_fake.h"
#include "runner/headless_app.h"
#include "runner/protocol.h"

using core::Json;
using runner::answer_line;

namespace {
constexpr std::chrono::milliseconds kExitGrace{1500};
}

int main(int argc, char** argv) {
  core::disable_core_dumps();
  std::setlocale(LC_ALL, "C.UTF-8");
  core::cli::parse(argc, argv,
                   {.program = "quorin-cmd",
                    .parameters = nullptr,
                    .summary = "Runs the application's commands without a window: one JSON request per line on\n"
                               "standard input ({\"id\":1,\"cmd\":\"app_platform\",\"args\":{}}), one JSON answer or\n"
                               "event per line on standard output. Exits once standard input has ended and\n"
                               "every command has answered."});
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
        core::exit_now(*code);
      }
    };

    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto req = core::parse_json_noting_repeats(line);
      if (!req) {
        out.line(answer_line(nullptr, core::fail("not JSON: {}", "the line could not be parsed")));
        continue;
      }
      if (const Json& r = req->value; r.is_object() && r.contains("grant") && r["grant"].is_string()) {
        const std::string path = r["grant"].get<std::string>();
        std::filesystem::path target(path);
        states.get<core::SaveGrants>()->grant("", path,
                                              target.is_absolute()
                                                  ? core::Result<std::filesystem::path>(target.lexically_normal())
                                                  : core::Result<std::filesystem::path>(core::not_picked(path)));
        continue;
      }
      Json id = runner::request_id(req->value);
      auto inv = runner::parse_request(*req);
      if (!inv) {
        out.line(answer_line(id, std::move(inv).take_error()));
        continue;
      }
      std::string name = inv->name;
      inv->respond = [&out, id, &finish_if_asked](core::Result<Json> r) {
        out.line(runner::answer(id, std::move(r)));
        finish_if_asked();
      };
      if (!dispatcher.dispatch(std::move(*inv))) out.line(answer_line(id, core::unknown_command(name)));
    }
    while (!dispatcher.wait_idle(std::chrono::milliseconds(200))) {
    }
    if (auto code = app.exit_requested()) exit_code = *code;
    // Every command asked has answered; the work beside them (an engine, its
    // request under the client's long time-out, a session to a server that
    // stalls) does not hold the exit past this.
    std::fflush(stdout);
    core::exit_within(kExitGrace, exit_code);
    dispatcher.stop();
  }
  core::shutdown_runtime();
  core::part_files().remove_all();
  return exit_code;
}
