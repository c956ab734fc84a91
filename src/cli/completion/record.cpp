/*
 * Reads and writes the JSON record of a candidate cache, and turns candidates into views or back
 * into copies. Reading is one forward pass: a single cursor goes by reference from the record to
 * its list to each candidate, each step taking up where the last stopped, and known strings are
 * decoded straight into the result. A false return ends the whole parse, and the half-filled
 * record is dropped. Writing builds the text in one string, in a member order the reader does not
 * depend on.
 */
#include "cli/completion/record.hpp"

#include <cstring>

#include <fmt/format.h>

#include "platform/json/escape.hpp"
#include "platform/json/write.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::completion {
namespace {

// Bounds the recursion of skip_value, where the input decides how deep the calls go: a container
// at depth 128 passes, one at 129 is refused.
constexpr int kMaxDepth = 128;

// A cursor over the record's text; every method returns false on the first fault and
// the caller gives up.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // White space is skipped even when `c` does not follow. A false return otherwise leaves the
  // cursor where it was, so a caller can test for an optional token, as the `while (in.eat(','))`
  // loops do.
  bool eat(char c) {
    skip_ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_ws();
    return p_ < end_ && *p_ == c;
  }

  // Each turn copies one plain run, then handles the byte that ended it: a text of "ab", an escape
  // and "cd" takes two turns. On success the cursor stands behind the closing quote.
  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      // The run up to the closing quote or the next escape, with the lowest and highest
      // byte in it: most strings are short, so one plain pass beats searching twice.
      const char* stop = p_;
      // An empty run leaves both starting values as they are and so passes the two checks below.
      unsigned char lowest = 0xFF;
      unsigned char highest = 0;
      while (stop < end_ && *stop != '"' && *stop != '\\') {
        const auto byte = static_cast<unsigned char>(*stop++);
        lowest = byte < lowest ? byte : lowest;
        highest = byte > highest ? byte : highest;
      }
      if (lowest < 0x20) return false;
      // Each run can be checked on its own: a quote or backslash is below 0x80 and cannot lie
      // inside a multi-byte sequence, so one cut short by it is invalid anyway.
      if (highest >= 0x80 && !valid_utf8(p_, stop)) return false;
      out.append(p_, stop);
      p_ = stop;
      if (p_ == end_) return false;
      // Steps over the byte that ended the run. If it was not the quote it was a backslash, and
      // decode_escape starts at the byte after it.
      if (*p_++ == '"') return true;
      if (p_ == end_) return false;
      if (platform::json::decode_escape(p_, end_, out) != platform::json::EscapeFault::none) return false;
    }
  }

  // A member name: a view into the text when it holds no escape (every name this record
  // knows), else the decoded copy in `scratch`.
  bool key(std::string_view& out, std::string& scratch) {
    skip_ws();
    if (p_ < end_ && *p_ == '"') {
      const char* start = p_ + 1;
      const char* c = start;
      while (c < end_ && *c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 0x20 &&
             static_cast<unsigned char>(*c) < 0x80) {
        ++c;
      }
      if (c < end_ && *c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(c - start));
        p_ = c + 1;
        return true;
      }
    }
    // The cursor still stands at the opening quote here, so string() reads the name again from its
    // start and judges what stopped the quick scan. The view then holds only until `scratch` next
    // changes.
    if (!string(scratch)) return false;
    out = scratch;
    return true;
  }

  // An unsigned integer without sign, fraction or exponent, not above `max`.
  bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
    skip_ws();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9') return false;
    std::uint64_t value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tested before the multiplication, so `value` cannot wrap. With max 255 and value 25, digit
      // 5 gives (255 - 5) / 10 = 25 and passes, digit 6 gives 24 and fails. `max` must be at least
      // 9, or `max - digit` could itself wrap.
      if (value > (max - digit) / 10) return false;
      value = value * 10 + digit;
      ++p_;
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = value;
    return true;
  }

  // Any JSON value, checked and dropped; `depth` is how deep a container here would be
  // nested, the record's own object being 1.
  bool skip_value(int depth) {
    skip_ws();
    if (p_ == end_) return false;
    if ((*p_ == '{' || *p_ == '[') && depth > kMaxDepth) return false;
    switch (*p_) {
      case '"': return string(scratch_);
      case '{': {
        ++p_;
        if (eat('}')) return true;
        do {
          // Names and string values may overwrite each other in scratch_, as neither is looked at
          // again. Repeated names inside a skipped object go unnoticed.
          if (!string(scratch_) || !eat(':') || !skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++p_;
        if (eat(']')) return true;
        do {
          if (!skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // A stray byte such as 'x' lands here too and fails for want of a digit.
      default: return number();
    }
  }

 private:
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      // No digit is taken after a leading zero: of "01" the 1 stays behind and fails the caller's
      // next eat.
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  static bool valid_utf8(const char* begin, const char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (s < e) {
      const unsigned c = *s;
      if (c < 0x80) {
        ++s;
        continue;
      }
      int n = 0;
      std::uint32_t cp = 0;
      // The lead byte gives the number of continuation bytes and the top bits: for E2 82 AC, n is
      // 2 and cp goes 0x2, 0x82, 0x20AC. C0 and C1 are left out, as they could only spell code
      // points below 0x80.
      if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
      else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
      else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
      else return false;
      // The sequence needs n + 1 bytes; without this the loop would read past the run.
      if (e - s <= n) return false;
      for (int i = 1; i <= n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[i] & 0x3F);
      }
      // What the lead byte cannot rule out: E0 80 80 is an overlong 0, ED A0 80 the surrogate
      // 0xD800, F4 90 80 80 gives 0x110000.
      if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return false;
      }
      s += n + 1;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

bool read_candidate(Scanner& in, std::string& scratch, Candidate& out) {
  std::string_view key;
  if (!in.eat('{')) return false;
  bool value = false, description = false, kind = false;
  if (!in.eat('}')) {
    do {
      if (!in.key(key, scratch) || !in.eat(':')) return false;
      std::string* target = nullptr;
      bool* seen = nullptr;
      if (key == "value") target = &out.value, seen = &value;
      else if (key == "description") target = &out.description, seen = &description;
      else if (key == "kind") target = &out.kind, seen = &kind;
      if (target == nullptr) {
        // Depth 4, since the record is 1, its list 2 and this candidate 3. The `continue` below
        // still runs the loop's condition, so the comma is eaten.
        if (!in.skip_value(4)) return false;
        continue;
      }
      // A repeated member is refused before its text is overwritten. Names are compared decoded,
      // so one spelled with escapes counts as a repeat too.
      if (*seen || !in.string(*target)) return false;
      *seen = true;
    } while (in.eat(','));
    if (!in.eat('}')) return false;
  }
  return value && description && kind;
}

// Even a candidate with three empty texts takes 39 bytes, so dividing the remaining bytes by 32
// does not come out too low. The cap limits only the reservation: a longer list is still read
// whole.
bool read_candidates(Scanner& in, std::string& scratch, std::vector<Candidate>& out) {
  if (!in.eat('[')) return false;
  if (in.eat(']')) return true;
  // Room for the candidates a file of this size can hold at most in the usual shape, so
  // that the list is never moved while it grows; untouched room costs nothing.
  out.reserve(std::min(kMaxCandidates + 1, in.remaining() / 32 + 1));
  do {
    out.emplace_back();
    if (!read_candidate(in, scratch, out.back())) return false;
  } while (in.eat(','));
  return in.eat(']');
}

}  // namespace

std::optional<CacheRecord> parse_cache_record(std::string_view text) {
  Scanner in(text);
  CacheRecord record;
  bool version = false, generation = false, written_at = false, candidates = false;
  std::string scratch;
  std::string_view key;
  if (!in.eat('{')) return std::nullopt;
  if (!in.eat('}')) {
    do {
      if (!in.key(key, scratch) || !in.eat(':')) return std::nullopt;
      std::uint64_t number = 0;
      if (key == "version") {
        // The limit of 255 keeps the cast below lossless. The version is handed back without being
        // compared to kRecordVersion.
        if (version || !in.unsigned_number(number, 255)) return std::nullopt;
        record.version = static_cast<std::uint8_t>(number);
        version = true;
      } else if (key == "generation") {
        if (generation || !in.unsigned_number(record.generation, UINT64_MAX)) return std::nullopt;
        generation = true;
      } else if (key == "written_at") {
        if (written_at || !in.unsigned_number(record.written_at, UINT64_MAX)) return std::nullopt;
        written_at = true;
      } else if (key == "candidates") {
        if (candidates || !read_candidates(in, scratch, record.candidates)) return std::nullopt;
        candidates = true;
      } else if (!in.skip_value(2)) {
        return std::nullopt;
      }
    } while (in.eat(','));
    if (!in.eat('}')) return std::nullopt;
  }
  in.skip_ws();
  // The flags also catch an empty object, which never enters the loop.
  if (!in.at_end() || !version || !generation || !written_at || !candidates) return std::nullopt;
  return record;
}

std::string cache_record_text(std::uint64_t generation, std::uint64_t written_at,
                              const std::vector<Candidate>& candidates) {
  std::string out;
  const std::size_t count = std::min(candidates.size(), kMaxCandidates);
  out.reserve(64 + count * 48);
  out += fmt::format("{{\"version\":{},\"generation\":{},\"written_at\":{},\"candidates\":[", kRecordVersion,
                     generation, written_at);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "{\"value\":";
    platform::json::append_string(out, candidates[i].value);
    out += ",\"description\":";
    platform::json::append_string(out, candidates[i].description);
    out += ",\"kind\":";
    platform::json::append_string(out, candidates[i].kind);
    out += '}';
  }
  out += "]}";
  return out;
}

// The views are taken from the vector in its shared, const home, so they hold as long as `owner`
// does. listing_order and distinct_values stay false, as neither is checked here.
CandidateViews CandidateViews::of(std::vector<Candidate> candidates) {
  auto owned = std::make_shared<const std::vector<Candidate>>(std::move(candidates));
  CandidateViews out;
  out.list.reserve(owned->size());
  for (const auto& c : *owned) out.list.push_back(CandidateView{c.value, c.description, c.kind});
  out.owner = std::move(owned);
  return out;
}

void CandidateViews::lay_out() {
  if (!batches) return;
  CandidateView some[256];
  while (const std::size_t n = batches(some)) list.insert(list.end(), some, some + n);
  // Cleared so that a second call does nothing and the drained candidates are not delivered again
  // after `list`.
  batches = nullptr;
}

// The texts are copied, so the result does not depend on what the views point into.
std::vector<Candidate> materialise(std::span<const CandidateView> views, std::string_view value_prefix) {
  std::vector<Candidate> out;
  out.reserve(views.size());
  for (const auto& v : views) {
    std::string value;
    value.reserve(value_prefix.size() + v.value.size());
    value.append(value_prefix).append(v.value);
    out.push_back(Candidate{std::move(value), std::string(v.description), std::string(v.kind)});
  }
  return out;
}

}  // namespace kavro::cli::completion
