#include <libsecret/secret.h>

#include "platform/dirs.h"
#include "platform/secret_store.h"

namespace platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quorin.talvex.Secret",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

core::Error take(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return core::Error{fmt::format("secret service: {}", msg)};
}

class LibSecretStore : public SecretStore {
 public:
  core::Result<std::optional<std::string>> lookup(const std::string& name) override {
    GError* err = nullptr;
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &err, "application", kAppIdentifier, "name", name.c_str(),
                                           nullptr);
    if (err) return take(err);
    if (!v) return std::optional<std::string>();
    std::string out(v);
    secret_password_free(v);
    return std::optional<std::string>(std::move(out));
  }
  core::Result<void> store(const std::string& name, const std::string& value) override {
    GError* err = nullptr;
    std::string label = "Quorin Talvex " + name;
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &err,
                                    "application", kAppIdentifier, "name", name.c_str(), nullptr))
      return take(err);
    return {};
  }
  core::Result<void> remove(const std::string& name) override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "application", kAppIdentifier, "name", name.c_str(), nullptr);
    if (err) return take(err);
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> secret_service() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!s) {
    if (err) g_error_free(err);
    return nullptr;
  }
  g_object_unref(s);
  auto store = std::make_unique<LibSecretStore>();
  // A service that cannot even search (no default collection, locked) is as good as none.
  if (!store->lookup("probe")) return nullptr;
  return store;
}

}  // namespace platform
