/*
 * Turns a completion request into options and words, lays candidates out as lines for a shell, and
 * carries a cache file's path out in a marker line and back in again. On the way in,
 * parse_complete_args sorts the arguments and convert_words then strips bash quoting. On the way
 * out, the format functions all end in append_viewed_answer, where fields pass the control
 * character test before they are written, so that a field cannot break the line layout. On a
 * refresh, the NUL or JSON parser yields fields, and parse_refresh_marker checks the first and
 * keeps the rest as words. Nothing is kept between calls, and bad refresh input comes back as an
 * error text.
 */
#include "cli/completion/protocol.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "platform/json/write.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::completion {
namespace {

namespace fs = std::filesystem;

// Where a text first stops being UTF-8, or nothing when all of it is.
std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
  // The result is a byte offset, not a count of characters, since each step advances by the length
  // of the decoded sequence.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = platform::text::decode_at(text, i);
    if (!d.valid) return i;
    i += d.len;
  }
  return std::nullopt;
}

std::string utf8_error(std::size_t at) { return fmt::format("invalid utf-8 sequence at byte {}", at); }

// Gathers six bits per symbol and emits a byte whenever eight are there. "QUI" is 16, 20, 8: after
// two symbols 12 bits are held, the top eight give "A" and 4 remain; the third makes 10, giving
// "B" with 2 left. Those two are zero, so the text is accepted, while "QUJ" leaves 01 and is
// refused. Padding with "=" is refused as an invalid symbol.
std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // One symbol beyond a group of four carries six bits, too few for a byte, so no encoder produces
  // that length.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid base64url length"));
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = value(text[i]);
    if (v < 0) return std::unexpected(fmt::format("invalid base64url symbol at offset {}", i));
    // Old bits are not cleared but shift out of the top of the unsigned word. At most 12 low bits
    // matter at a time, so the loss does no harm.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or the text is not the encoding of any bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected(std::string("invalid base64url trailing bits"));
  return out;
}

