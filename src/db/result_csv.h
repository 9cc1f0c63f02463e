// Every CSV the database page exports, made natively: a whole table from the
// rows' JSON texts as ResultText streams them (neither held as an answer nor
// parsed into page objects), and a result the page shows from the JSON text of
// its rows. Cells are the values as the page sees them once it has parsed the
// answer: numbers as its script engine prints them, objects and arrays as it
// writes them back to JSON, with its own key order. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <vector>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "db/result_text.h"

namespace db {

// The CSV (the header line of the column names, one line per row, no line
// feed after the last) written as the JSON string text that carries it, while
// the rows arrive. With no row at all the answer has no column, so no header.
class CsvRows : public RowSink {
 public:
  // `cap`: the result cap the rows are held to (answer_room).
  explicit CsvRows(std::size_t cap = 0);
  // The header of `columns` (a JSON array of strings) written now, for a result
  // whose columns are known though it may have no row; rows then add their
  // cells only.
  void start(std::string_view columns);
  void row(std::string_view columns, std::string_view row) override;
  // A row already read into its members' key and value texts (valid JSON
  // tokens), or a null row, after start(); false once the CSV has failed.
  bool members(const std::vector<std::string_view>& keys, const std::vector<std::string_view>& values, bool null_row);
  // The CSV as an answer (core::json_text); a row it could not read fails it.
  core::Result<core::Json> finish() &&;

 private:
  bool header(std::string_view columns);
  bool cells(std::string_view row);
  bool put_cells(const std::vector<std::string_view>& keys, const std::vector<std::string_view>& values);

  core::JsonTextWriter out_;
  std::string scratch_;
  std::string columns_text_;
  std::vector<std::string_view> columns_;
  std::vector<std::string_view> keys_, values_;
  bool started_ = false;
  bool ok_ = true;
};

// How a column's cell in PostgreSQL's COPY text form becomes the page's cell.
enum class CellKind {
  text,     // the text itself (text, varchar, char, name, uuid)
  number,   // a number as the answer keeps it (integers, floats, numeric)
  boolean,  // t or f
  json,     // the server's JSON rendering of the value (to_json)
};

// The same CSV as CsvRows gives for the same rows, made from the lines of a
// COPY ... TO STDOUT (text form) whose columns are `names`, read by `kinds`.
class CsvCopyRows {
 public:
  CsvCopyRows(const std::vector<std::string>& names, std::vector<CellKind> kinds, std::size_t cap = 0);
  // One line without its line feed; false when it is not one of these rows.
  bool line(std::string_view line);
  core::Result<core::Json> finish() &&;

 private:
  bool cell(CellKind kind, std::string_view text);

  core::JsonTextWriter out_;
  std::string header_;
  std::vector<CellKind> kinds_;
  std::string field_, scratch_, decoded_;
  core::JsonTextWriter json_;
  std::vector<std::size_t> members_;
  std::size_t refused_rows_ = 0;  // before the header
  bool refused_ = false;
  bool started_ = false;
  bool ok_ = true;
};

// The CSV of a result the page holds: its `columns` in order and `rows`, the
// JSON text of its rows array as the page's JSON.stringify writes it (compact,
// escaped only where it escapes). Any other text fails, as an unreadable row.
core::Result<core::Json> rows_csv(const std::vector<std::string>& columns, std::string_view rows);
// The same from the body the page posts: the JSON array of the column names,
// a line feed, then the rows text.
core::Result<core::Json> result_csv(std::string_view body);

// The same CSV from the body's columns line (the JSON array of the names) and
// the rows array of a db_query answer as ResultText wrote it (kept by the
// session), giving the bytes rows_csv gives for the page's text of those rows.
core::Result<core::Json> kept_rows_csv(std::string_view columns, std::string_view rows);

// A JSON number token as the page prints the number it parses from it.
std::string page_number_text(std::string_view token);

}  // namespace db
