// A QueryResult written as compact JSON text while its rows arrive, so a big
// result is never held as values nor copied: the text is byte for byte what
// to_json of the record would give for the same rows (rows read as
// read_row_json and number_value read them). Not thread-safe; one per statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"
#include "db/db.h"

namespace db {

// Takes a result's rows one at a time instead of the answer holding them.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // `columns`: the answer's column list as JSON text, `row`: one row's text
  // (an object or null), both as the answer would hold them.
  virtual void row(std::string_view columns, std::string_view row) = 0;
};

// The room an answer's text may take when the rows it is made of are held to
// `cap` bytes: a quarter more, for keys, separators and escapes; no cap, none.
inline std::size_t answer_room(std::size_t cap) { return cap < std::size_t(-1) / 2 ? cap + cap / 4 : 0; }

class ResultText {
 public:
  // `cap`: the result cap the rows are held to. Room for the text they may
  // make is reserved once the answer is big (answer_room).
  explicit ResultText(std::size_t cap = 0) : body_(answer_room(cap)) {}

  // One row as a JSON text of the server's (PostgreSQL's rendering of a row);
  // a text the reader refuses is a null row. Until columns are given, the
  // first row that is an object with a key gives them (its keys, in order).
  void json_row(std::string_view text);

  // Rows made cell by cell, for a statement whose result columns are `names`:
  // a name given twice keeps its first place and its last value.
  void plan_cells(const std::vector<std::string>& names);
  // One row: cell(i) is asked for the positions that end up in the object only.
  template <class Cell>
  void cells_row(Cell&& cell) {
    begin_row();
    body_.push_back('{');
    for (std::size_t k = 0; k < emit_.size(); ++k) {
      if (k) body_.push_back(',');
      append(keys_[k]);
      body_.push_back(':');
      write_value(cell(emit_[k]));
    }
    body_.push_back('}');
    if (!columns_set_ && !emit_.empty()) set_columns(keys_);
    end_row();
  }

  // Rows made from each column's text as PostgreSQL sends it, for a
  // statement whose result columns are `names`, each of a type whose JSON
  // rendering that text gives (`kinds`): a row comes out as json_row makes the
  // server's rendering of it, a null row included (a json cell the reader
  // refuses). Names as plan_cells takes them.
  enum class TextCell : std::uint8_t { string, number, boolean, json };
  void plan_text_cells(const std::vector<std::string>& names, std::vector<TextCell> kinds);
  // One row: cell(i) gives the text at position i, or none for NULL. Answers
  // the length of the row's text.
  template <class Cell>
  std::size_t text_cells_row(Cell&& cell) {
    begin_row();
    const std::size_t start = body_.size();
    body_.push_back('{');
    bool whole = true;
    for (std::size_t k = 0; k < emit_.size() && whole; ++k) {
      if (k) body_.push_back(',');
      append(keys_[k]);
      body_.push_back(':');
      const std::optional<std::string_view> text = cell(emit_[k]);
      if (!text)
        body_.append("null", 4);
      else
        whole = write_text_cell(kinds_[emit_[k]], *text);
    }
    if (!whole) {
      body_.resize(start);
      body_.append("null", 4);
    } else {
      body_.push_back('}');
      if (!columns_set_ && !emit_.empty()) set_columns(keys_);
    }
    const std::size_t length = body_.size() - start;
    end_row();
    return length;
  }

  // The column list as given, a name given twice listed twice (MySQL's).
  void columns(const std::vector<std::string>& names);

  // From here on every row goes to `sink` once the columns are known (rows
  // before that are held until then, or until finish()); the answer keeps none.
  void stream_to(RowSink* sink) { sink_ = sink; }
  // Hands the held rows on: the end of a streamed result.
  void flush_rows();

  std::size_t row_count() const { return rows_; }

  // Rows handed on while the read goes on (without a sink): once the rows
  // written since the last hand reach `size` bytes, `take` gets the text up to
  // the rows (the first time only; empty after) and those rows, separated by
  // commas; its false ends the read. The answer keeps only the rows not handed.
  using Hand = std::function<bool(std::string_view head, std::string_view rows)>;
  void hand_rows(std::size_t size, Hand take) {
    hand_size_ = size;
    hand_ = std::move(take);
  }
  // By the driver after each row: false once `take` said to stop.
  bool hand_on();
  bool handed() const { return handed_; }

  // The rows written and not handed on, separated by commas (the head is put
  // first when it was not).
  std::string_view rows_text();

  // The whole answer as core::json_text.
  core::Json finish(std::optional<std::uint64_t> affected, std::optional<std::int64_t> total) &&;
  // The same text, not yet wrapped.
  core::JsonTextBytes finish_text(std::optional<std::uint64_t> affected, std::optional<std::int64_t> total) &&;
  // The same text as db_query's ShownResult: `resultId` after them.
  core::JsonTextBytes finish_shown(std::optional<std::uint64_t> result_id) &&;
  // The record itself, for in-process readers.
  QueryResult record() &&;

 private:
  void begin_row();
  void end_row();
  void append(std::string_view s) { body_.append(s); }
  void write_value(const core::Json& v);
  bool write_text_cell(TextCell kind, std::string_view text);
  void set_columns(const std::vector<std::string>& key_texts);
  void put_head();
  void put_tail(std::optional<std::uint64_t> affected, std::optional<std::int64_t> total);

  core::JsonTextWriter body_;
  std::size_t rows_ = 0;
  bool columns_set_ = false;
  bool head_done_ = false;
  std::string columns_text_ = "[]";
  // Cell plan: the key texts in object order and the position each takes its value from.
  std::vector<std::string> keys_;
  std::vector<std::size_t> emit_;
  std::vector<TextCell> kinds_;  // by position, for text_cells_row
  RowSink* sink_ = nullptr;
  Hand hand_;
  std::size_t hand_size_ = 0;
  std::size_t head_len_ = 0;  // of the text before the rows, once put
  bool handed_ = false;
  bool fresh_ = false;  // rows were just handed: the next row needs no comma
  // Streamed rows written before the columns were known, each ended by '\n'.
  std::string held_;
  // Kept from row to row by the row reader.
  std::vector<std::size_t> members_;
  std::string decoded_;
};

// One column's value in the server's JSON rendering appended to `out` as json_row
// writes it inside a row (same rules, same depth limit); false when the reader
// refuses it. `members` and `decoded` are scratch kept by the caller.
bool member_json(std::string_view text, core::JsonTextWriter& out, std::vector<std::size_t>& members,
                 std::string& decoded);

// A QueryResult answer (a JSON text or a value) as the record.
QueryResult read_query_result(core::Json&& answer);

}  // namespace db
