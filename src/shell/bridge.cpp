#include "shell/bridge.h"

#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "core/json_text.h"
#include "core/port.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace shell {

// An answer that may come in parts while it is made (core::AnswerParts): the
// reply waiting for its next text (the invoke's, then each part request's)
// and the command's own answer once it came. Every invocation of the page has
// one; only a command that declares its parts uses it.
struct PartedAnswer {
  std::shared_ptr<core::AnswerParts> out = std::make_shared<core::AnswerParts>();
  WebKitScriptMessageReply* waiting = nullptr;
  JSCContext* ctx = nullptr;  // the waiting reply's
  bool head_sent = false;
  bool done = false;
  std::optional<core::Json> last;

  PartedAnswer() = default;
  PartedAnswer(const PartedAnswer&) = delete;
  PartedAnswer& operator=(const PartedAnswer&) = delete;
  ~PartedAnswer() {
    out->abandon();
    if (waiting) webkit_script_message_reply_unref(waiting);
    if (ctx) g_object_unref(ctx);
  }
  void wait(WebKitScriptMessageReply* reply, JSCContext* c) {
    webkit_script_message_reply_ref(reply);
    waiting = reply;
    ctx = JSC_CONTEXT(g_object_ref(c));
  }
  // Answers the waiting reply with `v` (taken).
  void answer(JSCValue* v) {
    webkit_script_message_reply_return_value(waiting, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(waiting);
    g_object_unref(ctx);
    waiting = nullptr;
    ctx = nullptr;
  }
};

// A text answer longer than kTextPart reaches the page in parts of about that
// size, each asked for by the page in turn. As one message its megabytes were
// copied into fresh memory three times on each side of WebKit's reply (a page
// fault per 4 KiB); a part's buffers are taken again by the next part. The
// window benchmark (bench/ui/run.sh window) times it.
struct HeldTexts {
  struct Rest {
    std::shared_ptr<const core::AnswerText> text;
    std::size_t at = 0;
    // An answer sent an array's elements at a time (`at` past the array's
    // opening bracket or at the comma after an element).
    bool elements = false;
    // An answer still being made: its next part is taken from there.
    std::shared_ptr<PartedAnswer> stream = nullptr;
  };
  // Whole texts a page left unread are dropped past this many. A stream is
  // never counted: it holds at most kPartsWaiting parts, and the page reads
  // each to its end (or goes, which ends them all).
  static constexpr std::size_t kMaxHeld = 16;
  std::map<std::int32_t, Rest> rest;
  std::int32_t next = 1;
  // The page's invocations not answered whole yet.
  std::vector<std::shared_ptr<PartedAnswer>> live;

