// Runs commands in-process through the real dispatcher with every feature state
// registered and a recording FakeApp. Link quorin_dispatch.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/json_text.h"
#include "lib/dispatcher.h"
#include "lib/setup.h"
#include "support/fake_app.h"

namespace testing_support {

class CommandHarness {
 public:
  explicit CommandHarness(std::filesystem::path data = {}, std::filesystem::path cache = {})
      : app(std::move(data), std::move(cache)) {
    lib::register_states(states);
    dispatcher = std::make_unique<lib::Dispatcher>(app, states);
  }
  ~CommandHarness() { dispatcher->stop(); }

  // Starts a command; the future gives its answer.
  std::future<core::Result<core::Json>> start(const std::string& name, core::Payload payload = core::Json::object(),
                                              core::Headers headers = {}) {
    auto p = std::make_shared<std::promise<core::Result<core::Json>>>();
    auto f = p->get_future();
    core::Invocation inv{name, std::move(payload), std::move(headers), [p](core::Result<core::Json> r) {
                           // As the page reads it: an answer written as JSON text becomes its value.
                           if (r) r = core::json_value(std::move(*r));
                           p->set_value(std::move(r));
                         }};
    inv.window = window;
    if (!dispatcher->dispatch(std::move(inv))) p->set_value(core::fail("not a command: {}", name));
    return f;
  }

  // Runs a command to its answer (a failure text "timed out" after `timeout`).
  core::Result<core::Json> run(const std::string& name, core::Payload payload = core::Json::object(),
                               core::Headers headers = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto f = start(name, std::move(payload), std::move(headers));
    if (f.wait_for(timeout) != std::future_status::ready) return core::fail("timed out");
    return f.get();
  }

  FakeApp app;
  core::States states;
  // The window the commands come from (none: not the shell's).
  std::string window;
  std::unique_ptr<lib::Dispatcher> dispatcher;
};

}  // namespace testing_support
