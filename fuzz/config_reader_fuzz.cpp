// Reads arbitrary bytes as kavro.conf, reads every option, writes the store back
// out and reads that again: what was read must read back identical. The same
// for the file edited in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/config/edit_lines.hpp"
#include "services/config/interpolate.hpp"
#include "services/config/ini.hpp"
#include "services/config/writer.hpp"

namespace {

using kavro::services::config::ConfigFile;

struct Reading {
  std::vector<std::string> results;
  bool operator==(const Reading&) const = default;
};

// Every option of every section, as get_option answers it (value or error text),
// plus a read from a section that does not exist (the "DEFAULT" fallback).
Reading read_all(const ConfigFile& file) {
  Reading out;
  for (const auto& section : file.sections) {
    for (const auto& option : section.options) {
      auto value = kavro::services::config::get_option(file, section.name, option.key);
      if (!value) {
        out.results.push_back("E:" + value.error());
      } else {
        out.results.push_back(value->has_value() ? "V:" + **value : std::string("N"));
      }
      auto fallback = kavro::services::config::get_option(file, std::string_view("\x01missing"), option.key);
      out.results.push_back(fallback ? (fallback->has_value() ? "V:" + **fallback : "N") : "E:" + fallback.error());
    }
  }
  return out;
}

// The nameless section is never written; options put there by hand would not
// come back. The reader never fills it, so a parsed store has none.
bool nameless_section_empty(const ConfigFile& file) { return file.sections.front().options.empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kavro::services::config::parse_ini_text(text, "fuzz.conf");
  if (!parsed) return 0;
  if (!nameless_section_empty(*parsed)) std::abort();
  for (const auto& section : parsed->sections) {
    for (const auto& option : section.options) {
      (void)kavro::services::config::parse_bool(option.value);
    }
  }
  Reading first = read_all(*parsed);

  std::string written = kavro::services::config::render_config_text(*parsed);
  auto reread = kavro::services::config::parse_ini_text(written, "fuzz.conf");
  if (!reread) std::abort();
  if (!(*reread == *parsed)) std::abort();
  if (!(read_all(*reread) == first)) std::abort();

  // Edited in place with nothing changed, the file is its own text; with the
  // last option of a section dropped, whatever comes back reads back as asked.
  auto same = kavro::services::config::edit_config_lines(text, *parsed);
  if (same && *same != text) std::abort();
  ConfigFile fewer = *parsed;
  for (auto& section : fewer.sections) {
    if (section.name && !section.options.empty()) {
      section.options.pop_back();
      break;
    }
  }
  if (auto edited = kavro::services::config::edit_config_lines(text, fewer)) {
    auto back = kavro::services::config::parse_ini_text(*edited, "fuzz.conf");
    if (!back || !(*back == fewer)) std::abort();
  }
  return 0;
}
