// One catalogue load: the repository and image passes side by side, then the access
// pass per owner.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"

#include "view_contract/graphql.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"

namespace kavro::apps::repos::backend {
namespace {

// The field block the command line's repository listing asks for too.
constexpr std::string_view kRepoFields =
    "\n    id shortname name description summary type url created updated public\n    author { username name }\n"
    "    shared { id name type }\n    tags { id name type }\n    social { views likes favs }\n"
    "    topics { num_comments num_likes num_dislikes }";

// Pages through the repositories and keeps one row per owner and id. Any page that fails fails the
// whole pass, so a partly read catalogue is not passed on as complete.
Fetch<std::vector<RepoRow>> repository_pass(const services::client::HttpClient& client, std::string api_root) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  std::vector<RepoRow> rows;
  // Maps each repository key to its index in rows. The indexes stay valid because rows is only
  // appended to or overwritten in place.
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::uint64_t offset = 0; offset < kCatalogCap;) {
    auto page = co_await fetch_catalog_page(client, *endpoint, accessible_repos_query(), kCatalogPage, offset);
    if (!page) co_return std::unexpected(std::move(page.error()));
    const std::size_t before = by_key.size();
    for (const GqlRepo& record : page->repos) {
      auto row = repo_row(record);
      if (!row) continue;
      std::string key = repo_key(row->owner, row->id);
      // rows.size() is read before the push below, so a new key stores the index its row is about
      // to take. Inserting the key also counts it for the no-progress check after the loop.
      auto [at, fresh] = by_key.try_emplace(std::move(key), rows.size());
      if (fresh) {
        rows.push_back(std::move(*row));
      } else {
        rows[at->second] = std::move(*row);  // the later record wins
      }
    }
    // A service that ignores the offset answers the same full page again: it adds no
    // key, and paging ends instead of asking 50 times.
    if (page->repos.size() < kCatalogPage || by_key.size() == before) break;
    // Moves by the records received, not by the rows kept: a page of 200 with 3 unusable records
    // still advances by 200, since the service counts those records too.
    offset += page->repos.size();
  }
  co_return rows;
}

using ImageList = std::vector<std::pair<std::string, RepoImage>>;

// Pages like repository_pass, but a repeated image is skipped, so the first record wins here. Each
// result pairs a repository key with one image; load_catalog does the grouping.
Fetch<ImageList> image_pass(const services::client::HttpClient& client, std::string api_root) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  ImageList images;
  // An image is listed once per repository and id: a service that ignores the offset
  // would otherwise attach every image of its first page fifty times.
  std::unordered_set<std::string> seen;
  for (std::uint64_t offset = 0; offset < kCatalogCap;) {
    auto page = co_await fetch_catalog_page(client, *endpoint, accessible_images_query(), kCatalogPage, offset);
    if (!page) co_return std::unexpected(std::move(page.error()));
    const std::size_t before = seen.size();
    for (const GqlImage& record : page->images) {
      auto image = repo_image(record);
      if (!image) continue;
      // The newline keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
      // give the same key.
      if (!seen.insert(image->first + '\n' + image->second.id).second) continue;
      images.push_back(std::move(*image));
    }
    if (page->images.size() < kCatalogPage || seen.size() == before) break;
    offset += page->images.size();
  }
  co_return images;
}

using AccessResult = std::expected<std::vector<RepoAccess>, std::string>;

// Runs detached from access_pass, so it takes its arguments by value and keeps them in its own
// frame. It must send one result however the request ends, because access_pass counts answers to
// know when it is done.
runtime::Task<void> relay_access(services::client::HttpClient client, std::string api_root, std::string owner,
                                 runtime::UnboundedSender<AccessResult> results) {
  AccessResult result;
  try {
    result = co_await load_owner_access(client, std::move(api_root), std::move(owner));
  } catch (const std::exception& e) {
    // An exception becomes an ordinary failed result. Were it to escape, nothing would be sent,
    // and access_pass, which holds a sender itself and so keeps the channel open, would go on
    // waiting.
    result = std::unexpected(std::string(e.what()));
  }
  results.send(std::move(result));
}

// Every owner's access, at most kAccessInFlight requests at once, gathered in the order
// the requests end; failed owners contribute nothing.
runtime::Task<std::vector<RepoAccess>> access_pass(const services::client::HttpClient& client, const std::string& api_root,
                                                   const std::set<std::string>& owners) {
  std::vector<RepoAccess> access;
  auto [tx, rx] = runtime::unbounded_channel<AccessResult>();
  auto next = owners.begin();
  std::size_t running = 0;
  // Starts the request for the owner at next and counts it. Callers check that next is not at the
  // end first.
  auto start_next = [&] {
    runtime::spawn(relay_access(client, api_root, *next, tx));
    ++next;
    ++running;
  };
  while (next != owners.end() && running < kAccessInFlight) start_next();
  // Each answer frees one slot, which the next owner takes. With 20 owners, 8 start at once, the
  // first 12 answers each start another, and the last 8 only drain.
  while (running > 0) {
    auto got = co_await runtime::receive(rx);
    if (!got) break;
    --running;
    // The outer optional was checked above; this tests the owner's own result, and a failed one is
    // dropped without a message.
    if (*got) {
      for (RepoAccess& entry : **got) access.push_back(std::move(entry));
    }
    if (next != owners.end()) start_next();
  }
  co_return access;
}

}  // namespace

