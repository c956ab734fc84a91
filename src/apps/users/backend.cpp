/*
 * Fetches accounts and their resources page by page over GraphQL and reports the progress to the
 * view as events. run sets up a plan and hands UsersTask to the shared backend loop; a period tick
 * reloads the accounts, and a request goes through std::visit to the matching serve overload. Both
 * loads take the same path: a loading event, the endpoint, pages until the end is seen or the cap
 * is reached, then a single loaded or failed event. A failure on a later page discards the rows
 * gathered before it.
 */
#include "apps/users/backend.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"
#include "services/resource_catalog.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/timefmt.hpp"

namespace kavro::apps::users::backend {
namespace {

namespace json = platform::json;
namespace runtime = platform::runtime;

constexpr std::string_view kDecodeError = "error decoding response body";

// A view that dropped its receiver loses the event and nobody is woken.
void deliver(const EventSender& events, const runtime::WakeHandle& wake, UsersEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

json::Value page_variables(std::size_t offset) {
  json::Value variables = json::Value::object();
  variables["limit"] = kPage;
  variables["offset"] = offset;
  return variables;
}

int mark_rank(const UserResource& row) {
  bool like = false;
  // "fav" settles the rank at once, but "like" is only remembered, since a "fav" may still follow:
  // the tags like, fav give 0. The comparison is case-sensitive.
  for (const std::string& tag : row.tags) {
    if (tag == "fav") return 0;
    if (tag == "like") like = true;
  }
  return like ? 1 : 2;
}

}  // namespace

const std::string_view kAccessibleUsersQuery = R"(
query AccessibleUsers($limit: Int, $offset: Int) {
  users(limit: $limit, offset: $offset) {
    username
    name
    type
    bio
    description
    public
    joined
    relationship { orgs groups follower connected following ignoring }
    social { followers following connections }
    plots { id }
    grids { id }
    mails { id }
    docs { id }
    repos { id }
    jobs { id }
    spaces { id }
    computers { id }
    images { id }
  }
}
)";

std::string_view graphql_field(Kind kind) { return services::resource_catalog::kind_row(kind).plural; }

std::string_view field_block(Kind kind) {
  switch (kind) {
    case Kind::Plot: return "title caption";
    case Kind::Mail: return "subject";
    case Kind::Job:
      return "schedule triggers run_stats { total success failed running } job_steps last_run { status started_on }";
    case Kind::Computer: return "computer_type status image_ref cpu memory disk booted_at";
    case Kind::Image: return "repo status labels";
    // The other kinds leave a blank line in the query, which GraphQL ignores.
    default: return "";
  }
}

std::string_view label(Kind kind) { return services::resource_catalog::kind_row(kind).tab_label; }

// The alias "resources:" gives the list the same name in the answer whatever the kind, so one
// record type reads them all. The doubled braces are fmt's escape for single ones.
std::string resources_query(Kind kind) {
  return fmt::format(
      "query UserResources($author: String, $limit: Int, $offset: Int) {{\n"
      "  resources: {}(author: $author, limit: $limit, offset: $offset) {{\n"
      "    id name shortname url description type summary public created updated\n"
      "    tags {{ name }}\n"
      "    social {{ likes favs views }}\n"
      "    {}\n"
      "  }}\n"
      "}}",
      graphql_field(kind), field_block(kind));
}

std::optional<std::int64_t> updated_seconds(std::string_view text) {
  if (auto stamp = platform::timefmt::parse_rfc3339(text)) return stamp->seconds.time_since_epoch().count();
  // "%a, %d %b %Y %H:%M:%S UTC": the RFC 2822 reader with the zone written as an offset.
  constexpr std::string_view kUtc = " UTC";
  // A comma at index 3 means a three-letter weekday stands in front. The zone is then rewritten,
  // so "10:00:00 UTC" is read as "10:00:00 +0000".
  if (text.size() > kUtc.size() && text.ends_with(kUtc) && text.find(',') == 3) {
    std::string numeric(text.substr(0, text.size() - kUtc.size()));
    numeric += " +0000";
    if (auto stamp = platform::timefmt::parse_rfc2822(numeric)) return stamp->seconds.time_since_epoch().count();
  }
  return std::nullopt;
}

bool compare_resources(const UserResource& a, const UserResource& b) {
  const int ra = mark_rank(a);
  const int rb = mark_rank(b);
  if (ra != rb) return ra < rb;
  const auto ta = updated_seconds(a.updated);
  const auto tb = updated_seconds(b.updated);
  // Two unreadable times compare equal and fall through to the ids. Inside this branch at most one
  // of them is missing, and that one goes last.
  if (ta != tb) {
    if (!ta) return false;
    if (!tb) return true;
    return *ta > *tb;
  }
  // Decides the order fully for a loaded list, because load_resources keeps one row for each
  // lower-case id.
  return platform::text::to_ascii_lower(a.id) < platform::text::to_ascii_lower(b.id);
}

// A coroutine that keeps references to its arguments: client, api_root, events and wake must live
// until it has finished.
runtime::Task<void> load_users(const services::client::HttpClient& client, const std::string& api_root,
                               const EventSender& events, const runtime::WakeHandle& wake) {
  deliver(events, wake, UsersEvent{UsersEvent::UsersLoading{}});
  auto failed = [&](std::string message) { deliver(events, wake, UsersEvent{UsersEvent::UsersFailed{std::move(message)}}); };
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) {
    failed(std::move(endpoint.error()));
    co_return;
  }
  view_contract::GraphqlTexts texts = view_contract::labelled_texts("User catalog");
  texts.invalid_cause = std::string(kDecodeError);
  std::map<std::string, UserRow> rows;
  std::size_t offset = 0;
  // Stays true only when the loop ends at the cap without having seen the last page. With 200 a
  // page and a cap of 20000 that is after 100 full pages.
  bool capped = true;
  while (offset < kCap) {
    auto data = co_await view_contract::graphql_request(client, *endpoint, kAccessibleUsersQuery,
                                                        page_variables(offset), texts);
    if (!data) {
      failed(std::move(data.error()));
      co_return;
    }
    auto page = json::read<domain::users::records::GqlData>(*data);
    if (!page) {
      failed(texts.invalid_because(json::to_string(page.error())));
      co_return;
    }
    const std::size_t n = page->users.size();
    // Remembered to notice a page that brings no new name. Without that test a server that ignores
    // the offset would be asked for the same page until the cap.
    const std::size_t before = rows.size();
    for (const domain::users::records::GqlUser& user : page->users) {
      UserRow row = domain::users::records::user_row(user);
      if (row.username.empty()) continue;
      // The lower-case key makes "Ann" and "ann" one account, and the row read last wins. It also
      // leaves the finished list sorted by name, as the map is read out in key order.
      std::string key = platform::text::to_ascii_lower(row.username);
      rows.insert_or_assign(std::move(key), std::move(row));
    }
    // A page that is not full is the last one. With exactly 400 accounts the third request, at
    // offset 400, comes back empty and ends the loop.
    if (n < kPage || rows.size() == before) {
      capped = false;
      break;
    }
    // Advances by what the server sent, not by the rows kept, so skipped and duplicate entries do
    // not shift the next page.
    offset += n;
  }
  std::vector<UserRow> users;
  users.reserve(rows.size());
  for (auto& [key, row] : rows) users.push_back(std::move(row));
  deliver(events, wake, UsersEvent{UsersEvent::UsersLoaded{std::move(users), capped}});
}

