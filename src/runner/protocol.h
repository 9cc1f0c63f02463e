// The runner's line protocol: one request object in, one answer line out.
#pragma once

#include <string>

#include "core/call.h"
#include "core/json.h"
#include "core/result.h"

namespace runner {

// Turns one parsed request into an invocation (without a responder), or the
// text of why it is none. Keys repeated inside `args` are noted for the
// argument readers.
core::Result<core::Invocation> parse_request(const core::ParsedJson& req);

// The request's id, null when it has none.
core::Json request_id(const core::Json& req);

// `{"id":...,"ok":true,"result":...}` or `{"id":...,"ok":false,"error":"...","code":"..."}`,
// the result moved in (a JSON text result stays one, for core::write_json).
core::Json answer(const core::Json& id, core::Result<core::Json>&& r);
// The answer as one line's text.
std::string answer_line(const core::Json& id, core::Result<core::Json>&& r);

}  // namespace runner
