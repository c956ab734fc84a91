#pragma once
// kavro.conf read from disk for a caller to whom a missing file is the usual case (the
// profile resolution of every command and Tab): the failure keeps its errno value, and
// its text is made only when it is asked for (see platform/read_code.hpp).
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>

#include "services/config/ini.hpp"

namespace kavro::services::config {

// Why the file could not be read or parsed. `os_code` is the errno value of a failed read
// (0 otherwise, and then `message` says why).
struct ConfigReadError {
  int os_code = 0;
  std::string message;
  // Nothing at the path, nor a directory on the way to it: what a stat would say too.
  // (Inline: out of line it sat on a code page of its own, a page fault per Tab.)
  bool missing() const { return os_code == ENOENT || os_code == ENOTDIR; }
};
// The text parse_config_text gives for the same failure.
std::string to_string(const ConfigReadError& error);

// parse_config_text with the failure kept apart as above.
std::expected<ConfigFile, ConfigReadError> read_config_file(const std::filesystem::path& path);

}  // namespace kavro::services::config
