/*
 * Checks the words of a command line against the option table from left to right and stops at the
 * first error. parse_words gives them to a Parser, whose run loop passes a word to long_option or
 * short_cluster; options that take values go on to finish_valued, which may consume the words
 * after them. Accepted uses land in matches_ under the option's id. A request for help leaves by
 * the error path, so it too discards what was collected.
 */
#include "cli/argv/engine.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"

namespace kavro::cli::argv {
namespace {

constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// A word as messages show it: readable text, without the negative-number marker.
std::string shown(std::string_view word) { return lossy_text(strip_negative_marker(word)); }

// The first match in table order wins. The tests for empty text keep the empty name in "--=x" from
// matching an option without a long name or alias.
const OptionDef* find_long(std::string_view name) {
  for (const OptionDef& def : kOptions) {
    if (!def.long_name.empty() && (def.long_name == name || (!def.alias.empty() && def.alias == name))) {
      return &def;
    }
  }
  return nullptr;
}

const OptionDef* find_short(char letter) {
  for (const OptionDef& def : kOptions) {
    if (def.short_name != 0 && def.short_name == letter) return &def;
  }
  return nullptr;
}

bool takes_values(const OptionDef& def) {
  return def.kind != ValueKind::Flag && def.kind != ValueKind::Count;
}

// The best-scoring name above 0.7 becomes the tip, if the word begins with two dashes. long_option
// cuts "=value" off a named option first, so that names are compared with names.
ArgError unexpected_argument(std::string_view word) {
  ArgError error = arg_error(ArgErrorKind::UnknownArgument,
                             fmt::format("unexpected argument '{}' found", shown(word)));
  if (word.starts_with("--") && word.size() > 2) {
    const std::string_view name = word.substr(2);
    double best_score = 0.7;
    std::string_view best;
    const auto consider = [&](std::string_view candidate) {
      const double score = similarity(name, candidate);
      // Strictly greater, so on a tie the earlier candidate stays.
      if (score > best_score) {
        best_score = score;
        best = candidate;
      }
    };
    consider("help");
    for (const OptionDef& def : kOptions) {
      if (def.hidden) continue;
      if (!def.long_name.empty()) consider(def.long_name);
      if (!def.alias.empty()) consider(def.alias);
    }
    if (!best.empty()) error.tip = fmt::format("a similar argument exists: '--{}'", best);
  }
  return error;
}

ArgError unexpected_value(std::string_view value, std::string_view option) {
  return arg_error(ArgErrorKind::TooManyValues,
                   fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                               shown(value), option));
}

// A lone "-" counts as an option, an empty word does not. Values attached with "=" skip this test,
// so they may begin with a dash.
bool looks_like_option(std::string_view word) { return !word.empty() && word[0] == '-'; }

// Length of the UTF-8 character that starts at `at` (1 for a stray byte).
std::size_t char_length(std::string_view word, std::size_t at) {
  const auto b = static_cast<unsigned char>(word[at]);
  std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the word must not reach past it: 0xE2 as the last byte gives
  // 1, not 3.
  return std::min(n, word.size() - at);
}

// Good for a single run, since run moves the matches out. It borrows the words, which must outlive
// it.
class Parser {
 public:
  explicit Parser(std::span<const std::string> words) : words_(words) {}

  std::expected<Matches, ArgError> run() {
    bool after_double_dash = false;
    // pos_ is a member because finish_valued moves it over the values it takes; the increment here
    // then reaches the next unread word.
    for (pos_ = 0; pos_ < words_.size(); ++pos_) {
      const std::string_view word = words_[pos_];
      if (after_double_dash) return std::unexpected(unexpected_argument(word));
      if (word == "--") {
        after_double_dash = true;
        continue;
      }
      std::optional<ArgError> error;
      if (word.starts_with("--")) {
        error = long_option(word);
      } else if (word.size() > 1 && word[0] == '-') {
        error = short_cluster(word);
      } else {
        error = unexpected_argument(word);
      }
      // The leftmost problem is the one reported: an unknown option before "-h" wins over the
      // help.
      if (error) return std::unexpected(std::move(*error));
    }
    return std::move(matches_);
  }

