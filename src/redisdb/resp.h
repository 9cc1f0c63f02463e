// The wire protocol: typed reply values, a strict incremental parser for RESP2
// and RESP3, and the request encoder. Pure code, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace redisdb {

// One reply as the server sent it. Aggregates keep their children in `elems`:
// a map as key, value, key, value...; an attribute as its pairs followed by the
// reply it is attached to (always last); a push as its elements (the first is
// the push kind).
struct Reply {
  enum class Kind : std::uint8_t {
    nil,
    integer,
    bulk,  // bytes in `str`
    array,
    simple,  // text in `str`
    ok,      // the simple string OK
    map,
    attribute,
    set,
    dbl,       // `dbl`
    boolean,   // `integer` is 0 or 1
    verbatim,  // format tag in `tag`, text in `str`
    bignum,    // decimal digits with an optional leading '-' in `str`
    push,
    error,  // "CODE message" in `str`
  };

  Kind kind = Kind::nil;
  std::array<char, 3> tag{};  // verbatim format, e.g. "txt"
  std::int64_t integer = 0;
  double dbl = 0;
  std::string str;
  std::vector<Reply> elems;

  static Reply nil_() { return {}; }
  static Reply int_(std::int64_t v) {
    Reply r;
    r.kind = Kind::integer;
    r.integer = v;
    return r;
  }
  static Reply text(Kind k, std::string s) {
    Reply r;
    r.kind = k;
    r.str = std::move(s);
    return r;
  }
  static Reply bulk(std::string s) { return text(Kind::bulk, std::move(s)); }
  static Reply aggregate(Kind k, std::vector<Reply> e) {
    Reply r;
    r.kind = k;
    r.elems = std::move(e);
    return r;
  }
  static Reply array(std::vector<Reply> e) { return aggregate(Kind::array, std::move(e)); }

  bool is_error() const { return kind == Kind::error; }
  // The first error reply in document order, this one or nested anywhere.
  const Reply* find_error() const;
};

// Takes the elements of a top-level array or set (or another aggregate the sink
// takes) one at a time as they are
// read, instead of the parser keeping them: a reply of a million elements is
// then never held whole. Elements nested deeper are built as usual and come
// whole with their element.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // The kinds of top-level aggregate the sink takes (arrays and sets unless it says more).
  virtual bool takes(Reply::Kind kind) const { return kind == Reply::Kind::array || kind == Reply::Kind::set; }
  // The aggregate begins, with the count of elements it claims (0 when streamed;
  // a map's keys and values each count).
  virtual void begin(Reply::Kind kind, std::uint64_t count) = 0;
  // A bulk-string element; the bytes are the parser's and last until the call returns.
  virtual void bulk(std::string_view bytes) = 0;
  // Any other element, whole (a bulk string sent in parts among them).
  virtual void element(Reply&& e) = 0;
  virtual void end() = 0;
  // The memory the sink holds of the reply so far, counted against the parser's caps.
  virtual std::uint64_t held() const { return 0; }
};

// Parses a byte stream of replies. Feed bytes as they arrive and take replies
// while `next` says `ok`. Nothing is ever read past the buffer: truncated input
// is `incomplete`, malformed input is `error` (and stays so: the stream cannot
// be trusted after that).
class Parser {
 public:
  enum class Status { ok, incomplete, error };

  // Guards against a hostile or broken peer; real replies stay far below them.
  static constexpr std::uint64_t kMaxLength = std::uint64_t(1) << 32;    // one aggregate count
  static constexpr std::uint64_t kMaxString = std::uint64_t(512) << 20;  // one string, as Redis's proto-max-bulk-len
  static constexpr std::uint64_t kMaxReply = std::uint64_t(1) << 30;     // memory held by one reply being read
  // ... and never more than twice its bytes received and this much: a tree of
  // small elements costs some 80 bytes each, "_\r\n" three on the wire.
  static constexpr std::uint64_t kHeldBeyondTwice = std::uint64_t(64) << 20;
  static constexpr std::size_t kMaxLine = std::size_t(64) << 20;  // one header or simple line
  static constexpr std::size_t kMaxDepth = 1024;                  // nesting of aggregates

