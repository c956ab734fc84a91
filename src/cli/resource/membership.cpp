/*
 * Lists, adds, removes and checks the shares or tags of a resource, with list_membership choosing
 * the action. All four work from the list that the service returns: list_membership_entries
 * fetches and validates it, and a 404 leads to a second request that tells a missing list from a
 * missing resource. Listing prints the entries as bare names or as a labelled table. Adding and
 * removing filter the names first, then change_names sends one request for each name whose state
 * really has to change. Checking reports absent names on standard error and in its result.
 */
#include "cli/resource/membership.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "services/client/send.hpp"
#include "cli/execute/answer.hpp"
#include "cli/output.hpp"
#include "cli/palette.hpp"
#include "cli/resource/paths.hpp"
#include "common/path_segment.hpp"
#include "cli/resource/read_write.hpp"
#include "services/resource_catalog.hpp"
#include "common/timestamps.hpp"
#include "platform/json/error.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::resource {
namespace {

using EntriesTask = platform::runtime::Task<std::expected<std::vector<MembershipEntry>, std::string>>;
using ResultTask = platform::runtime::Task<std::expected<MembershipResult, std::string>>;

// Used both to filter names and to word the message about dropped ones. entry_label tests the same
// five names one by one, so a change here needs one there too, or the new tag is listed as custom.
constexpr std::array<std::string_view, 5> kSystemTags{"fav", "wip", "like", "ignore", "archived"};

bool starts_with(std::string_view text, char c) { return !text.empty() && text.front() == c; }

std::expected<void, std::string> print_list(const MembershipRequest& request,
                                            const std::vector<MembershipEntry>& entries) {
  output::IoResult written;
  if (request.names_only) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    // Names come from the service: no escape sequence reaches the terminal.
    for (const auto& entry : entries) {
      // Dropping line feeds also keeps each name on one line, so a script that reads the output
      // line by line gets one entry per line.
      names.push_back(platform::text::terminal_safe(entry.name, platform::text::LineFeeds::Drop));
    }
    written = output::print_lines(names);
  } else {
    const bool shares = request.list == MembershipKind::Shares;
    std::vector<output::TableRow> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
      // The label is made from the name as received; cleaning it first could turn it into another
      // name and so into another label.
      const EntryLabel label = entry_label(request.list, entry.name);
      output::TableRow row;
      row.set("name", platform::text::terminal_safe(entry.name, platform::text::LineFeeds::Drop));
      row.set("type", std::string(label.type));
      row.set("created", platform::text::terminal_safe(common::time_format::local_minutes(entry.created_on),
                                                       platform::text::LineFeeds::Drop));
      row.set("summary", std::string(label.summary));
      rows.push_back(std::move(row));
    }
    std::vector<output::TableColumn> columns(4);
    // A column finds its cells by key, so each key here must be one that was set on the rows
    // above.
    columns[0].title = shares ? "Share Name" : "Tag Name";
    columns[0].key = "name";
    columns[1].title = "Type";
    columns[1].key = "type";
    columns[2].title = shares ? "Shared on" : "Added on";
    columns[2].key = "created";
    columns[3].title = "Summary";
    columns[3].key = "summary";
    columns[3].shrink = 2;
    written = output::print_table(rows, std::move(columns), output::terminal_width(), request.striped,
                                  output::palette(request.color));
  }
  // A reader that closed the pipe does not end up here: the output sink stops on it without
  // recording an error.
  if (!written) return std::unexpected(fmt::format("Could not write to standard output: {}", written.error().message()));
  return {};
}

// Below 400 and 409 go on; anything else is the failure it reads as.
std::optional<std::string> refused(std::uint16_t status, std::string_view body, bool removing) {
  // The list was read before the change is sent, so another client may have made the same change
  // in between; a 409 therefore does not stop the remaining names.
  if (status < 400 || status == 409) return std::nullopt;
  if (removing) return write_error_text("Could not remove membership", status, body);
  return execute::response_error_text(services::client::api_error_text(status, body));
}

