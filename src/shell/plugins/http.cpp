// HTTP requests of the page within the plug-in's URL scope (libcurl). A request
// is a resource: `fetch` checks and starts it, `fetch_send` answers once the
// final response's headers are in, `fetch_read_body` once its body is; either
// cancel ends the transfer. Redirects are followed hop by hop as fetch follows
// them (core/http.h), and every address the request reaches is checked against
// the scope.
#include "core/http.h"
#include "shell/permissions.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

constexpr long kDefaultMaxRedirects = 20;
constexpr const char* kCancelled = "Request cancelled";

// A transfer shared between the blocking pool and the commands, its progress guarded by mu_. It
// may reach head_ready_ and ends with either done_ or error_, set once; a responder that comes too
// early is parked in its slot and answered by the step it waits for. Responders are called with
// mu_ released, because they may come back here: handing over the body closes the resource, and
// aborting locks mu_ again.
class Fetch : public Resource {
 public:
  core::http::Request request;
  long max_redirects = kDefaultMaxRedirects;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  void close() override { abort(); }

  void abort() {
    // The flag is for the transfer to see; the waiters are told at once, without waiting for it.
    // When run later reports its own failure, finish_with finds the outcome settled and ignores
    // it.
    cancel->store(true);
    finish_with(core::fail(core::Code::cancelled, kCancelled));
  }

  void on_send(core::Responder r) {
    wait(
        send_waiter_, [this] { return head_ready_; }, std::move(r), true);
  }
  void on_body(core::Responder r) {
    wait(
        body_waiter_, [this] { return done_; }, std::move(r), false);
  }

  // The transfer, on the blocking pool.
  void run(const Permissions& perms, const std::string& key) {
    core::http::Request req = request;
    req.max_redirects = max_redirects;
    req.cancel = cancel;
    // Changed only once a hop has passed the scope check, so the headers are reported with the
    // address they came from: after a redirect from `/a` to `/b`, that is `/b`. The callbacks hold
    // these locals by reference, so they must not be called after run returns.
    std::string url = req.url;  // of the response being read
    req.check_redirect = [&](const std::string& next) -> core::Result<void> {
      QTRY(perms.check_url(key, next));
      url = next;
      return {};
    };
    req.on_headers = [&](long status, const std::string& text, const core::http::HeaderList& headers) {
      head(status, text, headers, url);
    };
    req.on_data = [&](const char* data, std::size_t len) {
      std::lock_guard lock(mu_);
      body_.append(data, len);
      return true;
    };
    auto r = core::http::perform(req);
    if (!r)
      return finish_with(cancel->load() ? core::fail(core::Code::cancelled, kCancelled)
                                        : core::fail(r.code(), "{}", r.error()));
    finish_with(core::Json(nullptr));
  }

 private:
  using Ready = std::function<bool()>;

  void wait(core::Responder& slot, const Ready& ready, core::Responder r, bool head) {
    std::unique_lock lock(mu_);
    // The test and the parking share one lock, so an outcome cannot slip in between and leave the
    // responder waiting. An error comes first, except for the head: if the headers arrived and the
    // body then broke off, on_send still gets the head and on_body the error.
    if (error_ && !(head && head_ready_)) {
      auto e = *error_;
      lock.unlock();
      return r(core::fail("{}", e));
    }
    if (ready()) {
      auto answer = head ? head_json() : bytes_json(body_);
      lock.unlock();
      return r(std::move(answer));
    }
    slot = std::move(r);
  }

  // Needs mu_ held by the caller; head_json_locked is for callers without it.
  core::Json head_json() const {
    core::Json hs = core::Json::array();
    for (const auto& [k, v] : headers_) hs.push_back(core::Json::array({k, v}));
    return {{"status", status_}, {"statusText", status_text_}, {"headers", hs}, {"url", url_}, {"rid", rid}};
  }

  void head(long status, const std::string& text, const core::http::HeaderList& headers, const std::string& url) {
    core::Responder r;
    core::Json answer;
    {
      std::lock_guard lock(mu_);
      status_ = status;
      status_text_ = text;
      headers_ = headers;
      url_ = url;
      head_ready_ = true;
      r = std::move(send_waiter_);
      // A move alone need not leave the slot empty, and finish_with would answer a leftover
      // responder a second time.
      send_waiter_ = nullptr;
      answer = head_json();
    }
    if (r) r(std::move(answer));
  }

  void finish_with(core::Result<core::Json> outcome) {
    core::Responder send, body;
    core::Json bytes;
    {
      std::lock_guard lock(mu_);
      // The first outcome stands: a cancel after completion, or a failure after a cancel, changes
      // nothing and answers nobody.
      if (done_ || error_) return;
      if (outcome) {
        done_ = true;
        bytes = bytes_json(body_);
      } else {
        error_ = outcome.error();
      }
      send = std::move(send_waiter_);
      body = std::move(body_waiter_);
      send_waiter_ = body_waiter_ = nullptr;
    }
    // error_ is not written again once set, so it can be read here without the lock;
    // head_json_locked takes mu_ itself and has to stay outside the block above.
    if (send) send(outcome ? core::Result<core::Json>(head_json_locked()) : core::fail("{}", *error_));
    if (body) body(outcome ? core::Result<core::Json>(std::move(bytes)) : core::fail("{}", *error_));
  }

