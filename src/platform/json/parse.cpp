#include "platform/json/parse.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/json/escape.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

enum class Code {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit,
};

const char* message_of(Code code) {
  switch (code) {
    case Code::eof_list: return "EOF while parsing a list";
    case Code::eof_object: return "EOF while parsing an object";
    case Code::eof_string: return "EOF while parsing a string";
    case Code::eof_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_ident: return "expected ident";
    case Code::expected_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_a_string: return "key must be a string";
    case Code::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit: return "recursion limit exceeded";
  }
  return "";
}

ErrorCategory category_of(Code code) {
  switch (code) {
    case Code::eof_list:
    case Code::eof_object:
    case Code::eof_string:
    case Code::eof_value:
      return ErrorCategory::eof;
    default:
      return ErrorCategory::syntax;
  }
}

enum class DuplicateMode { last_wins, error, record };

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), 0 when ill-formed.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const platform::text::Decoded d =
      platform::text::decode_maximal_at(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
  return d.valid ? d.len : 0;
}

// The bytes among the eight at p that end or escape a string or need a UTF-8 check ('"',
// '\\', below 0x20, from 0x80) as their high bits: 0 when there are none. The lowest bit set
// always marks such a byte (a byte above one may be marked by mistake, never one below).
inline std::uint64_t special_bytes8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);  // p[0] lowest
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return (zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | below_space | w) & kHigh;
}

// Objects past this many members get a hash index so that repeated-key checks stay linear.
constexpr std::size_t kIndexedObject = 24;

