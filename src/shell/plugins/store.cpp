// JSON key-value files of the interface in the application's data folder, one
// object per file, written atomically. The session and trusted-device tokens of
// "auth.json" are kept in the Secret Service when one answers (a plain value
// found in the file moves there on load); without one they stay in the file,
// which is 0600 in a 0700 folder like every store file. Saving never waits on
// the Secret Service: the file is written at once and the tokens follow on the
// keyring's own thread.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/log.h"
#include "platform/dirs.h"
#include "platform/secret_store.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAuthFile = "auth.json";
constexpr const char* kSecretKeys[] = {"authToken", "trustToken"};

// Store files are named relative to the data folder and never leave it.
core::Result<fs::path> store_path(const std::string& name) {
  fs::path p(name);
  if (name.empty() || name.find('\0') != std::string::npos || p.is_absolute())
    return core::fail("invalid store path {}: expected a file name inside the application data folder", name);
  for (const auto& part : p)
    if (part == ".." || part == ".")
      return core::fail("invalid store path {}: expected a file name inside the application data folder", name);
  return platform::app_data_dir() / p.lexically_normal();
}

// The session's Secret Service as the stores reach it: one call at a time, and
// the first that fails (no answer in time, a prompt, a refusal) retires it for
// the rest of the run, which then goes on as without a Secret Service.
class Keyring {
 public:
  static Keyring& get() {
    static Keyring k;
    return k;
  }

  // Opens the service on first use: waits for at most its time-out.
  bool usable() {
    std::call_once(open_, [this] {
      service_ = platform::secret_service();
      state_ = service_ ? kOpen : kNone;
    });
    return in_use();
  }
  // Whether the service holds the tokens, without waiting.
  bool in_use() const { return state_.load() == kOpen; }

  template <class T>
  core::Result<T> call(const std::function<core::Result<T>(platform::SecretStore&)>& f) {
    std::lock_guard lock(call_mu_);
    if (!in_use()) return core::fail(core::Code::refused, "secret service not in use");
    core::Result<T> r = f(*service_);
    if (!r) {
      state_ = kRetired;
      core::log::info("store", "{}; the tokens stay in the owner-only file", r.error());
    }
    return r;
  }

  // Runs `job` on the keyring's thread, after the jobs posted before it.
  void post(std::function<void()> job) {
    std::lock_guard lock(queue_mu_);
    jobs_.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    cv_.notify_one();
  }

 private:
  enum State { kUnknown, kOpen, kNone, kRetired };

  // Jobs posted before the end still run: each is bounded by the service's time-out.
  void run(std::stop_token stop) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(queue_mu_);
        cv_.wait(lock, stop, [&] { return !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::once_flag open_;
  std::atomic<State> state_{kUnknown};
  std::mutex call_mu_;
  std::unique_ptr<platform::SecretStore> service_;
  std::mutex queue_mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  std::jthread worker_;
};

class StoreFile : public Resource, public std::enable_shared_from_this<StoreFile> {
 public:
  StoreFile(std::string name, fs::path path) : name_(std::move(name)), path_(std::move(path)) {}

  // Reads the file (none yet: empty) and, for the tokens, the secret store.
  core::Result<void> load() {
    std::string text;
    std::error_code ec;
    if (fs::exists(path_, ec)) {
      std::ifstream in(path_, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (!in.good() && !in.eof()) return core::fail("cannot read store {}", name_);
      text = ss.str();
    }
    core::Json data = core::Json::object();
    if (!text.empty()) {
      data = core::Json::parse(text, nullptr, false);
      if (!data.is_object()) return core::fail("store {} is not a JSON object; it was left as it is", name_);
    }
    bool plain = false;
    if (holds_tokens() && Keyring::get().usable()) {
      for (const char* key : kSecretKeys) {
        if (data.contains(key) && data[key].is_string()) {
          // A plain token from an older run or a run without a secret service.
          plain = true;
          continue;
        }
        auto v =
            Keyring::get().call<std::optional<std::string>>([&](platform::SecretStore& s) { return s.lookup(key); });
        if (!v) break;
        if (*v) data[key] = **v;
      }
    }
    {
      std::lock_guard lock(mu_);
      data_ = data;
    }
    if (plain) keep_tokens();
    return {};
  }

  core::Result<void> save() {
    QTRY(write_current());
    if (holds_tokens() && Keyring::get().in_use()) keep_tokens();
    return {};
  }

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu_);
    return f(data_);
  }

 private:
  bool holds_tokens() const { return name_ == kAuthFile; }

  // The tokens go to the secret store on the keyring's thread; the file is
  // written again after it: without them when the store kept them, with them
  // once it has been retired. One job at a time per file, each taking the
  // latest values.
  void keep_tokens() {
    if (tokens_queued_.exchange(true)) return;
    Keyring::get().post([self = shared_from_this()] {
      self->tokens_queued_ = false;
      core::Json data = self->with([](core::Json& d) { return d; });
      for (const char* key : kSecretKeys) {
        const bool set = data.contains(key) && data[key].is_string();
        auto r = Keyring::get().call<void>(
            [&](platform::SecretStore& s) { return set ? s.store(key, data[key].get<std::string>()) : s.remove(key); });
        if (!r) break;
      }
      if (auto w = self->write_current(); !w) core::log::warn("store", "{}", w.error());
    });
  }

  // The file as it stands now: the tokens are left out while the secret store
  // holds them.
  core::Result<void> write_current() {
    std::lock_guard lock(write_mu_);
    core::Json data = with([](core::Json& d) { return d; });
    if (holds_tokens() && Keyring::get().in_use())
      for (const char* key : kSecretKeys) data.erase(key);
    return write(data);
  }

  core::Result<void> write(const core::Json& data) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return core::fail("cannot save store {}: {}", name_, ec.message());
    ::chmod(platform::app_data_dir().c_str(), 0700);
    ::chmod(path_.parent_path().c_str(), 0700);
    return write_file_atomic(path_, data.dump(2, ' ', false, core::Json::error_handler_t::replace), 0600);
  }

