// The command dispatcher: picks the command by name, obtains its arguments and
// injected states, and answers the invocation once. Synchronous commands start
// one at a time, in arrival order, on a thread of their own (never the GTK main
// thread); those marked blocking start there in their turn but run on the
// blocking pool, so that the next ones need not wait for them. Asynchronous
// ones run as tasks on the runtime, those marked in_order started one after
// another in arrival order. A failed command is logged at debug level by its
// name and code only (its arguments and its text may hold secrets), and so is
// a name that is no command. No permission check, no events: the shell's
// bridge decides who may invoke.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/call.h"
#include "core/states.h"
#include "lib/command_table.h"

namespace lib {

class Dispatcher {
 public:
  // `table` is the application's command table; tests may pass one of their own.
  Dispatcher(core::App& app, const core::States& states, std::span<const CommandEntry> table = kCommands);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Returns false, leaving the invocation unanswered, when the name is no command;
  // the shell then answers with core::unknown_command(name).
  bool dispatch(core::Invocation&& inv);

  // Invocations accepted whose answer has not been given yet.
  std::size_t pending() const;
  // Blocks until every accepted invocation has answered (or `timeout` passes).
  bool wait_idle(std::chrono::milliseconds timeout);
  // Ends the synchronous worker after the queued commands and waits until every
  // accepted invocation, blocking and asynchronous ones too, has answered.
  void stop();

 private:
  struct SyncJob {
    const CommandEntry* entry;
    core::Call call;
    core::Responder respond;
  };

  // How long the worker watches the queue after a command before it parks.
  static constexpr std::chrono::microseconds kWatch{5};

  void worker();
  // Runs the job, answers it and counts it answered; touches nothing of this
  // object after that.
  void run_job(SyncJob&& job);
  core::Responder track(core::Responder r);

  const CommandEntry* find(std::string_view name) const;

  core::App& app_;
  const core::States& states_;
  std::span<const CommandEntry> table_;
  asio::strand<asio::any_io_executor> in_order_;  // the in_order commands, one after another

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<SyncJob> queue_;
  std::size_t pending_ = 0;
  bool stopping_ = false;
  std::atomic<std::size_t> queued_{0};  // queue_.size() for the watch, read without mu_
  bool parked_ = false;                 // the worker waits on cv_; only then does a dispatch wake it
  std::thread thread_;
};

}  // namespace lib
