#include "platform/text/terminal_safe.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "platform/text/bidi.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::text {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;

enum class Introducer { None, Csi, Osc, String, Escape };

// The kind of sequence a C1 control starts, 8-bit form of ESC + (ch - 0x40).
Introducer c1_introducer(char32_t ch) {
  switch (ch) {
    case 0x9B: return Introducer::Csi;
    case 0x9D: return Introducer::Osc;
    case 0x90: case 0x98: case 0x9E: case 0x9F: return Introducer::String;
    default: return Introducer::None;
  }
}

// End of a CSI whose parameters start at `pos`: parameter bytes, intermediate bytes and
// a final byte. A byte that fits none of them ends the (malformed) sequence before it.
std::size_t csi_end(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  while (pos < text.size() && at(pos) >= 0x30 && at(pos) <= 0x3F) ++pos;
  while (pos < text.size() && at(pos) >= 0x20 && at(pos) <= 0x2F) ++pos;
  if (pos < text.size() && at(pos) >= 0x40 && at(pos) <= 0x7E) ++pos;
  return pos;
}

// End of a control string whose body starts at `pos`: after its ST (ESC \ or U+009C), or
// for an OSC also after BEL; the end of the text when it is never terminated.
std::size_t string_end(std::string_view text, std::size_t pos, bool bel_ends) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == kEsc && pos + 1 < text.size() && text[pos + 1] == '\\') return pos + 2;
    if (bel_ends && c == kBel) return pos + 1;
    if (c == '\xC2' && pos + 1 < text.size() && text[pos + 1] == '\x9C') return pos + 2;
    ++pos;
  }
  return pos;
}

// End of the sequence of the given kind whose body starts at `pos`.
std::size_t sequence_end(std::string_view text, std::size_t pos, Introducer kind) {
  switch (kind) {
    case Introducer::Csi: return csi_end(text, pos);
    case Introducer::Osc: return string_end(text, pos, true);
    case Introducer::String: return string_end(text, pos, false);
    case Introducer::Escape:
    case Introducer::None: break;
  }
  return pos;
}

// End of the sequence that starts with ESC at `esc`.
std::size_t escape_end(std::string_view text, std::size_t esc) {
  std::size_t pos = esc + 1;
  if (pos >= text.size()) return pos;
  const auto next = static_cast<unsigned char>(text[pos]);
  switch (next) {
    case '[': return csi_end(text, pos + 1);
    case ']': return string_end(text, pos + 1, true);
    case 'P': case 'X': case '^': case '_': return string_end(text, pos + 1, false);
    default: break;
  }
  // ESC, intermediates 0x20..0x2F, a final byte 0x30..0x7E (charset designations and the
  // like); without intermediates a single byte 0x30..0x7E. Anything else ends the
  // sequence, and is read as text again.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x20 &&
         static_cast<unsigned char>(text[pos]) <= 0x2F) {
    ++pos;
  }
  if (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x30 &&
      static_cast<unsigned char>(text[pos]) <= 0x7E) {
    ++pos;
  }
  return pos;
}

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Length of the run of bytes from `pos` that are kept as they are: printable ASCII, and
// well-formed characters that are neither controls nor bidi controls. Plain ASCII is
// skipped eight bytes at a time.
std::size_t kept_run(std::string_view text, std::size_t pos) {
  const std::size_t start = pos;
  const char* data = text.data();
  while (pos < text.size()) {
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, data + pos, 8);
      // No byte >= 0x80, none below 0x20, none equal to 0x7F.
      const std::uint64_t high = word & 0x8080808080808080ull;
      const std::uint64_t below_space = (word - 0x2020202020202020ull) & ~word & 0x8080808080808080ull;
      const std::uint64_t x = word ^ 0x7F7F7F7F7F7F7F7Full;
      const std::uint64_t del = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
      if (high | below_space | del) break;
      pos += 8;
    }
    if (pos >= text.size()) break;
    const auto b = static_cast<unsigned char>(data[pos]);
    if (b < 0x80) {
      if (!plain_ascii(b)) break;
      ++pos;
      continue;
    }
    const Decoded d = decode_maximal_at(text, pos);
    if (!d.valid || (d.ch >= 0x80 && d.ch <= 0x9F) || is_bidi_control(d.ch)) break;
    pos += d.len;
  }
  return pos - start;
}

}  // namespace

void append_terminal_safe(std::string& out, std::string_view text, LineFeeds line_feeds) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = kept_run(text, pos);
    out.append(text.substr(pos, run));
    pos += run;
    if (pos >= text.size()) break;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (b == kEsc) {
        pos = escape_end(text, pos);
        continue;
      }
      if (b == '\t') out += ' ';
      if (b == '\n' && line_feeds == LineFeeds::Keep) out += '\n';
      ++pos;
      continue;
    }
    const Decoded d = decode_maximal_at(text, pos);
    pos += d.len;
    if (!d.valid) {
      out += kReplacementUtf8;
      continue;
    }
    // A C1 control or a bidi control: the C1 introducers take their sequence with them.
    const Introducer kind = c1_introducer(d.ch);
    if (kind != Introducer::None) pos = sequence_end(text, pos, kind);
  }
}

std::string terminal_safe(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(text.size());
  append_terminal_safe(out, text, line_feeds);
  return out;
}

std::size_t control_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto b = static_cast<unsigned char>(text[at]);
  if (b == kEsc) return escape_end(text, at);
  if (b < 0x80) return at + 1;
  const Decoded d = decode_maximal_at(text, at);
  const std::size_t after = at + std::max<std::size_t>(d.len, 1);
  if (!d.valid) return after;
  const Introducer kind = c1_introducer(d.ch);
  return kind == Introducer::None ? after : sequence_end(text, after, kind);
}

bool is_terminal_safe(std::string_view text, LineFeeds line_feeds) {
  std::size_t pos = 0;
  while (true) {
    pos += kept_run(text, pos);
    if (pos >= text.size()) return true;
    if (line_feeds == LineFeeds::Keep && text[pos] == '\n') {
      ++pos;
      continue;
    }
    return false;
  }
}

}  // namespace kavro::platform::text
