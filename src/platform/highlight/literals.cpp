#include "platform/highlight/literals.hpp"

#include <algorithm>

namespace kavro::platform::highlight {
namespace {

using Literals = std::vector<std::string>;

// More alternatives than this cost more to look for than most searches they would spare.
constexpr std::size_t kMaxLiterals = 96;
// Nesting deeper than any grammar writes: the reading gives up rather than recurse on.
constexpr int kMaxNesting = 64;

// A recursive reading of the pattern that follows only what it knows. Every answer is a
// set of texts one of which any match holds; "none" (nullopt) means nothing is known,
// and a construct it cannot follow fails the whole reading.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view pattern) : p_(pattern) {}

  std::optional<Literals> read() {
    std::optional<Literals> out = alternation(0);
    if (failed_ || at_ != p_.size()) return std::nullopt;
    return out;
  }

 private:
  enum class AtomKind : unsigned char { Text, Group, ZeroWidth, Unknown };
  struct Atom {
    AtomKind kind = AtomKind::Unknown;
    std::string text;               // Text: the bytes of one character
    std::optional<Literals> group;  // Group: what the group's every match holds
  };

  bool more() const { return at_ < p_.size(); }
  char peek(std::size_t ahead = 0) const { return at_ + ahead < p_.size() ? p_[at_ + ahead] : '\0'; }
  void fail() { failed_ = true; }

  // Fewer, longer texts are the better filter: a line is less likely to hold one.
  static bool better(const Literals& candidate, const std::optional<Literals>& best) {
    if (!best) return true;
    auto shortest = [](const Literals& set) {
      std::size_t n = std::string::npos;
      for (const std::string& s : set) n = std::min(n, s.size());
      return n;
    };
    std::size_t a = shortest(candidate), b = shortest(*best);
    return a != b ? a > b : candidate.size() < best->size();
  }

  std::optional<Literals> alternation(int depth) {
    if (depth > kMaxNesting) {
      fail();
      return std::nullopt;
    }
    Literals out;
    bool unknown = false;
    while (true) {
      std::optional<Literals> branch = sequence(depth);
      if (failed_) return std::nullopt;
      if (!branch) unknown = true;
      else if (!unknown) out.insert(out.end(), branch->begin(), branch->end());
      if (peek() != '|' || !more()) break;
      ++at_;
    }
    if (unknown) return std::nullopt;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.empty() || out.size() > kMaxLiterals) return std::nullopt;
    return out;
  }

  std::optional<Literals> sequence(int depth) {
    std::optional<Literals> best;
    std::string run;  // characters that must follow one another
    auto consider = [&](const Literals& set) {
      if (better(set, best)) best = set;
    };
    auto flush = [&] {
      if (!run.empty()) consider(Literals{run});
      run.clear();
    };
    while (more() && peek() != '|' && peek() != ')') {
      Atom a = atom(depth);
      if (failed_) return std::nullopt;
      bool quantified = false;
      std::size_t least = quantifier(quantified);
      if (failed_) return std::nullopt;
      if (a.kind == AtomKind::Text && !quantified) {
        run += a.text;
        continue;
      }
      flush();
      if (least == 0) continue;
      if (a.kind == AtomKind::Text) consider(Literals{a.text});
      else if (a.kind == AtomKind::Group && a.group) consider(*a.group);
    }
    flush();
    return best;
  }

  // Reads the quantifiers after an atom; gives the fewest times the atom must match.
  std::size_t quantifier(bool& quantified) {
    std::size_t least = 1;
    while (more()) {
      char c = peek();
      if (c == '*' || c == '?' || c == '+') {
        ++at_;
        if (c != '+') least = 0;
        // A lazy or possessive mark on the quantifier just read.
        if (peek() == '?' || peek() == '+') ++at_;
      } else if (c == '{') {
        std::size_t low = 0, length = 0;
        if (!interval(at_, low, length)) break;
        at_ += length;
        if (low == 0) least = 0;
        if (peek() == '?') ++at_;
      } else {
        break;
      }
      quantified = true;
    }
    return least;
  }

