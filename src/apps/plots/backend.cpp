/*
 * Fetches a window's catalogue, renderings, conversations and logs from the service and answers
 * with events. `run` hands a PlotsTask to the live backend loop, and requests pass through
 * `dispatch` to one `serve` overload each. A reload is awaited there and so holds up the next
 * request, while a rendering, a detail or a log is started in its own FetchSlot and the loop goes
 * on. Those side loads take their arguments by value, look at their stop flag after the await and
 * only then deliver. Failures travel as text inside std::expected until they become an event.
 */
#include "apps/plots/backend.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"
#include "services/client/transport.hpp"
#include "services/client/url.hpp"
#include "services/resource_catalog.hpp"
#include "common/comments/selection.hpp"
#include "platform/json.hpp"
#include "platform/runtime/fetch_slot.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::plots::backend {
namespace {

namespace catalog = services::resource_catalog;
using platform::http::Request;
using platform::http::Response;

// GraphQL fields that only some kinds have; the result is spliced into the selection of
// catalog_query, so it must name fields the kind's type really offers.
std::string_view extra_fields(catalog::Kind kind) {
  if (kind == catalog::Kind::Plot) return "title caption";
  if (kind == catalog::Kind::Mail) return "subject";
  return "";
}

// Takes an unsigned char so that bytes of 0x80 and up compare as large values: every byte of a
// multi-byte UTF-8 character is then caught by the `c >= 0x7F` test. The `<= 0x20` test covers the
// control characters and the space.
bool in_path_set(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
}

bool ok_status(int status) { return status >= 200 && status <= 299; }

}  // namespace