 private:
  std::optional<ArgError> long_option(std::string_view word) {
    const std::string_view body = word.substr(2);
    const std::size_t eq = body.find('=');
    // The first "=" splits, so "--name=a=b" has the value "a=b"; with none, npos takes the whole
    // body.
    const std::string_view name = body.substr(0, eq);
    const std::optional<std::string_view> attached =
        eq == std::string_view::npos ? std::nullopt : std::optional(body.substr(eq + 1));
    if (name == "help") {
      if (attached) return unexpected_value(*attached, "--help");
      return help_display();
    }
    const OptionDef* def = find_long(name);
    if (def == nullptr) {
      return unexpected_argument(name.empty() ? word : word.substr(0, 2 + name.size()));
    }
    if (!takes_values(*def)) {
      if (attached) return unexpected_value(*attached, fmt::format("--{}", def->long_name));
      add_use(*def, {});
      return std::nullopt;
    }
    Use values;
    if (attached) values.emplace_back(*attached);
    return finish_valued(*def, std::move(values));
  }

  std::optional<ArgError> short_cluster(std::string_view word) {
    std::size_t at = 1;
    while (at < word.size()) {
      const char letter = word[at];
      if (letter == 'h') return help_display();
      const OptionDef* def = find_short(letter);
      if (def == nullptr) {
        return unexpected_argument(fmt::format("-{}", word.substr(at, char_length(word, at))));
      }
      if (!takes_values(*def)) {
        add_use(*def, {});
        ++at;
        if (at < word.size() && word[at] == '=') {
          return unexpected_value(word.substr(at + 1), fmt::format("-{}", letter));
        }
        continue;
      }
      // The rest of the word is the value; "-p=NAME" reads as "-pNAME".
      std::string_view rest = word.substr(at + 1);
      Use values;
      // In "-Cp=NAME" the loop reaches p with "=NAME" left and stores "NAME". "-p=" stores an
      // empty value, while a bare "-p" leaves the list empty for finish_valued to fill from the
      // next word.
      if (!rest.empty()) {
        if (rest[0] == '=') rest.remove_prefix(1);
        values.emplace_back(rest);
      }
      return finish_valued(*def, std::move(values));
    }
    return std::nullopt;
  }

  // Tops up the values from the following words, checks them and records the use. With max_values
  // 2, the words "-w a b c" give a and b and move pos_ from 0 to 2; run then rejects c. An
  // attached value counts towards the maximum.
  std::optional<ArgError> finish_valued(const OptionDef& def, Use values) {
    while (values.size() < def.max_values && pos_ + 1 < words_.size() &&
           !looks_like_option(words_[pos_ + 1])) {
      values.push_back(words_[++pos_]);
    }
    if (values.size() < def.min_values) {
      return arg_error(ArgErrorKind::MissingValue,
                       fmt::format("a value is required for '{}' but none was supplied",
                                   option_display(def, true)));
    }
    for (const std::string& value : values) {
      // Paths pass as raw bytes, since POSIX file names need not be UTF-8.
      if (def.kind != ValueKind::Path && !is_utf8(value)) {
        return arg_error(ArgErrorKind::InvalidUtf8, std::string(kInvalidUtf8));
      }
      if (def.kind == ValueKind::Seconds) {
        if (auto seconds = read_seconds(value); !seconds) {
          return arg_error(ArgErrorKind::ValueValidation,
                           fmt::format("invalid value '{}' for '{}': {}", shown(value),
                                       option_display(def, true), seconds.error()));
        }
      }
    }
    // Reached once all values have passed, so a use is recorded whole or not at all.
    add_use(def, std::move(values));
    return std::nullopt;
  }

  // Empty lists are recorded too: "-CC" adds two empty uses, and present relies on this to see a
  // flag.
  void add_use(const OptionDef& def, Use values) {
    matches_.uses[static_cast<std::size_t>(def.id)].push_back(std::move(values));
  }

  std::span<const std::string> words_;
  std::size_t pos_ = 0;
  Matches matches_;
};

}  // namespace

std::expected<Matches, ArgError> parse_words(std::span<const std::string> words) {
  return Parser(words).run();
}

std::string option_display(const OptionDef& def, bool with_values) {
  std::string text = !def.long_name.empty() ? fmt::format("--{}", def.long_name)
                                            : fmt::format("-{}", def.short_name);
  if (with_values && !def.value_hint.empty()) {
    text += ' ';
    text += def.value_hint;
  }
  return text;
}

double similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal letters match if their positions differ by at most this much. The maximum with 1 keeps
  // the subtraction from wrapping below zero for one-letter texts.
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Pairs up the matched letters of both texts in order. Both sides have equally many hits, so j
  // stays in range.
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // "hlep" against "help" has 4 matches and 2 mismatched pairs: (1 + 1 + 3/4) / 3, about 0.92.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

}  // namespace kavro::cli::argv
