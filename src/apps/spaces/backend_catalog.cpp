// The space catalogue: every space the signed-in user can reach, read page by page from
// the GraphQL endpoint, then the per-owner access letters from the REST tree.
#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "domain/records/sharing.hpp"
#include "domain/records/topics.hpp"
#include "services/service.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/backend_http.hpp"
#include "view_contract/graphql.hpp"
#include "platform/json.hpp"
#include "platform/runtime/fan_out.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::spaces::backend {

namespace json = platform::json;
namespace runtime = platform::runtime;

// The selection mirrors what read_space and read_social read, so a field added here reaches a row
// only once it is read there too. The limit and offset variables are filled for each page by
// fetch_accessible_spaces.
const std::string_view kAccessibleSpacesQuery =
    "\n"
    "query AccessibleSpaces($limit: Int, $offset: Int) {\n"
    "  spaces(limit: $limit, offset: $offset) {\n"
    "    id\n"
    "    shortname\n"
    "    name\n"
    "    description\n"
    "    summary\n"
    "    created\n"
    "    updated\n"
    "    public\n"
    "    shared { id name type }\n"
    "    tags { id name }\n"
    "    social { views }\n"
    "    topics { num_comments num_likes num_dislikes }\n"
    "    author { username }\n"
    "  }\n"
    "}\n";

