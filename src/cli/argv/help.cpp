/*
 * Builds the help page and the error report as whole strings and prints them. report chooses the
 * stream by the kind of error, asks wants_styles about that stream's descriptor, then renders and
 * writes. render_help takes its entries from sections, measures them all and settles on one layout
 * for the whole page before it writes the first option. Widths are computed from the plain
 * entries, not from the output, because escape codes take bytes but no columns.
 */
#include "cli/argv/help.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/argv/catalogue.hpp"
#include "platform/os.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::argv {
namespace {

// Styles of the help and error output (24-bit colours).
constexpr std::string_view kHeaderStyle = "\x1b[1m\x1b[38;2;100;130;170m";
constexpr std::string_view kErrorStyle = "\x1b[1m\x1b[38;2;235;92;105m";
constexpr std::string_view kUsageStyle = "\x1b[1m\x1b[38;2;77;167;235m";
constexpr std::string_view kLiteralStyle = "\x1b[38;2;69;201;216m";
constexpr std::string_view kPlaceholderStyle = "\x1b[38;2;105;119;137m";
constexpr std::string_view kValidStyle = "\x1b[38;2;74;190;140m";
constexpr std::string_view kReset = "\x1b[0m";

// Help descriptions move below their option once the option column takes more than this
// share of the width and a description no longer fits beside it.
constexpr double kNextLineShare = 0.40;
constexpr std::size_t kNextLineIndent = 10;

// Stands for a space at which a description must not be wrapped.
constexpr char kNoBreakSpace = '\x01';

// A styled piece ends with a full reset, so pieces can follow one another but not nest. Empty text
// adds no escape codes.
void append_styled(std::string& out, std::string_view text, std::string_view style, bool styled) {
  if (styled && !text.empty()) {
    out += style;
    out += text;
    out += kReset;
  } else {
    out += text;
  }
}

// Greedy word wrap; a word longer than the width stands on a line of its own.
std::vector<std::string_view> wrap(std::string_view text, std::size_t width) {
  // The lines are views into the text, which must outlive them.
  std::vector<std::string_view> lines;
  if (width == 0) width = 1;
  while (!text.empty()) {
    if (platform::text::char_count(text) <= width) {
      lines.push_back(text);
      break;
    }
    std::size_t cut = std::string_view::npos;
    // Columns are counted as bytes that don't continue a UTF-8 character. The scan looks one
    // character past the width, so a space right after a full line is a valid break: "hello world"
    // at width 5 breaks after "hello".
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size() && columns <= width; ++i) {
      if (text[i] == ' ') cut = i;
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++columns;
    }
    if (cut == std::string_view::npos || cut == 0) {
      // No space within the width: the line runs on to the next one, or to the end of the text.
      cut = text.find(' ');
      if (cut == std::string_view::npos) {
        lines.push_back(text);
        break;
      }
    }
    lines.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return lines;
}

struct Entry {
  char short_letter;                // 0 when none
  std::string_view long_name;       // without "--", or empty
  std::string_view value_hint;
  std::string help;
};

// Must count exactly what append_spec writes, or the descriptions lose their alignment. "-h,
// --help" is 2 + 2 + 2 + 4 = 10. Without a short letter, four blanks stand in for "-x, ". Bytes
// are counted, which equals columns for ASCII names and hints.
std::size_t spec_width(const Entry& e) {
  std::size_t n = e.short_letter == 0 ? 4 : 2;
  if (e.short_letter != 0 && !e.long_name.empty()) n += 2;
  if (!e.long_name.empty()) n += 2 + e.long_name.size();
  if (!e.value_hint.empty()) n += 1 + e.value_hint.size();
  return n;
}

void append_spec(std::string& out, const Entry& e, bool styled) {
  if (e.short_letter == 0) {
    out += "    ";
  } else {
    const char spelling[2] = {'-', e.short_letter};
    append_styled(out, std::string_view(spelling, 2), kLiteralStyle, styled);
    if (!e.long_name.empty()) out += ", ";
  }
  if (!e.long_name.empty()) append_styled(out, fmt::format("--{}", e.long_name), kLiteralStyle, styled);
  if (!e.value_hint.empty()) {
    out += ' ';
    append_styled(out, e.value_hint, kPlaceholderStyle, styled);
  }
}

struct Section {
  std::string_view heading;
  std::vector<Entry> entries;
};

// Groups the visible options by heading, in order of first appearance. "Options" is added before
// the loop so that it stays in front, where the help flag is appended at the end.
std::vector<Section> sections() {
  std::vector<Section> list;
  list.push_back({"Options", {}});
  for (const OptionDef& def : kOptions) {
    if (def.hidden) continue;
    const std::string_view heading = def.heading.empty() ? "Options" : def.heading;
    auto it = std::find_if(list.begin(), list.end(), [&](const Section& s) { return s.heading == heading; });
    // The insertion may move the vector's storage, so the iterator it returns has to be used.
    if (it == list.end()) it = list.insert(list.end(), Section{heading, {}});
    Entry entry{def.short_name, def.long_name, def.value_hint, std::string(def.help)};
    // The marker keeps wrap from parting "[aliases:" from the name; render_help turns it into a
    // space afterwards.
    if (!def.alias.empty()) entry.help += fmt::format(" [aliases:{}--{}]", kNoBreakSpace, def.alias);
    it->entries.push_back(std::move(entry));
  }
  // The help flag closes the default section.
  list.front().entries.push_back(Entry{'h', "help", "", "Print help"});
  return list;
}

}  // namespace

