// Writes to whole spaces: tags, the settings files, deletion, and the two flows built on
// them: creation, rolled back when a later step fails, and update, which says how many
// of its changes the service had already taken when one failed.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "services/service_create.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "platform/text/white_space.hpp"
#include "common/ui/tags_order.hpp"

namespace kavro::apps::spaces::backend {

namespace runtime = platform::runtime;
using platform::http::Request;

// The tag is encoded into one path segment under the space's tags URL, so PUT attaches and DELETE
// removes that same address, while the error text shows the tag as it was given. The strings are
// taken by value because a coroutine's frame keeps its own copies across suspension; `client` is a
// reference and must outlive the awaited call.
Fetch<void> update_space_tag(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                             std::string tag, bool attach) {
  const std::string label = space_key(owner, space);
  auto base = space_path_url(api_root, owner, space, "tags");
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto segment = encode_segment(tag);
  if (!segment) co_return std::unexpected(std::move(segment.error()));
  const std::string_view verb = attach ? "attach" : "remove";
  const std::string_view preposition = attach ? "to" : "from";
  const std::string subject = fmt::format("Could not {} tag `{}` {} @{}", verb, tag, preposition, label);
  Request request = detail::request(attach ? "PUT" : "DELETE", fmt::format("{}/{}", *base, *segment), "application/json");
  co_return co_await detail::send_checked(client, std::move(request), subject, subject);
}

// The setting's name picks the URL and also ends the error text; the new value travels as the body
// of a text POST. An empty text is sent like any other, so leaving a blank out is up to the
// caller.
Fetch<void> write_space_setting(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                                std::string setting, std::string text) {
  const std::string label = space_key(owner, space);
  auto url = space_path_url(api_root, owner, space, setting);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = services::text_post(std::move(*url), std::move(text));
  const std::string subject = fmt::format("Could not update @{} at {}", label, setting);
  co_return co_await detail::send_checked(client, std::move(request), subject, subject);
}

Fetch<void> delete_space(const HttpClient& client, std::string api_root, std::string owner, std::string space) {
  const std::string label = space_key(owner, space);
  auto url = space_url(api_root, owner, space);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string subject = fmt::format("Could not delete @{}", label);
  co_return co_await detail::send_checked(client, detail::request("DELETE", std::move(*url), "application/json"),
                                          subject, subject);
}

// Failure is told apart at three points: no response at all, a response with a refusing status,
// and a body that does not parse. The status has to be checked before the body is read as a
// catalog.
Fetch<std::vector<std::string>> load_tag_catalog(const HttpClient& client, std::string api_root) {
  auto url = services::tags_url(api_root);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto response = co_await detail::send(client, detail::request("GET", std::move(*url), "application/json"));
  if (!response) co_return std::unexpected(fmt::format("Could not load tags: {}", response.error().text));
  if (!detail::ok_status(response->status)) {
    co_return std::unexpected(services::check_response("Could not load tags", *response));
  }
  // The access-list parser is reused for the catalog, and only the name of an entry is kept.
  auto entries = parse_space_access(response->body);
  if (!entries) co_return std::unexpected(fmt::format("Invalid tag catalog response: {}", entries.error()));
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  // System tags first, trimmed, blanks and repeats dropped, sorted by tag precedence.
  co_return common::ui::tags_order::merge_with_system_tags(std::move(names));
}

// Runs in a fixed order: look-up, conditional PUT, name, description, then tags one by one. The
// first failure after the PUT skips the remaining steps and deletes the space, so the caller gets
// either a complete space or an error.
Fetch<void> create_space(const HttpClient& client, std::string api_root, SpaceForm form) {
  const std::string label = space_key(form.owner, form.space);
  auto url = space_url(api_root, form.owner, form.space);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string subject = fmt::format("Could not create @{}", label);
  // A space already there is refused, never adopted: the roll-back below must only ever
  // delete a space this request made. The look-up first, since a service may ignore
  // If-None-Match.
  auto there = co_await detail::send(client, detail::request("GET", *url, "application/json"));
  if (!there) co_return std::unexpected(fmt::format("{}: {}", subject, there.error().text));
  if (auto refused = services::refuse_existing(subject, "space", *there)) co_return std::unexpected(std::move(*refused));
  Request create = detail::request("PUT", std::move(*url), "application/json");
  // Asks the service to refuse the PUT if the space exists, which covers one made by somebody else
  // between the look-up and this request.
  create.headers.set("If-None-Match", "*");
  auto created = co_await detail::send_checked(client, std::move(create), subject, subject);
  // Returns ahead of the roll-back: without a successful PUT, no space is known to be this
  // request's to delete.
  if (!created) co_return std::unexpected(std::move(created.error()));

  // Holds the first error and doubles as the stop flag that the later steps test.
  std::optional<std::string> failure;
  if (!form.name.empty()) {
    auto done = co_await write_space_setting(client, api_root, form.owner, form.space, "name", form.name);
    if (!done) failure = std::move(done.error());
  }
  if (!failure && !form.description.empty()) {
    auto done = co_await write_space_setting(client, api_root, form.owner, form.space, "description", form.description);
    if (!done) failure = std::move(done.error());
  }
  for (const std::string& tag : form.tags) {
    if (failure) break;
    auto done = co_await update_space_tag(client, api_root, form.owner, form.space, tag, true);
    if (!done) failure = std::move(done.error());
  }
  if (!failure) co_return std::expected<void, std::string>{};
  // The roll-back's own error is added to the first one instead of replacing it, so the user
  // learns both why creation failed and that a partial space may remain.
  auto removed = co_await delete_space(client, api_root, form.owner, form.space);
  if (removed) co_return std::unexpected(fmt::format("{}; the partial space was removed", *failure));
  co_return std::unexpected(fmt::format("{}; rollback also failed: {}", *failure, removed.error()));
}

// With 0 the message passes through unchanged; 1 adds "; 1 earlier change was already applied" and
// 2 adds "; 2 earlier changes were already applied".
std::string with_applied_count(std::string message, std::size_t applied) {
  if (applied == 0) return message;
  return fmt::format("{}; {} earlier change{} already applied", message, applied, applied == 1 ? " was" : "s were");
}

// Sends only the differences between the two forms and undoes nothing on failure. The address
// comes from `after` alone. For example, with both settings changed and tags going from {a, b} to
// {b, c}, the requests are name, description, remove a, attach c; if the last fails, the error
// reports 3 earlier changes.
Fetch<void> update_space(const HttpClient& client, std::string api_root, SpaceForm before, SpaceForm after) {
  std::size_t applied = 0;
  const std::string& owner = after.owner;
  const std::string& space = after.space;
  const std::pair<std::string_view, bool> settings[] = {{"name", before.name != after.name},
                                                        {"description", before.description != after.description}};
  // Unlike creation, a value changed to empty is still sent here, since that is how an existing
  // name or description gets cleared.
  for (const auto& [setting, changed] : settings) {
    if (!changed) continue;
    const std::string& text = setting == "name" ? after.name : after.description;
    auto done = co_await write_space_setting(client, api_root, owner, space, std::string(setting), text);
    if (!done) co_return std::unexpected(with_applied_count(std::move(done.error()), applied));
    ++applied;
  }
  // Comparing as sets means that reordered or repeated tags in either form cause no requests.
  const std::set<std::string> old_tags(before.tags.begin(), before.tags.end());
  const std::set<std::string> new_tags(after.tags.begin(), after.tags.end());
  std::vector<std::pair<std::string, bool>> changes;
  for (const std::string& tag : old_tags) {
    if (!new_tags.contains(tag)) changes.emplace_back(tag, false);
  }
  for (const std::string& tag : new_tags) {
    if (!old_tags.contains(tag)) changes.emplace_back(tag, true);
  }
  // Removals were queued ahead of attachments and are sent in that order. The count carries on
  // from the settings above, so it spans the whole update.
  for (const auto& [tag, attach] : changes) {
    auto done = co_await update_space_tag(client, api_root, owner, space, tag, attach);
    if (!done) co_return std::unexpected(with_applied_count(std::move(done.error()), applied));
    ++applied;
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace kavro::apps::spaces::backend