// Built on first use and then shared. Doubled braces are fmt's escape for a single one; the braces
// inside kRepoFields stay single because fmt does not parse its arguments.
const std::string& accessible_repos_query() {
  static const std::string query = fmt::format(
      "query AccessibleRepos($limit: Int, $offset: Int) {{\n  repos(limit: $limit, offset: $offset) {{{}\n  }}\n}}\n",
      kRepoFields);
  return query;
}

const std::string& accessible_images_query() {
  static const std::string query =
      "query AccessibleImages($limit: Int, $offset: Int) {\n  images(limit: $limit, offset: $offset) {"
      "\n    id shortname repo status labels updated\n    author { username }\n  }\n}\n";
  return query;
}

// Limit and offset travel as GraphQL variables, so the query text is the same for every page. Both
// passes come through here, and each reads only its own list from the result.
Fetch<GqlData> fetch_catalog_page(const services::client::HttpClient& client, std::string endpoint, std::string query,
                                  std::uint64_t limit, std::uint64_t offset) {
  platform::json::Value variables = platform::json::Value::object();
  variables["limit"] = limit;
  variables["offset"] = offset;
  const view_contract::GraphqlTexts texts = view_contract::labelled_texts("Repository catalog");
  auto data = co_await view_contract::graphql_request(client, std::move(endpoint), query, std::move(variables), texts);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto records = read_json(*data, platform::json::Tag<GqlData>{});
  if (!records) co_return std::unexpected(texts.invalid_because(platform::json::to_string(records.error())));
  co_return std::move(*records);
}

// Reads the body alone and ignores the status, so callers check the status first, as
// load_owner_access does.
std::expected<std::vector<DirectoryEntry>, std::string> read_directory_listing(const platform::http::Response& response) {
  return read_directory_entries(response.body);
}

// Asks for one owner's repositories and turns each entry into an access record. A bad URL, a
// failed transfer, an error status and an unreadable body each come back as a message.
Fetch<std::vector<RepoAccess>> load_owner_access(const services::client::HttpClient& client, std::string api_root,
                                                 std::string owner) {
  auto url = owner_repos_url(api_root, owner);
  if (!url) co_return std::unexpected(std::move(url.error()));
  platform::http::Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) {
    // The owner was passed on by view and copy above and is still whole here; the messages and
    // repo_access below need it.
    co_return std::unexpected(fmt::format("Could not load {}'s repository access: {}", owner, response.error().text));
  }
  if (!services::ok_status(response->status)) {
    co_return std::unexpected(
        services::check_response(fmt::format("Could not load {}'s repository access", owner), *response));
  }
  auto entries = read_directory_listing(*response);
  if (!entries) {
    co_return std::unexpected(fmt::format("Invalid repository access response for {}: {}", owner, entries.error()));
  }
  std::vector<RepoAccess> access;
  access.reserve(entries->size());
  for (const DirectoryEntry& entry : *entries) access.push_back(repo_access(owner, entry));
  co_return access;
}

runtime::Task<void> load_catalog(std::string api_root, const services::client::HttpClient& client,
                                 const EventSender& events, const runtime::WakeHandle& wake) {
  using namespace boost::asio::experimental::awaitable_operators;
  send_event(events, wake, ReposEvent{ReposEvent::CatalogLoading{}});
  auto repos = repository_pass(client, api_root);
  auto images = image_pass(client, api_root);
  // Awaiting the joined pair runs both passes concurrently and resumes when both are done. A pass
  // that returns an error does not cut the other short, since the error is an ordinary value.
  auto both = std::move(repos) && std::move(images);
  auto [rows, image_list] = co_await std::move(both);
  if (!rows) {
    send_event(events, wake, ReposEvent{ReposEvent::LoadFailed{std::move(rows.error())}});
    co_return;
  }
  // An image pass that failed leaves every row without images, unreported.
  if (image_list) {
    std::unordered_map<std::string, std::vector<RepoImage>> groups;
    for (auto& [key, image] : *image_list) groups[key].push_back(std::move(image));
    for (RepoRow& row : *rows) {
      auto group = groups.find(repo_key(row.owner, row.id));
      // Moving the group out is fine because repository_pass left one row per key, so no second
      // row can claim it. Images whose repository is not among the rows are dropped with the map.
      if (group != groups.end()) row.images = std::move(group->second);
    }
  }
  // A set, so an owner with several repositories is asked once. An owner counts only through a
  // repository not tagged "ignore". It is filled before the rows are moved into the event below.
  std::set<std::string> owners;
  for (const RepoRow& row : *rows) {
    if (std::find(row.tags.begin(), row.tags.end(), "ignore") == row.tags.end()) owners.insert(row.owner);
  }
  send_event(events, wake, ReposEvent{ReposEvent::CatalogLoaded{std::move(*rows)}});
  // The rows have already gone out, so the view does not wait for these requests. AccessLoaded
  // follows even when no owner was asked or every request failed, with an empty list.
  auto access = co_await access_pass(client, api_root, owners);
  send_event(events, wake, ReposEvent{ReposEvent::AccessLoaded{std::move(access)}});
}

}  // namespace kavro::apps::repos::backend
