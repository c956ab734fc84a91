#include "services/config/edit_lines.hpp"

#include <algorithm>
#include <vector>

#include "platform/text.hpp"

namespace kavro::services::config {

namespace {

// Where an option stands in the old text: its first line and the last line
// that carried a piece of its value (blank and comment lines after it are not
// its own).
struct OptionLines {
  std::string key;
  std::size_t first = 0;
  std::size_t last = 0;
};

struct SectionLines {
  std::string name;
  std::size_t header = 0;
  std::vector<OptionLines> options;
};

struct Line {
  std::string_view text;  // with its line end
  std::string_view content;  // without it, as the reader sees it
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view content = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (content.ends_with('\r')) content.remove_suffix(1);
    lines.push_back(Line{text.substr(pos, end - pos), content});
    pos = end;
  }
  return lines;
}

// The reader's walk over the lines, keeping where each section and option
// stands. Nothing for a section opened twice (its lines are not one block).
std::optional<std::vector<SectionLines>> locate(const std::vector<Line>& lines) {
  namespace text = platform::text;
  std::vector<SectionLines> sections;
  std::optional<OptionLines> pending;
  std::size_t indent_level = 0;
  auto finish = [&] {
    if (pending && !sections.empty()) sections.back().options.push_back(std::move(*pending));
    pending.reset();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].content;
    const std::string_view content = text::trim(line);
    if (content.empty() || content.front() == '#' || content.front() == ';') continue;
    const std::size_t indent = text::leading_white_space_count(line);
    if (pending && indent > indent_level) {
      pending->last = i;
      continue;
    }
    if (content.front() == '[') {
      const std::size_t close = content.rfind(']');
      if (close != std::string_view::npos && close > 1) {
        finish();
        const std::string name(content.substr(1, close - 1));
        if (std::any_of(sections.begin(), sections.end(), [&](const SectionLines& s) { return s.name == name; })) {
          return std::nullopt;
        }
        sections.push_back(SectionLines{name, i, {}});
        indent_level = indent;
        continue;
      }
    }
    if (sections.empty()) return std::nullopt;
    const std::size_t sep = content.find_first_of(":=");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view raw_key = text::trim_end(content.substr(0, sep));
    finish();
    pending = OptionLines{keeps_key_case(sections.back().name) ? std::string(raw_key) : text::to_lower(raw_key), i, i};
    indent_level = indent;
  }
  finish();
  return sections;
}

std::string option_text(const ConfigOption& option) {
  std::string out = option.key + " = ";
  for (char c : option.value) {
    out += c;
    if (c == '\n') out += '\t';
  }
  out += '\n';
  return out;
}

std::string section_text(const ConfigSection& section) {
  std::string out = "[" + *section.name + "]\n";
  for (const ConfigOption& option : section.options) out += option_text(option);
  out += '\n';
  return out;
}

const ConfigSection* named(const ConfigFile& file, std::string_view name) {
  for (const ConfigSection& s : file.sections) {
    if (s.name && *s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> edit_config_lines(std::string_view old_text, const ConfigFile& wanted) {
  const auto old_file = parse_ini_text(old_text, "kavro.conf");
  if (!old_file) return std::nullopt;
  const std::vector<Line> lines = split_lines(old_text);
  const auto located = locate(lines);
  if (!located) return std::nullopt;
  const std::vector<SectionLines>& old_sections = *located;

  std::vector<bool> dropped(lines.size(), false);
  std::vector<std::optional<std::string>> replaced(lines.size());
  std::vector<std::string> before(lines.size());
  std::vector<std::string> after(lines.size());

  for (const SectionLines& old : old_sections) {
    const ConfigSection* now = named(wanted, old.name);
    if (!now) {
      // The header and the options go; comments after the last option most
      // often speak of what follows, so they stay.
      std::size_t end = old.header;
      for (const OptionLines& option : old.options) end = std::max(end, option.last);
      for (std::size_t i = old.header; i <= end; ++i) dropped[i] = true;
      continue;
    }
    const ConfigSection* was = section(*old_file, old.name);
    std::size_t anchor = old.header;
    for (const OptionLines& option : old.options) {
      anchor = std::max(anchor, option.last);
      const std::string* value = raw_option(*now, option.key);
      const std::string* old_value = was ? raw_option(*was, option.key) : nullptr;
      if (value && old_value && *value == *old_value) continue;  // kept as written
      for (std::size_t i = option.first; i <= option.last; ++i) dropped[i] = true;
      if (value) {
        dropped[option.first] = false;
        replaced[option.first] = option_text(ConfigOption{option.key, *value});
      }
    }
    for (const ConfigOption& option : now->options) {
      const bool known = std::any_of(old.options.begin(), old.options.end(),
                                     [&](const OptionLines& o) { return o.key == option.key; });
      if (!known) after[anchor] += option_text(option);
    }
  }

  // New sections go before the first old section that follows them in the
  // wanted order, or at the end.
  std::string tail;
  for (std::size_t w = 0; w < wanted.sections.size(); ++w) {
    const ConfigSection& section = wanted.sections[w];
    if (!section.name) continue;
    const bool known = std::any_of(old_sections.begin(), old_sections.end(),
                                   [&](const SectionLines& s) { return s.name == *section.name; });
    if (known) continue;
    std::optional<std::size_t> next_header;
    for (std::size_t v = w + 1; v < wanted.sections.size() && !next_header; ++v) {
      if (!wanted.sections[v].name) continue;
      for (const SectionLines& s : old_sections) {
        if (s.name == *wanted.sections[v].name) next_header = s.header;
      }
    }
    if (next_header) {
      before[*next_header] += section_text(section);
    } else {
      tail += section_text(section);
    }
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += before[i];
    if (!dropped[i]) {
      if (replaced[i]) {
        out += *replaced[i];
      } else {
        out += lines[i].text;
        if (!lines[i].text.ends_with('\n') && !after[i].empty()) out += '\n';
      }
    }
    out += after[i];
  }
  if (!tail.empty()) {
    if (out.find_first_not_of(" \t\r\n") == std::string::npos) out.clear();  // only blank lines were left
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += tail;
  }

  // The edit must read back as exactly what was wanted (the nameless section
  // is never written); anything else and the caller writes the file anew.
  auto again = parse_ini_text(out, "kavro.conf");
  if (!again) return std::nullopt;
  ConfigFile expected = wanted;
  for (ConfigSection& s : expected.sections) {
    if (!s.name) s.options.clear();
  }
  if (!(*again == expected)) return std::nullopt;
  return out;
}

}  // namespace kavro::services::config