  core::Json head_json_locked() {
    std::lock_guard lock(mu_);
    return head_json();
  }

 public:
  std::uint32_t rid = 0;

 private:
  std::mutex mu_;
  bool head_ready_ = false, done_ = false;
  std::optional<std::string> error_;
  long status_ = 0;
  std::string status_text_, url_, body_;
  core::http::HeaderList headers_;
  core::Responder send_waiter_, body_waiter_;
};

}  // namespace

namespace cmd {

Result<std::uint32_t> http_fetch(Call& c, FetchConfig cfg) {
  Application& app = app_of(c);
  constexpr const char* kKey = "plugin:http|fetch";
  auto fetch = std::make_shared<Fetch>();
  core::http::Request& req = fetch->request;
  req.url = cfg.url;
  QTRY(app.permissions().check_url(kKey, req.url));
  req.method = cfg.method.value_or("GET");
  if (cfg.headers) req.headers.assign(cfg.headers->begin(), cfg.headers->end());
  if (cfg.data) req.body = std::move(cfg.data->bytes);
  if (cfg.connectTimeout) req.connect_timeout_ms = *cfg.connectTimeout;
  if (cfg.maxRedirections) fetch->max_redirects = *cfg.maxRedirections;
  // The id is stored before the transfer starts, since the head's answer carries it. The lambda
  // shares ownership of the Fetch, so closing the resource does not free it under a running
  // transfer; the permissions are held by reference and must outlive it.
  fetch->rid = resources().add(fetch);
  const Permissions& perms = app.permissions();
  background([fetch, &perms] { fetch->run(perms, kKey); });
  return fetch->rid;
}

void http_fetch_send(Call&, Reply<core::As<FetchHead>> reply, std::uint32_t rid) {
  auto f = resource<Fetch>(rid);
  if (!f) return reply(std::move(f).take_error());
  (*f)->on_send([reply](core::Result<core::Json> head) { reply(core::as<FetchHead>(std::move(head))); });
}

void http_fetch_read_body(Call&, Reply<core::As<ByteArray>> reply, std::uint32_t rid) {
  auto f = resource<Fetch>(rid);
  if (!f) return reply(std::move(f).take_error());
  // The request is done with once its body has been handed over.
  (*f)->on_body([reply, rid](core::Result<core::Json> body) {
    // By now done_ is set, so an abort caused by closing finds nothing left to cancel.
    if (body) resources().close(rid);
    reply(core::as<ByteArray>(std::move(body)));
  });
}

Result<void> http_fetch_cancel(Call&, std::uint32_t rid) {
  SHELL_TRY(auto f, resource<Fetch>(rid));
  // Aborting does not remove the resource, so a body asked for later on this id is answered with
  // the cancellation, unless the transfer had already ended.
  f->abort();
  return {};
}

}  // namespace cmd

std::unique_ptr<Plugin> http_plugin() { return std::make_unique<RowPlugin<HttpRows>>(); }

}  // namespace shell

namespace {

// The result is inverted for use in an `if`: an error when reading failed, nothing on success. On
// failure `out` is left as it was.
template <class T>
std::optional<core::Error> read_field(const core::Json& j, const char* key, T& out) {
  auto r = core::field<T>(j, key);
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

// Refusals worded as the page has always read them.
core::Result<shell::FetchConfig> core::Decoder<shell::FetchConfig>::decode(const core::Json& j) {
  if (!j.is_object() || !j.contains("url") || !j["url"].is_string()) return core::fail("expected an object with a url");
  shell::FetchConfig cfg;
  cfg.url = j["url"].get<std::string>();
  if (auto e = read_field(j, "method", cfg.method)) return std::move(*e);
  // Absent and null headers leave the field empty, while `[]` gives a present but empty list.
  // `[["Accept", "text/html"]]` passes; `{"Accept": "text/html"}` and a pair with a numeric value
  // are refused.
  if (auto h = j.find("headers"); h != j.end() && !h->is_null()) {
    if (!h->is_array()) return core::fail("headers are [name, value] pairs");
    cfg.headers.emplace();
    for (const auto& p : *h) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
        return core::fail("headers are [name, value] pairs");
      cfg.headers->emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    }
  }
  if (auto e = read_field(j, "data", cfg.data)) return std::move(*e);
  if (auto e = read_field(j, "connectTimeout", cfg.connectTimeout)) return std::move(*e);
  if (auto e = read_field(j, "maxRedirections", cfg.maxRedirections)) return std::move(*e);
  return cfg;
}
