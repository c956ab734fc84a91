#pragma once
// The explorer's settings of kavro.conf and its key-binding table. The
// timestamps mode is read by the configuration loader itself
// (cli/config/timestamp_setting), under the explorer's names here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/explorer/domain/bindings.hpp"
#include "cli/config/error.hpp"
#include "cli/config/ini.hpp"
#include "cli/config/loaded_config.hpp"
#include "cli/config/timestamp_setting.hpp"

namespace kavro::apps::explorer::domain::config {

using cli::config::TimestampMode;
using cli::config::timestamp_setting;
using cli::config::unquote;

// The built-in configuration text: [app:tui.general] and the explorer's
// binding sections, CRLF line ends, a key repeated in a section kept twice.
extern const std::string_view kBuiltinAppConfig;

// The reading rules of the built-in text: "[name]" starts a section; other
// lines split at the first "=" or ":" into trimmed key and value (a value in
// double quotes loses them); "#" lines and empty lines skipped; key case and
// repeated keys kept. A line without "=" or ":" is an error.
std::expected<cli::config::ConfigFile, std::string> parse_builtin_ini(std::string_view text);

// The built-in text parsed and completed with its timestamps mode (full).
std::expected<cli::config::LoadedConfig, cli::config::ConfigError> default_app_config();

// The explicit editor when given, else `editor` of [app:tui.general]
// unquoted (even when empty), else "vim".
std::string editor_setting(const std::optional<std::string>& explicit_editor, const cli::config::ConfigFile& file);

// "navigate::up", "selection::mail::send", "quit", ... with the texts of a
// bad name: "Missing argument to {}", "Unknown {category} action: {}",
// "Unknown open type: {}", "Unknown command: {}".
std::expected<bindings::ExplorerAction, std::string> parse_action(std::string_view value);
std::expected<bindings::OpenType, std::string> parse_open_type(std::string_view kind,
                                                                std::optional<std::string_view> argument);

// The binding sections of one configuration, contexts browse, input, log,
// view, then global; every action of a section is checked before its keys.
std::expected<bindings::ExplorerBindings, std::string> load_key_bindings(const cli::config::ConfigFile& file);

// The built-in bindings followed by the user's: a user line cannot rebind a
// key the built-in table binds in that context or globally.
std::expected<bindings::ExplorerBindings, std::string> load_app_config(const cli::config::ConfigFile& user);

}  // namespace kavro::apps::explorer::domain::config
