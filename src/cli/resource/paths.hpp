#pragma once
// Where a named resource lives on the service: its REST path below the API root, the
// sub-paths inside it, the render query of visual reads, and the refusal to change
// another user's resource.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argv.hpp"

namespace kavro::cli::resource {

// The first text without its trailing "/", one "/", the second without its leading "/".
// An empty second text leaves the "/" at the end.
std::string join_path(std::string_view base, std::string_view tail);

// "users/{user}/{area}/{plural}/{name}" with a non-empty -u, else "{area}/{plural}/{name}",
// the user and the name each one percent-encoded segment. A user or name "." or ".." is
// refused with its error text.
std::expected<std::string, std::string> resource_path(const argv::RawCliArgs& args, services::resource_catalog::Kind kind,
                                                      std::string_view name);

// A path inside a resource as the user typed it ("-r", "-w", "-e", "--tree"), each
// "/"-separated part one encoded segment; a "." or ".." part is refused.
std::expected<std::string, std::string> sub_path(std::string_view typed);

// The non-empty --qpr text with "," turned into "&", for visual kinds only.
std::optional<std::string> render_query(const argv::RawCliArgs& args, services::resource_catalog::Kind kind);

// The -u value when it is given and not empty.
std::optional<std::string_view> user_scope(const argv::RawCliArgs& args);

// With a user scope: prints "You cannot modify another user's {}\n" on standard output
// and answers true. Without one: false, nothing printed.
bool refuse_foreign_write(std::optional<std::string_view> user_scope, services::resource_catalog::Kind kind);

}  // namespace kavro::cli::resource