std::string usage_line(bool styled) {
  std::string out;
  append_styled(out, "Usage:", kUsageStyle, styled);
  out += ' ';
  append_styled(out, "kavro", kLiteralStyle, styled);
  out += ' ';
  append_styled(out, "[OPTIONS]", kPlaceholderStyle, styled);
  return out;
}

std::string render_help(std::size_t width, bool styled) {
  const std::vector<Section> list = sections();
  std::size_t longest = 0;
  for (const Section& s : list) {
    for (const Entry& e : s.entries) longest = std::max(longest, spec_width(e));
  }
  // A margin of 2, the longest option, and a gap of 2.
  const std::size_t taken = longest + 4;
  bool next_line = false;
  for (const Section& s : list) {
    for (const Entry& e : s.entries) {
      // A single description that doesn't fit switches the whole page. With taken at 40 and a
      // width of 80 the share is 0.5, so a description of 41 characters is enough; at 120 the
      // share is 0.33 and long text wraps beside its option. The first test keeps width - taken
      // from wrapping below zero.
      if (width >= taken && static_cast<double>(taken) / static_cast<double>(width) > kNextLineShare &&
          platform::text::char_count(e.help) > width - taken) {
        next_line = true;
      }
    }
  }
  if (width < taken) next_line = true;

  std::string out;
  out.reserve(8192);
  out += kAbout;
  out += "\n\n";
  out += usage_line(styled);
  out += "\n";
  for (const Section& s : list) {
    out += "\n";
    append_styled(out, fmt::format("{}:", s.heading), kHeaderStyle, styled);
    out += "\n";
    for (const Entry& e : s.entries) {
      out += "  ";
      append_spec(out, e, styled);
      if (e.help.empty()) {
        out += "\n";
        continue;
      }
      const std::size_t indent = next_line ? kNextLineIndent : taken;
      // On a terminal narrower than the indent the text still gets one column, which puts each
      // word on its own line.
      const std::size_t text_width = width > indent ? width - indent : 1;
      const auto lines = wrap(e.help, text_width);
      if (next_line) {
        out += "\n";
        out.append(kNextLineIndent, ' ');
      } else {
        // Fills up to the column where wrapped lines start: with longest 30 and an option of 10,
        // the 2 + 10 + 22 columns make 34, the value of taken.
        out.append(longest - spec_width(e) + 2, ' ');
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
          out += "\n";
          out.append(indent, ' ');
        }
        const std::size_t start = out.size();
        out += lines[i];
        // Done after wrapping, and from start on, so that just the line added here is touched.
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), kNoBreakSpace, ' ');
      }
      out += "\n";
    }
  }
  out += "\n";
  out += kAfterHelp;
  out += "\n";
  return out;
}

std::string render_error(const ArgError& error, bool styled) {
  std::string out;
  append_styled(out, "error:", kErrorStyle, styled);
  out += ' ';
  out += error.message;
  out += "\n";
  if (!error.tip.empty()) {
    out += "\n  ";
    append_styled(out, "tip:", kValidStyle, styled);
    out += ' ';
    out += error.tip;
    out += "\n";
  }
  out += "\n";
  out += usage_line(styled);
  out += "\n\nFor more information, try '";
  append_styled(out, "--help", kLiteralStyle, styled);
  out += "'.\n";
  return out;
}

std::size_t help_width() {
  std::size_t width = 0;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    std::size_t value = 0;
    bool ok = true;
    for (const char* p = columns; *p != '\0'; ++p) {
      // One foreign character, as in "80x", rejects the whole variable and the next source is
      // tried. The limit is tested before the multiplication, so value stays at or below 1000009
      // and cannot overflow.
      if (*p < '0' || *p > '9' || value > 100000) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::size_t>(*p - '0');
    }
    if (ok && value > 0) width = value;
  }
  if (width == 0) {
    winsize size{};
    // Fails when standard output is not a terminal, such as a pipe; a terminal may also report 0
    // columns.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  }
  if (width == 0) width = 100;
  return std::min(width, kMaxHelpWidth);
}

// The order of the tests is their precedence: with CLICOLOR_FORCE and NO_COLOR both set, styles
// are on. An empty variable counts as unset, and a CLICOLOR_FORCE of "0" leaves the decision to
// the later tests.
bool wants_styles(int fd) {
  if (const char* force = std::getenv("CLICOLOR_FORCE");
      force != nullptr && *force != '\0' && std::string_view(force) != "0") {
    return true;
  }
  if (const char* no_color = std::getenv("NO_COLOR"); no_color != nullptr && *no_color != '\0') {
    return false;
  }
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") {
    return false;
  }
  return platform::os::is_terminal_fd(fd);
}

// Styles are decided for the stream written to, so redirecting standard output doesn't take the
// colours from an error on the terminal.
int report(const ArgError& error) {
  if (error.kind == ArgErrorKind::DisplayHelp) {
    const std::string text = render_help(help_width(), wants_styles(STDOUT_FILENO));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    const std::string text = render_error(error, wants_styles(STDERR_FILENO));
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return exit_code(error);
}

}  // namespace kavro::cli::argv