bool hex32(std::string_view part) {
  if (part.size() != 32) return false;
  for (char c : part) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Compares parsed components rather than text, so doubled separators make no difference. The file
// system is not consulted, and ".." counts as a plain component that must match as it stands.
bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Case is ignored, and an unknown name falls back to bare values instead of failing.
CompletionFormat parse_format(std::string_view text) {
  const std::string t = platform::text::to_ascii_lower(text);
  if (t == "tsv") return CompletionFormat::Tsv;
  if (t == "zsh") return CompletionFormat::Zsh;
  if (t == "fish") return CompletionFormat::Fish;
  if (t == "pwsh" || t == "powershell") return CompletionFormat::PowerShell;
  if (t == "json" || t == "jsonl") return CompletionFormat::Json;
  return CompletionFormat::Values;
}

// An unknown name gives None, for which convert_words leaves the words as they came. "power-shell"
// is accepted here but not by parse_format.
CompletionShell parse_shell(std::string_view text) {
  const std::string t = platform::text::to_ascii_lower(text);
  if (t == "bash") return CompletionShell::Bash;
  if (t == "zsh") return CompletionShell::Zsh;
  if (t == "fish") return CompletionShell::Fish;
  if (t == "pwsh" || t == "powershell" || t == "power-shell") return CompletionShell::PowerShell;
  return CompletionShell::None;
}

// The limit of three digits, counted after the "+", keeps the sum at 999 or less, so it cannot
// overflow before the range check. "+255" gives 255, "256" gives 0, "007" gives 7, and "0007"
// gives 0 for its length.
std::uint8_t parse_protocol(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return 0;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 255 ? 0 : static_cast<std::uint8_t>(value);
}

// Options are recognised anywhere before "--", and a repeated one overrides the earlier. A word
// that is no known option is kept as a typed word, so callers that want option-like words left
// alone must put them after "--".
CompleteArgs parse_complete_args(const std::vector<std::string>& args) {
  CompleteArgs out;
  std::size_t i = 0;
  // "--name=value", or "--name" and the next word when there is one.
  auto value_of = [&](std::string_view name) -> std::optional<std::string> {
    const std::string& word = args[i];
    if (word == name) {
      // Advancing `i` here consumes the value, even one that itself begins with "-". With no
      // usable next word `i` stays put and no option matches, so the bare name ends up among the
      // words.
      if (i + 1 < args.size() && platform::text::is_valid_utf8(args[i + 1])) return args[++i];
      return std::nullopt;
    }
    // The size test comes first because it makes the index valid. "--shell=" yields an empty
    // value, and "--shellx" does not match.
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') return word.substr(name.size() + 1);
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    // The separator itself is dropped. The loop after this one takes the rest verbatim, a second
    // "--" included.
    if (word == "--") {
      ++i;
      break;
    }
    if (auto v = value_of("--protocol")) {
      out.protocol = parse_protocol(*v);
    } else if (auto v = value_of("--shell")) {
      out.shell = parse_shell(*v);
    } else if (auto v = value_of("--format")) {
      out.format = parse_format(*v);
    } else if (word == "--refresh-stdin") {
      out.refresh_input = RefreshInput::Nul;
    } else if (word.starts_with("--refresh-stdin=")) {
      // 16 is the length of "--refresh-stdin=". The value is matched with its case, and an unknown
      // one sets None even if an earlier option had chosen a form.
      const std::string_view v = std::string_view(word).substr(16);
      out.refresh_input = v == "nul" ? RefreshInput::Nul : v == "json" ? RefreshInput::Json : RefreshInput::None;
    } else {
      out.words.push_back(word);
    }
  }
  for (; i < args.size(); ++i) out.words.push_back(args[i]);
  return out;
}

std::string unquote_bash_word(std::string_view word) {
  const std::string text = platform::text::utf8_lossy(word);
  std::string out;
  enum { Outside, Single, Double } state = Outside;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case Outside:
        if (c == '\'') state = Single;
        else if (c == '"') state = Double;
        else if (c == '\\') {
          // The next character is taken literally, so an escaped quote does not change the state.
          // A lone backslash at the end of the word disappears.
          if (i + 1 < text.size()) out += text[++i];
        } else out += c;
        break;
      case Single:
        if (c == '\'') state = Outside;
        else out += c;
        break;
      case Double:
        if (c == '"') {
          state = Outside;
        } else if (c == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          if (next == '\n') {
            // A backslash before a line feed is a line continuation: both are dropped.
            ++i;
          } else if (next == '"' || next == '$' || next == '\\' || next == '`') {
            out += next;
            ++i;
          } else {
            // Inside double quotes a backslash before any other character stays, and that
            // character is handled in the next round.
            out += c;
          }
        } else {
          out += c;
        }
        break;
    }
  }
  return out;
}

std::vector<std::string> convert_words(const std::vector<std::string>& words, CompletionShell shell) {
  // Each word gives exactly one output word, even if it becomes empty, so positions in the list
  // still hold afterwards.
  if (shell != CompletionShell::Bash) return words;
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(unquote_bash_word(w));
  return out;
}

std::string sanitize_field(std::string_view text) {
  std::string out;
  append_sanitized(out, text);
  return out;
}

namespace {

// 0xC2 is flagged because it leads U+0080 to U+00BF, of which the first 32 are control characters.
// This is only a suspicion: append_sanitized looks at the next byte to decide, so "·" (C2 B7)
// takes the slower path but comes out unchanged.
bool needs_sanitizing(unsigned char c) { return c < 0x20 || c == 0x7F || c == 0xC2; }

// Whether any byte needs_sanitizing, eight bytes at a time: a full answer passes every
// field of every candidate through here.
// Whether any byte of the word (4 or 8 bytes read as one number) needs_sanitizing, exactly:
// no carry crosses a byte.
template <class Word>
[[gnu::always_inline]] inline bool word_needs_sanitizing(Word w) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101ull), kHighs = static_cast<Word>(0x8080808080808080ull);
  constexpr Word kLows = static_cast<Word>(0x7F7F7F7F7F7F7F7Full);
  // The high bit of each byte equal to zero, exactly.
  auto zero_bytes = [&](Word v) { return static_cast<Word>(~(((v & kLows) + kLows) | v) & kHighs); };
  // Adding 0x60 to the low seven bits sets the high bit from 0x20 upwards: 0x1F gives 0x7F and is
  // flagged, 0x20 gives 0x80 and is not. The largest sum is 0xDF, so nothing carries. The `~w`
  // leaves out bytes such as 0x9F, whose low bits alone look like a control character.
  const Word below_space = static_cast<Word>(~((w & kLows) + kOnes * 0x60) & ~w & kHighs);
  // The XOR turns each byte equal to the one sought into zero, which zero_bytes then finds.
  return (below_space | zero_bytes(w ^ (kOnes * 0x7F)) | zero_bytes(w ^ (kOnes * 0xC2))) != 0;
}

