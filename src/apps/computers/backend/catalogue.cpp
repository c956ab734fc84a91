// The computer catalogue: every accessible computer, page by page, with one switch to
// the reduced query for a service that does not know the newer fields, and one retry of
// the whole list after a short pause.
#include <unordered_map>

#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "services/service.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

// Loads the list of computers and reports its progress to the view. The query text is built in a
// full or a reduced form, the pages are gathered in a keyed map, and the finished rows first yield
// the follow-up targets and then leave in the loaded event. Only a list that arrived whole is
// announced; the follow-up loads run after that, within the same task.
std::string catalogue_query(bool reduced) {
  std::string text = "\nquery AccessibleComputers($limit: Int, $offset: Int) {\n  computers(limit: $limit, offset: $offset) {\n";
  for (std::string_view field : {"id", "shortname", "name", "summary", "updated", "public", "computer_type", "status",
                                 "running", "dirty", "image_ref", "cpu", "memory", "disk", "network", "booted_at",
                                 "shared { id name type }", "tags { id name }", "author { username }"}) {
    if (reduced && (field == "network" || field == "booted_at")) continue;
    text += "    ";
    text += field;
    text += '\n';
  }
  text += "  }\n}\n";
  return text;
}

Fetch<std::vector<ComputerRow>> fetch_computer_list(const Client& client, std::string api_root) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  bool reduced = false;
  std::unordered_map<std::string, ComputerRow> rows;
  std::size_t offset = 0;
  // With 450 computers the offsets are 0, 200 and 400, and the last page of 50 ends the loop. The
  // offset limit stops the paging at 10000 even if full pages keep coming.
  while (offset < kOffsetLimit) {
    auto data = co_await graphql_page(client, *endpoint, catalogue_query(reduced), offset, "Computer list");
    if (!data) {
      const bool unknown_field = data.error().text.find("booted_at") != std::string::npos ||
                                 data.error().text.find("network") != std::string::npos;
      // Only the service's own GraphQL errors name a field it does not know.
      if (data.error().kind == view_contract::GraphqlFailure::Kind::Errors && !reduced && unknown_field) {
        // The list starts again from the first page, so rows from the full query do not mix with
        // reduced ones. The flag also keeps this switch from happening twice in one call.
        reduced = true;
        rows.clear();
        offset = 0;
        continue;
      }
      co_return std::unexpected(std::move(data.error().text));
    }
    const std::size_t page = data->computers.size();
    const std::size_t added = add_computer_page(rows, std::move(data->computers));
    // A short page is the last one. A page that adds nothing new ends the loop too, so repeated
    // answers cannot keep it going.
    if (page < kPage || added == 0) break;
    offset += page;
  }
  std::vector<ComputerRow> list;
  list.reserve(rows.size());
  // The map has no defined order, so neither has the list.
  for (auto& [key, row] : rows) list.push_back(std::move(row));
  co_return list;
}

platform::runtime::Task<void> load_catalogue(const Client& client, std::string api_root, LiveManagerRef live,
                                             EventSender events, platform::runtime::WakeHandle wake) {
  deliver(events, wake, ComputersEvent{ComputersEvent::CatalogLoading{}});
  auto rows = co_await fetch_computer_list(client, api_root);
  if (!rows) {
    std::string first = std::move(rows.error());
    co_await platform::runtime::sleep(kRetryPause);
    rows = co_await fetch_computer_list(client, api_root);
    if (!rows) {
      std::string message = fmt::format("{} (retry also failed; first error: {})", rows.error(), first);
      deliver(events, wake, ComputersEvent{ComputersEvent::CatalogFailed{std::move(message)}});
      co_return;
    }
  }
  // The targets must be taken before the next line moves the rows away.
  FollowUpTargets targets = follow_up_targets(*rows);
  deliver(events, wake, ComputersEvent{ComputersEvent::CatalogLoaded{std::move(*rows)}});
  co_await load_access_and_details(client, std::move(api_root), std::move(live), std::move(events), std::move(wake),
                                   std::move(targets));
}

}  // namespace kavro::apps::computers::backend