// The author is taken by value because it has to survive the awaits and goes into each event,
// which lets the view tell whose list has arrived.
runtime::Task<void> load_resources(std::string author, Kind kind, const services::client::HttpClient& client,
                                   const std::string& api_root, const EventSender& events,
                                   const runtime::WakeHandle& wake) {
  deliver(events, wake, UsersEvent{UsersEvent::ResourcesLoading{kind, author}});
  auto failed = [&](std::string message) {
    deliver(events, wake, UsersEvent{UsersEvent::ResourcesFailed{kind, author, std::move(message)}});
  };
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) {
    failed(std::move(endpoint.error()));
    co_return;
  }
  view_contract::GraphqlTexts texts = view_contract::labelled_texts(label(kind));
  texts.refused = fmt::format("{} catalog failed", label(kind));
  texts.invalid_cause = std::string(kDecodeError);
  // Built once for the whole load, as only the variables change from page to page.
  const std::string query = resources_query(kind);
  std::map<std::string, UserResource> rows;
  std::size_t offset = 0;
  while (offset < kCap) {
    // "author" first, as the body lists it.
    json::Value ordered = json::Value::object();
    ordered["author"] = author;
    ordered["limit"] = kPage;
    ordered["offset"] = offset;
    auto data = co_await view_contract::graphql_request(client, *endpoint, query, std::move(ordered), texts);
    if (!data) {
      failed(std::move(data.error()));
      co_return;
    }
    auto page = json::read<domain::users::records::ResourceData>(*data);
    if (!page) {
      failed(texts.invalid_because(json::to_string(page.error())));
      co_return;
    }
    const std::size_t n = page->resources.size();
    const std::size_t before = rows.size();
    for (const domain::users::records::GqlResource& resource : page->resources) {
      UserResource row = domain::users::records::resource_row(resource);
      if (row.id.empty()) continue;
      std::string key = platform::text::to_ascii_lower(row.id);
      rows.insert_or_assign(std::move(key), std::move(row));
    }
    // Ends by the same two rules as load_users, but a list cut at the cap is not reported as such.
    if (n < kPage || rows.size() == before) break;
    offset += n;
  }
  std::vector<UserResource> sorted;
  sorted.reserve(rows.size());
  for (auto& [key, row] : rows) sorted.push_back(std::move(row));
  // The map has ordered the rows by id; the order the view shows needs marks and times as well, so
  // they are sorted once all pages are in.
  std::stable_sort(sorted.begin(), sorted.end(), compare_resources);
  deliver(events, wake, UsersEvent{UsersEvent::ResourcesLoaded{kind, author, std::move(sorted)}});
}

