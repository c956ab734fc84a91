#pragma once
// Where one computer and its files live: users/{owner}/code/computers/{name}[/{path}]
// below the API root, every name one percent-encoded path segment.
#include <expected>
#include <string>
#include <string_view>

namespace kavro::domain::computers {

// The root without query and fragment, one trailing "/" dropped, then the segments
// "users", owner, "code", "computers", name. Fails with "Invalid API root '{}': {}",
// "API root cannot contain computer paths", or "Invalid path segment `{}`" for an owner
// or name that is "." or "..", which would otherwise address the level above.
std::expected<std::string, std::string> computer_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name);

// The computer's address with each non-empty piece of `path` (split at "/") appended as
// one segment: "config/cpu", "/config//cpu/" and "config/cpu/" give the same address.
std::expected<std::string, std::string> computer_file_url(std::string_view api_root, std::string_view owner,
                                                          std::string_view name, std::string_view path);

// The computer's "tags" with `tag` as one more segment (a "/" in it encoded).
std::expected<std::string, std::string> computer_tag_url(std::string_view api_root, std::string_view owner,
                                                         std::string_view name, std::string_view tag);

// The listing of an owner's computers, users/{owner}/code/computers.
std::expected<std::string, std::string> owner_computers_url(std::string_view api_root, std::string_view owner);

}  // namespace kavro::domain::computers
