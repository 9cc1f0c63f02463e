/*
 * Turns bytes received from a Redis server into replies and encodes commands to send. Bytes enter
 * through feed, or prepare then commit; next reads element by element, and deliver puts each into
 * the innermost open Frame on stack_ or hands out the finished reply. An element not yet complete
 * leaves pos_ at its start, so next can be called again after more bytes. A sink that accepts a
 * top-level aggregate receives its elements as they are read, in place of a tree. Memory held is
 * weighed against bytes received throughout, and the first protocol error is final.
 */
#include "redisdb/resp.h"

#include "redisdb/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/port.h"

namespace redisdb {

// Depth first, so the earliest error in wire order is found. The pointer leads into this tree and
// is good only while the tree stands unchanged. For parsed replies kMaxDepth bounds the recursion.
const Reply* Reply::find_error() const {
  if (kind == Kind::error) return this;
  for (const auto& e : elems)
    if (const Reply* f = e.find_error()) return f;
  return nullptr;
}

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kMinElement = 3;  // the shortest element on the wire: "_\r\n"
// The bytes a reply's text takes outside the Reply itself.
std::uint64_t heap_bytes(const Reply& r) {
  // An empty string's capacity is what fits inside the object itself. Where that is 15, a capacity
  // of 15 counts as 0 and one of 20 as 21, with the terminator.
  static const std::size_t kInline = std::string().capacity();
  return r.str.capacity() > kInline ? r.str.capacity() + 1 : 0;
}

// Digits only, at most Parser::kMaxLength.
bool parse_length(std::string_view s, std::uint64_t& out) {
  // Nineteen digits cannot overflow 64 unsigned bits, so the loop needs no check of its own. Signs
  // are refused: callers handle "-1" and "?" before coming here.
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + std::uint64_t(c - '0');
  }
  if (v > Parser::kMaxLength) return false;
  out = v;
  return true;
}

// An optional sign, then digits; no overflow.
bool parse_i64(std::string_view s, std::int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character it cannot use, so p must have reached the end: "12x"
  // fails. A number out of range is reported in ec.
  return ec == std::errc() && p == s.data() + s.size() && !(s[0] == '-' && s.size() == 1);
}

bool parse_double(std::string_view s, double& out) {
  auto v = parse_float(s);
  if (!v) return false;
  out = *v;
  return true;
}