// memcpy allows a read from any alignment without breaking the aliasing rules. The caller must
// make sure that sizeof(Word) bytes are there.
template <class Word>
Word load(const char* at) {
  Word w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

bool has_control_bytes(std::string_view text) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      if (word_needs_sanitizing(load<std::uint64_t>(text.data() + i))) return true;
    }
  }
  // Takes the bytes left over from the word loop, five of a 21-byte text, or the whole text where
  // the machine is not little-endian.
  for (; i < text.size(); ++i) {
    if (needs_sanitizing(static_cast<unsigned char>(text[i]))) return true;
  }
  return false;
}

// The same for the short values a full list is mostly made of, inlined into its loop: two
// words that overlap cover 4 to 16 bytes with neither a loop nor a call (the word test
// looks at each byte alone, so a byte seen twice is no matter). 10,000 cached users,
// whole list: the values answer took 927K instructions with a call per value, 451K so
// (callgrind, release flags).
[[gnu::always_inline]] inline bool value_has_control_bytes(std::string_view text) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t n = text.size();
    const char* p = text.data();
    if (n >= 8 && n <= 16) {
      // First a looser test, which any byte that needs sanitizing fails (a byte below 0x20
      // borrows, 0x7F carries into its high bit, 0xC2 has it), and plain ASCII passes.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      // For 11 bytes the head covers 0 to 7 and the tail 3 to 10; at 16 they just meet. Below 8
      // the tail would start before the text, hence the length test.
      const auto head = load<std::uint64_t>(p), tail = load<std::uint64_t>(p + n - 8);
      // Borrows and carries may cross bytes here, but they start only at a byte that is itself
      // flagged, so they cannot hide one. False alarms, such as any non-ASCII letter, go on to the
      // exact test.
      auto loose = [&](std::uint64_t w) { return ((w - kOnes * 0x20) | (w + kOnes) | w) & kHighs; };
      if ((loose(head) | loose(tail)) == 0) return false;
      return word_needs_sanitizing(head) || word_needs_sanitizing(tail);
    }
    if (n >= 4 && n < 8) {
      return word_needs_sanitizing(load<std::uint32_t>(p)) || word_needs_sanitizing(load<std::uint32_t>(p + n - 4));
    }
  }
  return has_control_bytes(text);
}

