// Creating and deleting groups, inviting members, listing and answering invitations.
#include <algorithm>

#include <fmt/format.h>

#include "cli/client/send.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/listing/cell_text.hpp"
#include "platform/json/parse.hpp"

namespace kavro::cli::groups {

namespace {

using Path = std::expected<std::string, std::string>;

Path group_path(const argv::RawCliArgs& options) {
  const Path group = path_segment(options.group.value);
  if (!group) return group;
  if (auto org_name = options.org.text()) {
    const Path org = path_segment(*org_name);
    if (!org) return org;
    return fmt::format("/admin/orgs/{}/groups/{}/", *org, *group);
  }
  return fmt::format("/admin/groups/{}/", *group);
}

Path member_path(const argv::RawCliArgs& options) {
  const Path group = group_path(options);
  if (!group) return group;
  const Path user = path_segment(options.invite_user.value_or(""));
  if (!user) return user;
  return fmt::format("{}roles/members/{}", *group, *user);
}

using StatusCheck = std::optional<std::string> (*)(std::uint16_t, std::string_view);

ActionTask change(const client::ApiClient& client, std::string_view method, Path path, std::string_view context,
                  StatusCheck check) {
  if (!path) co_return execute::fail(std::move(path.error()));
  client::ApiRequest request = client.request(method, *path);
  auto answer = co_await client::send_authenticated(client, std::move(request), context);
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (auto refused = check(answer->status, answer->body)) co_return execute::fail(std::move(*refused));
  co_return 0;
}

}  // namespace

ActionTask create_group(const argv::RawCliArgs& options, const client::ApiClient& client) {
  co_return co_await change(client, "PUT", group_path(options), "Could not modify group", change_error);
}

ActionTask delete_group(const argv::RawCliArgs& options, const client::ApiClient& client) {
  co_return co_await change(client, "DELETE", group_path(options), "Could not modify group", delete_error);
}

ActionTask invite_member(const argv::RawCliArgs& options, const client::ApiClient& client) {
  co_return co_await change(client, "PUT", member_path(options), "Could not invite group member", change_error);
}

ActionTask list_invitations(const argv::RawCliArgs& options, const client::ApiClient& client) {
  client::ApiRequest request = client.request("GET", "/admin/invites/");
  auto answer = co_await client::send_checked(client, std::move(request), "Could not list invitations");
  std::vector<Json> invitations;
  if (!answer) {
    if (answer.error().status != 404) co_return execute::fail(client::to_string(answer.error()));
  } else {
    auto parsed = platform::json::parse(answer->body);
    if (!parsed) {
      co_return execute::fail(fmt::format("Invitation list was invalid: {}", platform::json::to_string(parsed.error())));
    }
    if (!parsed->is_array()) {
      co_return execute::fail(fmt::format("Invitation list was invalid: {}",
                                          platform::json::to_string(platform::json::invalid_type(*parsed, "a sequence"))));
    }
    invitations.assign(std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
  }
  std::stable_sort(invitations.begin(), invitations.end(), by_name);

  const Look look = process_look(options.color);
  if (options.list) {
    auto written = write_ids(invitations, "name", look.fd, "Could not write invitation IDs");
    if (!written) co_return execute::fail(std::move(written.error()));
    co_return 0;
  }
  Table table;
  for (const Json& invitation : invitations) {
    const std::string_view name = text_field(invitation, "name");
    const InvitationLabels labels = invitation_labels(name);
    output::TableRow cells;
    cells.set("id", listing::clean_cell_text(name));
    cells.set("type", labels.kind);
    cells.set("group", listing::clean_cell_text(labels.group));
    cells.set("owner", listing::clean_cell_text(labels.owner));
    cells.set("updated",
              listing::clean_cell_text(common::time_format::local_minutes(text_field(invitation, "created_on"))));
    table.rows.push_back(std::move(cells));
  }
  table.columns.push_back(column("Invitation ID", "id"));
  table.columns.push_back(column("Type", "type", look.palette.cyan));
  table.columns.push_back(column("Group", "group", {}, 2));
  table.columns.push_back(column("Org / User", "owner", {}, 2));
  table.columns.push_back(column("Updated", "updated"));
  // Invitations are never striped, whatever the profile says.
  auto written = print(table, look, false, "Could not write invitation list");
  if (!written) co_return execute::fail(std::move(written.error()));
  co_return 0;
}

ActionTask answer_invitation(const argv::RawCliArgs& options, const client::ApiClient& client) {
  const Path id = path_segment(options.invite.value);
  if (!id) co_return execute::fail(std::move(id.error()));
  const std::string path = fmt::format("/admin/invites/{}/accept", *id);
  client::ApiRequest request = client.request("POST", path);
  // Declining goes to the same place with "no"; accepting wins when both were asked for.
  request.body(options.accept ? "yes" : "no", "text/plain");
  auto answer = co_await client::send_authenticated(client, std::move(request), "Could not answer invitation");
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (auto checked = client::check_status(answer->status, answer->body); !checked) {
    co_return execute::fail(client::to_string(checked.error()));
  }
  co_return 0;
}

}  // namespace kavro::cli::groups
