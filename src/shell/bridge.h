// The invoke bridge of one window: a script message handler with reply for JSON
// invocations (and raw ones of a text), a POST to the asset scheme for raw
// bytes, and the event channel back to the page. Invocations are admitted only from the top frame of window
// "main" while it shows the application's own origin: the bridge script is
// injected into that frame alone and carries a per-window secret that every
// invocation must present. Main thread only.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/call.h"
#include "core/json.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace shell {

class Application;
class Window;
struct HeldTexts;

inline constexpr const char* kScheme = "talvex";
inline constexpr const char* kOrigin = "talvex://localhost";
inline constexpr const char* kInvokePath = "/__quorin__/invoke/";

class Bridge {
 public:
  Bridge(Application& app, Window& window);
  ~Bridge();

  // Installs the bridge script and the message handler on the web view.
  void attach(WebKitWebView* view);

  // Sends an event to the page, or queues it until the page has loaded.
  void send_event(const std::string& event, const core::Json& payload);
  // A new document is loading in the main frame: events queue until it is ready.
  void page_started();

  // A raw invocation posted to the scheme (upload_chunk): answered with a JSON body.
  void handle_raw(WebKitURISchemeRequest* request);

  // Handles one message of the page; `answer` receives {ok, result|error and code}. Keys
  // repeated inside `args` are noted for the argument readers. `raw`: the text
  // of a raw invocation taken out of the message, which then holds its headers.
  // `parts`: where the answer may go in parts while it is made.
  void on_message(const core::ParsedJson& msg, std::function<void(core::Json)> answer,
                  std::optional<core::Bytes> raw = std::nullopt, std::shared_ptr<core::AnswerParts> parts = nullptr);
  // The next part of a long text answer, when `msg` asks for one ({token,
  // part}): answered through `reply` with values of `ctx`, true; false for any
  // other message.
  bool answer_part(const core::Json& msg, JSCContext* ctx, WebKitScriptMessageReply* reply);
  const std::shared_ptr<HeldTexts>& held() const { return held_; }

 private:
  bool admitted(const core::Json& token_value) const;
  void flush();

  Application& app_;
  Window& window_;
  WebKitWebView* view_ = nullptr;
  std::string token_;
  bool ready_ = false;
  std::deque<std::pair<std::string, std::string>> queue_;  // event, payload JSON
  // The rest of the long text answers the page is taking in parts; shared
  // with the answers still on their way.
  std::shared_ptr<HeldTexts> held_;
};

// The message of the page as the web view wrote it in JSON (null when it could
// not), read for on_message; a failure is the text the page is answered with.
core::Result<core::ParsedJson> read_message(const char* json_text);

// The answer object the page receives for a result, the result moved in.
core::Json answer_json(core::Result<core::Json>&& r);

}  // namespace shell
