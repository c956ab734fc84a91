#pragma once
// The explorer's settings of kavro.conf and its key-binding table. The
// timestamps mode is read by the configuration loader itself
// (services/config/timestamp_setting), under the explorer's names here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/explorer/worker/bindings.hpp"
#include "services/config/error.hpp"
#include "services/config/ini.hpp"
#include "services/config/loaded_config.hpp"
#include "services/config/timestamp_setting.hpp"

namespace kavro::apps::explorer::worker::config {

using services::config::TimestampMode;
using services::config::timestamp_setting;
using services::config::unquote;

// The built-in configuration text: [app:tui.general] and the explorer's
// binding sections, CRLF line ends, a key repeated in a section kept twice.
extern const std::string_view kBuiltinAppConfig;

// The reading rules of the built-in text: "[name]" starts a section; other
// lines split at the first "=" or ":" into trimmed key and value (a value in
// double quotes loses them); "#" lines and empty lines skipped; key case and
// repeated keys kept. A line without "=" or ":" is an error.
std::expected<services::config::ConfigFile, std::string> parse_builtin_ini(std::string_view text);

// The built-in text parsed and completed with its timestamps mode (full).
std::expected<services::config::LoadedConfig, services::config::ConfigError> default_app_config();

// The explicit editor when given, else `editor` of [app:tui.general]
// unquoted (even when empty), else "vim".
std::string editor_setting(const std::optional<std::string>& explicit_editor, const services::config::ConfigFile& file);

// "navigate::up", "selection::mail::send", "quit", ... with the texts of a
// bad name: "Missing argument to {}", "Unknown {category} action: {}",
// "Unknown open type: {}", "Unknown command: {}".
std::expected<bindings::ExplorerAction, std::string> parse_action(std::string_view value);
std::expected<bindings::OpenType, std::string> parse_open_type(std::string_view kind,
                                                                std::optional<std::string_view> argument);

// The binding sections of one configuration, contexts browse, input, log,
// view, then global; every action of a section is checked before its keys.
std::expected<bindings::ExplorerBindings, std::string> load_key_bindings(const services::config::ConfigFile& file);

// The built-in bindings followed by the user's: a user line cannot rebind a
// key the built-in table binds in that context or globally.
std::expected<bindings::ExplorerBindings, std::string> load_app_config(const services::config::ConfigFile& user);

}  // namespace kavro::apps::explorer::worker::config