  void feed(std::string_view bytes);
  // Room for `n` bytes to be read into directly; `commit` says how many were.
  char* prepare(std::size_t n);
  void commit(std::size_t n);

  Status next(Reply& out);
  // As above, but when the next reply is an aggregate the sink takes its elements go to
  // `sink` (which must outlive the reply) and `out` is left that aggregate
  // without them. Only the call that starts a reply picks its sink.
  Status next(Reply& out, ReplySink* sink);
  // Whether a reply has been begun and not finished.
  bool mid_reply() const { return !stack_.empty(); }
  // The memory counted for the reply being read, its sink's included (0 between replies).
  std::uint64_t held() const { return reply_bytes_ + (sink_ ? sink_->held() : 0); }
  const std::string& error() const { return error_; }
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  struct Frame {
    Reply node;
    std::uint64_t remaining = 0;  // children still expected (for a map: keys and values)
    bool streamed = false;        // ends with "." instead of a count
    bool chunks = false;          // a streamed string collecting ";len" parts
    // For an element of a reply going to a sink: what was held when it began.
    std::uint64_t held_before = 0;
  };

  Status fail(std::string msg);
  // Reads the line starting at `pos_ + 1` (after the type byte); false when incomplete.
  bool line(std::string_view& out, Status& st);
  // Reads one element at `pos_`: ok with `have` set when it is whole (a
  // scalar, a string, an empty or ended aggregate), ok without when it opened
  // an aggregate or took a string part, else incomplete or error.
  Status element(Reply& out, bool& have);
  // The steps of element(), by the element's type byte. A Header is that byte,
  // the line after it and where the line ends.
  struct Header {
    char type;
    std::string_view text;
    std::size_t after;
  };
  Status take(const Header& h, Reply&& r, Reply& out, bool& have);  // whole once its line is read
  Status one_line(const Header& h, Reply& out, bool& have);         // "+", "-", ":", "_", "#", ",", "("
  Status blob(const Header& h, Reply& out, bool& have);             // "$", "!", "=": a length, then bytes
  Status begin_string_parts(const Header& h);                       // "$?"
  Status string_part(Reply& out, bool& have);                       // ";len" inside it, ";0" ends it
  Status aggregate(const Header& h, Reply& out, bool& have);        // "*", "~", "%", ">", "|"
  Status push_frame(const Header& h, Reply::Kind kind, std::uint64_t remaining, bool streamed);
  Status end_streamed(const Header& h, Reply& out, bool& have);  // "."
  // Whether the innermost frame is a top-level aggregate going to the sink.
  bool sinking() const { return sink_ && stack_.size() == 1; }
  // Hands a finished element to the innermost frame: ok when a top-level reply
  // is done, incomplete when more is to come, error when it would hold too much.
  Status deliver(Reply&& r, Reply& out);
  // Room for one more element (of `expected` still to come, 0 when unknown),
  // counted before it is taken: old and new storage both, while they are copied.
  bool grow(std::vector<Reply>& elems, std::uint64_t expected);
  // Counts `bytes` against the reply being read; false once it passes the caps.
  bool charge(std::uint64_t bytes);
  void refund(std::uint64_t bytes) { reply_bytes_ -= std::min(bytes, reply_bytes_); }
  void compact();

  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t prepared_ = 0;
  std::vector<Frame> stack_;
  ReplySink* offered_ = nullptr;  // for the reply about to begin
  ReplySink* sink_ = nullptr;     // taking the reply being read
  std::uint64_t reply_bytes_ = 0;
  std::uint64_t reply_read_ = 0;  // bytes of the reply taken from the buffer so far
  std::string error_;
};

// The request form of one command: an array of bulk strings.
void encode_command(std::string& out, const std::vector<std::string>& args);
std::string encode_command(const std::vector<std::string>& args);

}  // namespace redisdb