// One pass over the text. Every parse_* returns false after storing the error; positions
// are worked out only then. "At" positions name the byte just consumed (the last byte of
// the offending token), "peek" positions the byte looked at but not consumed.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth, DuplicateMode mode,
         std::vector<DuplicateKey>* duplicates, ItemHook* hook = nullptr)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        remaining_depth_(max_depth),
        mode_(mode),
        duplicates_(duplicates),
        hook_(hook != nullptr && (hook->take || hook->restart) ? hook : nullptr),
        next_on_path_(hook_ ? 0 : kOffPath) {}

  bool parse_text(Value& out) {
    if (!parse_value(out)) return false;
    skip_whitespace();
    if (p_ != end_) return peek_fail(Code::trailing_characters);
    return true;
  }

  // The value at the start of the text, and how far it reaches.
  bool parse_leading(Value& out, std::size_t& length) {
    if (!parse_value(out)) return false;
    length = index();
    return true;
  }

  Error take_error() { return std::move(error_); }

 private:
  std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }

  // Positions only move forward while parsing, so the line count resumes where the last
  // lookup stopped; many repeated keys cost one pass over the text, not one each.
  void set_position(Error& error, std::size_t at) {
    const char* stop = begin_ + at;
    if (stop < counted_to_) {
      counted_to_ = begin_;
      counted_line_ = 1;
      counted_line_start_ = begin_;
    }
    for (const char* q = counted_to_; q < stop; ++q) {
      if (*q == '\n') {
        ++counted_line_;
        counted_line_start_ = q + 1;
      }
    }
    counted_to_ = stop;
    error.line = counted_line_;
    error.column = static_cast<std::size_t>(stop - counted_line_start_);
  }

  bool fail_at(std::size_t at, Code code) {
    error_.category = category_of(code);
    error_.message = message_of(code);
    set_position(error_, at);
    return false;
  }
  bool fail(Code code) { return fail_at(index(), code); }
  bool peek_fail(Code code) {
    std::size_t len = static_cast<std::size_t>(end_ - begin_);
    return fail_at(std::min(len, index() + 1), code);
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool parse_value(Value& out) {
    // How much of the hook's path leads to this value (kOffPath: none of it).
    const std::size_t on_path = std::exchange(next_on_path_, kOffPath);
    skip_whitespace();
    if (p_ == end_) return peek_fail(Code::eof_value);
    switch (*p_) {
      case 'n':
        ++p_;
        if (!parse_ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++p_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++p_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
      case '-':
        ++p_;
        return parse_number(false, out);
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parse_number(true, out);
      case '"': {
        ++p_;
        // Most strings hold no escape: their text is taken as it stands.
        const char* start = p_;
        if (skip_plain_string()) {
          const auto size = static_cast<std::size_t>(p_ - 1 - start);
          if (out.is_string()) out.get_ref<Value::string_t&>().assign(start, size);
          else out = Value::string_t(start, size);
          return true;
        }
        p_ = start;
        if (out.is_string()) out.get_ref<Value::string_t&>().clear();
        else out = Value::string_t();
        return parse_string(out.get_ref<Value::string_t&>());
      }
      case '[': {
        if (remaining_depth_ == 0) return peek_fail(Code::recursion_limit);
        --remaining_depth_;
        ++p_;
        const bool hooked = hook_ != nullptr && on_path == hooked_depth();
        bool ok = !hooked && out.is_array() ? parse_array_in_place(out.get_ref<Value::array_t&>())
                                            : parse_array(out, hooked);
        ++remaining_depth_;
        return ok;
      }
      case '{': {
        if (remaining_depth_ == 0) return peek_fail(Code::recursion_limit);
        --remaining_depth_;
        ++p_;
        bool ok = on_path == kOffPath && out.is_object() ? parse_object_in_place(out) : parse_object(out, on_path);
        ++remaining_depth_;
        return ok;
      }
      default:
        return peek_fail(Code::expected_value);
    }
  }

  bool parse_ident(const char* rest) {
    for (; *rest; ++rest) {
      if (p_ == end_) return fail(Code::eof_value);
      if (*p_++ != *rest) return fail(Code::expected_ident);
    }
    return true;
  }

  bool parse_number(bool positive, Value& out) {
    const char* start = positive ? p_ : p_ - 1;
    if (p_ == end_) return fail(Code::eof_value);
    char first = *p_++;
    std::uint64_t significand = 0;
    bool is_float = false;
    bool nonzero_digit = false;
    if (first == '0') {
      if (p_ != end_ && is_digit(*p_)) return peek_fail(Code::invalid_number);
    } else if (first >= '1' && first <= '9') {
      nonzero_digit = true;
      significand = static_cast<std::uint64_t>(first - '0');
      while (p_ != end_ && is_digit(*p_)) {
        auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          // Too long for 64 bits: the integer becomes a float.
          is_float = true;
          while (p_ != end_ && is_digit(*p_)) ++p_;
          break;
        }
        significand = significand * 10 + digit;
        ++p_;
      }
    } else {
      return fail(Code::invalid_number);
    }

    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const char* fraction = p_;
      while (p_ != end_ && is_digit(*p_)) {
        if (*p_ != '0') nonzero_digit = true;
        ++p_;
      }
      if (p_ == fraction) {
        return p_ == end_ ? peek_fail(Code::eof_value) : peek_fail(Code::invalid_number);
      }
      is_float = true;
    }

    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative_exponent = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        negative_exponent = *p_ == '-';
        ++p_;
      }
      if (p_ == end_) return fail(Code::eof_value);
      char c = *p_++;
      if (!is_digit(c)) return fail(Code::invalid_number);
      std::int64_t exponent = c - '0';
      while (p_ != end_ && is_digit(*p_)) {
        int digit = *p_ - '0';
        ++p_;
        if (exponent * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
          // An exponent this large means infinity or zero; infinity is refused.
          if (nonzero_digit && !negative_exponent) return fail(Code::number_out_of_range);
          while (p_ != end_ && is_digit(*p_)) ++p_;
          out = positive ? 0.0 : -0.0;
          return true;
        }
        exponent = exponent * 10 + digit;
      }
      is_float = true;
    }

    if (!is_float) {
      if (positive) {
        out = significand;
      } else if (significand == 0) {
        out = -0.0;
      } else if (significand <= (std::uint64_t{1} << 63)) {
        out = static_cast<std::int64_t>(0 - significand);
      } else {
        out = -static_cast<double>(significand);
      }
      return true;
    }
    return finish_float(start, out);
  }

  bool finish_float(const char* start, Value& out) {
    double value = 0;
    auto res = std::from_chars(start, p_, value);
    if (res.ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(start) > 0) return fail(Code::number_out_of_range);
      value = *start == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p_ || std::isinf(value)) {
      return fail(Code::number_out_of_range);
    }
    out = value;
    return true;
  }

  // m such that 10^(m-1) <= |number| < 10^m, for a number text that did not fit a double:
  // positive means it overflowed, otherwise it underflowed.
  std::int64_t decimal_magnitude(const char* start) const {
    const char* q = start;
    if (*q == '-') ++q;
    std::int64_t integer_digits = 0;
    std::int64_t leading_zeros = 0;
    bool seen_nonzero = false;
    bool in_fraction = false;
    std::int64_t exponent = 0;
    for (; q < p_; ++q) {
      char c = *q;
      if (c == '.') {
        in_fraction = true;
      } else if (c == 'e' || c == 'E') {
        ++q;
        bool negative = false;
        if (*q == '+' || *q == '-') negative = *q++ == '-';
        for (; q < p_; ++q) exponent = std::min<std::int64_t>(exponent * 10 + (*q - '0'), 1'000'000'000'000);
        if (negative) exponent = -exponent;
        break;
      } else if (!seen_nonzero && c == '0') {
        if (in_fraction) ++leading_zeros;
      } else {
        seen_nonzero = true;
        if (!in_fraction) ++integer_digits;
      }
    }
    if (!seen_nonzero) return std::numeric_limits<std::int64_t>::min();
    return (integer_digits > 0 ? integer_digits : -leading_zeros) + exponent;
  }

  // Eight bytes at a time past string text that needs no look, while eight remain: p_ then
  // stands on the first byte that matters, among the last seven, or at the end.
  void skip_ordinary_bytes() {
    while (end_ - p_ >= 8) {
      const std::uint64_t special = special_bytes8(p_);
      if (special != 0) {
        p_ += std::countr_zero(special) / 8;
        return;
      }
      p_ += 8;
    }
  }

  // Moves past a string's content and its closing quote when the content is plain
  // (well-formed, without escapes or control characters); otherwise false, with p_ left
  // anywhere for parse_string to read the string again.
  bool skip_plain_string() {
    while (p_ != end_) {
      skip_ordinary_bytes();
      if (p_ == end_) break;
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte == '"') {
        ++p_;
        return true;
      }
      if (byte == '\\' || byte < 0x20) return false;
      if (byte < 0x80) {
        ++p_;
        continue;
      }
      const std::size_t n =
          utf8_sequence(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return false;
      p_ += n;
    }
    return false;
  }

  // Appends the string's content up to and including the closing quote (the opening quote
  // is already consumed).
  bool parse_string(std::string& out) {
    const char* segment = p_;
    bool ill_formed = false;
    for (;;) {
      while (p_ != end_) {
        skip_ordinary_bytes();
        if (p_ == end_) break;
        auto byte = static_cast<unsigned char>(*p_);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        if (byte < 0x80) {
          ++p_;
          continue;
        }
        std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                      reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) {
          ill_formed = true;
          ++p_;
        } else {
          p_ += n;
        }
      }
      if (p_ == end_) return fail(Code::eof_string);
      char c = *p_;
      if (c == '"') {
        out.append(segment, p_);
        ++p_;
        // The bytes are checked as a whole once the string is complete.
        if (ill_formed) return fail(Code::invalid_unicode_code_point);
        return true;
      }
      if (c == '\\') {
        out.append(segment, p_);
        ++p_;
        if (!parse_escape(out)) return false;
        segment = p_;
        continue;
      }
      ++p_;
      return fail(Code::control_character);
    }
  }

  bool parse_escape(std::string& out) {
    switch (decode_escape(p_, end_, out)) {
      case EscapeFault::none: return true;
      case EscapeFault::end_of_text: return fail(Code::eof_string);
      case EscapeFault::invalid: return fail(Code::invalid_escape);
      case EscapeFault::lone_surrogate: return fail(Code::lone_leading_surrogate);
      case EscapeFault::unpaired: return fail(Code::unexpected_end_of_hex_escape);
    }
    return fail(Code::invalid_escape);
  }

  // Items, like object members below, are gathered per nesting level and moved into an
  // array of the exact size: most arrays in answers are short, and growing them one item
  // at a time would allocate several times each.
  bool parse_array(Value& out, bool hooked) {
    out = Value::array();
    if (array_depth_ == array_scratch_.size()) array_scratch_.emplace_back();
    auto& items = array_scratch_[array_depth_];
    ++array_depth_;
    const bool ok = parse_items(items, hooked);
    --array_depth_;
    if (ok && !items.empty()) {
      auto& stored = out.get_ref<Value::array_t&>();
      stored.reserve(items.size());
      for (auto& item : items) stored.emplace_back(std::move(item));
    }
    items.clear();
    return ok;
  }

  bool parse_items(std::vector<Value>& items, bool hooked) {
    bool first = true;
    for (;;) {
      skip_whitespace();
      if (p_ == end_) return peek_fail(Code::eof_list);
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (!first) {
        if (*p_ != ',') return peek_fail(Code::expected_list_comma_or_end);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return peek_fail(Code::eof_value);
        if (*p_ == ']') return peek_fail(Code::trailing_comma);
      }
      first = false;
      items.emplace_back();
      if (!hooked) {
        if (!parse_value(items.back())) return false;
        continue;
      }
      // Every item is read into the same value, whose storage the next item takes over
      // where their shapes agree: a long list's items cost their text, not an allocation
      // and a free for each of their members. The array keeps a null in its place.
      if (!parse_value(taken_item_)) return false;
      if (hook_->take) hook_->take(taken_item_);
    }
  }

  // An array read into one that `stored` already holds (see parse_object_in_place): its
  // items take the places of the old ones, in order; what is left over goes.
  bool parse_array_in_place(Value::array_t& stored) {
    if (array_depth_ == array_scratch_.size()) array_scratch_.emplace_back();
    auto& more = array_scratch_[array_depth_];
    ++array_depth_;
    const bool ok = parse_items_in_place(stored, more);
    --array_depth_;
    if (ok) {
      if (!more.empty()) {
        stored.reserve(stored.size() + more.size());
        for (auto& item : more) stored.push_back(std::move(item));
      }
    }
    more.clear();
    return ok;
  }

  bool parse_items_in_place(Value::array_t& stored, std::vector<Value>& more) {
    std::size_t count = 0;
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (p_ == end_) return peek_fail(Code::eof_list);
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (!first) {
        if (*p_ != ',') return peek_fail(Code::expected_list_comma_or_end);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return peek_fail(Code::eof_value);
        if (*p_ == ']') return peek_fail(Code::trailing_comma);
      }
      Value* slot = nullptr;
      if (count < stored.size()) {
        slot = &stored[count];
      } else {
        more.emplace_back();
        slot = &more.back();
      }
      ++count;
      if (!parse_value(*slot)) return false;
    }
    while (stored.size() > count) stored.pop_back();
    return true;
  }

  // Members are gathered in a scratch list per nesting level and moved into the object
  // once it is complete: growing the object's own vector would copy every member (its
  // keys are const, so the pairs cannot be moved), deep values included, at each growth.
  using Member = std::pair<std::string, Value>;

  bool parse_object(Value& out, std::size_t on_path) {
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    if (object_depth_ == scratch_.size()) scratch_.emplace_back();
    auto& entries = scratch_[object_depth_];
    ++object_depth_;
    const bool ok = parse_members(members, entries, on_path);
    --object_depth_;
    if (ok) {
      auto& stored = static_cast<std::vector<std::pair<const std::string, Value>>&>(members);
      stored.reserve(entries.size());
      for (auto& entry : entries) stored.emplace_back(std::move(entry.first), std::move(entry.second));
    }
    entries.clear();
    return ok;
  }

  // An object read into one that `out` already holds, as the items of a long list are (one
  // value for all of them): while its keys come in the order of the members there, each
  // value is read into the old member's place, reusing its storage. From the first key
  // that differs the members go the usual way, the old ones read so far moved along.
  // The members of a Value have distinct keys, so a key found at its old place repeats
  // none of the keys before it.
  bool parse_object_in_place(Value& out) {
    auto& stored = static_cast<std::vector<std::pair<const std::string, Value>>&>(
        out.get_ref<Value::object_t&>());
    std::size_t count = 0;
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (p_ == end_) return peek_fail(Code::eof_object);
      char c = *p_;
      if (c == '}') {
        ++p_;
        while (stored.size() > count) stored.pop_back();
        return true;
      }
      const char* member_start = p_;
      if (!first) {
        if (c != ',') return peek_fail(Code::expected_object_comma_or_end);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return peek_fail(Code::eof_value);
        c = *p_;
        if (c == '}') return peek_fail(Code::trailing_comma);
      }
      if (c != '"') return peek_fail(Code::key_must_be_a_string);
      ++p_;
      const char* key_start = p_;
      bool same = false;
      if (count < stored.size() && skip_plain_string()) {
        const std::string& old = stored[count].first;
        const auto size = static_cast<std::size_t>(p_ - 1 - key_start);
        same = old.size() == size && std::memcmp(old.data(), key_start, size) == 0;
      }
      if (!same) {
        // The rest the usual way, from this member on.
        p_ = member_start;
        return parse_rest_of_object(out, stored, count, first);
      }
      skip_whitespace();
      if (p_ == end_) return peek_fail(Code::eof_object);
      if (*p_ != ':') return peek_fail(Code::expected_colon);
      ++p_;
      if (!parse_value(stored[count++].second)) return false;
    }
  }

  // parse_object for the members from p_ on, the first `kept` members of `stored` (read in
  // place) coming before them.
  bool parse_rest_of_object(Value& out, std::vector<std::pair<const std::string, Value>>& stored, std::size_t kept,
                            bool first) {
    if (object_depth_ == scratch_.size()) scratch_.emplace_back();
    auto& entries = scratch_[object_depth_];
    // Their keys are copied (a member's key cannot be moved), their values moved.
    for (std::size_t i = 0; i < kept; ++i) entries.emplace_back(stored[i].first, std::move(stored[i].second));
    stored.clear();
    ++object_depth_;
    const bool ok = parse_members(out.get_ref<Value::object_t&>(), entries, kOffPath, first);
    --object_depth_;
    if (ok) {
      stored.reserve(entries.size());
      for (auto& entry : entries) stored.emplace_back(std::move(entry.first), std::move(entry.second));
    }
    entries.clear();
    return ok;
  }

  bool parse_members(Value::object_t& members, std::vector<Member>& entries, std::size_t on_path,
                     bool first = true) {
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    std::string key;
    for (;;) {
      skip_whitespace();
      if (p_ == end_) return peek_fail(Code::eof_object);
      char c = *p_;
      if (c == '}') {
        ++p_;
        return true;
      }
      if (!first) {
        if (c != ',') return peek_fail(Code::expected_object_comma_or_end);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return peek_fail(Code::eof_value);
        c = *p_;
        if (c == '}') return peek_fail(Code::trailing_comma);
      }
      first = false;
      if (c != '"') return peek_fail(Code::key_must_be_a_string);
      ++p_;
      if (const char* start = p_; skip_plain_string()) {
        key = std::string(start, static_cast<std::size_t>(p_ - 1 - start));
      } else {
        p_ = start;
        key.clear();
        if (!parse_string(key)) return false;
      }
      skip_whitespace();

      Value* slot = nullptr;
      std::size_t hash = 0;
      if (entries.size() < kIndexedObject) {
        // Most keys of an object differ in length or at an end: those are told apart
        // without a comparison of the whole text.
        const std::size_t size = key.size();
        for (auto& entry : entries) {
          const std::string& other = entry.first;
          if (other.size() == size && (size == 0 || (other[0] == key[0] && other[size - 1] == key[size - 1])) &&
              other == key) {
            slot = &entry.second;
            break;
          }
        }
      } else {
        if (by_hash.empty()) {
          by_hash.reserve(entries.size() * 2);
          for (std::size_t i = 0; i < entries.size(); ++i) {
            by_hash.emplace(std::hash<std::string_view>{}(entries[i].first), i);
          }
        }
        hash = std::hash<std::string_view>{}(key);
        auto [lo, hi] = by_hash.equal_range(hash);
        for (auto it = lo; it != hi; ++it) {
          if (entries[it->second].first == key) {
            slot = &entries[it->second].second;
            break;
          }
        }
      }
      if (slot != nullptr) {
        if (mode_ == DuplicateMode::error) {
          error_ = duplicate_field(key);
          set_position(error_, index());
          return false;
        }
        if (mode_ == DuplicateMode::record) {
          Error where;
          set_position(where, index());
          duplicates_->push_back(
              DuplicateKey{&members, key, entries.size(), where.line, where.column, std::move(*slot)});
          *slot = Value();
        }
      }

      if (p_ == end_) return peek_fail(Code::eof_object);
      if (*p_ != ':') return peek_fail(Code::expected_colon);
      ++p_;
      if (on_path < hook_path_size() && key == hook_->path[on_path]) {
        if (hook_->restart) hook_->restart();
        next_on_path_ = on_path + 1;
      } else if (on_path == hook_path_size() && hook_ != nullptr) {
        for (const std::string_view list : hook_->lists) {
          if (key != list) continue;
          hook_->list = list;
          if (hook_->restart_list) hook_->restart_list(list);
          next_on_path_ = on_path + 1;
          break;
        }
      }
      if (slot != nullptr) {
        if (!parse_value(*slot)) return false;
        continue;
      }
      if (!by_hash.empty()) by_hash.emplace(hash, entries.size());
      entries.emplace_back(std::move(key), Value());
      key = std::string();
      if (!parse_value(entries.back().second)) return false;
    }
  }

  std::size_t hook_path_size() const { return hook_ ? hook_->path.size() : 0; }
  // How deep the arrays whose items are taken lie: at the path, or one member below it.
  std::size_t hooked_depth() const { return hook_->path.size() + (hook_->lists.empty() ? 0 : 1); }

  static constexpr std::size_t kOffPath = static_cast<std::size_t>(-1);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t remaining_depth_;
  DuplicateMode mode_;
  std::vector<DuplicateKey>* duplicates_;
  ItemHook* hook_;
  std::size_t next_on_path_;  // for the value about to be parsed; see parse_value
  Error error_;
  const char* counted_to_ = begin_;
  std::size_t counted_line_ = 1;
  const char* counted_line_start_ = begin_;
  // One list per object nesting level (a deque, so deeper levels never move shallower ones).
  std::deque<std::vector<Member>> scratch_;
  std::size_t object_depth_ = 0;
  std::deque<std::vector<Value>> array_scratch_;
  std::size_t array_depth_ = 0;
  // The item of a hooked array being read (see parse_items).
  Value taken_item_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
  DuplicateMode mode =
      options.duplicate_keys == DuplicateKeys::error ? DuplicateMode::error : DuplicateMode::last_wins;
  Parser parser(text, options.max_depth, mode, nullptr, options.items);
  Value value;
  if (!parser.parse_text(value)) return std::unexpected(parser.take_error());
  return value;
}

std::expected<std::size_t, Error> parse_leading(std::string_view text, Value& out, const ParseOptions& options) {
  DuplicateMode mode =
      options.duplicate_keys == DuplicateKeys::error ? DuplicateMode::error : DuplicateMode::last_wins;
  Parser parser(text, options.max_depth, mode, nullptr, options.items);
  std::size_t length = 0;
  if (!parser.parse_leading(out, length)) return std::unexpected(parser.take_error());
  return length;
}

std::expected<Value, Error> parse_strict(std::string_view text) {
  return parse(text, ParseOptions{DuplicateKeys::error});
}

std::expected<Document, Error> parse_document(std::string_view text, std::size_t max_depth) {
  Document document;
  Parser parser(text, max_depth, DuplicateMode::record, &document.duplicates);
  if (!parser.parse_text(document.root)) return std::unexpected(parser.take_error());
  return document;
}

}  // namespace kavro::platform::json