// The tag names that keep_addable_names left out, and why: a tag that is silently not
// added looks as if it had been.
std::optional<std::string> dropped_tags_text(const MembershipRequest& request, const std::vector<std::string>& kept) {
  // For shares the filter drops nothing but empty names, so there is nothing to explain.
  if (request.list != MembershipKind::Tags) return std::nullopt;
  std::vector<std::string> dropped;
  for (const auto& name : request.names) {
    // Empty names are left out in silence. With "+a", "foo" and "" requested and "+a" kept, the
    // text speaks of "foo" alone.
    if (name.empty() || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    dropped.push_back(platform::text::terminal_safe(name, platform::text::LineFeeds::Drop));
  }
  if (dropped.empty()) return std::nullopt;
  return fmt::format(
      "Tag{} not added: {}: a tag name begins with \"+\" (user tag) or \"=\" (category), or is one of {}",
      dropped.size() == 1 ? "" : "s", fmt::join(dropped, ", "), fmt::join(kSystemTags, ", "));
}

// Reads the current list once, then works through the names in order and stops at the first
// failure. Changes already made stay in place, and a second run skips them because the list is
// read again.
ResultTask change_names(const services::client::ApiClient& client, const MembershipRequest& request,
                        std::vector<std::string> names, bool removing) {
  auto entries = co_await list_membership_entries(client, request.path);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::set<std::string> present;
  // The names are moved out of the entries, which are not used after this loop.
  for (auto& entry : *entries) present.insert(std::move(entry.name));
  const std::string_view method = removing ? "DELETE" : "PUT";
  const std::string_view context = removing ? "Could not remove membership" : "Could not add membership";
  for (const auto& name : names) {
    // The set is updated as it is tested, so a repeated name is sent once. With "a" present,
    // adding "a", "b", "b" sends a single PUT for "b"; removing "a", "a", "c" sends a single
    // DELETE for "a".
    if (removing ? present.erase(name) == 0 : !present.insert(name).second) continue;
    // A name can hold characters that mean something in a path, so it is turned into one segment
    // before it is joined.
    auto segment = common::path_segment(name);
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    const std::string path = join_path(request.path, *segment);
    client.log_request(method, path);
    services::client::ApiRequest change = client.request(method, path);
    auto answer = co_await services::client::send_authenticated(client, std::move(change), context);
    if (!answer) co_return std::unexpected(execute::response_error_text(answer.error()));
    if (auto failure = refused(answer->status, answer->body, removing)) co_return std::unexpected(std::move(*failure));
  }
  co_return MembershipResult{};
}

// After a 404 on a membership list: the "Resource not found" text when the resource itself
// is not there either, nothing when it is.
platform::runtime::Task<std::expected<std::optional<std::string>, std::string>> missing_resource(
    const services::client::ApiClient& client, std::string_view membership_path) {
  // Trailing slashes go first, so that the last slash left is the one before the list's own word:
  // "things/7/tags/" is cut to "things/7".
  std::string_view owner = membership_path;
  while (owner.ends_with('/')) owner.remove_suffix(1);
  const auto slash = owner.rfind('/');
  // With nothing in front of the last slash there is no resource to ask about, and the list then
  // counts as empty.
  if (slash == std::string_view::npos || slash == 0) co_return std::nullopt;
  std::string resource_path(owner.substr(0, slash));
  client.log_request("GET", resource_path);
  services::client::ApiRequest request = client.request("GET", resource_path);
  auto answer = co_await services::client::send(client, std::move(request), "Could not list membership");
  if (!answer) co_return std::unexpected(execute::response_error_text(answer.error()));
  // Only a 404 shows that the resource is absent. Any other status gives no text, and the caller
  // goes on with an empty list.
  if (answer->status != 404) co_return std::nullopt;
  co_return fmt::format("Resource not found: {}{}", client.base_url, resource_path);
}

}  // namespace

