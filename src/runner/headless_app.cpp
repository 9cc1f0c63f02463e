/*
 * Reports what the application would do as JSON lines on standard output. Events, openings and
 * notifications all go through Output, whose mutex is held over text, newline and flush, so that
 * lines from different threads do not mix.
 */
#include "runner/headless_app.h"

#include <unistd.h>

#include <cstdio>

#include "core/exit_now.h"
#include "core/json_text.h"

namespace runner {

void Output::line(const std::string& text) {
  std::lock_guard lk(mu_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::line(const core::Json& v) {
  std::lock_guard lk(mu_);
  core::write_json(v, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void HeadlessApp::emit(std::string_view event, const core::Json& payload) {
  core::Json j;
  j["event"] = std::string(event);
  j["payload"] = payload;
  out_.line(j);  // written as answers are: a payload may hold JSON text (terminal output)
}

void HeadlessApp::restart() {
  // execv replaces the process without flushing stdio, so buffered output would be lost.
  std::fflush(stdout);
  execv("/proc/self/exe", argv_);
  // Reached only when execv failed, since it does not return on success.
  core::exit_now(1);
}

// Nothing is opened for real: tests read what would have been.
core::Result<void> HeadlessApp::open(const std::string& path_or_url) {
  core::Json j;
  j["open"] = path_or_url;
  // Invalid UTF-8 in the path is replaced instead of making dump throw; the indent of -1 keeps the
  // text on one line.
  out_.line(j.dump(-1, ' ', false, core::Json::error_handler_t::replace));
  return {};
}

void HeadlessApp::notify(const std::string& title, const std::string& body) {
  core::Json j;
  j["notify"] = {{"title", title}, {"body", body}};
  out_.line(j.dump(-1, ' ', false, core::Json::error_handler_t::replace));
}

}  // namespace runner
