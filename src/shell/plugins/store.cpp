// JSON key-value files of the interface in the application's data folder, one
// object per file, written atomically. The session and trusted-device tokens of
// "auth.json" are kept in the Secret Service when one answers (a plain value
// found in the file moves there on load); without one they stay in the file,
// which is 0600 in a 0700 folder like every store file.
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/dirs.h"
#include "platform/secret_store.h"
#include "shell/plugins/plugin_base.h"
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

class StoreFile : public Resource {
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
    bool migrated = false;
    std::map<std::string, std::string> secret_values;
    if (name_ == kAuthFile) {
      if (auto secrets = secrets_of()) {
        for (const char* key : kSecretKeys) {
          if (data.contains(key) && data[key].is_string()) {
            // A plain token from an older run or a store without a secret service.
            std::string value = data[key].get<std::string>();
            if (secrets->store(key, value)) {
              secret_values[key] = std::move(value);
              data.erase(key);
              migrated = true;
            }
          } else if (auto v = secrets->lookup(key); v && *v) {
            secret_values[key] = **v;
          }
        }
      }
    }
    {
      std::lock_guard lock(mu_);
      data_ = data;
      for (auto& [k, v] : secret_values) data_[k] = v;
    }
    if (migrated) return write(data);
    return {};
  }

  core::Result<void> save() {
    core::Json data;
    {
      std::lock_guard lock(mu_);
      data = data_;
    }
    if (name_ == kAuthFile) {
      if (auto secrets = secrets_of()) {
        for (const char* key : kSecretKeys) {
          core::Result<void> r = data.contains(key) && data[key].is_string()
                                     ? secrets->store(key, data[key].get<std::string>())
                                     : secrets->remove(key);
          // A service that refuses (no unlocked collection) is as good as none:
          // the token then stays in the owner-only file.
          if (r) data.erase(key);
        }
      }
    }
    return write(data);
  }

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu_);
    return f(data_);
  }

 private:
  std::shared_ptr<platform::SecretStore> secrets_of() {
    static std::once_flag once;
    static std::shared_ptr<platform::SecretStore> service;
    std::call_once(once, [] { service = platform::secret_service(); });
    return service;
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
  core::Json data_ = core::Json::object();
};

class StorePlugin : public CommandPlugin {
 public:
  StorePlugin() : CommandPlugin("store") {
    on_background("load", [this](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string name, c.arg<std::string>("path"));
      SHELL_TRY(fs::path path, store_path(name));
      std::shared_ptr<StoreFile> file;
      {
        std::lock_guard lock(mu_);
        auto it = files_.find(path);
        if (it != files_.end()) file = it->second;
      }
      if (!file) {
        file = std::make_shared<StoreFile>(name, path);
        QTRY(file->load());
        std::lock_guard lock(mu_);
        file = files_.emplace(path, file).first->second;
      }
      return resources().add(file);
    });
    on("get_store", [this](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string name, c.arg<std::string>("path"));
      SHELL_TRY(fs::path path, store_path(name));
      std::lock_guard lock(mu_);
      auto it = files_.find(path);
      if (it == files_.end()) return core::Json(nullptr);
      return resources().add(it->second);
    });
    on_background("save", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      QTRY(file->save());
      return core::Json(nullptr);
    });
    on_background("reload", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      QTRY(file->load());
      return core::Json(nullptr);
    });
    on("set", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      SHELL_TRY(auto a, c.args(core::Arg<std::string>{"key"}, core::Arg<core::Json>{"value"}));
      file->with([&](core::Json& d) { d[std::get<0>(a)] = std::get<1>(a); });
      return core::Json(nullptr);
    });
    on("get", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      SHELL_TRY(std::string key, c.arg<std::string>("key"));
      return file->with([&](core::Json& d) { return d.contains(key) ? d[key] : core::Json(nullptr); });
    });
    on("has", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      SHELL_TRY(std::string key, c.arg<std::string>("key"));
      return file->with([&](core::Json& d) { return d.contains(key); });
    });
    on("delete", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      SHELL_TRY(std::string key, c.arg<std::string>("key"));
      return file->with([&](core::Json& d) { return d.erase(key) > 0; });
    });
    auto clear = [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      file->with([](core::Json& d) { d = core::Json::object(); });
      return core::Json(nullptr);
    };
    on("clear", clear);
    on("reset", clear);
    auto listing = [this](const char* name, std::function<core::Json(const std::string&, const core::Json&)> item) {
      on(name, [item = std::move(item)](Application&, core::Call& c) -> core::Result<core::Json> {
        SHELL_TRY(auto file, resource_arg<StoreFile>(c));
        return file->with([&](core::Json& d) {
          core::Json out = core::Json::array();
          for (auto& [k, v] : d.items()) out.push_back(item(k, v));
          return out;
        });
      });
    };
    listing("keys", [](const std::string& k, const core::Json&) { return core::Json(k); });
    listing("values", [](const std::string&, const core::Json& v) { return v; });
    listing("entries", [](const std::string& k, const core::Json& v) { return core::Json::array({k, v}); });
    on("length", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto file, resource_arg<StoreFile>(c));
      return file->with([](core::Json& d) { return d.size(); });
    });
  }

 private:
  std::mutex mu_;
  std::map<fs::path, std::shared_ptr<StoreFile>> files_;
};

}  // namespace

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace shell