  void forget(const std::shared_ptr<PartedAnswer>& s) { std::erase(live, s); }
  // The page will ask for no more of `s`: its command stops waiting to hand
  // parts on. An answer whose parts went out is answered with a failure now;
  // any other still gets the command's answer (the page may wait for it).
  void end(const std::shared_ptr<PartedAnswer>& s);
  void end_all() {
    for (const auto& s : std::vector(live)) end(s);
  }
};

namespace {

constexpr std::size_t kTextPart = std::size_t(1) << 20;

constexpr std::size_t kMaxQueuedEvents = 65536;
constexpr const char* kTokenHeader = "x-quorin-token";

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int());
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string dump(const core::Json& j) { return core::dump_json(j); }

// A JSC string of the UTF-8 text `T` holds, the buffer handed over without a
// copy here (jsc_value_new_string would measure and convert it the slow way).
template <class T>
JSCValue* js_string(JSCContext* ctx, T text, std::string_view (*view)(const T&)) {
  auto* held = new T(std::move(text));
  const std::string_view v = view(*held);
  GBytes* bytes = g_bytes_new_with_free_func(
      v.data(), v.size(), [](gpointer p) { delete static_cast<T*>(p); }, held);
  JSCValue* s = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return s;
}

std::string_view whole(const std::string& s) { return s; }

// Puts `more`: the number the rest of the text is asked for under.
void put_more(JSCContext* ctx, JSCValue* obj, HeldTexts& held, HeldTexts::Rest r) {
  const std::int32_t id = held.next;
  held.next = held.next == INT32_MAX ? 1 : held.next + 1;
  held.rest[id] = std::move(r);
  const auto whole = [](const auto& e) { return !e.second.stream; };
  if (static_cast<std::size_t>(std::ranges::count_if(held.rest, whole)) > HeldTexts::kMaxHeld)
    held.rest.erase(std::ranges::find_if(held.rest, whole));
  JSCValue* more = jsc_value_new_number(ctx, id);
  jsc_value_object_set_property(obj, "more", more);
  g_object_unref(more);
}

// Sets obj[name] to `v` (taken).
void put_value(JSCValue* obj, const char* name, JSCValue* v) {
  jsc_value_object_set_property(obj, name, v);
  g_object_unref(v);
}

// {ok: true, result (taken)}.
JSCValue* ok_object(JSCContext* ctx, JSCValue* result) {
  JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
  put_value(obj, "ok", jsc_value_new_boolean(ctx, TRUE));
  put_value(obj, "result", result);
  return obj;
}

// An answer's first part when it comes in parts: {ok: true, parts: the
// array's key, result: the text up to and with the array's opening bracket}.
JSCValue* head_object(JSCContext* ctx, std::string head, const std::string& key) {
  JSCValue* obj = ok_object(ctx, js_string(ctx, std::move(head), whole));
  put_value(obj, "parts", jsc_value_new_string(ctx, key.c_str()));
  return obj;
}

// {ok: true, result: the text from r.at, up to a part's length, more: the
// number to ask for the rest under, when there is a rest}, and json: true on
// the first part of a JSON text, which the page parses once it has it whole. A
// part ends on a character's first byte, so each is UTF-8.
JSCValue* text_part(JSCContext* ctx, HeldTexts& held, HeldTexts::Rest r, bool json = false) {
  const std::string_view all = core::text_of(*r.text);
  // The page asks for this part once it has the ones before.
  core::port::drop_pages(all.data(), r.at);
  std::size_t end = all.size() - r.at > kTextPart ? r.at + kTextPart : all.size();
  while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) --end;
  const std::string_view part = all.substr(r.at, end - r.at);
  using Keep = std::shared_ptr<const core::AnswerText>;
  GBytes* bytes = g_bytes_new_with_free_func(
      part.data(), part.size(), [](gpointer p) { delete static_cast<Keep*>(p); }, new Keep(r.text));
  JSCValue* result = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  JSCValue* obj = ok_object(ctx, result);
  if (json) put_value(obj, "json", jsc_value_new_boolean(ctx, TRUE));
  if (end < all.size()) put_more(ctx, obj, held, {std::move(r.text), end, false});
  return obj;
}

// A long answer whose array at `key` is declared to come in parts: the head
// (head_object, more), then parts {ok: true, result: a JSON array of the next
// elements (about a part's length), more} up to the last, which has the text
// from the array's closing bracket on as `tail` instead of more. The page
// parses each part while the next is made, and never joins, nor parses in
// one piece, the whole text; each part's elements are found as it is made,
// so none waits for a pass over the whole.
JSCValue* parts_head(JSCContext* ctx, HeldTexts& held, std::shared_ptr<const core::AnswerText> text, std::size_t open,
                     const std::string& key) {
  const std::string_view all = core::text_of(*text);
  JSCValue* obj = head_object(ctx, std::string(all.substr(0, open + 1)), key);
  put_more(ctx, obj, held, {std::move(text), open + 1, true});
  return obj;
}

JSCValue* reply_value(JSCContext* ctx, core::Json&& answer, HeldTexts& held, const std::string& key = {});

// The failure of an answer whose parts cannot be cut from its text.
core::Json uncut() { return answer_json(core::fail("the answer's parts cannot be read")); }

JSCValue* elements_part(JSCContext* ctx, HeldTexts& held, HeldTexts::Rest r) {
  const std::string_view all = core::text_of(*r.text);
  core::port::drop_pages(all.data(), r.at);
  const auto end = core::elements_cut(all, r.at, kTextPart);
  if (!end) return reply_value(ctx, uncut(), held);
  const std::size_t from = all[r.at] == ',' ? r.at + 1 : r.at;
  std::string part;
  part.reserve(*end - from + 2);
  part.push_back('[');
  part.append(all.substr(from, *end - from));
  part.push_back(']');
  JSCValue* obj = ok_object(ctx, js_string(ctx, std::move(part), whole));
  if (all[*end] == ']') {
    put_value(obj, "tail", js_string(ctx, std::string(all.substr(*end)), whole));
  } else {
    r.at = *end;
    put_more(ctx, obj, held, std::move(r));
  }
  return obj;
}