namespace {

// ---- The service's records -------------------------------------------------------------

using domain::records::GqlAuthor;
using domain::records::GqlShare;
using domain::records::GqlTag;

using domain::records::GqlTopic;
// One space as the service sends it, before trimming and fallbacks. row_of turns the absent
// optionals into empty text, an empty share list or a zero count.
struct GqlSpace {
  std::string id;
  std::optional<std::string> shortname, name, description, summary;
  std::string created, updated;
  bool is_public = false;
  std::optional<std::vector<GqlShare>> shared;
  std::vector<GqlTag> tags;
  std::optional<std::uint64_t> views;  // none: no social counters
  std::vector<GqlTopic> topics;
  GqlAuthor author;
};

using Read = std::expected<json::Value, json::Error>;

// The read calls return plain values, so finish is what yields either the count or the error.
std::expected<std::uint64_t, json::Error> read_social(const json::Value& value) {
  auto r = json::RecordReader::open(value, "GqlSocial", {"views"});
  if (!r) return std::unexpected(std::move(r.error()));
  std::uint64_t views = r->defaulted<std::uint64_t>("views");
  return r->finish(views);
}

// Builds an array reader from a reader of one element. The first element that fails ends the read,
// so one bad record fails the whole list, while an empty array gives an empty vector. T has to be
// named by the caller because it cannot be deduced from fn.
template <class T, class Fn>
auto list_of(Fn fn) {
  return [fn](const json::Value& value) -> std::expected<std::vector<T>, json::Error> {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<T> out;
    for (const json::Value& item : value) {
      auto one = fn(item);
      if (!one) return std::unexpected(std::move(one.error()));
      out.push_back(std::move(*one));
    }
    return out;
  };
}

std::expected<GqlSpace, json::Error> read_space(const json::Value& value) {
  auto r = json::RecordReader::open(value, "GqlSpace",
                                    {"id", "shortname", "name", "description", "summary", "created", "updated",
                                     "public", "shared", "tags", "social", "topics", "author"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlSpace space;
  space.id = r->defaulted<std::string>("id");
  space.shortname = r->optional<std::string>("shortname");
  space.name = r->optional<std::string>("name");
  space.description = r->optional<std::string>("description");
  space.summary = r->optional<std::string>("summary");
  space.created = r->defaulted<std::string>("created");
  space.updated = r->defaulted<std::string>("updated");
  space.is_public = r->defaulted<bool>("public");
  space.shared = r->optional<std::vector<GqlShare>>("shared");
  space.tags = r->defaulted<std::vector<GqlTag>>("tags");
  space.views = r->optional_with("social", &read_social);
  space.topics = r->defaulted<std::vector<GqlTopic>>("topics");
  // The author is the one field read as required. An empty id gets through here and is left for
  // row_of to drop.
  space.author = r->required_with("author", &domain::records::read_named_author);
  return r->finish(std::move(space));
}

std::expected<std::vector<GqlSpace>, json::Error> read_data(const json::Value& value) {
  auto r = json::RecordReader::open(value, "GqlData", {"spaces"});
  if (!r) return std::unexpected(std::move(r.error()));
  // The empty vector is the fallback for the list, which read_catalog_data then sees as a page of
  // zero records.
  auto spaces = r->defaulted_with("spaces", std::vector<GqlSpace>{}, list_of<GqlSpace>(&read_space));
  return r->finish(std::move(spaces));
}

// ---- Rows --------------------------------------------------------------------------------

using platform::text::trimmed;

// Gives nothing when the id or the author's name is blank after trimming. It takes the record by
// value so that the timestamps can be moved out.
std::optional<SpaceRow> row_of(GqlSpace space) {
  SpaceRow row;
  row.id = trimmed(space.id);
  row.owner = trimmed(space.author.username);
  if (row.id.empty() || row.owner.empty()) return std::nullopt;
  row.shortname = space.shortname.value_or("");
  row.name = space.name ? trimmed(*space.name) : std::string();
  // A name of "  " trims to nothing, so a space with id "ab12" is then listed as "ab12".
  if (row.name.empty()) row.name = row.id;
  row.description = space.description.value_or("");
  row.summary = space.summary.value_or("");
  row.created = std::move(space.created);
  row.updated = std::move(space.updated);
  row.tags = domain::records::tag_labels(space.tags);
  // A named empty list gives the reference below something that lives as long as it does, and
  // spares a copy of the real list.
  const std::vector<GqlShare> no_shares;
  const std::vector<GqlShare>& shares = space.shared ? *space.shared : no_shares;
  row.shared_with = domain::records::share_labels(shares);
  row.share_scope = domain::records::share_scope(space.is_public, shares);
  const domain::records::TopicTotals topics = domain::records::topic_totals(space.topics);
  row.comments = topics.comments;
  row.likes = topics.likes;
  row.dislikes = topics.dislikes;
  row.views = space.views.value_or(0);
  row.public_ = space.is_public;
  return row;
}

// Built on the first call and kept until the program ends, so the references handed out stay
// valid.
const view_contract::GraphqlTexts& kCatalogTexts() {
  static const view_contract::GraphqlTexts texts = view_contract::labelled_texts("Space list");
  return texts;
}

}  // namespace

std::expected<CatalogPage, std::string> read_catalog_data(const json::Value& data) {
  auto spaces = read_data(data);
  if (!spaces) return std::unexpected(kCatalogTexts().invalid_because(json::to_string(spaces.error())));
  CatalogPage page;
  // Counts what the service sent, including records row_of drops. With 50 records of which 2 have
  // no id, records is 50 and rows holds 48; the paging loop depends on the 50.
  page.records = spaces->size();
  for (GqlSpace& space : *spaces) {
    if (auto row = row_of(std::move(space))) page.rows.push_back(std::move(*row));
  }
  return page;
}

// Reads a whole response body, where read_catalog_data starts from the data member alone. Errors
// are tested before data, so an answer carrying both is a failure and its partial data is not
// used.
std::expected<CatalogPage, std::string> read_catalog_page(std::string_view body) {
  auto answer = view_contract::read_envelope(body, kCatalogTexts());
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->errors.empty()) return std::unexpected(std::move(answer->errors));
  if (answer->data.is_null()) return std::unexpected(kCatalogTexts().no_data);
  return read_catalog_data(answer->data);
}

// An error on any page gives up the rows already collected. The client is held by reference across
// suspensions, so the caller must keep it alive until the task ends.
Fetch<std::vector<SpaceRow>> fetch_accessible_spaces(const HttpClient& client, std::string api_root) {
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  // Rows by key, in the order the keys first came; a later record of a key replaces it.
  std::vector<SpaceRow> rows;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t offset = 0; offset < kCatalogOffsetCap;) {
    json::Value variables = json::Value::object();
    variables["limit"] = kCatalogPage;
    variables["offset"] = offset;
    auto data = co_await view_contract::graphql_request(client, *endpoint, kAccessibleSpacesQuery, std::move(variables),
                                                        kCatalogTexts());
    if (!data) co_return std::unexpected(std::move(data.error()));
    auto page = read_catalog_data(*data);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // Compared with the count after the page to tell whether the page brought any new key.
    const std::size_t before = index.size();
    for (SpaceRow& row : page->rows) {
      std::string key = space_key(row);
      // rows.size() is the position a new row is about to take. For a known key try_emplace leaves
      // the stored position alone, and the row there is replaced, so index and rows stay in step.
      auto [it, added] = index.try_emplace(std::move(key), rows.size());
      if (added) {
        rows.push_back(std::move(row));
      } else {
        rows[it->second] = std::move(row);
      }
    }
    // A short page is the last one. A full page without a new key also ends the loop, which stops
    // a service that repeats the same page from being read up to the cap. With a page size of 100,
    // pages of 100, 100 and 40 records are read at offsets 0, 100 and 200.
    if (page->records < kCatalogPage || index.size() == before) break;
    // Moves on by records received, not rows kept; otherwise dropped or repeated records would
    // shift the next page back over ones already read.
    offset += page->records;
  }
  co_return rows;
}

