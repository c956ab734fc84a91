#include "platform/json/cursor.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/escape.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

inline bool cursor_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string's content passes over without a closer look: printable ASCII other
// than '"' and '\\'.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The eight bytes at `p` with the high bit of each byte that is not plain set; exact up to
// and including the first such byte (a byte after it may be marked too). Zero when all
// eight are plain.
inline std::uint64_t unplain_bytes(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // A zero byte of `quote` or `backslash`, a byte below 0x20, a byte of 0x80 or more.
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w) & kHigh;
}

}  // namespace

void TextCursor::skip_white_space() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
}

char TextCursor::peek() {
  skip_white_space();
  return p_ == end_ ? '\0' : *p_;
}

bool TextCursor::at_end() {
  skip_white_space();
  return p_ == end_ && depth_ == 0;
}

bool TextCursor::null() {
  if (peek() != 'n' || end_ - p_ < 4 || std::string_view(p_, 4) != "null") return false;
  p_ += 4;
  return true;
}

bool TextCursor::boolean(bool& out) {
  const char c = peek();
  if (c == 't' && end_ - p_ >= 4 && std::string_view(p_, 4) == "true") {
    p_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && end_ - p_ >= 5 && std::string_view(p_, 5) == "false") {
    p_ += 5;
    out = false;
    return true;
  }
  return false;
}

// Past string content up to a quote or backslash, appending it to `out` when one is
// given; false at a control character, ill-formed UTF-8 or the end of the text.
bool TextCursor::plain_run(std::string* out) {
  const char* start = p_;
  for (;;) {
    // Most of an answer's text is plain: eight bytes at a time up to the first that is
    // not, then its last few bytes one table look each.
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        const std::uint64_t marks = unplain_bytes(p_);
        if (marks != 0) {
          p_ += std::countr_zero(marks) / 8;
          break;
        }
        p_ += 8;
      }
    }
    while (p_ != end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) break;
    const auto byte = static_cast<unsigned char>(*p_);
    if (byte == '"' || byte == '\\') break;
    if (byte < 0x20) return false;
    const text::Decoded d = text::decode_maximal_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (!d.valid) return false;
    p_ += d.len;
  }
  if (out != nullptr) out->append(start, p_);
  return p_ != end_;
}

// The rest of a string from a backslash on, its closing quote included, decoded onto `out`.
bool TextCursor::escaped_run(std::string& out) {
  while (*p_ != '"') {
    ++p_;  // the backslash
    if (decode_escape(p_, end_, out) != EscapeFault::none) return false;
    if (!plain_run(&out)) return false;
  }
  ++p_;
  return true;
}

bool TextCursor::string(std::string& out) {
  if (peek() != '"') return false;
  ++p_;
  const char* start = p_;
  if (!plain_run(nullptr)) return false;
  out.assign(start, p_);
  if (*p_ == '"') {
    ++p_;
    return true;
  }
  return escaped_run(out);
}

// The extent of a number as the JSON grammar has it, and whether it is a bare integer.
bool TextCursor::number_token(std::string_view& token, bool& integer) {
  peek();
  const char* start = p_;
  if (p_ != end_ && *p_ == '-') ++p_;
  if (p_ == end_ || !cursor_digit(*p_)) return false;
  if (*p_ == '0') {
    ++p_;
    // A digit after a leading zero is a fault the parser reports.
    if (p_ != end_ && cursor_digit(*p_)) return false;
  } else {
    while (p_ != end_ && cursor_digit(*p_)) ++p_;
  }
  integer = true;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !cursor_digit(*p_)) return false;
    while (p_ != end_ && cursor_digit(*p_)) ++p_;
    integer = false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !cursor_digit(*p_)) return false;
    while (p_ != end_ && cursor_digit(*p_)) ++p_;
    integer = false;
  }
  token = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool TextCursor::u64(std::uint64_t& out) {
  std::string_view token;
  bool integer = false;
  if (!number_token(token, integer) || !integer || token[0] == '-') return false;
  // Past 64 bits the parser makes the integer a float, which no u64 reads.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size();
}

bool TextCursor::f64(double& out) {
  std::string_view token;
  bool integer = false;
  if (!number_token(token, integer)) return false;
  // The parser keeps an integer as one and the f64 reader converts it; both round the
  // exact value to the nearest double, as from_chars does with the text. A value out of
  // range (overflow or underflow) is left to the parser's own rules.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size() && !std::isinf(out);
}

bool TextCursor::open(char bracket) {
  if (peek() != bracket || depth_ >= kMaxDepth) return false;
  ++p_;
  ++depth_;
  fresh_ |= std::uint64_t{1} << depth_;
  return true;
}

bool TextCursor::object() { return open('{'); }
bool TextCursor::array() { return open('['); }

TextCursor::Step TextCursor::item() {
  skip_white_space();
  if (p_ == end_ || depth_ == 0) return Step::declined;
  const std::uint64_t bit = std::uint64_t{1} << depth_;
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return Step::end;
  }
  if ((fresh_ & bit) != 0) {
    fresh_ &= ~bit;
    return Step::more;
  }
  if (*p_ != ',') return Step::declined;
  ++p_;
  skip_white_space();
  // "[1,]" is a fault.
  return p_ == end_ || *p_ == ']' ? Step::declined : Step::more;
}

TextCursor::Step TextCursor::member(std::string_view& key) {
  skip_white_space();
  if (p_ == end_ || depth_ == 0) return Step::declined;
  const std::uint64_t bit = std::uint64_t{1} << depth_;
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return Step::end;
  }
  if ((fresh_ & bit) != 0) {
    fresh_ &= ~bit;
  } else {
    if (*p_ != ',') return Step::declined;
    ++p_;
    skip_white_space();
  }
  // After a comma only a key may come: "{"a":1,}" is a fault.
  if (p_ == end_ || *p_ != '"') return Step::declined;
  ++p_;
  const char* start = p_;
  if (!plain_run(nullptr) || *p_ != '"') return Step::declined;
  key = std::string_view(start, static_cast<std::size_t>(p_ - start));
  ++p_;
  skip_white_space();
  if (p_ == end_ || *p_ != ':') return Step::declined;
  ++p_;
  return Step::more;
}

bool TextCursor::skip(std::string_view& text) {
  peek();
  const char* start = p_;
  if (!skip()) return false;
  text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool TextCursor::value(nlohmann::ordered_json& out) {
  if (peek() == '\0') return false;
  ParseOptions options;
  options.max_depth = static_cast<std::size_t>(kMaxDepth - depth_);
  const auto read = parse_leading(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), out, options);
  if (!read) return false;
  p_ += *read;
  return true;
}

bool TextCursor::skip() {
  switch (peek()) {
    case '{': {
      if (!object()) return false;
      std::string_view key;
      for (;;) {
        const Step step = member(key);
        if (step == Step::end) return true;
        if (step == Step::declined || !skip()) return false;
      }
    }
    case '[': {
      if (!array()) return false;
      for (;;) {
        const Step step = item();
        if (step == Step::end) return true;
        if (step == Step::declined || !skip()) return false;
      }
    }
    case '"': {
      ++p_;
      if (!plain_run(nullptr)) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      // An escape: checked by decoding the rest into a throwaway text.
      std::string decoded;
      return escaped_run(decoded);
    }
    case 't':
    case 'f': {
      bool ignored = false;
      return boolean(ignored);
    }
    case 'n':
      return null();
    default: {
      double ignored = 0;
      return f64(ignored);
    }
  }
}

}  // namespace kavro::platform::json
