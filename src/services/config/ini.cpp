/*
 * Turns configuration text into an ordered list of sections with raw option values, and finds
 * entries in that list. The reader takes one line at a time and holds the latest option back,
 * because a deeper-indented line may still extend its value; the next option, the next header or
 * the end of the text stores it. Reading from disk adds a UTF-8 check and keeps the errno value of
 * a failed read apart from other failures, and parse_config_text flattens both into one string.
 */
#include "services/config/ini.hpp"
#include "services/config/ini_read.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "platform/read_code.hpp"
#include "platform/text.hpp"

namespace kavro::services::config {



namespace {

// An option whose value may still grow. The lines are views into the text given to run, so that
// text must stay alive until finish_pending has copied them.
struct PendingOption {
  std::size_t section;
  std::string key;
  std::vector<std::string_view> lines;
};

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  // Works once per Reader, since the result is moved out of file_.
  std::expected<ConfigFile, std::string> run(std::string_view text) {
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::string_view line;
      if (nl == std::string_view::npos) {
        line = text.substr(pos);
        pos = text.size();
      } else {
        line = text.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = nl + 1;
      }
      ++line_no;
      if (auto failed = read_line(line, line_no); !failed.empty()) return std::unexpected(std::move(failed));
    }
    finish_pending();
    return std::move(file_);
  }

 private:
  // Returns the error text, or an empty text when the line was taken.
  std::string read_line(std::string_view line, std::size_t line_no) {
    std::string_view content = platform::text::trim(line);
    if (content.empty()) {
      // A blank line may lie inside a value, so it is kept for now. Those at the end of a value
      // are trimmed off in finish_pending.
      if (pending_) pending_->lines.push_back(std::string_view{});
      return {};
    }
    if (content.front() == '#' || content.front() == ';') return {};

    std::size_t indent = platform::text::leading_white_space_count(line);
    // Tested before headers and keys, so an indented "[x]" or "b = 2" below an option belongs to
    // its value. Right after a header nothing is pending, so an indented option there is still an
    // option.
    if (pending_ && indent > indent_level_) {
      pending_->lines.push_back(content);
      return {};
    }

    if (content.front() == '[') {
      std::size_t close = content.rfind(']');
      // The last "]" closes the name, so "[a]b]" names "a]b". "[]" holds no name and goes on to
      // the option rules.
      if (close != std::string_view::npos && close > 1) {
        return read_header(content.substr(1, close - 1), indent, line_no);
      }
    }

    if (!current_) {
      return fmt::format("MissingSectionHeaderError: File contains no section headers: {} at line {}", source_,
                         line_no);
    }
    std::size_t sep = content.find_first_of(":=");
    // An empty key covers two cases, no separator and nothing before it. Both are refused below,
    // so sep + 1 is a valid start for the value later.
    std::string_view raw_key = sep == std::string_view::npos ? std::string_view{} : platform::text::trim_end(content.substr(0, sep));
    if (raw_key.empty()) {
      return fmt::format("ParsingError: Source contains parsing errors: {} at line {}: '{}'", source_, line_no,
                         content);
    }
    const std::string& section_name = *file_.sections[*current_].name;
    // Folding comes before the duplicate test: "Key" and "key" clash in an ordinary section but
    // are two options in a key-binding one.
    std::string key = keeps_key_case(section_name) ? std::string(raw_key) : platform::text::to_lower(raw_key);
    if (!keys_seen_[*current_].insert(key).second) {
      return fmt::format("DuplicateOptionError: option '{}' in section '{}' already exists in {} at line {}", key,
                         section_name, source_, line_no);
    }
    finish_pending();
    pending_ = PendingOption{*current_, std::move(key), {platform::text::trim(content.substr(sep + 1))}};
    indent_level_ = indent;
    return {};
  }