// Works byte by byte, so "a/b c" becomes "a%2Fb%20c" and "é" becomes "%C3%A9". "%" is escaped too,
// which means an already escaped segment would be escaped twice: pass raw text.
std::string escape_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (in_path_set(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::expected<std::string, std::string> resource_url(std::string_view api_root, services::resource_catalog::Kind kind,
                                                     std::string_view owner, std::string_view id,
                                                     const std::vector<std::string_view>& tail) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root `{}`: {}", api_root, url.error()));
  // A URL such as "mailto:x" has no hierarchical path to append segments to.
  if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain visual-resource paths"));
  std::string path = url->path;
  // Each segment below brings its own "/", so a kept trailing one would double it. A root path of
  // "/" becomes empty and the result starts with "/users".
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Owner and id are escaped one by one, so a "/" inside either stays part of its segment and
  // cannot add a path level.
  for (std::string_view segment : {std::string_view("users"), owner, std::string_view("vis"), visual_row(kind).plural, id}) {
    path += '/';
    path += escape_path_segment(segment);
  }
  for (std::string_view segment : tail) {
    path += '/';
    path += escape_path_segment(segment);
  }
  url->path = std::move(path);
  // A query or fragment on the API root does not carry over. fetch_ansi relies on this when it
  // appends its own "?…" to the finished text.
  url->query.reset();
  url->fragment.reset();
  return services::client::to_string(*url);
}

std::string catalog_query(services::resource_catalog::Kind kind) {
  const auto& row = visual_row(kind);
  // Doubled braces are fmt's escape for a literal one. Where extra_fields is empty the selection
  // just holds a blank line, which GraphQL ignores.
  return fmt::format(
      "\nquery AccessibleVisualResources($limit: Int, $offset: Int) {{\n  resources: {}(limit: $limit, offset: $offset) "
      "{{\n    {}\n    {}\n  }}\n}}\n",
      row.plural, row.gql_fields, extra_fields(kind));
}

Fetch<std::vector<VisualRow>> fetch_catalog(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root) {
  const auto& row_kind = visual_row(kind);
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  const std::string query = catalog_query(kind);
  std::vector<VisualRow> rows;
  // Lowercased owner/id keys seen on all pages so far, since a resource may turn up again on a
  // later page when the listing shifts between requests.
  std::unordered_set<std::string> seen;
  const view_contract::GraphqlTexts texts = view_contract::labelled_texts(fmt::format("{} catalog", row_kind.capital));
  for (std::size_t offset = 0; offset < kCatalogCap;) {
    Json variables = Json{{"limit", kCatalogPage}, {"offset", offset}};
    auto data = co_await view_contract::graphql_request(client, *endpoint, query, std::move(variables), texts);
    // A failure on a later page fails the whole catalogue; the rows gathered so far are not
    // returned.
    if (!data) co_return std::unexpected(std::move(data.error()));
    // An answer without a "resources" array counts as an empty page, which ends the loop without
    // an error.
    Json resources = Json::array();
    if (data->is_object()) {
      if (auto it = data->find("resources"); it != data->end() && it->is_array()) resources = std::move(*it);
    }
    std::size_t added = 0;
    for (Json& entry : resources) {
      VisualRow row = VisualResource::from_json(std::move(entry), kind);
      // Trimmed before the blank test and the key, so " ann " and "ann" count as one owner and an
      // owner of spaces is dropped.
      row.owner = std::string(platform::text::trim(row.owner));
      row.id = std::string(platform::text::trim(row.id));
      if (row.owner.empty() || row.id.empty()) continue;
      // Only the key is lowercased; the row keeps the spelling the service gave.
      std::string key = platform::text::to_ascii_lower(row.owner + "/" + row.id);
      if (!seen.insert(std::move(key)).second) continue;
      rows.push_back(std::move(row));
      ++added;
    }
    // A short page is the last one. A page that adds no row also ends the loop, so a service that
    // repeats the same full page cannot keep it going up to the cap.
    if (resources.size() < kCatalogPage || added == 0) break;
    // Advances by the entries received, not by the rows kept, because the service counts its
    // offset over its own list. Pages of 200, 200 and 37 entries are asked for at offsets 0, 200
    // and 400, and the third ends the loop.
    offset += resources.size();
  }
  co_return rows;
}

Fetch<std::string> fetch_ansi(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                              std::string owner, std::string id, std::uint16_t cols, std::uint16_t rows, bool preview) {
  const auto& row_kind = visual_row(kind);
  std::string context = fmt::format("Could not load ANSI {} @{}/{}", row_kind.singular, owner, id);
  std::string file = fmt::format("{}.ansi", row_kind.singular);
  auto url = resource_url(api_root, kind, owner, id, {"files", file});
  if (!url) co_return std::unexpected(url.error());
  // A window not yet laid out may have a size of 0, which is raised to 1 here.
  std::string query = fmt::format("?cols={}&rows={}", std::max<std::uint16_t>(cols, 1), std::max<std::uint16_t>(rows, 1));
  if (preview) query += "&h=f";
  Request request;
  request.url = *url + query;
  auto response = co_await services::client::execute(client, std::move(request));
  // No response at all is told apart from a response with a bad status: the first carries the
  // transport's text, the second is worded by check_response. A 3xx that reaches this point is a
  // failure too, as ok_status accepts only 200 to 299.
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(services::check_response(context, *response));
  co_return std::move(response->body);
}

// The kind's plural names both the root field here and the key load_conversations looks up in the
// answer, so the two must stay the same.
std::string conversations_query(services::resource_catalog::Kind kind) {
  return fmt::format(
      "query GetTopics($id: ID!, $author: String) {{\n  me {{ username }}\n  {}(id: $id, author: $author) {{\n    "
      "vars {{ id value format type threshold }}\n    topics {{\n      {}\n      comments {{\n        {}\n      "
      "}}\n    }}\n  }}\n}}",
      visual_row(kind).plural, common::comments::kTopicFields, common::comments::comment_fields(kConversationDepth));
}

Fetch<Conversations> load_conversations(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                                        std::string owner, std::string id) {
  const auto& row_kind = visual_row(kind);
  const std::string context = fmt::format("Could not load conversations for @{}/{}", owner, id);
  auto endpoint = services::graphql_endpoint(api_root);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  view_contract::GraphqlTexts texts = view_contract::context_texts(context);
  texts.skip_errors_without_message = true;
  Json variables = Json{{"author", owner}, {"id", id}};
  auto data = co_await view_contract::graphql_request(client, std::move(*endpoint), conversations_query(kind),
                                                      std::move(variables), std::move(texts));
  if (!data) co_return std::unexpected(std::move(data.error()));
  // `find` is called only on an object; otherwise the end iterator stands in and the next test
  // turns it into the error.
  auto resources = data->is_object() ? data->find(row_kind.plural) : data->end();
  // An empty list is a failure here, unlike in the catalogue: one resource was asked for by id and
  // did not come back.
  if (!data->is_object() || resources == data->end() || !resources->is_array() || resources->empty()) {
    co_return std::unexpected(fmt::format("{}: {} was not returned", context, row_kind.singular));
  }
  Conversations conversations;
  const Json& first = resources->front();
  // Missing or malformed topics leave the empty array, and a missing user name leaves `viewer`
  // empty. Neither fails the load.
  if (first.is_object()) {
    if (auto topics = first.find("topics"); topics != first.end() && topics->is_array()) conversations.topics = *topics;
  }
  if (auto me = data->find("me"); me != data->end() && me->is_object()) {
    if (auto name = me->find("username"); name != me->end() && name->is_string()) {
      conversations.viewer = name->get<std::string>();
    }
  }
  co_return conversations;
}

Fetch<std::string> load_log(services::resource_catalog::Kind kind, services::client::HttpClient client, std::string api_root,
                            std::string owner, std::string id) {
  const auto& row_kind = visual_row(kind);
  std::string label = fmt::format("@{}/{}", owner, id);
  std::string context = fmt::format("Could not load {} log for {}", row_kind.singular, label);
  auto url = resource_url(api_root, kind, owner, id, {"log"});
  if (!url) co_return std::unexpected(url.error());
  Request request = services::text_get(*url);
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(services::check_response(context, *response));
  co_return std::move(response->body);
}

namespace {

void deliver(const EventSender& events, const platform::runtime::WakeHandle& wake, PlotsEvent event) {
  // A window that has closed its end loses the event; nobody is woken for it.
  if (events.send(std::move(event))) wake.notify();
}

}  // namespace

// The references must stay valid until the task ends, as the coroutine reads them again after the
// await. CatalogLoading goes out before the first request, and one CatalogLoaded or CatalogFailed
// follows it.
platform::runtime::Task<void> load_catalog(services::resource_catalog::Kind kind, const services::client::HttpClient& client,
                                           const std::string& api_root, const EventSender& events,
                                           const platform::runtime::WakeHandle& wake) {
  deliver(events, wake, event::CatalogLoading{});
  auto rows = co_await fetch_catalog(kind, client, api_root);
  if (rows) {
    deliver(events, wake, event::CatalogLoaded{std::move(*rows)});
  } else {
    deliver(events, wake, event::CatalogFailed{std::move(rows.error())});
  }
}

namespace {

using platform::runtime::FetchSlot;
using Stopped = FetchSlot::Stopped;

// What the task's requests are served with. A preview, a detail and a log load beside the
// loop, one of each: a slow one holds up no reload, and a newer one of its kind stops it.
struct TaskState {
  services::resource_catalog::Kind kind;
  // This reference and the next three point at members of the PlotsTask that holds the state, so
  // the state must not outlive it or be moved to another one.
  const services::client::HttpClient& client;
  const std::string& api_root;
  const EventSender& events;
  const platform::runtime::WakeHandle& wake;
  FetchSlot ansi, detail, log;
};

// Each fetch below runs beside the loop and owns what it uses; a stopped one sends nothing.
platform::runtime::Task<void> fetch_preview(services::resource_catalog::Kind kind, services::client::HttpClient client,
                                            std::string api_root, request::LoadAnsi request, EventSender events,
                                            platform::runtime::WakeHandle wake, Stopped stopped) {
  // Owner and id are copied into the fetch, not moved, because the event below still needs them.
  auto text = co_await fetch_ansi(kind, client, std::move(api_root), request.owner, request.id, request.cols,
                                  request.rows, true);
  // Tested after the await, since a newer request may have taken the slot while this one was
  // waiting for its answer.
  if (stopped->load()) co_return;
  if (text) {
    deliver(events, wake, event::AnsiLoaded{std::move(request.owner), std::move(request.id), std::move(*text)});
  } else {
    deliver(events, wake, event::AnsiFailed{std::move(request.owner), std::move(request.id), std::move(text.error())});
  }
}

platform::runtime::Task<void> fetch_detail(services::resource_catalog::Kind kind, services::client::HttpClient client,
                                           std::string api_root, request::LoadDetail request, EventSender events,
                                           platform::runtime::WakeHandle wake, Stopped stopped) {
  // Both halves run together; each fails on its own.
  using namespace boost::asio::experimental::awaitable_operators;
  // Both tasks need the client, root, owner and id, so these are copied for each.
  auto content = fetch_ansi(kind, client, api_root, request.owner, request.id, request.cols, request.rows, false);
  auto conversations = load_conversations(kind, client, api_root, request.owner, request.id);
  // `&&` waits for both operands and cancels the other only when one throws. These report a
  // failure as a value, so a failed rendering still lets the conversations arrive.
  auto both = std::move(content) && std::move(conversations);
  auto [rendering, topics] = co_await std::move(both);
  if (stopped->load()) co_return;
  // One event carries both halves, so it goes out when the slower one is done.
  deliver(events, wake,
          event::DetailLoaded{std::move(request.owner), std::move(request.id), std::move(rendering), std::move(topics)});
}

platform::runtime::Task<void> fetch_log(services::resource_catalog::Kind kind, services::client::HttpClient client,
                                        std::string api_root, request::LoadLog request, EventSender events,
                                        platform::runtime::WakeHandle wake, Stopped stopped) {
  auto text = co_await load_log(kind, client, std::move(api_root), request.owner, request.id);
  if (stopped->load()) co_return;
  if (text) {
    deliver(events, wake, event::LogLoaded{std::move(request.owner), std::move(request.id), std::move(*text)});
  } else {
    deliver(events, wake, event::LogFailed{std::move(request.owner), std::move(request.id), std::move(text.error())});
  }
}

// Starts `fetch` for `request` in `slot`, stopping the one the slot held.
template <class Request, class Fetch>
void start(TaskState& s, FetchSlot& slot, Fetch fetch, Request request) {
  // The lambda captures by reference, including this function's own `request`, so it is valid only
  // until `start` returns. What outlives the call is the coroutine it creates, whose by-value
  // parameters hold copies of the client, root, sender and wake handle.
  slot.start([&](Stopped stopped) {
    return fetch(s.kind, s.client, s.api_root, std::move(request), s.events, s.wake, std::move(stopped));
  });
}

// One overload per request, so a request added to PlotsRequest fails to compile until it is
// served. Each answers whether the task goes on (false for Stop).
platform::runtime::Task<bool> serve(TaskState& s, request::Reload) {
  // Awaited in the loop, so two reloads never overlap and their events keep their order.
  co_await load_catalog(s.kind, s.client, s.api_root, s.events, s.wake);
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState& s, request::LoadAnsi r) {
  // Returns once the load is started; its result comes later as an event from fetch_preview.
  start(s, s.ansi, fetch_preview, std::move(r));
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState& s, request::LoadDetail r) {
  start(s, s.detail, fetch_detail, std::move(r));
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState& s, request::LoadLog r) {
  start(s, s.log, fetch_log, std::move(r));
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState&, request::Stop) { co_return false; }

// Serves one request; false for Stop.
platform::runtime::Task<bool> dispatch(TaskState& s, PlotsRequest request) {
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit([&s](auto& r) { return serve(s, std::move(r)); }, request);
  const bool go_on = co_await std::move(serving);
  co_return go_on;
}

using Loop = platform::runtime::Select<PlotsRequest>;

// The backend the task runs: the catalogue, reloaded on the period, and the three loads
// it keeps beside the loop.
struct PlotsTask : services::live::FeedlessBackend {
  // The order of these members matters: `state` refers to the four above it, so they must be
  // constructed before it and destroyed after it.
  const services::client::HttpClient client;
  const std::string api_root;
  const EventSender events;
  const platform::runtime::WakeHandle wake;
  TaskState state;
  // Stop asked for the end: what the loads beside the loop were doing is dropped.
  bool stopping = false;

  PlotsTask(services::client::HttpClient client_, const services::client::Connection& connection,
            services::resource_catalog::Kind kind, EventSender events_, platform::runtime::WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        state{kind, client, api_root, events, wake, {}, {}, {}} {}
  // A copy's `state` would still refer to the members of the object it was copied from.
  PlotsTask(const PlotsTask&) = delete;
  PlotsTask& operator=(const PlotsTask&) = delete;

  platform::runtime::Task<void> load() { return load_catalog(state.kind, client, api_root, events, wake); }
  platform::runtime::Task<void> on_period(Loop&) { return load(); }
  platform::runtime::Task<bool> on_request(Loop&, PlotsRequest request) {
    const bool go_on = co_await dispatch(state, std::move(request));
    // Remembered for `stop`, which otherwise could not tell a served Stop from a dropped request
    // sender.
    stopping = !go_on;
    co_return go_on;
  }
  // The task ends only once nothing it started is still running; the window that dropped
  // its sender still has what it asked for answered.
  platform::runtime::Task<void> stop() {
    if (stopping) {
      co_await state.ansi.stop_and_wait();
      co_await state.detail.stop_and_wait();
      co_await state.log.stop_and_wait();
    } else {
      co_await state.ansi.finish();
      co_await state.detail.finish();
      co_await state.log.finish();
    }
  }
};

}  // namespace

platform::runtime::Task<void> run(services::resource_catalog::Kind kind, services::client::Connection connection,
                                  RequestReceiver requests, EventSender events, platform::runtime::WakeHandle wake) {
  services::live::BackendPlan<> plan;
  // Captures copies, because `events` and `wake` are moved into the task below. A client that
  // cannot be built reaches the window as a failed catalogue, just like a failed load.
  plan.client_failed = [events, wake](std::string error) {
    deliver(events, wake, event::CatalogFailed{std::move(error)});
  };
  // Reloads fall on a grid counted from the end of the first load; ticks missed while a
  // step ran fire once.
  plan.period = kReloadEvery;
  plan.connection = std::move(connection);
  // `requests` is passed without a move and stays in this coroutine's frame, which lives until the
  // awaited task is done.
  auto task =
      services::live::run_backend<PlotsTask>(std::move(plan), requests, kind, std::move(events), std::move(wake));
  co_await std::move(task);
}

}  // namespace kavro::apps::plots::backend