namespace {

// Borrows from the UsersTask that owns it and is valid only as long as that object stays where it
// is.
struct TaskState {
  const services::client::HttpClient& client;
  const std::string& api_root;
  const EventSender& events;
  const runtime::WakeHandle& wake;
};

// One overload per request, so a request added to UsersRequest fails to compile until it is
// served. Each answers whether the task goes on (false for Shutdown).
runtime::Task<bool> serve(TaskState& s, UsersRequest::LoadUsers) {
  co_await load_users(s.client, s.api_root, s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, UsersRequest::LoadResources r) {
  // A load that fails has already sent its event, so the answer is true either way and the task
  // goes on to the next request.
  co_await load_resources(std::move(r.author), r.kind, s.client, s.api_root, s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState&, UsersRequest::Shutdown) { co_return false; }

using Loop = runtime::Select<UsersRequest>;

// The backend the task runs: the catalogue, reloaded on the period, and one request at a
// time.
struct UsersTask : services::live::FeedlessBackend {
  // These members are declared before state, which holds references to them; they are thus built
  // before it and destroyed after it.
  const services::client::HttpClient client;
  const std::string api_root;
  const EventSender events;
  const runtime::WakeHandle wake;
  TaskState state;

  UsersTask(services::client::HttpClient client_, const services::client::Connection& connection, EventSender events_,
            runtime::WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        state{client, api_root, events, wake} {}
  // A copy's state would still refer to the members of the object it was copied from. Deleting the
  // copies also leaves the type without a move.
  UsersTask(const UsersTask&) = delete;
  UsersTask& operator=(const UsersTask&) = delete;

  runtime::Task<void> load() { return load_users(client, api_root, events, wake); }
  runtime::Task<void> on_period(Loop&) { return load(); }
  runtime::Task<bool> on_request(Loop&, UsersRequest request) {
    // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
    // operand twice.
    auto serving = std::visit([this](auto& r) { return serve(state, std::move(r)); }, request.value);
    const bool go_on = co_await std::move(serving);
    co_return go_on;
  }
};

}  // namespace

runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                        runtime::WakeHandle wake, Timing timing) {
  services::live::BackendPlan<> plan;
  // Captures its own copies of events and wake, because the originals are moved into run_backend
  // further down.
  plan.client_failed = [events, wake](std::string error) {
    deliver(events, wake, UsersEvent{UsersEvent::UsersFailed{std::move(error)}});
  };
  // The timer starts once the first load is over; its first tick, due at once, is spent.
  plan.period = kReloadEvery;
  plan.clock = std::move(timing);
  plan.connection = std::move(connection);
  // requests is passed without a move and stays in this coroutine's frame until the awaited task
  // is over.
  auto task = services::live::run_backend<UsersTask>(std::move(plan), requests, std::move(events), std::move(wake));
  co_await std::move(task);
}

}  // namespace kavro::apps::users::backend