// The reply: an answer whose result is one text (a whole-table export's
// megabytes) as an object holding it as a string (its first part, when long),
// so it is neither written as JSON here nor parsed there; a result written as
// a JSON text (a query's answer) the same way, its text taken as it is instead
// of written again into an envelope, a long one cut at the array `key` the
// command declared; any other as its JSON text. The page parses JSON
// (building its objects here would make them twice: here and, after the copy
// between processes, in the page).
JSCValue* reply_value(JSCContext* ctx, core::Json&& answer, HeldTexts& held, const std::string& key) {
  if (auto text = core::take_result_text(answer)) {
    answer = core::Json();
    return text_part(ctx, held, {std::make_shared<const core::AnswerText>(std::move(*text)), 0, false});
  }
  if (auto json = core::take_result_json(answer)) {
    answer = core::Json();
    auto text = std::make_shared<const core::AnswerText>(std::move(*json));
    if (!key.empty() && core::text_of(*text).size() > kTextPart) {
      if (auto open = core::array_open(core::text_of(*text), key))
        return parts_head(ctx, held, std::move(text), *open, key);
    }
    return text_part(ctx, held, {std::move(text), 0, false}, true);
  }
  std::string s = dump(answer);
  answer = core::Json();  // the text is all the page needs: never two copies at once
  return js_string(ctx, std::move(s), whole);
}

// The next text of a streamed answer for its waiting reply, when there is
// one: the head (head_object, more) or a part ({ok, result, more}) as the
// command put them, then the elements left in the command's own answer with
// the text after them ({ok, result, tail}), or its failure.
void pump(HeldTexts& held, const std::shared_ptr<PartedAnswer>& s) {
  if (s->done || !s->waiting) return;
  JSCContext* ctx = s->ctx;
  if (s->out->abandoned()) {
    s->done = true;
    s->answer(reply_value(ctx, answer_json(core::fail("the answer was left unread")), held));
    held.forget(s);
    return;
  }
  if (auto text = s->out->take()) {
    JSCValue* obj = s->head_sent ? ok_object(ctx, js_string(ctx, std::move(*text), whole))
                                 : head_object(ctx, std::move(*text), s->out->key());
    s->head_sent = true;
    put_more(ctx, obj, held, {nullptr, 0, true, s});
    s->answer(obj);
    return;
  }
  if (!s->last) return;  // the read goes on
  core::Json a = std::move(*s->last);
  s->last.reset();
  s->done = true;
  held.forget(s);
  std::optional<core::JsonTextBytes> json = core::take_result_json(a);
  if (!json) return s->answer(reply_value(ctx, std::move(a), held));
  const std::string_view all(reinterpret_cast<const char*>(json->data()), json->size());
  const auto open = core::array_open(all, s->out->key());
  const auto end = open ? core::elements_cut(all, *open + 1, all.size()) : std::nullopt;
  if (!end || all[*end] != ']') return s->answer(reply_value(ctx, uncut(), held));
  JSCValue* obj = ok_object(ctx, js_string(ctx, std::string(all.substr(*open, *end + 1 - *open)), whole));
  put_value(obj, "tail", js_string(ctx, std::string(all.substr(*end)), whole));
  s->answer(obj);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // A value JSON cannot write (a bigint) leaves null and an exception behind.
  // A raw text is taken out as UTF-8 before the rest is written as JSON.
  std::optional<core::Bytes> raw;
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "raw")) {
    JSCValue* r = jsc_value_object_get_property(value, "raw");
    if (jsc_value_is_string(r)) {
      GBytes* b = jsc_value_to_string_as_bytes(r);
      gsize n = 0;
      const auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(b, &n));
      raw = core::Bytes(d, d + n);
      g_bytes_unref(b);
    }
    g_object_unref(r);
    jsc_value_object_delete_property(value, "raw");
  }
  char* text = jsc_value_to_json(value, 0);
  jsc_context_clear_exception(ctx);
  auto msg = read_message(text);
  g_free(text);
  if (msg && bridge->answer_part(msg->value, ctx, reply)) {
    g_object_unref(ctx);
    return TRUE;
  }
  const std::shared_ptr<HeldTexts>& held = bridge->held();
  auto stream = std::make_shared<PartedAnswer>();
  stream->wait(reply, ctx);
  g_object_unref(ctx);
  held->live.push_back(stream);
  // Parts put by the command reach the waiting reply on the main thread.
  stream->out->on_put([weak = std::weak_ptr(stream), held_weak = std::weak_ptr(held)] {
    on_main([weak, held_weak] {
      auto s = weak.lock();
      auto h = held_weak.lock();
      if (s && h) pump(*h, s);
    });
  });
  auto answer = [stream, held](core::Json answer) {
    if (stream->done) return;  // left by the page: nobody to tell
    if (stream->out->begun()) {
      stream->last = std::move(answer);
      return pump(*held, stream);
    }
    stream->done = true;
    held->forget(stream);
    stream->answer(reply_value(stream->ctx, std::move(answer), *held, stream->out->key()));
  };
  // Every message is answered: the page's call would otherwise wait for ever.
  if (!msg)
    answer(answer_json(std::move(msg).take_error()));
  else
    bridge->on_message(*msg, std::move(answer), std::move(raw), stream->out);
  return TRUE;
}