  std::string read_header(std::string_view name, std::size_t indent, std::size_t line_no) {
    finish_pending();
    // DEFAULT may be opened any number of times; its options merge.
    if (name != "DEFAULT" && !names_seen_.insert(std::string(name)).second) {
      return fmt::format("DuplicateSectionError: section '{}' already exists in {} at line {}", name, source_,
                         line_no);
    }
    // The size before the push is the index of the new section: 1 for the first header, as the
    // nameless section holds 0. A reopened DEFAULT gets its old index and with it its old key set,
    // so repeating a key there is still an error.
    auto [it, created] = index_.try_emplace(std::string(name), file_.sections.size());
    if (created) {
      file_.sections.push_back(ConfigSection{std::string(name), {}});
      keys_seen_.emplace_back();
    }
    current_ = it->second;
    indent_level_ = indent;
    return {};
  }

  void finish_pending() {
    if (!pending_) return;
    std::string value;
    // An empty first line counts as well: "k =" followed by an indented "a" gives a newline and
    // then "a".
    for (std::size_t i = 0; i < pending_->lines.size(); ++i) {
      if (i > 0) value.push_back('\n');
      value.append(pending_->lines[i]);
    }
    value.resize(platform::text::trim_end(value).size());
    file_.sections[pending_->section].options.push_back(ConfigOption{std::move(pending_->key), std::move(value)});
    pending_.reset();
  }

  std::string_view source_;
  ConfigFile file_;
  std::vector<std::unordered_set<std::string>> keys_seen_{1};  // parallel to file_.sections
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_set<std::string> names_seen_;
  std::optional<std::size_t> current_;
  std::optional<PendingOption> pending_;
  std::size_t indent_level_ = 0;
};

}  // namespace

std::expected<ConfigFile, std::string> parse_ini_text(std::string_view text, std::string_view source) {
  try {
    return Reader(source).run(text);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("could not read {}: out of memory", source));
  }
}

std::string to_string(const ConfigReadError& error) {
  return error.os_code != 0 ? std::string(std::strerror(error.os_code)) : error.message;
}

// Of the failures here, just the failed read carries an errno value. The others leave it 0 and use
// the message, so missing() is false for them.
std::expected<ConfigFile, ConfigReadError> read_config_file(const std::filesystem::path& path) {
  std::string text;
  try {
    auto read = platform::os::read_file_code(path);
    if (!read) return std::unexpected(ConfigReadError{read.error(), {}});
    text = std::move(*read);
  } catch (const std::exception& e) {
    return std::unexpected(ConfigReadError{0, std::string(e.what())});
  }
  if (!platform::text::is_valid_utf8(text)) {
    return std::unexpected(ConfigReadError{0, std::string("stream did not contain valid UTF-8")});
  }
  auto parsed = parse_ini_text(text, path.string());
  if (!parsed) return std::unexpected(ConfigReadError{0, std::move(parsed.error())});
  return std::move(*parsed);
}

std::expected<ConfigFile, std::string> parse_config_text(const std::filesystem::path& path) {
  auto file = read_config_file(path);
  if (!file) return std::unexpected(to_string(file.error()));
  return std::move(*file);
}

const ConfigSection* section(const ConfigFile& file, std::optional<std::string_view> name) {
  for (const ConfigSection& s : file.sections) {
    // Presence is compared first, so *s.name is read only when both names exist.
    if (s.name.has_value() == name.has_value() && (!name || *s.name == *name)) return &s;
  }
  return nullptr;
}

ConfigSection* section(ConfigFile& file, std::optional<std::string_view> name) {
  return const_cast<ConfigSection*>(section(std::as_const(file), name));
}

// Null means the key is absent; an empty value gives a pointer to an empty string. The pointer is
// good until the section's options change.
const std::string* raw_option(const ConfigSection& section, std::string_view key) {
  for (const ConfigOption& o : section.options) {
    if (o.key == key) return &o.value;
  }
  return nullptr;
}

}  // namespace kavro::services::config
