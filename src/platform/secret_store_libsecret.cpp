/*
 * Keeps named secrets in the desktop keyring through libsecret's blocking calls, with a time limit
 * on each and no wait for a prompt. secret_service() opens a SecretService subclass whose prompt
 * methods fail at once, wraps it in a store that owns it, and tries one lookup before handing the
 * store out. Each store operation makes its own Deadline, passes that object's GCancellable to
 * libsecret, and on failure gives the GError to take(), which turns it into a core::Error.
 */
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/dirs.h"
#include "platform/secret_store.h"

namespace platform {

namespace {

const SecretSchema* schema() {
  // SECRET_SCHEMA_NONE makes the schema name part of the match along with the attributes, so
  // renaming the schema or an attribute would leave items stored earlier unfound.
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

// A service whose prompts are refused instead of shown: gnome-keyring asks for
// a new keyring's password, or to unlock one, and waits for the user.
struct QuietService {
  // GObject needs the parent struct as the first member, so that a pointer to this type also works
  // as a SecretService pointer.
  SecretService parent;
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuietService, quiet_service, SECRET_TYPE_SERVICE)

constexpr const char* kPromptRefused = "the keyring asks for a prompt";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
  return nullptr;
}

void refuse_prompt(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*, GAsyncReadyCallback done,
                   gpointer data) {
  GTask* task = g_task_new(self, nullptr, done, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
  // The task keeps itself alive until `done` has run, so the reference from g_task_new can go now.
  g_object_unref(task);
}

GVariant* refused_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_service_class_init(QuietServiceClass* k) {
  auto* sk = reinterpret_cast<SecretServiceClass*>(k);
  // The three are replaced together: blocking and asynchronous prompts both meet the refusal, and
  // the finish function reads the GTask that refuse_prompt made.
  sk->prompt_sync = refuse_prompt_sync;
  sk->prompt_async = refuse_prompt;
  sk->prompt_finish = refused_prompt_finish;
}

void quiet_service_init(QuietService*) {}

// Cancels its GCancellable when `timeout` passes before it is destroyed.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancel_(g_cancellable_new()) {
    watch_ = std::jthread([this, timeout](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate stays false, so a spurious wake-up does not end the wait; only the time-out
      // or the destructor's stop request does.
      cv.wait_for(lock, stop, timeout, [] { return false; });
      if (!stop.stop_requested()) g_cancellable_cancel(cancel_);
    });
  }
  ~Deadline() {
    // The join comes before the unref because the thread may be cancelling cancel_ at that moment.
    watch_.request_stop();
    watch_.join();
    g_object_unref(cancel_);
  }
  GCancellable* get() const { return cancel_; }

 private:
  GCancellable* cancel_;
  std::jthread watch_;
};

// Takes ownership of `err`, which may be null. Cancellation is looked at first, so a failure
// reported once the deadline has passed counts as a time-out whatever its own text says.
core::Error take(GError* err, const Deadline& deadline) {
  std::string msg = err && err->message ? err->message : "unknown error";
  core::Code code = core::Code::other;
  if (g_cancellable_is_cancelled(deadline.get()))
    code = core::Code::timeout, msg = "no answer in time";
  else if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
    code = core::Code::denied;
  if (err) g_error_free(err);
  return core::Error{fmt::format("secret service: {}", msg), code};
}

GHashTable* attributes(const std::string& name) {
  return secret_attributes_build(schema(), "application", kAppIdentifier, "name", name.c_str(), nullptr);
}

class LibSecretStore : public SecretStore {
 public:
  LibSecretStore(SecretService* service, std::chrono::milliseconds timeout) : service_(service), timeout_(timeout) {}
  ~LibSecretStore() override { g_object_unref(service_); }

  core::Result<std::optional<std::string>> lookup(const std::string& name) override {
    Deadline deadline(timeout_);
    GError* err = nullptr;
    GHashTable* attrs = attributes(name);
    SecretValue* v = secret_service_lookup_sync(service_, schema(), attrs, deadline.get(), &err);
    g_hash_table_unref(attrs);
    // A null value means either a failure or no such item, so the error has to be checked first.
    if (err) return take(err, deadline);
    if (!v) return std::optional<std::string>();
    std::string out(secret_value_get_text(v) ? secret_value_get_text(v) : "");
    secret_value_unref(v);
    return std::optional<std::string>(std::move(out));
  }
  core::Result<void> store(const std::string& name, const std::string& value) override {
    Deadline deadline(timeout_);
    GError* err = nullptr;
    std::string label = "Quorin Talvex " + name;
    GHashTable* attrs = attributes(name);
    SecretValue* secret = secret_value_new(value.c_str(), -1, "text/plain");
    const bool ok = secret_service_store_sync(service_, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              secret, deadline.get(), &err);
    secret_value_unref(secret);
    g_hash_table_unref(attrs);
    if (!ok) return take(err, deadline);
    return {};
  }
  core::Result<void> remove(const std::string& name) override {
    Deadline deadline(timeout_);
    GError* err = nullptr;
    GHashTable* attrs = attributes(name);
    secret_service_clear_sync(service_, schema(), attrs, deadline.get(), &err);
    g_hash_table_unref(attrs);
    // The clear call also returns false when nothing matched, so `err` alone tells a failure, and
    // removing an absent name succeeds.
    if (err) return take(err, deadline);
    return {};
  }

 private:
  SecretService* service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> secret_service(std::chrono::milliseconds timeout) {
  SecretService* s = nullptr;
  {
    Deadline deadline(timeout);
    GError* err = nullptr;
    // Opening the session here puts its negotiation under this deadline instead of leaving it to
    // the first lookup.
    s = secret_service_open_sync(quiet_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.get(), &err);
    if (!s) {
      if (err) g_error_free(err);
      return nullptr;
    }
  }
  // The store owns `s` from here, so the early return below releases it too. The probe runs under
  // a deadline of its own: with 3000 ms the whole call may take about 6 s. A missing probe item is
  // an empty optional, not a failure.
  auto store = std::make_unique<LibSecretStore>(s, timeout);
  // A service that cannot even search (no default collection, locked) is as good as none.
  if (!store->lookup("probe")) return nullptr;
  return store;
}

}  // namespace platform