// memcpy for the same short values, in two words that overlap rather than a call.
[[gnu::always_inline]] inline void copy_value(char* to, std::string_view text) {
  // Writes exactly n bytes and nothing beyond, which append_viewed_answer relies on to keep the
  // line feed that already stands after each value.
  const std::size_t n = text.size();
  const char* p = text.data();
  if (n >= 8 && n <= 16) {
    const auto head = load<std::uint64_t>(p), tail = load<std::uint64_t>(p + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    const auto head = load<std::uint32_t>(p), tail = load<std::uint32_t>(p + n - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    // Reached for lengths 1 to 3 and above 16. Zero is kept out because an empty view may hold a
    // null pointer, which memcpy need not accept.
    std::memcpy(to, p, n);
  }
}

}  // namespace

void append_sanitized(std::string& out, std::string_view text) {
  // Nearly every field is clean: one pass to see it, one copy to take it.
  if (!has_control_bytes(text)) {
    out += text;
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Tabs and line feeds fall in this range too, so a field cannot add a column or a line to the
    // answer.
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The two bytes of one character become a single space: C2 85 gives one, not two. Bytes 0x80
      // to 0x9F after another lead byte belong to ordinary characters and pass through.
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Goes through the same writer as viewed candidates, with no prefix, so both give the same lines.
std::string format_answer(const std::vector<Candidate>& candidates, CompletionFormat format) {
  std::vector<CandidateView> views;
  views.reserve(candidates.size());
  for (const auto& c : candidates) views.push_back(CandidateView{c.value, c.description, c.kind});
  return format_viewed_answer(views, format);
}

std::string format_viewed_answer(std::span<const CandidateView> candidates, CompletionFormat format,
                                 std::string_view value_prefix) {
  std::string out;
  append_viewed_answer(out, candidates, format, value_prefix);
  return out;
}

void append_viewed_answer(std::string& out, std::span<const CandidateView> candidates, CompletionFormat format,
                          std::string_view value_prefix) {
  // A full list's common form, values alone and none needing a change, is laid in at its
  // exact size, the line feeds already in place: 10,000 cached users, whole list, 0.99M
  // instructions against 1.46M appended field by field (callgrind, release flags).
  if (format == CompletionFormat::Values && value_prefix.empty()) {
    std::size_t total = 0;
    bool clean = true;
    for (const auto& c : candidates) {
      // The scan finishes before anything is written, so one unclean value can send the whole
      // batch to the general loop with `out` still untouched.
      if (value_has_control_bytes(c.value)) {
        clean = false;
        break;
      }
      total += c.value.size() + 1;
    }
    if (clean) {
      const std::size_t from = out.size();
      // Filling with line feeds leaves only the values to copy. For "ab" and "cde" the total is 7:
      // they go to offsets 0 and 3, and offsets 2 and 6 keep their line feeds. An empty list adds
      // nothing.
      out.resize(from + total, '\n');
      char* at = out.data() + from;
      for (const auto& c : candidates) {
        copy_value(at, c.value);
        at += c.value.size() + 1;
      }
      return;
    }
  }
  // 24 bytes a line is only a starting size; longer lines make the string grow.
  out.reserve(out.size() + candidates.size() * 24);
  // A bare colon separates value from description in this layout, so colons inside either are
  // escaped, and backslashes too, to keep the escapes unambiguous: a:b\c becomes a\:b\\c.
  auto zsh_escape = [](std::string& to, std::string_view text) {
    for (char c : text) {
      if (c == '\\') to += "\\\\";
      else if (c == ':') to += "\\:";
      else to += c;
    }
  };
  // A value is sanitised as the whole text the shell inserts: a character split between
  // the prefix and the value is still one character.
  std::string joined;
  for (const auto& c : candidates) {
    std::string_view value = c.value;
    if (!value_prefix.empty()) {
      joined.assign(value_prefix).append(c.value);
      // The view points into `joined` and holds only until the next round reassigns it. The string
      // lives outside the loop so that its storage can be reused.
      value = joined;
    }
    switch (format) {
      case CompletionFormat::Values: append_sanitized(out, value); break;
      case CompletionFormat::Tsv:
      case CompletionFormat::PowerShell:
        // Sanitising has removed tabs from the fields, so a line has exactly two, even when the
        // description or kind is empty.
        append_sanitized(out, value);
        out += '\t';
        append_sanitized(out, c.description);
        out += '\t';
        append_sanitized(out, c.kind);
        break;
      case CompletionFormat::Zsh:
        zsh_escape(out, sanitize_field(value));
        out += ':';
        zsh_escape(out, sanitize_field(c.description));
        break;
      case CompletionFormat::Fish:
        append_sanitized(out, value);
        out += '\t';
        append_sanitized(out, c.description);
        // The kind joins the description behind a middle dot, since this layout has a single tab.
        // Without a kind the separator is left out as well.
        if (!c.kind.empty()) {
          out += " \xC2\xB7 ";
          append_sanitized(out, c.kind);
        }
        break;
      case CompletionFormat::Json:
        // One object per line, not an array, so batches can be appended one after another. Fields
        // are sanitised before JSON quoting, so a line feed becomes a space and not an escape.
        out += "{\"value\":";
        platform::json::append_string(out, sanitize_field(value));
        out += ",\"description\":";
        platform::json::append_string(out, sanitize_field(c.description));
        out += ",\"kind\":";
        platform::json::append_string(out, sanitize_field(c.kind));
        out += '}';
        break;
    }
    out += '\n';
  }
}

// The encoded path contains no control characters or line feeds, so the marker stays on one line
// whatever the path holds. parse_refresh_marker undoes this.
std::string refresh_marker_line(const fs::path& record) {
  return std::string(kMarkerPrefix) + platform::crypto::base64url_encode(platform::text::utf8_lossy(record.string())) +
         "\n";
}

// Each NUL ends a field, so empty fields survive: "a", NUL, NUL gives "a" and "". Input without a
// final NUL is refused whole, which catches a field that was cut short.
std::expected<std::vector<std::string>, std::string> parse_refresh_input_nul(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') {
    return std::unexpected(std::string("completion refresh input is not NUL-terminated"));
  }
  // Without this the final NUL would act as a separator and add an empty field at the end.
  bytes.remove_suffix(1);
  std::vector<std::string> fields;
  while (true) {
    const auto nul = bytes.find('\0');
    const std::string_view field = bytes.substr(0, nul);
    // The reported offset counts from the start of this field, not of the whole input.
    if (auto bad = invalid_utf8_at(field)) return std::unexpected(utf8_error(*bad));
    fields.emplace_back(field);
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return fields;
}

// Accepts one array of strings, and a single item of another type refuses it all. Parser
// exceptions become error texts here. An empty array passes, but parse_refresh_marker then refuses
// it for having no marker.
std::expected<std::vector<std::string>, std::string> parse_refresh_input_json(std::string_view bytes) {
  nlohmann::json doc;
  try {
    // A strict parse: only white space may follow the array.
    doc = nlohmann::json::parse(bytes, nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_array()) return std::unexpected(std::string("invalid type: expected a sequence of strings"));
  std::vector<std::string> fields;
  for (const auto& item : doc) {
    if (!item.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
    fields.push_back(item.get<std::string>());
  }
  return fields;
}

// Checks run from the outside in: prefix, encoding, UTF-8, file name, then directory. The path is
// returned only when all of them hold; whether the file exists is not looked at.
std::expected<RefreshHandoff, std::string> parse_refresh_marker(const std::vector<std::string>& fields,
                                                                const fs::path& cache_base) {
  if (fields.empty()) return std::unexpected(std::string("missing completion refresh marker"));
  const std::string& marker = fields.front();
  if (invalid_utf8_at(marker)) return std::unexpected(std::string("completion refresh marker is not UTF-8"));
  // A marker that is only the prefix is refused here, before it could decode to an empty path.
  if (marker.size() <= kMarkerPrefix.size() || !marker.starts_with(kMarkerPrefix)) {
    return std::unexpected(std::string("invalid refresh marker"));
  }
  auto decoded = base64url_decode(std::string_view(marker).substr(kMarkerPrefix.size()));
  if (!decoded) return std::unexpected(decoded.error());
  if (auto bad = invalid_utf8_at(*decoded)) return std::unexpected(utf8_error(*bad));
  const fs::path path(*decoded);
  const std::string name = path.filename().string();
  const auto dash = name.find('-');
  // The name must be 32 hex digits, a dash, 32 hex digits and ".json", 70 characters: with the
  // dash at 32 the second part is 70 - 32 - 1 - 5 = 32 long. The ".json" test must come first: as
  // that ending has no dash, the dash lies before it and the subtraction cannot wrap. A second
  // dash fails hex32.
  const bool name_ok = name.ends_with(".json") && dash != std::string::npos &&
                       hex32(std::string_view(name).substr(0, dash)) &&
                       hex32(std::string_view(name).substr(dash + 1, name.size() - dash - 1 - 5));
  // The parent must equal the cache directory itself, so a file in a subdirectory is refused as
  // well.
  if (!name_ok || !same_components(path.parent_path(), cache_base / "kavro" / "completion-v1")) {
    return std::unexpected(std::string("completion refresh cache path is outside the private cache"));
  }
  // The words may be empty when the marker was the only field.
  return RefreshHandoff{path, std::vector<std::string>(fields.begin() + 1, fields.end())};
}

}  // namespace kavro::cli::completion
