// What the shell's plug-ins share: a plug-in answering named commands (on the
// main thread, or as background work on the blocking pool), and the table of
// resources the page holds by id (store handles, requests, open files, updates).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/call.h"
#include "shell/shell.h"

// `decl` takes the value of a Result, or the enclosing function returns its error.
#define SHELL_CAT2(a, b) a##b
#define SHELL_CAT(a, b) SHELL_CAT2(a, b)
#define SHELL_TRY(decl, expr)                                                                     \
  auto SHELL_CAT(shell_try_, __LINE__) = (expr);                                                  \
  if (!SHELL_CAT(shell_try_, __LINE__).ok()) return std::move(SHELL_CAT(shell_try_, __LINE__)).take_error(); \
  decl = std::move(*SHELL_CAT(shell_try_, __LINE__))

namespace shell {

// A resource the page holds by its id until it closes it.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

// Thread-safe; ids start at 1 and are never reused within a process.
class Resources {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r);
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(rid);
    return it == map_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  // Closes and forgets it; false when there was none.
  bool close(std::uint32_t rid);
  void close_all();

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> map_;
  std::uint32_t next_ = 1;
};

Resources& resources();

// The resource of type T named by the call's `rid`.
template <class T>
core::Result<std::shared_ptr<T>> resource_arg(const core::Call& c) {
  auto rid = c.arg<std::uint32_t>("rid");
  if (!rid.ok()) return std::move(rid).take_error();
  auto r = resources().get<T>(*rid);
  if (!r) return core::fail("resource id {} is invalid", *rid);
  return r;
}

// Runs `fn` on the blocking pool.
void background(std::function<void()> fn);

class CommandPlugin : public Plugin {
 public:
  using Sync = std::function<core::Result<core::Json>(Application&, core::Call&)>;
  // Answers through `respond`, from any thread, exactly once.
  using Async = std::function<void(Application&, std::shared_ptr<core::Call>, core::Responder)>;

  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(Application& app, core::Invocation&& inv) override;

 protected:
  void on(std::string command, Sync fn) { sync_[std::move(command)] = std::move(fn); }
  // Runs on the blocking pool.
  void on_background(std::string command, Sync fn);
  void on_async(std::string command, Async fn) { async_[std::move(command)] = std::move(fn); }
  // The full key of a command of this plug-in, for scope checks and messages.
  std::string key(std::string_view command) const { return "plugin:" + name_ + "|" + std::string(command); }

 private:
  std::string name_;
  std::map<std::string, Sync, std::less<>> sync_;
  std::map<std::string, Async, std::less<>> async_;
};

// Bytes as the page sends and receives them: an array of numbers 0..255.
core::Json bytes_json(const std::string& bytes);
core::Result<std::string> bytes_from(const core::Json& v, std::string_view what);

}  // namespace shell

namespace shell {

// core::write_file_atomic with `mode`, its failure as "cannot write {path}: ...".
core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode);

}  // namespace shell