void finish_json(WebKitURISchemeRequest* request, const core::Json& body) {
  // The response body is the dumped text itself, freed with the stream.
  auto* s = new std::string(dump(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      s->data(), s->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, s);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

core::Bytes read_body(WebKitURISchemeRequest* request) {
  core::Bytes out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  unsigned char buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(body);
  return out;
}

}  // namespace

void HeldTexts::end(const std::shared_ptr<PartedAnswer>& s) {
  s->out->abandon();
  if (s->head_sent || s->out->begun()) {
    forget(s);
    pump(*this, s);
  }
}

core::Result<core::ParsedJson> read_message(const char* json_text) {
  if (!json_text)
    return core::fail(core::Code::invalid_argument, "invocation cannot be read: its value has no JSON form");
  auto parsed = core::parse_json_noting_repeats(json_text);
  if (!parsed) return core::fail(core::Code::invalid_argument, "invocation cannot be read: its JSON text is not valid");
  return std::move(*parsed);
}

core::Json answer_json(core::Result<core::Json>&& r) {
  core::Json j = core::Json::object();
  core::put_answer(j, std::move(r));
  return j;
}

Bridge::Bridge(Application& app, Window& window)
    : app_(app), window_(window), token_(random_token()), held_(std::make_shared<HeldTexts>()) {}

Bridge::~Bridge() {
  held_->rest.clear();
  held_->end_all();
  if (view_) {
    WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(m, this);
  }
}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(view);
  std::string source = replace_all(kBridgeScript, "@TOKEN@", token_);
  source = replace_all(source, "@INVOKE_URL@", std::string(kOrigin) + kInvokePath);
  source = replace_all(source, "@SCHEME@", kScheme);
  std::string pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(m, script);
  webkit_user_script_unref(script);
  g_signal_connect(m, "script-message-with-reply-received::quorin", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(m, "quorin", nullptr);
}

bool Bridge::admitted(const core::Json& token_value) const {
  if (window_.label() != "main" || !view_) return false;
  if (!token_value.is_string() || token_value.get_ref<const std::string&>() != token_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  std::string prefix = std::string(kOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void Bridge::on_message(const core::ParsedJson& parsed, std::function<void(core::Json)> answer,
                        std::optional<core::Bytes> raw, std::shared_ptr<core::AnswerParts> parts) {
  const core::Json& msg = parsed.value;
  std::string cmd;
  if (msg.is_object()) {
    if (auto it = msg.find("cmd"); it != msg.end() && it->is_string()) cmd = it->get<std::string>();
  }
  const core::Json token = msg.is_object() && msg.contains("token") ? msg["token"] : core::Json();
  if (!admitted(token)) {
    answer(answer_json(core::fail(core::Code::denied, refused_text(cmd.empty() ? std::string("(none)") : cmd))));
    return;
  }
  if (msg.value("ready", false)) {
    ready_ = true;
    flush();
    answer(answer_json(core::Json(nullptr)));
    return;
  }
  if (cmd.empty()) {
    answer(answer_json(core::fail("invocation has no command name")));
    return;
  }
  core::Invocation inv;
  inv.name = cmd;
  if (raw) {
    inv.payload = std::move(*raw);
    const auto h = msg.find("headers");
    if (h == msg.end() || !h->is_object()) {
      answer(answer_json(core::fail("a raw invocation's headers must be an object of texts")));
      return;
    }
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it.value().is_string()) {
        answer(answer_json(core::fail("a raw invocation's headers must be an object of texts")));
        return;
      }
      std::string n = it.key();
      for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
      inv.headers[n] = it.value().get<std::string>();
    }
  } else {
    inv.payload = msg.contains("args") ? msg["args"] : core::Json::object();
  }
  if (auto twice = core::note_repeated_args(inv, parsed.repeated)) {
    answer(answer_json(core::fail("invocation repeats `{}`", *twice)));
    return;
  }
  inv.parts = std::move(parts);
  auto shared = std::make_shared<std::function<void(core::Json)>>(std::move(answer));
  inv.respond = [shared](core::Result<core::Json> r) {
    core::Json a = answer_json(std::move(r));
    on_main([shared, a = std::move(a)]() mutable { (*shared)(std::move(a)); });
  };
  app_.route(std::move(inv), window_.label());
}

void Bridge::handle_raw(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string cmd = path ? std::string(path).substr(std::strlen(kInvokePath)) : std::string();
  char* unescaped = g_uri_unescape_string(cmd.c_str(), nullptr);
  if (unescaped) {
    cmd = unescaped;
    g_free(unescaped);
  }
  core::Headers headers;
  std::string token;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string n(name);
      for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
      if (n == kTokenHeader)
        token = value;
      else
        headers[n] = value;
    }
  }
  if (!admitted(core::Json(token))) {
    finish_json(request, answer_json(core::fail(core::Code::denied, refused_text(cmd))));
    return;
  }
  core::Invocation inv;
  inv.name = cmd;
  inv.payload = read_body(request);
  inv.headers = std::move(headers);
  g_object_ref(request);
  inv.respond = [request](core::Result<core::Json> r) {
    core::Json a = answer_json(std::move(r));
    on_main([request, a = std::move(a)] {
      finish_json(request, a);
      g_object_unref(request);
    });
  };
  app_.route(std::move(inv), window_.label());
}

