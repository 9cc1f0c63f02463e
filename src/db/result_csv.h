// The database page's CSV of a query result, made natively from the result's
// JSON text (as ResultText writes it) so a whole-table export need not be
// parsed into page objects first. The bytes are the ones the page's builder
// gives for the same answer once the page has parsed it: cells are the values
// as the page sees them (numbers as the page prints them, objects and arrays as
// it writes them back to JSON, with its own key order). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace db {

// `result`: a QueryResult's compact JSON text. The CSV (the header line of the
// column names, one line per row, no line feed after the last) as an answer:
// one JSON string text (core::json_text), written in one pass.
core::Result<core::Json> csv_answer_of(std::string_view result);

// A JSON number token as the page prints the number it parses from it.
std::string page_number_text(std::string_view token);

}  // namespace db
