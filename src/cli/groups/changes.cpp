// Creating and deleting groups, inviting members, listing and answering invitations.
#include <algorithm>

#include <fmt/format.h>

#include "cli/groups/actions.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/print_support.hpp"
#include "cli/output.hpp"
#include "platform/json/parse.hpp"
#include "services/client/send.hpp"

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

ActionTask change(const services::client::ApiClient& client, std::string_view method, Path path, std::string_view context,
                  StatusCheck check) {
  if (!path) co_return execute::fail(std::move(path.error()));
  services::client::ApiRequest request = client.request(method, *path);
  auto answer = co_await services::client::send_authenticated(client, std::move(request), context);
  if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
  if (auto refused = check(answer->status, answer->body)) co_return execute::fail(std::move(*refused));
  co_return 0;
}

}  // namespace

ActionTask create_group(const argv::RawCliArgs& options, const services::client::ApiClient& client) {
  co_return co_await change(client, "PUT", group_path(options), "Could not modify group", change_error);
}

ActionTask delete_group(const argv::RawCliArgs& options, const services::client::ApiClient& client) {
  co_return co_await change(client, "DELETE", group_path(options), "Could not modify group", delete_error);
}

ActionTask invite_member(const argv::RawCliArgs& options, const services::client::ApiClient& client) {
  co_return co_await change(client, "PUT", member_path(options), "Could not invite group member", change_error);
}

// What the invitation table shows of the invitations, their texts in one buffer: 100,000
// invitations as a string pair each held twice the memory of their answer (named, not
// file-local: the listing's coroutine holds them).
class Invitations {
 public:
  void reserve(std::size_t count, std::size_t text_bytes) {
    rows_.reserve(count);
    text_.reserve(text_bytes);
  }
  void add(std::string_view name, std::string_view created_on) {
    rows_.push_back(Row{text_.size(), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(created_on.size())});
    text_.append(name).append(created_on);
  }
  std::size_t size() const { return rows_.size(); }
  std::string_view name(std::size_t i) const { return std::string_view(text_).substr(rows_[i].begin, rows_[i].name); }
  std::string_view created_on(std::size_t i) const {
    return std::string_view(text_).substr(rows_[i].begin + rows_[i].name, rows_[i].created_on);
  }
  // The invitations ordered by name, ties in the answer's order.
  void sort_by_name() {
    std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
      return std::string_view(text_).substr(a.begin, a.name) < std::string_view(text_).substr(b.begin, b.name);
    });
  }

 private:
  struct Row {
    std::size_t begin;  // of the name, the creation time following it
    std::uint32_t name;
    std::uint32_t created_on;
  };
  std::string text_;
  std::vector<Row> rows_;
};

namespace {

// The failure text of an invitation that cannot be read: one is named by its "name", and
// one without it can be neither shown nor answered.
std::optional<std::string> invalid_invitation(const Json& invitation, std::uint64_t number) {
  namespace pj = platform::json;
  if (!invitation.is_object()) {
    return fmt::format("Invitation list was invalid: entry {}: {}", number,
                       pj::to_string(pj::invalid_type(invitation, "a map")));
  }
  const Json* name = member_of(invitation, "name");
  if (name == nullptr) {
    return fmt::format("Invitation list was invalid: entry {}: {}", number, pj::to_string(pj::missing_field("name")));
  }
  if (!name->is_string()) {
    return fmt::format("Invitation list was invalid: `name` of entry {}: {}", number,
                       pj::to_string(pj::invalid_type(*name, "a string")));
  }
  return std::nullopt;
}

// The invitations of the answer, each reduced to what is shown as the answer is parsed:
// 100,000 of them are then never a tree of objects.
std::expected<Invitations, std::string> read_invitations(std::string_view body) {
  Invitations invitations;
  // Room for as many as the answer could hold, in a tenth of its size: an invitation takes
  // some 60 bytes of answer, and its row and texts fewer.
  invitations.reserve(body.size() / 48, body.size() / 2);
  std::optional<std::string> invalid;
  std::uint64_t number = 0;
  platform::json::ItemHook hook;  // the answer itself is the list
  hook.take = [&](Json& invitation) {
    if (invalid) return;
    invalid = invalid_invitation(invitation, ++number);
    if (invalid) return;
    invitations.add(text_field(invitation, "name"), text_field(invitation, "created_on"));
  };
  platform::json::ParseOptions options;
  options.items = &hook;
  auto parsed = platform::json::parse(body, options);
  if (!parsed) return std::unexpected(fmt::format("Invitation list was invalid: {}", platform::json::to_string(parsed.error())));
  if (!parsed->is_array()) {
    return std::unexpected(fmt::format("Invitation list was invalid: {}",
                                       platform::json::to_string(platform::json::invalid_type(*parsed, "a sequence"))));
  }
  if (invalid) return std::unexpected(std::move(*invalid));
  return invitations;
}

}  // namespace