void Bridge::page_started() {
  ready_ = false;
  // the new document asks for none of them
  held_->rest.clear();
  held_->end_all();
}

bool Bridge::answer_part(const core::Json& msg, JSCContext* ctx, WebKitScriptMessageReply* reply) {
  if (!msg.is_object() || !msg.contains("part")) return false;
  JSCValue* v = nullptr;
  const core::Json& id = msg["part"];
  const bool number = id.is_number_integer() && id.get<std::int64_t>() > 0 && id.get<std::int64_t>() <= INT32_MAX;
  const auto it = number ? held_->rest.find(static_cast<std::int32_t>(id.get<std::int64_t>())) : held_->rest.end();
  if (!admitted(msg.contains("token") ? msg["token"] : core::Json())) {
    v = reply_value(ctx, answer_json(core::fail(core::Code::denied, refused_text("(part)"))), *held_);
  } else if (it == held_->rest.end()) {
    v = reply_value(ctx, answer_json(core::fail(core::Code::not_found, "no text answer is held under that number")),
                    *held_);
  } else {
    HeldTexts::Rest r = std::move(it->second);
    held_->rest.erase(it);
    if (r.stream) {
      // answered once the command has put the next part
      r.stream->wait(reply, ctx);
      pump(*held_, r.stream);
      return true;
    }
    v = r.elements ? elements_part(ctx, *held_, std::move(r)) : text_part(ctx, *held_, std::move(r));
  }
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return true;
}

void Bridge::send_event(const std::string& event, const core::Json& payload) {
  queue_.emplace_back(event, dump(payload));
  if (queue_.size() > kMaxQueuedEvents) queue_.pop_front();
  if (ready_) flush();
}

void Bridge::flush() {
  while (ready_ && view_ && !queue_.empty()) {
    auto [event, payload] = std::move(queue_.front());
    queue_.pop_front();
    std::string script =
        "window.__QUORIN_DELIVER__&&window.__QUORIN_DELIVER__(" + dump(core::Json(event)) + "," + payload + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace shell