  // "{n}", "{n,}", "{,m}" or "{n,m}" at `from`; anything else is a plain "{".
  bool interval(std::size_t from, std::size_t& low, std::size_t& length) const {
    std::size_t i = from + 1;
    bool digits = false, comma = false;
    low = 0;
    while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
      low = std::min<std::size_t>(low * 10 + static_cast<std::size_t>(p_[i] - '0'), 100000);
      digits = true;
      ++i;
    }
    if (i < p_.size() && p_[i] == ',') {
      comma = true;
      ++i;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
        digits = true;
        ++i;
      }
    }
    if (i >= p_.size() || p_[i] != '}' || !digits) return false;
    (void)comma;
    length = i + 1 - from;
    return true;
  }

  Atom atom(int depth) {
    Atom a;
    char c = peek();
    switch (c) {
      case '(': return group(depth);
      case '[': {
        std::size_t start = at_;
        skip_class(0);
        if (!failed_) a = small_class(p_.substr(start, at_ - start));
        return a;
      }
      case '.': ++at_; return a;
      case '^':
      case '$':
        ++at_;
        a.kind = AtomKind::ZeroWidth;
        return a;
      case '\\': return escape();
      case '*':
      case '+':
      case '?':
        fail();
        return a;
      case '{': {
        std::size_t low = 0, length = 0;
        if (interval(at_, low, length)) {
          fail();
          return a;
        }
        break;
      }
      default: break;
    }
    // One character, all of its bytes: a quantifier after it takes the whole character.
    auto lead = static_cast<unsigned char>(c);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at_ + length > p_.size()) {
      fail();
      return a;
    }
    a.kind = AtomKind::Text;
    a.text = std::string(p_.substr(at_, length));
    at_ += length;
    return a;
  }

  Atom group(int depth) {
    Atom a;
    ++at_;  // "("
    bool holds = true;  // whether what the group matches is in the text
    if (peek() == '?') {
      char kind = peek(1);
      if (kind == ':' || kind == '>' || kind == '=') {
        at_ += 2;
      } else if (kind == '!') {
        at_ += 2;
        holds = false;
      } else if (kind == '<' && (peek(2) == '=' || peek(2) == '!')) {
        holds = peek(2) == '=';
        at_ += 3;
      } else if (kind == '<' || kind == '\'') {
        // A named group.
        char close = kind == '<' ? '>' : '\'';
        std::size_t end = p_.find(close, at_ + 2);
        if (end == std::string_view::npos) {
          fail();
          return a;
        }
        at_ = end + 1;
      } else if (kind == '#') {
        std::size_t end = p_.find(')', at_);
        if (end == std::string_view::npos) {
          fail();
          return a;
        }
        at_ = end + 1;
        a.kind = AtomKind::ZeroWidth;
        return a;
      } else {
        // Options, absence operators, conditionals: not followed.
        fail();
        return a;
      }
    }
    std::optional<Literals> inner = alternation(depth + 1);
    if (failed_) return a;
    if (peek() != ')' || !more()) {
      fail();
      return a;
    }
    ++at_;
    if (!holds) {
      a.kind = AtomKind::ZeroWidth;
      return a;
    }
    a.kind = AtomKind::Group;
    a.group = std::move(inner);
    return a;
  }

  // A class of a few plain characters ("[,;\\[]") stands for each of them; any other
  // class, for nothing known.
  static Atom small_class(std::string_view cls) {
    constexpr std::size_t kMaxClassChars = 8;
    Atom a;
    Literals chars;
    for (std::size_t i = 1; i + 1 < cls.size(); ++i) {
      char c = cls[i];
      if (c == '\\' && i + 2 < cls.size()) {
        c = cls[++i];
        bool punctuation = static_cast<unsigned char>(c) < 0x80 && !(c >= '0' && c <= '9') &&
                           !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
        if (!punctuation) return a;
      } else if (c == '^' || c == '-' || c == '[' || c == ']' || c == '&' || c == '\\' ||
                 static_cast<unsigned char>(c) >= 0x80) {
        return a;
      }
      chars.emplace_back(1, c);
    }
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    if (chars.empty() || chars.size() > kMaxClassChars) return a;
    a.kind = AtomKind::Group;
    a.group = std::move(chars);
    return a;
  }

  void skip_class(int depth) {
    if (depth > kMaxNesting) {
      fail();
      return;
    }
    ++at_;  // "["
    if (peek() == '^') ++at_;
    if (peek() == ']') ++at_;  // a leading "]" stands for itself
    while (more()) {
      char c = peek();
      if (c == '\\') {
        at_ += 2;
      } else if (c == '[') {
        skip_class(depth + 1);
        if (failed_) return;
      } else if (c == ']') {
        ++at_;
        return;
      } else {
        ++at_;
      }
    }
    fail();
  }

  // Skips "{...}", "<...>" or "'...'" after an escape letter.
  bool skip_delimited(char open, char close) {
    if (peek() != open) return false;
    std::size_t end = p_.find(close, at_ + 1);
    if (end == std::string_view::npos) return false;
    at_ = end + 1;
    return true;
  }

  Atom escape() {
    Atom a;
    if (at_ + 1 >= p_.size()) {
      fail();
      return a;
    }
    char c = p_[at_ + 1];
    at_ += 2;
    auto text = [&](char ch) {
      a.kind = AtomKind::Text;
      a.text = std::string(1, ch);
      return a;
    };
    switch (c) {
      case 'w': case 'W': case 's': case 'S': case 'd': case 'D': case 'h': case 'H':
      case 'R': case 'X': case 'N': case 'O':
        return a;
      case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'K':
        a.kind = AtomKind::ZeroWidth;
        return a;
      case 'p': case 'P':
        if (peek() == '^') ++at_;
        if (!skip_delimited('{', '}')) fail();
        return a;
      case 'k': case 'g':
        if (!skip_delimited('<', '>') && !skip_delimited('\'', '\'')) fail();
        return a;
      case 't': return text('\t');
      case 'n': return text('\n');
      case 'r': return text('\r');
      case 'f': return text('\f');
      case 'v': return text('\v');
      case 'a': return text('\a');
      case 'e': return text('\x1b');
      default: break;
    }
    if (c >= '1' && c <= '9') {
      // A back-reference, or with more digits perhaps an octal escape: either way nothing
      // known, as long as both readings end at the same place (up to three octal digits).
      std::size_t digits = 1;
      bool octal = c <= '7';
      while (peek() >= '0' && peek() <= '9') {
        octal = octal && peek() <= '7';
        ++digits;
        ++at_;
      }
      if (digits > 1 && (!octal || digits > 3)) fail();
      return a;
    }
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      fail();
      return a;
    }
    return text(c);
  }

  std::string_view p_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  return LiteralReader(pattern).read();
}

void ByteSet::assign(std::string_view text) {
  for (auto& word : bits_) word = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bits_[byte >> 6] |= 1ull << (byte & 63);
  }
}

bool holds_any(std::string_view text, const ByteSet& bytes, const std::vector<std::string>& literals) {
  for (const std::string& literal : literals) {
    if (!bytes.has(static_cast<unsigned char>(literal.front())) || !bytes.has(static_cast<unsigned char>(literal.back()))) {
      continue;
    }
    if (text.find(literal) != std::string_view::npos) return true;
  }
  return false;
}

bool holds_any(std::string_view text, const std::vector<std::string>& literals) {
  ByteSet bytes;
  bytes.assign(text);
  return holds_any(text, bytes, literals);
}

}  // namespace kavro::platform::highlight