  std::string name_;
  fs::path path_;
  std::mutex mu_;
  std::mutex write_mu_;
  std::atomic<bool> tokens_queued_{false};
  core::Json data_ = core::Json::object();
};

}  // namespace

// The files loaded so far, one object per file whatever its handles.
class StorePlugin : public RowPlugin<StoreRows> {
 public:
  std::mutex mu;
  std::map<fs::path, std::shared_ptr<StoreFile>> files;
};

namespace cmd {

Result<std::uint32_t> store_load(StorePlugin& p, Call&, std::string name) {
  SHELL_TRY(fs::path path, store_path(name));
  std::shared_ptr<StoreFile> file;
  {
    std::lock_guard lock(p.mu);
    auto it = p.files.find(path);
    if (it != p.files.end()) file = it->second;
  }
  if (!file) {
    file = std::make_shared<StoreFile>(name, path);
    QTRY(file->load());
    std::lock_guard lock(p.mu);
    file = p.files.emplace(path, file).first->second;
  }
  return resources().add(file);
}

Result<std::optional<std::uint32_t>> store_get_store(StorePlugin& p, Call&, std::string name) {
  SHELL_TRY(fs::path path, store_path(name));
  std::lock_guard lock(p.mu);
  auto it = p.files.find(path);
  if (it == p.files.end()) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(resources().add(it->second));
}

Result<void> store_save(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->save();
}

Result<void> store_reload(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->load();
}

Result<void> store_set(Call&, std::uint32_t rid, std::string key, core::Json value) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  file->with([&](core::Json& d) { d[key] = std::move(value); });
  return {};
}

Result<core::As<core::Json>> store_get(Call&, std::uint32_t rid, std::string key) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return core::As<core::Json>(
      file->with([&](core::Json& d) { return d.contains(key) ? d[key] : core::Json(nullptr); }));
}

Result<bool> store_has(Call&, std::uint32_t rid, std::string key) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([&](core::Json& d) { return d.contains(key); });
}

Result<bool> store_delete(Call&, std::uint32_t rid, std::string key) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([&](core::Json& d) { return d.erase(key) > 0; });
}

Result<void> store_clear(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  file->with([](core::Json& d) { d = core::Json::object(); });
  return {};
}

Result<std::vector<std::string>> store_keys(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([](core::Json& d) {
    std::vector<std::string> out;
    for (auto& [k, v] : d.items()) out.push_back(k);
    return out;
  });
}

Result<std::vector<core::Json>> store_values(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([](core::Json& d) {
    std::vector<core::Json> out;
    for (auto& [k, v] : d.items()) out.push_back(v);
    return out;
  });
}

Result<std::vector<std::pair<std::string, core::Json>>> store_entries(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([](core::Json& d) {
    std::vector<std::pair<std::string, core::Json>> out;
    for (auto& [k, v] : d.items()) out.emplace_back(k, v);
    return out;
  });
}

Result<std::size_t> store_length(Call&, std::uint32_t rid) {
  SHELL_TRY(auto file, resource<StoreFile>(rid));
  return file->with([](core::Json& d) { return d.size(); });
}

}  // namespace cmd

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace shell