ActionTask list_invitations(const argv::RawCliArgs& options, const services::client::ApiClient& client) {
  services::client::ApiRequest request = client.request("GET", "/admin/invites/");
  auto answer = co_await services::client::send_checked(client, std::move(request), "Could not list invitations");
  Invitations invitations;
  if (!answer) {
    if (answer.error().status != 404) co_return execute::fail(services::client::to_string(answer.error()));
  } else {
    auto read = read_invitations(answer->body);
    if (!read) co_return execute::fail(std::move(read.error()));
    invitations = std::move(*read);
    answer->body = std::string();
  }
  invitations.sort_by_name();

  const Look look = process_look(options.color);
  if (options.list) {
    std::vector<output::NamedRow> names;
    names.reserve(invitations.size());
    for (std::size_t i = 0; i < invitations.size(); ++i) names.push_back({std::string_view(), invitations.name(i)});
    auto written = output::print_names(names, look.fd);
    if (!written) {
      co_return execute::fail(
          fmt::format("Could not write invitation IDs: {}", listing::detail::io_error_text(written.error())));
    }
    co_return 0;
  }
  output::TableCells cells({"id", "type", "group", "owner", "updated"});
  cells.reserve(invitations.size(), 64);
  // Invitations mostly share a few creation times: each distinct one is formatted once.
  std::string last_created;
  std::string last_updated;
  for (std::size_t i = 0; i < invitations.size(); ++i) {
    const std::string_view name = invitations.name(i);
    const InvitationLabels labels = invitation_labels(name);
    cells.add_row();
    cells.set("id", listing::clean_cell_text(name));
    cells.set("type", labels.kind);
    cells.set("group", listing::clean_cell_text(labels.group));
    cells.set("owner", listing::clean_cell_text(labels.owner));
    if (const std::string_view created = invitations.created_on(i); i == 0 || created != last_created) {
      last_created.assign(created);
      last_updated = listing::clean_cell_text(common::time_format::local_minutes(created));
    }
    cells.set("updated", last_updated);
  }
  invitations = Invitations();
  std::vector<output::TableColumn> columns;
  columns.push_back(column("Invitation ID", "id"));
  columns.push_back(column("Type", "type", look.palette.cyan));
  columns.push_back(column("Group", "group", {}, 2));
  columns.push_back(column("Org / User", "owner", {}, 2));
  columns.push_back(column("Updated", "updated"));
  // Invitations are never striped, whatever the profile says.
  auto written = print_cells(cells, std::move(columns), look, false, "Could not write invitation list");
  if (!written) co_return execute::fail(std::move(written.error()));
  co_return 0;
}

ActionTask answer_invitation(const argv::RawCliArgs& options, const services::client::ApiClient& client) {
  const Path id = path_segment(options.invite.value);
  if (!id) co_return execute::fail(std::move(id.error()));
  const std::string path = fmt::format("/admin/invites/{}/accept", *id);
  services::client::ApiRequest request = client.request("POST", path);
  // Declining goes to the same place with "no"; accepting wins when both were asked for.
  request.body(options.accept ? "yes" : "no", "text/plain");
  auto answer = co_await services::client::send_authenticated(client, std::move(request), "Could not answer invitation");
  if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
  if (auto checked = services::client::check_status(answer->status, answer->body); !checked) {
    co_return execute::fail(services::client::to_string(checked.error()));
  }
  co_return 0;
}

}  // namespace kavro::cli::groups
