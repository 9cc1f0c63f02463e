// Stored connections fetched from the service, and the lenient readers of
// their settings and of job arguments.
#include <charconv>

#include "agent/agent.h"
#include "core/http.h"
#include "service/service.h"

namespace agent {

std::optional<std::int64_t> int_of(const Json& v) {
  // is_number_integer() is also true for unsigned values, so these are excluded here and
  // range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  bool plus = !t.empty() && t[0] == '+';
  // from_chars accepts a leading minus but no plus, so the plus is taken off first.
  if (plus) t.remove_prefix(1);
  if (t.empty() || (t[0] == '-' && t.size() == 1)) return std::nullopt;
  for (std::size_t i = (t[0] == '-' ? 1 : 0); i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  // "+-3" has become "-3" by now and would otherwise read as -3.
  if (plus && t[0] == '-') return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The text is all digits here, so what fails is overflow: "9223372036854775808" gives nothing.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> arg_n(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  return int_of(*it);
}

std::optional<std::string> arg_s(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// connectionData that is text but not valid JSON stays a string; find() then passes over it and
// uses the record alone.
Conn make_conn(Json record) {
  Conn c;
  if (record.is_object()) {
    auto it = record.find("connectionData");
    if (it != record.end()) {
      if (it->is_string()) {
        Json parsed = Json::parse(it->get_ref<const std::string&>(), nullptr, false);
        c.data = parsed.is_discarded() ? *it : std::move(parsed);
      } else {
        c.data = *it;
      }
    }
  }
  // Moved last, because `it` points into the record while the data is copied out.
  c.record = std::move(record);
  return c;
}

// A key present in the data hides the record's, even when its value is null or of the wrong type:
// data {"port": null} over record {"port": 22} yields the null, and n("port") nothing. The pointer
// leads into this Conn and is valid only while that lives unchanged.
const Json* Conn::find(const char* key) const {
  if (data.is_object()) {
    auto it = data.find(key);
    if (it != data.end()) return &*it;
  }
  if (record.is_object()) {
    auto it = record.find(key);
    if (it != record.end()) return &*it;
  }
  return nullptr;
}

// Only a JSON true counts; 1 and "true" read as false.
bool Conn::b(const char* key) const {
  const Json* v = find(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> Conn::n(const char* key) const {
  const Json* v = find(key);
  return v ? int_of(*v) : std::nullopt;
}

// Empty text counts as absent, unlike in arg_s, and a number is given as its JSON text: 6379
// becomes "6379".
std::optional<std::string> Conn::s(const char* key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    if (v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
  }
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

core::Result<std::uint16_t> port_of(const Conn& c, std::uint16_t fallback) {
  // A port that int_of cannot read, such as "abc", also takes the fallback, while "70000" is read
  // and then refused.
  auto p = c.n("port");
  if (!p) return fallback;
  // A port out of range would reach an unrelated service (and for SSH record
  // a trusted key under that wrong port).
  if (*p < 0 || *p > 65535) return core::fail("Geçersiz port: {}", *p);
  return static_cast<std::uint16_t>(*p);
}

asio::awaitable<core::Result<Conn>> get_conn(const Env& env, std::optional<std::int64_t> connection_id) {
  if (!connection_id) co_return core::fail("İşte bağlantı yok");
  // The tool's client, so that the job's deadline also ends this request.
  auto c = tool_client(env);
  if (!c) co_return std::move(c).take_error();
  auto req = c->request("GET", "/api/connections/" + std::to_string(*connection_id));
  // Copied because the request is moved into fetch, and json_body still needs the address.
  std::string url = req.url;
  auto r = co_await core::http::fetch(std::move(req));
  if (!r) co_return std::move(r).take_error();
  if (!r->success()) co_return core::fail("Bağlantı bilgisi alınamadı (HTTP {})", r->status);
  auto record = devsync::json_body(*r, url);
  if (!record) co_return std::move(record).take_error();
  co_return make_conn(std::move(*record));
}

}  // namespace agent