// Only the form is checked; the length is free, because the digits are kept as text.
bool parse_bignum(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string printable(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Visible ASCII is quoted as it is; a space shows as 0x20 and a carriage return as 0x0d, so
  // error texts stay plain ASCII.
  if (u >= 0x21 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", u);
}

}  // namespace

void Parser::feed(std::string_view bytes) {
  compact();
  buf_.append(bytes);
}

// Lets a reader write straight into the buffer. Until commit, the tail is n bytes of filler that
// next would take for input, so commit has to come before next.
char* Parser::prepare(std::size_t n) {
  compact();
  std::size_t old = buf_.size();
  buf_.resize(old + n);
  prepared_ = old;
  return buf_.data() + old;
}

// Here n is the number of bytes really written, no more than was prepared; the unused tail is cut
// off, and 0 restores the earlier size.
void Parser::commit(std::size_t n) { buf_.resize(prepared_ + n); }

void Parser::compact() {
  if (pos_ == 0) return;
  if (pos_ == buf_.size()) {
    buf_.clear();
    // Bytes are moved only when at least 4096, and at least half the buffer, have been consumed,
    // so a move never copies more than was consumed. In a buffer of 10000 bytes, pos_ 4096 stays
    // and pos_ 5000 is erased.
    pos_ = 0;
  } else if (pos_ >= 4096 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

Parser::Status Parser::fail(std::string msg) {
  // A non-empty error_ makes every later next answer error. The sink is let go without a call to
  // end, so it can tell a broken reply from a finished one.
  error_ = "Protocol error: " + std::move(msg);
  stack_.clear();
  sink_ = nullptr;
  reply_bytes_ = 0;
  reply_read_ = 0;
  return Status::error;
}

// Finds the text between the type byte at pos_ and CRLF without consuming it. The view points into
// buf_ and is good only until the buffer changes. On false, st says whether to wait or give up.
bool Parser::line(std::string_view& out, Status& st) {
  const char* base = buf_.data();
  std::size_t from = pos_ + 1;
  std::size_t end = buf_.size();
  const void* cr = from < end ? std::memchr(base + from, '\r', end - from) : nullptr;
  if (!cr) {
    st = end - pos_ > kMaxLine ? fail("line too long") : Status::incomplete;
    return false;
  }
  std::size_t at = static_cast<const char*>(cr) - base;
  // The carriage return is the last byte received; its line feed may come with the next read.
  if (at + 1 >= end) {
    st = Status::incomplete;
    return false;
  }
  if (base[at + 1] != '\n') {
    st = fail("carriage return without line feed");
    return false;
  }
  if (std::memchr(base + from, '\n', at - from)) {
    st = fail("line feed inside a line");
    return false;
  }
  out = std::string_view(base + from, at - from);
  return true;
}

Parser::Status Parser::next(Reply& out) { return next(out, nullptr); }

Parser::Status Parser::next(Reply& out, ReplySink* sink) {
  if (!error_.empty()) return Status::error;
  // A sink can be offered only between replies. Calls that resume a half-read aggregate keep the
  // sink it began with.
  if (stack_.empty()) offered_ = sink;
  for (;;) {
    Reply r;
    bool have = false;
    const std::size_t from = pos_;
    Status st = element(r, have);
    reply_read_ += pos_ - from;
    if (st != Status::ok) return st;
    // Progress without a finished element: an aggregate was opened, a string part was added, or
    // the sink took a string directly.
    if (!have) continue;
    st = deliver(std::move(r), out);
    // From deliver, incomplete means that the enclosing aggregate wants another element, which may
    // already be in the buffer.
    if (st == Status::incomplete) continue;
    if (st == Status::ok) compact();
    return st;
  }
}

// Adds to the count, then tests the limit: for 1000 bytes received, 2000 plus kHeldBeyondTwice may
// be held, but never over kMaxReply. A call with 0 only repeats the test, after the sink has taken
// something.
bool Parser::charge(std::uint64_t bytes) {
  reply_bytes_ += bytes;
  const std::uint64_t received = reply_read_ + buffered();
  return held() <= std::min(kMaxReply, 2 * received + kHeldBeyondTwice);
}

Parser::Status Parser::deliver(Reply&& r, Reply& out) {
  // A finished element may finish its parent, which then goes one level up. For "*1", "*1", ":5"
  // the integer closes the inner array and that closes the outer one, all in one call.
  for (;;) {
    if (stack_.empty()) {
      // The sink has had the elements, so the reply handed out is only the aggregate's kind with
      // no elements.
      if (sink_) {
        sink_->end();
        sink_ = nullptr;
      }
      out = std::move(r);
      reply_bytes_ = 0;
      reply_read_ = 0;
      return Status::ok;
    }
    Frame& f = stack_.back();
    if (sinking()) {
      sink_->element(std::move(r));
      if (!charge(0)) return fail("reply too large");
    } else {
      if (!charge(heap_bytes(r))) return fail("reply too large");
      if (f.node.elems.size() == f.node.elems.capacity() && !grow(f.node.elems, f.remaining))
        return fail("reply too large");
      f.node.elems.push_back(std::move(r));
    }
    if (f.streamed) return Status::incomplete;
    // A counted frame starts with at least one element to come, since aggregate never opens one
    // for zero, so this cannot wrap around.
    if (--f.remaining > 0) return Status::incomplete;
    r = std::move(f.node);
    // Copied out first, because pop_back destroys the frame f refers to.
    const std::uint64_t held_before = f.held_before;
    stack_.pop_back();
    // An element going to the sink is gone once taken: what its tree held is
    // let go, and what the sink makes of it counts instead.
    if (sinking()) reply_bytes_ = held_before;
  }
}

bool Parser::grow(std::vector<Reply>& elems, std::uint64_t expected) {
  // Doubling, as push_back would, counted while the old storage still stands,
  // from room for what a small aggregate announces (a count is only a claim);
  // an array of 4 MiB or more asks for huge pages, since the first touch of
  // each fresh page is what a long reply costs most.
  constexpr std::size_t kHugeFrom = std::size_t(4) << 20;
  const std::size_t old = elems.capacity();
  // An announced 5 gets room for 5, then 10; an announced million starts at 16, then 32. A
  // streamed aggregate passes 0 and starts at 1.
  const std::size_t want = old ? old * 2 : std::size_t(std::clamp<std::uint64_t>(expected, 1, 16));
  // Charged before allocating, so a refused size is never reserved. The old storage is refunded
  // only once reserve has released it.
  if (!charge(want * sizeof(Reply))) return false;
  elems.reserve(want);
  refund(old * sizeof(Reply));
  const std::size_t bytes = want * sizeof(Reply);
  if (bytes >= kHugeFrom) core::port::prefer_huge_pages(elems.data(), bytes);
  return true;
}

// Reads one step at pos_: a whole element, which sets have, or a piece that only changes stack_.
// On incomplete nothing is consumed, so the same step is read again from its first byte.
Parser::Status Parser::element(Reply& out, bool& have) {
  if (pos_ >= buf_.size()) return Status::incomplete;
  // Inside a streamed string only ";len" parts may follow.
  if (!stack_.empty() && stack_.back().chunks) return string_part(out, have);
  Header h{buf_[pos_], {}, 0};
  Status st = Status::ok;
  if (!line(h.text, st)) return st;
  // Type byte, text and CRLF: for "$5" at position 0 this is 1 + 1 + 2 = 4, where the body starts.
  h.after = pos_ + 1 + h.text.size() + 2;
  switch (h.type) {
    case '$':
      if (h.text == "-1") return take(h, Reply{}, out, have);
      if (h.text == "?") return begin_string_parts(h);
      [[fallthrough]];
    case '!':
    case '=': return blob(h, out, have);
    case '*':
    case '~':
    case '%':
    case '>':
    case '|': return aggregate(h, out, have);
    case '.': return end_streamed(h, out, have);
    default: return one_line(h, out, have);
  }
}

Parser::Status Parser::take(const Header& h, Reply&& r, Reply& out, bool& have) {
  out = std::move(r);
  pos_ = h.after;
  have = true;
  return Status::ok;
}

Parser::Status Parser::one_line(const Header& h, Reply& out, bool& have) {
  const std::string_view ln = h.text;
  switch (h.type) {
    case '+':
      // OK has a kind of its own and carries no text, which saves a string for the commonest
      // status.
      return take(h, ln == "OK" ? Reply::text(Reply::Kind::ok, {}) : Reply::text(Reply::Kind::simple, std::string(ln)),
                  out, have);
    case '-': return take(h, Reply::text(Reply::Kind::error, std::string(ln)), out, have);
    case ':': {
      std::int64_t v = 0;
      if (!parse_i64(ln, v)) return fail("invalid integer");
      return take(h, Reply::int_(v), out, have);
    }
    case '_':
      if (!ln.empty()) return fail("invalid null");
      return take(h, Reply{}, out, have);
    case '#': {
      if (ln != "t" && ln != "f") return fail("invalid boolean");
      Reply r;
      r.kind = Reply::Kind::boolean;
      r.integer = ln == "t";
      return take(h, std::move(r), out, have);
    }
    case ',': {
      Reply r;
      r.kind = Reply::Kind::dbl;
      if (!parse_double(ln, r.dbl)) return fail("invalid double");
      return take(h, std::move(r), out, have);
    }
    case '(': {
      if (!parse_bignum(ln)) return fail("invalid big number");
      std::string digits(ln);
      // A plus sign is dropped and a minus kept, so "+12" and "12" give the same text.
      if (digits[0] == '+') digits.erase(0, 1);
      return take(h, Reply::text(Reply::Kind::bignum, std::move(digits)), out, have);
    }
    default: return fail(fmt::format("invalid reply type {}", printable(h.type)));
  }
}

Parser::Status Parser::blob(const Header& h, Reply& out, bool& have) {
  std::uint64_t n = 0;
  if (!parse_length(h.text, n)) return fail(fmt::format("invalid length for {}", printable(h.type)));
  if (n > kMaxString) return fail("string too long");
  // The line was found whole, so h.after is at most the buffer's size and the subtraction cannot
  // wrap. For "$5" and "hello", 7 bytes must follow the header.
  if (buf_.size() - h.after < n + 2) return Status::incomplete;
  if (std::string_view(buf_.data() + h.after + n, 2) != kCrlf) return fail("string not ended by CRLF");
  const std::string_view body(buf_.data() + h.after, n);
  const std::size_t end = h.after + n + 2;
  if (h.type == '$' && sinking()) {
    // Straight from the buffer: no Reply, no copy.
    sink_->bulk(body);
    // Tested before pos_ moves, while the string still counts as buffered; next adds it to
    // reply_read_ only after this returns.
    if (!charge(0)) return fail("reply too large");
    pos_ = end;
    Frame& f = stack_.back();
    // The countdown deliver would do is done here, as this string never reaches it. After the last
    // one the empty aggregate itself goes out as the element, so that deliver ends the sink.
    if (f.streamed || --f.remaining > 0) return Status::ok;
    out = std::move(f.node);
    stack_.pop_back();
    have = true;
    return Status::ok;
  }
  Reply r;
  if (h.type == '=') {
    // A verbatim string starts with a three-byte format and a colon: "txt:abcd" gives the tag
    // "txt" and the text "abcd".
    if (body.size() < 4 || body[3] != ':') return fail("invalid verbatim string");
    r.kind = Reply::Kind::verbatim;
    std::copy_n(body.data(), 3, r.tag.begin());
    r.str.assign(body.substr(4));
  } else {
    // A long error gets the same kind as a one-line error, so find_error sees both.
    r.kind = h.type == '$' ? Reply::Kind::bulk : Reply::Kind::error;
    r.str.assign(body);
  }
  out = std::move(r);
  pos_ = end;
  have = true;
  return Status::ok;
}

Parser::Status Parser::begin_string_parts(const Header& h) {
  if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
  Frame f;
  f.node.kind = Reply::Kind::bulk;
  // Sends every following element call to string_part until the string is closed.
  f.chunks = true;
  stack_.push_back(std::move(f));
  pos_ = h.after;
  return Status::ok;
}

Parser::Status Parser::string_part(Reply& out, bool& have) {
  if (buf_[pos_] != ';') return fail(fmt::format("expected a string part, got {}", printable(buf_[pos_])));
  std::string_view ln;
  Status st = Status::ok;
  if (!line(ln, st)) return st;
  std::uint64_t n = 0;
  if (!parse_length(ln, n)) return fail("invalid string part length");
  std::size_t body = pos_ + 1 + ln.size() + 2;
  // A part of length 0 closes the string and has no body or CRLF of its own. Parts "Hell" and "o"
  // followed by 0 come out as one bulk string "Hello".
  if (n == 0) {
    pos_ = body;
    out = std::move(stack_.back().node);
    stack_.pop_back();
    have = true;
    return Status::ok;
  }
  if (buf_.size() - body < n + 2) return Status::incomplete;
  if (std::string_view(buf_.data() + body + n, 2) != kCrlf) return fail("string part not ended by CRLF");
  // The limit is on the joined string, since many small parts could pass it together.
  if (stack_.back().node.str.size() + n > kMaxString) return fail("string too long");
  if (!charge(n)) return fail("reply too large");
  stack_.back().node.str.append(buf_, body, n);
  pos_ = body + n + 2;
  return Status::ok;
}

Parser::Status Parser::aggregate(const Header& h, Reply& out, bool& have) {
  const char type = h.type;
  const Reply::Kind kind = type == '*'   ? Reply::Kind::array
                           : type == '~' ? Reply::Kind::set
                           : type == '%' ? Reply::Kind::map
                           : type == '>' ? Reply::Kind::push
                                         : Reply::Kind::attribute;
  if (type == '*' && h.text == "-1") return take(h, Reply{}, out, have);
  if (h.text == "?" && (type == '*' || type == '~' || type == '%')) return push_frame(h, kind, 0, true);
  std::uint64_t n = 0;
  if (!parse_length(h.text, n)) return fail(fmt::format("invalid count for {}", printable(type)));
  // A map's count is in pairs. An attribute also owns the reply that follows it, as its last
  // element: "|1" expects 3 elements and "|0" still expects 1.
  std::uint64_t children = type == '%' ? 2 * n : type == '|' ? 2 * n + 1 : n;
  if (children == 0) return take(h, Reply::aggregate(kind, {}), out, have);
  return push_frame(h, kind, children, false);
}

Parser::Status Parser::push_frame(const Header& h, Reply::Kind kind, std::uint64_t remaining, bool streamed) {
  if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
  Frame f;
  f.node.kind = kind;
  // Only the outermost aggregate can go to the sink; aggregates nested in it are built as trees
  // and handed over as elements.
  const bool sunk = stack_.empty() && offered_ && offered_->takes(kind);
  // A count is only a claim: room is reserved for a top-level aggregate alone,
  // and no more than the bytes at hand can fill.
  if (stack_.empty() && !sunk)
    f.node.elems.reserve(std::min<std::uint64_t>({remaining, 4096, (buf_.size() - h.after) / kMinElement}));
  // Noted before the frame itself is charged, so that going back to it in deliver also drops the
  // frame's own cost.
  f.held_before = reply_bytes_;
  if (!charge(sizeof(Frame) + f.node.elems.capacity() * sizeof(Reply))) return fail("reply too large");
  f.remaining = remaining;
  f.streamed = streamed;
  stack_.push_back(std::move(f));
  pos_ = h.after;
  if (sunk) {
    sink_ = offered_;
    // A count of 0 tells the sink that the length is not known, as empty aggregates never get
    // here.
    sink_->begin(kind, streamed ? 0 : remaining);
  }
  return Status::ok;
}

Parser::Status Parser::end_streamed(const Header& h, Reply& out, bool& have) {
  if (stack_.empty() || !stack_.back().streamed) return fail("end marker outside a streamed aggregate");
  if (!h.text.empty()) return fail("invalid end marker");
  Frame& f = stack_.back();
  // Keys and values lie side by side in elems, so an odd number means the last key has no value.
  if (f.node.kind == Reply::Kind::map && f.node.elems.size() % 2) return fail("map ended after a key");
  out = std::move(f.node);
  stack_.pop_back();
  pos_ = h.after;
  have = true;
  return Status::ok;
}

// Appends to out, so several commands can share one buffer. Lengths are in bytes, so arguments may
// hold CRLF or zero bytes unescaped; GET k becomes "*2", "$3", "GET", "$1", "k", each ended by
// CRLF.
void encode_command(std::string& out, const std::vector<std::string>& args) {
  fmt::format_to(std::back_inserter(out), "*{}\r\n", args.size());
  for (const auto& a : args) {
    fmt::format_to(std::back_inserter(out), "${}\r\n", a.size());
    out.append(a);
    out.append(kCrlf);
  }
}

std::string encode_command(const std::vector<std::string>& args) {
  std::string out;
  encode_command(out, args);
  return out;
}

}  // namespace redisdb
