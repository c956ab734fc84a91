/*
 * Copies a pattern from left to right and changes only the bodies of look-behinds, which it splits
 * at their top-level '|' and then multiplies out group by group. The scanners share one reading of
 * the syntax: a backslash hides the character after it, and parentheses and bars inside a
 * character class are plain text. When a bracket or group is not closed, or a body cannot be
 * spread, the text concerned is copied unchanged, so a look-behind is rewritten whole or not at
 * all.
 */
#include "platform/highlight/lookbehind.hpp"

#include <optional>
#include <vector>

namespace kavro::platform::highlight {
namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;
// More alternatives than this and the look-behind is left as it was written.
constexpr std::size_t kMostAlternatives = 64;

// The ']' that closes the character class opened at `open`, else kNoEnd.
std::size_t class_end(std::string_view p, std::size_t open) {
  // In "[^]a]" the scan starts at 1, steps over the '^' and the literal ']' at 2, and returns 4.
  std::size_t i = open + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a ']' first is a character of the class
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[') {
      // Classes nest, so the inner one is skipped by recursion; otherwise its ']' would be taken
      // for the end of the outer class.
      const std::size_t inner = class_end(p, i);
      if (inner == kNoEnd) return kNoEnd;
      i = inner + 1;
    } else if (p[i] == ']') {
      return i;
    } else {
      ++i;
    }
  }
  return kNoEnd;
}

// The ')' that closes the group opened at `open`, else kNoEnd.
std::size_t group_end(std::string_view p, std::size_t open) {
  // `open` must point at a '(': the loop counts it first, which brings the depth to 1 and keeps
  // the decrement below from wrapping the unsigned counter.
  std::size_t depth = 0;
  for (std::size_t i = open; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(p, i);
      if (i == kNoEnd) return kNoEnd;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return kNoEnd;
}

// The text split at its top-level '|'; nothing when it does not parse.
std::optional<std::vector<std::string>> top_alternatives(std::string_view p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(p, i);
      if (i == kNoEnd) return std::nullopt;
    } else if (c == '(') {
      i = group_end(p, i);
      if (i == kNoEnd) return std::nullopt;
    } else if (c == '|') {
      out.emplace_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  // The piece after the last '|' is kept even when empty, so "a|" gives "a" and "", and a text
  // without a bar gives itself.
  out.emplace_back(p.substr(start));
  return out;
}

// Whether the text opens a group that captures: spreading would copy it, and every
// later group's number (which the grammar's captures name) would move.
bool has_capture(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '[') {
      i = class_end(p, i);
      // Answering true for an unclosed class makes the caller keep the body as written.
      if (i == kNoEnd) return true;
    } else if (p[i] == '(') {
      if (i + 1 >= p.size() || p[i + 1] != '?') return true;
      const std::string_view kind = p.substr(i + 2, 2);
      if (kind.starts_with('<') && kind != "<=" && kind != "<!") return true;  // (?<name>
      if (kind.starts_with('P') || kind.starts_with('\'')) return true;
    }
  }
  return false;
}

// A quantified group chooses anew at each repeat: "(?:a|b)+" matches "ab", which neither "a+" nor
// "b+" does, so spreading it would change the meaning.
bool quantifier_at(std::string_view p, std::size_t i) {
  return i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{');
}

// One alternative of a look-behind body, its first spreadable group spread, again and
// again; false when it cannot be (or would make too many alternatives).
bool spread(const std::string& alternative, std::vector<std::string>& out, bool& changed) {
  for (std::size_t i = 0; i < alternative.size(); ++i) {
    const char c = alternative[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '[') {
      i = class_end(alternative, i);
      if (i == kNoEnd) return false;
      continue;
    }
    if (c != '(') continue;
    const std::size_t close = group_end(alternative, i);
    if (close == kNoEnd) return false;
    const std::string_view view(alternative);
    const bool plain = view.substr(i, 3) == "(?:";
    std::optional<std::vector<std::string>> inner;
    if (plain && !quantifier_at(view, close + 1)) inner = top_alternatives(view.substr(i + 3, close - i - 3));
    // A lookaround, a quantified group or a group with one alternative is stepped over whole, so
    // groups nested in it stay as they are too.
    if (!inner || inner->size() < 2) {
      i = close;
      continue;
    }
    changed = true;
    const std::string_view prefix = view.substr(0, i);
    const std::string_view suffix = view.substr(close + 1);
    for (const std::string& piece : *inner) {
      std::string joined;
      joined.reserve(prefix.size() + piece.size() + suffix.size());
      joined.append(prefix).append(piece).append(suffix);
      // The joined text is scanned again from its start, which picks up later groups and those
      // nested in the piece: "(?:a|b)c(?:d|e)" passes through "ac(?:d|e)" and ends as acd, ace,
      // bcd, bce.
      if (!spread(joined, out, changed)) return false;
      if (out.size() > kMostAlternatives) return false;
    }
    return true;
  }
  out.push_back(alternative);
  // `out` is shared by all alternatives of one look-behind, so the bound covers their sum: six
  // two-way groups in a row make 64 and pass, while seven would make 128 and fail at the 65th.
  return out.size() <= kMostAlternatives;
}

}  // namespace

std::string spread_lookbehind_alternatives(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      out.append(pattern.substr(i, 2));
      ++i;
      continue;
    }
    if (c == '[') {
      const std::size_t end = class_end(pattern, i);
      if (end == kNoEnd) {
        out.append(pattern.substr(i));
        return out;
      }
      out.append(pattern.substr(i, end - i + 1));
      i = end;
      continue;
    }
    const bool lookbehind = pattern.substr(i, 4) == "(?<=" || pattern.substr(i, 4) == "(?<!";
    // Other group openers are copied as single characters, so the loop goes on inside them and
    // still finds look-behinds nested there.
    if (!lookbehind) {
      out += c;
      continue;
    }
    const std::size_t close = group_end(pattern, i);
    if (close == kNoEnd) {
      out.append(pattern.substr(i));
      return out;
    }
    const std::string_view body = pattern.substr(i + 4, close - i - 4);
    std::vector<std::string> spread_out;
    bool changed = false;
    bool ok = true;
    if (has_capture(body)) {
      ok = false;
    } else if (auto alternatives = top_alternatives(body)) {
      for (const std::string& alternative : *alternatives) {
        if (!spread(alternative, spread_out, changed)) {
          ok = false;
          break;
        }
      }
    } else {
      ok = false;
    }
    out.append(pattern.substr(i, 4));
    // After a failure `spread_out` may hold only part of the alternatives, so it is used only when
    // every one was spread.
    if (ok && changed) {
      for (std::size_t k = 0; k < spread_out.size(); ++k) {
        if (k) out += '|';
        out += spread_out[k];
      }
    } else {
      out.append(body);
    }
    out += ')';
    i = close;
  }
  return out;
}

}  // namespace kavro::platform::highlight