std::string_view path_word(MembershipKind kind) { return kind == MembershipKind::Shares ? "shared" : "tags"; }

// Exact names are tested before prefixes, and the last return of each kind takes whatever is left,
// so every name gets a label. The same name can read differently by kind: "+team" is a custom
// claim as a share and a user tag as a tag.
EntryLabel entry_label(MembershipKind kind, std::string_view name) {
  if (kind == MembershipKind::Shares) {
    if (name == "chat") return {"veltrin", "Shared with Veltrin (the kavro AI agent)"};
    if (name == "public") return {"special", "Shared with the entire world"};
    // A group share needs both the prefix and a "~" somewhere in the name: "+acme~dev" is an
    // organisation group, "+acme" a custom claim.
    const bool grouped = name.find('~') != std::string_view::npos;
    if (starts_with(name, '+') && grouped) return {"org group", "Shared with all members of the given organisation group"};
    if (starts_with(name, '@') && grouped) return {"user group", "Shared with all members of the given user group"};
    return {"claim", "Custom claim"};
  }
  if (name == "archived") return {"system", "Archived"};
  if (name == "wip") return {"system", "Work in progress"};
  if (name == "ignore") return {"system", "Marked as ignored"};
  if (name == "like") return {"system", "Marked as liked"};
  if (name == "fav") return {"system", "Marked as favorite"};
  if (starts_with(name, '+')) return {"user", "User-defined tag"};
  if (starts_with(name, '=')) return {"category", "Category tag"};
  return {"custom", "Custom tag"};
}

// Keeps the order and any duplicates. Case counts for the system tags: "fav" stays, "Fav" is
// dropped. Shares lose only their empty names, since their form is not judged here.
std::vector<std::string> keep_addable_names(MembershipKind kind, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (name.empty()) continue;
    if (kind == MembershipKind::Tags && !starts_with(name, '+') && !starts_with(name, '=') &&
        std::find(kSystemTags.begin(), kSystemTags.end(), name) == kSystemTags.end()) {
      continue;
    }
    kept.push_back(name);
  }
  return kept;
}

// Removal uses this looser filter because a tag such as "foo", which keep_addable_names would
// drop, can still be on the resource and must stay removable.
std::vector<std::string> keep_nonempty_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (!name.empty()) kept.push_back(name);
  }
  return kept;
}

