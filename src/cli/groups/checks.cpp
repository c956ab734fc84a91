/*
 * Judges the answers to group changes and reads single values out of JSON rows and invitation
 * names. The two error functions share one success test and differ in where a refusal's text comes
 * from. The JSON readers give an empty or null result for a missing or wrongly typed member, so
 * callers test that result and not the answer's shape. Pointers and spans handed out refer into
 * the JSON passed in and last only as long as it does.
 */
#include "cli/groups/checks.hpp"

#include <fmt/format.h>

#include "cli/listing/text.hpp"
#include "common/path_segment.hpp"
#include "services/client/api_failure.hpp"
#include "services/client/error_text.hpp"

namespace kavro::cli::groups {

namespace {

bool is_success(std::uint16_t status) { return status < 400 || status == 409; }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // `last` is the index of the final kept character, hence the + 1: "  ab " has first 2 and last
  // 3, giving a length of 2.
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> change_error(std::uint16_t status, std::string_view body) {
  if (is_success(status)) return std::nullopt;
  return services::client::to_string(services::client::api_error_text(status, body));
}

std::optional<std::string> delete_error(std::uint16_t status, std::string_view body) {
  if (is_success(status)) return std::nullopt;
  std::string message;
  try {
    // A body that is not JSON makes parse throw; the empty handler then leaves `message` empty,
    // and the trimmed body is tried next.
    const Json parsed = Json::parse(body);
    if (parsed.is_object()) message = std::string(text_field(parsed, "message"));
  } catch (const Json::exception&) {
  }
  if (message.empty()) message = trimmed(body);
  if (message.empty()) message = services::client::empty_body_text(status);
  if (status == 404) return fmt::format("Resource not found: {}", message);
  return message;
}

std::optional<std::string> resource_ref(const Json& resource) {
  if (!resource.is_object()) return std::nullopt;
  const auto author = resource.find("author");
  if (author == resource.end() || !author->is_object()) return std::nullopt;
  const std::string_view username = text_field(*author, "username");
  const std::string_view id = text_field(resource, "id");
  if (username.empty() || id.empty()) return std::nullopt;
  return fmt::format("{}/{}", username, id);
}

std::string remember_username(services::client::UsernameCell& cell, const Json& data) {
  const Json* me = nullptr;
  if (data.is_object()) {
    if (auto it = data.find("me"); it != data.end()) me = &*it;
  }
  const std::string_view name = me ? text_field(*me, "username") : std::string_view();
  if (name.empty()) return {};
  cell.set(std::string(name));
  // The result is the name in this answer, whatever the cell holds.
  return std::string(name);
}

std::expected<std::string, std::string> path_segment(std::string_view name) { return common::path_segment(name); }

const Json* member_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::span<const Json> items_of(const Json* value) {
  // An empty array has no first element to take the address of, so it must leave here.
  if (!value || !value->is_array() || value->empty()) return {};
  return std::span<const Json>(&*value->begin(), value->size());
}

std::string_view text_field(const Json& row, std::string_view key) { return listing::member_text(row, key); }

InvitationLabels invitation_labels(std::string_view name) {
  auto split = [&](std::string_view with_group, std::string_view without_group) {
    // The first tilde splits: "+acme~dev~x" gives group "dev~x" and owner "+acme", whose sign is
    // kept.
    const auto tilde = name.find('~');
    if (tilde == std::string_view::npos) return InvitationLabels{"", std::string(without_group), std::string(name)};
    return InvitationLabels{std::string(name.substr(tilde + 1)), std::string(with_group),
                            std::string(name.substr(0, tilde))};
  };
  // front() below needs at least one character.
  if (name.empty()) return {"", "invite url", ""};
  if (name.front() == '@') return split("user group", "connection");
  if (name.front() == '+') return split("organisation group", "organisation");
  if (name.starts_with("I-")) return {"", "personal invite", std::string(name.substr(2))};
  return {"", "invite url", std::string(name)};
}

}  // namespace kavro::cli::groups