// ---- Access letters per owner ------------------------------------------------------------------

namespace {

// The listing also comes with each entry as an array of its fields.
std::expected<DirectoryEntry, json::Error> read_directory_entry(const json::Value& value) {
  return domain::records::read_directory_entry(value, json::RecordForm::object_or_array);
}

using AccessPairs = std::vector<SpaceAccess>;

// Nothing means the lookup failed; an empty list means the owner's listing had no entries.
// Parameters are taken by value so the task holds its own copies while several of them run.
runtime::Task<std::optional<AccessPairs>> owner_access(HttpClient client, std::string api_root, std::string owner) {
  // Any failure drops this owner's letters: the rows stay usable without them.
  auto url = owner_spaces_url(api_root, owner);
  if (!url) co_return std::nullopt;
  auto response = co_await detail::send(client, detail::request("GET", std::move(*url), "application/json"));
  if (!response || !detail::ok_status(response->status)) co_return std::nullopt;
  auto entries = parse_space_access(response->body);
  if (!entries) co_return std::nullopt;
  AccessPairs pairs;
  for (const DirectoryEntry& entry : *entries) {
    pairs.push_back(SpaceAccess{space_key(owner, entry.name), normalize_permissions(entry.permissions)});
  }
  co_return pairs;
}

}  // namespace

// One unreadable entry fails the whole listing, and owner_access then drops that owner's letters.
std::expected<std::vector<DirectoryEntry>, std::string> parse_space_access(std::string_view body) {
  auto entries = json::read_text(body, list_of<DirectoryEntry>(&read_directory_entry));
  if (!entries) return std::unexpected(json::to_string(entries.error()));
  return std::move(*entries);
}

// Sends CatalogLoading first, then either CatalogFailed or CatalogLoaded. CatalogAccess may follow
// a load, so the rows can be shown before the slower per-owner requests finish.
runtime::Task<void> load_catalog(const HttpClient& client, std::string api_root, const EventSender& events,
                                 const Wake& wake) {
  send_event(events, wake, SpacesEvent{SpacesEvent::CatalogLoading{}});
  auto rows = co_await fetch_accessible_spaces(client, api_root);
  if (!rows) {
    // Saved before rows is overwritten by the retry, since the final message quotes both errors.
    // The retry starts again from offset 0.
    std::string first = std::move(rows.error());
    co_await runtime::sleep(kCatalogRetryDelay);
    rows = co_await fetch_accessible_spaces(client, api_root);
    if (!rows) {
      std::string message = fmt::format("{} (retry also failed; first error: {})", rows.error(), first);
      send_event(events, wake, SpacesEvent{SpacesEvent::CatalogFailed{std::move(message)}});
      co_return;
    }
  }
  // The set leaves one request per owner however many spaces they have. It must be filled before
  // the rows are moved into the CatalogLoaded event.
  std::set<std::string> owners;
  for (const SpaceRow& row : *rows) {
    // An "ignore" tag keeps this row from adding its owner, but another row of the same owner
    // still can. The row itself stays in the catalogue.
    if (std::find(row.tags.begin(), row.tags.end(), "ignore") != row.tags.end()) continue;
    owners.insert(row.owner);
  }
  send_event(events, wake, SpacesEvent{SpacesEvent::CatalogLoaded{std::move(*rows)}});

  // The fan-out asks for work by index, which a set cannot serve directly.
  std::vector<std::string> ordered(owners.begin(), owners.end());
  // Captures by reference, which holds because ordered and api_root live in this coroutine's frame
  // until the fan-out has been awaited.
  auto make = [&](std::size_t i) { return owner_access(client, api_root, ordered[i]); };
  auto finished = co_await runtime::fan_out<std::optional<AccessPairs>>(ordered.size(), kAccessInFlight, make);
  AccessPairs all;
  for (auto& [index, result] : finished) {
    (void)index;
    // The outer test covers a task that gave no result, the inner one an owner whose lookup
    // returned nothing.
    if (!result || !*result) continue;
    AccessPairs& pairs = **result;
    all.insert(all.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
  }
  if (!all.empty()) send_event(events, wake, SpacesEvent{SpacesEvent::CatalogAccess{std::move(all)}});
}

}  // namespace kavro::apps::spaces::backend