// The path is taken by value so that the coroutine owns it while it is suspended; missing_resource
// works on a view of it.
EntriesTask list_membership_entries(const services::client::ApiClient& client, std::string path) {
  client.log_request("GET", path);
  services::client::ApiRequest request = client.request("GET", path);
  auto answer = co_await services::client::send(client, std::move(request), "Could not list membership");
  if (!answer) co_return std::unexpected(execute::response_error_text(answer.error()));
  if (answer->status == 404) {
    // A resource without the list has none; a resource that is not there is no empty list.
    auto missing = co_await missing_resource(client, path);
    // There are two layers: the outer one fails when the second request could not be made, the
    // inner one holds a text when the resource is absent. Only when both are clear does the 404
    // mean an empty list.
    if (!missing) co_return std::unexpected(std::move(missing.error()));
    if (*missing) co_return std::unexpected(std::move(**missing));
    co_return std::vector<MembershipEntry>{};
  }
  if (auto failure = services::client::check_status(answer->status, answer->body); !failure) {
    co_return std::unexpected(execute::response_error_text(failure.error()));
  }
  auto parsed = platform::json::parse(answer->body);
  if (!parsed) co_return std::unexpected(fmt::format("Membership response was invalid: {}", platform::json::to_string(parsed.error())));
  // An object, even an empty one, is refused here, so the loop below sees nothing but array
  // elements.
  if (!parsed->is_array()) {
    co_return std::unexpected(fmt::format("Membership response was invalid: invalid type: {}, expected a sequence",
                                          platform::json::describe(*parsed)));
  }
  std::vector<MembershipEntry> entries;
  // Raised at the start of each turn, so the messages count from 1: a fault in the first element
  // is reported as entry 1.
  std::uint64_t number = 0;
  for (const auto& element : *parsed) {
    // A share or tag is its name: one without it as a text is a broken answer, never an
    // empty list (a check would then report present names as missing).
    ++number;
    if (!element.is_object()) {
      co_return std::unexpected(fmt::format("Membership response was invalid: entry {}: {}", number,
                                            platform::json::to_string(platform::json::invalid_type(element, "a map"))));
    }
    if (!element.contains("name") || !element["name"].is_string()) {
      // Keeps two faults apart: a name that is null or a number is of the wrong type, while an
      // object without the key lacks the field.
      const platform::json::Error wrong = element.contains("name")
                                              ? platform::json::invalid_type(element["name"], "a string")
                                              : platform::json::missing_field("name");
      co_return std::unexpected(fmt::format("Membership response was invalid: `name` of entry {}: {}", number,
                                            platform::json::to_string(wrong)));
    }
    MembershipEntry entry{element["name"].get<std::string>(), {}};
    // The date is optional, unlike the name: when it is absent or not a string it stays empty and
    // the entry is still kept.
    if (element.contains("created_on") && element["created_on"].is_string()) {
      entry.created_on = element["created_on"].get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

// Takes the request by value, so the coroutine's frame keeps it alive while change_names, which
// holds only a reference, is awaited.
ResultTask list_membership(const services::client::ApiClient& client, MembershipRequest request) {
  switch (request.action) {
    case MembershipAction::None:
      co_return MembershipResult{};
    case MembershipAction::List: {
      auto entries = co_await list_membership_entries(client, request.path);
      if (!entries) co_return std::unexpected(std::move(entries.error()));
      if (auto printed = print_list(request, *entries); !printed) co_return std::unexpected(std::move(printed.error()));
      co_return MembershipResult{true, false};
    }
    case MembershipAction::Add: {
      auto names = keep_addable_names(request.list, request.names);
      if (auto dropped = dropped_tags_text(request, names)) {
        // Nothing of what was asked can be added: the command did not do its work.
        if (names.empty()) co_return std::unexpected(std::move(*dropped));
        // Some names remain, so the dropped ones are only a warning on standard error and the
        // others are still added.
        execute::print_err(*dropped + "\n");
      }
      // Reached when no names were given or all were empty; the service is not asked at all.
      if (names.empty()) co_return MembershipResult{};
      co_return co_await change_names(client, request, std::move(names), false);
    }
    case MembershipAction::Remove: {
      auto names = keep_nonempty_names(request.names);
      if (names.empty()) co_return MembershipResult{};
      co_return co_await change_names(client, request, std::move(names), true);
    }
    case MembershipAction::Check: {
      auto entries = co_await list_membership_entries(client, request.path);
      if (!entries) co_return std::unexpected(std::move(entries.error()));
      std::vector<std::string> missing;
      // The names are compared exactly as given, without the filters used for adding and removing,
      // so a name that could not be added is still looked for and reported when absent.
      for (const auto& name : request.names) {
        const bool found = std::any_of(entries->begin(), entries->end(),
                                       [&](const MembershipEntry& entry) { return entry.name == name; });
        if (!found) missing.push_back(name);
      }
      if (!missing.empty()) {
        execute::print_err(fmt::format("{} {} does not have the {}{} {}\n",
                                       services::resource_catalog::kind_row(request.kind).singular, request.resource_name,
                                       request.list == MembershipKind::Shares ? "share" : "tag",
                                       missing.size() == 1 ? "" : "s", fmt::join(missing, ", ")));
      }
      // Absent names are not an error of the call: the second value carries them, true as soon as
      // one name was not found.
      co_return MembershipResult{true, !missing.empty()};
    }
  }
  // Reached only if the action holds a value outside the cases above; without it the coroutine
  // would run off its end with no result.
  co_return MembershipResult{};
}

}  // namespace kavro::cli::resource
