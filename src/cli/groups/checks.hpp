#pragma once
// The small decisions of the group commands: which answers to a change count as success
// and what a refused one says, how a resource is named when the resources of several
// groups are counted together, the labels read from an invitation's name, and the record
// of the signed-in user's name.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/client/api_client.hpp"

namespace kavro::cli::groups {

using Json = nlohmann::ordered_json;

// Whether the row is an object whose member `key` is JSON true.
inline bool flag(const Json& row, std::string_view key) {
  if (!row.is_object()) return false;
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Nothing for a status below 400 or 409 (so creating a group that exists, or inviting a
// user already invited, succeeds); otherwise the service's error text, inside
// "Resource not found: {}" for 404.
std::optional<std::string> change_error(std::uint16_t status, std::string_view body);

// The same rule for a deletion, whose text is only the JSON "message", else the trimmed
// body, else "HTTP {status}".
std::optional<std::string> delete_error(std::uint16_t status, std::string_view body);

// "{author.username}/{id}" when both are non-empty texts.
std::optional<std::string> resource_ref(const Json& resource);

// data.me.username; stored in the client's cell unless the cell holds a name already.
// The empty text (and nothing stored) when missing or empty.
std::string remember_username(services::client::UsernameCell& cell, const Json& data);

// A name typed on the command line as one segment of a request path: every byte a path
// segment may not hold literally is percent-encoded ("/", "?", "#", "%", spaces, controls,
// non-ASCII), so that a name can never reach another path. Letters, digits and
// "-_.~+@:" stay as they are. The names "." and ".." cannot be sent at all (a URL reads
// them, encoded or not, as steps up the path): they give the error text.
std::expected<std::string, std::string> path_segment(std::string_view name);

// The member of an object, or null when there is none (or no object).
const Json* member_of(const Json& object, std::string_view key);
// The elements of an array; none for a null pointer or anything but an array.
std::span<const Json> items_of(const Json* value);

// The member's text; empty when the row is not an object or the member no text.
std::string_view text_field(const Json& row, std::string_view key);

struct InvitationLabels {
  std::string group;
  std::string kind;
  std::string owner;
  friend bool operator==(const InvitationLabels&, const InvitationLabels&) = default;
};

// What an invitation's name says of its target: "+org~group", "@owner~group", "+org",
// "@user" (a connection), "I-…" (a personal invite) or anything else (an invite url).
InvitationLabels invitation_labels(std::string_view name);

}  // namespace kavro::cli::groups
