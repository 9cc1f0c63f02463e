// What the shell's plug-ins share: the table of resources the page holds by id
// (store handles, requests, open files, updates) and the blocking pool.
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
#define SHELL_TRY(decl, expr)                                                                                \
  auto SHELL_CAT(shell_try_, __LINE__) = (expr);                                                             \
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

// The resource of type T under `rid`.
template <class T>
core::Result<std::shared_ptr<T>> resource(std::uint32_t rid) {
  auto r = resources().get<T>(rid);
  if (!r) return core::fail("resource id {} is invalid", rid);
  return r;
}

// Runs `fn` on the blocking pool.
void background(std::function<void()> fn);

// Bytes as the page receives them: an array of numbers 0..255.
core::Json bytes_json(const std::string& bytes);

}  // namespace shell

namespace shell {

// core::write_file_atomic with `mode`, its failure as "cannot write {path}: ...".
core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode);

}  // namespace shell
