/*
 * Applies a tag, sharing or invitation change to many targets over HTTP from a background task,
 * and reports back by events. `start` opens a request and an event channel, spawns `run` and
 * returns the view's ends; the BulkTask that `run` hosts passes each request to the matching
 * `serve` overload, which answers through `deliver`. The batch functions make one Step per target,
 * run them through `fan_out` and sort the outcomes with `finish`, so a failed target becomes a
 * text in the result and does not stop the others. The URLs of these batches are built by
 * `join_api_path`, which escapes or refuses names that would change the path.
 */
#include "view_parts/bulk_actions/backend.hpp"

#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"
#include "services/client/transport.hpp"
#include "services/client/url.hpp"
#include "services/resource_catalog.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text.hpp"
#include "common/ui/tags.hpp"

namespace kavro::view_parts::bulk_actions::backend {

namespace runtime = platform::runtime;
using platform::http::Request;

namespace {

// True for bytes that must be escaped: controls and space, everything from 0x7F up, and the
// delimiters. '/' and '%' are among them so that a name can neither split its segment nor pass for
// an escape already made. The backslash counts only for special schemes, where URL parsers read it
// as a slash.
bool in_path_set(unsigned char c, bool special) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '/' || c == '%' || (special && c == '\\');
}

void append_segment(std::string& path, std::string_view segment, bool special) {
  // A bare "/" already ends in the separator: "/" plus "users" gives "/users", "/api" plus "users"
  // gives "/api/users".
  if (path != "/") path += '/';
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_path_set(c, special)) {
      // Works byte by byte on UTF-8: "a b/c" becomes "a%20b%2Fc", and "é" becomes "%C3%A9".
      path += fmt::format("%{:02X}", c);
    } else {
      path += ch;
    }
  }
}

using Outcome = std::pair<std::size_t, std::optional<std::string>>;
using Step = runtime::Task<std::optional<std::string>>;

// Turns one step into one message. `fan_out` waits for an outcome from each relay it has started,
// so an exception is caught and sent as that target's error text rather than lost. The parameters
// are values because the coroutine is spawned and must own what it uses.
runtime::Task<void> relay(Step step, std::size_t index, runtime::UnboundedSender<Outcome> outcomes) {
  std::optional<std::string> error;
  try {
    error = co_await std::move(step);
  } catch (const std::exception& e) {
    error = std::string(e.what());
  }
  outcomes.send(Outcome{index, std::move(error)});
}

// Runs make(i) for every index with at most kInFlight running; outcomes in the order
// they finished.
template <class Make>
runtime::Task<std::vector<Outcome>> fan_out(std::size_t count, Make make) {
  // This frame keeps its own `tx` while the relays use copies, so the loop below ends by counting
  // `running`, not by the channel closing when they finish.
  auto [tx, rx] = runtime::unbounded_channel<Outcome>();
  std::vector<Outcome> finished;
  finished.reserve(count);
  std::size_t next = 0;
  std::size_t running = 0;
  // Calls `make` only when a slot is free, so a step is not even built before its turn. The index
  // travels with the step because outcomes come back in any order.
  auto start_next = [&] {
    Step step = make(next);
    runtime::spawn(relay(std::move(step), next, tx));
    ++next;
    ++running;
  };
  while (next < count && running < kInFlight) start_next();
  // Each outcome frees one slot and starts one more step: of 20 targets, 8 start at once and the
  // ninth when the first of them reports. With a count of 0 neither loop runs and the result is
  // empty.
  while (running > 0) {
    auto got = co_await runtime::receive(rx);
    if (!got) break;
    --running;
    finished.push_back(std::move(*got));
    if (next < count) start_next();
  }
  co_return finished;
}

// No value means success, a text means failure. Everything is taken by value, so the step owns its
// data while it is suspended in a spawned relay. A URL that cannot be built is the target's
// failure, and no request is sent for it.
Step target_step(services::client::HttpClient client, std::string api_root, BulkTarget target, std::string method,
                 std::string first, std::string second, std::string prefix) {
  auto url = target_url(api_root, target, first, second);
  if (!url) co_return std::move(url.error());
  Request request;
  request.method = std::move(method);
  request.url = std::move(*url);
  auto sent = co_await send_request(client, std::move(request), std::move(prefix));
  if (!sent) co_return std::move(sent.error());
  co_return std::nullopt;
}

// Puts the user under the group's role: admin/groups/{id}/roles/{role_segment}/{user} for a plain
// group. `user` is copied into the path, not moved, because the failure prefix still needs it.
Step invite_step(services::client::HttpClient client, std::string api_root, std::vector<std::string> admin,
                 std::string role_segment, std::string user) {
  std::vector<std::string> segments = std::move(admin);
  segments.push_back("roles");
  segments.push_back(std::move(role_segment));
  segments.push_back(user);
  auto url = join_api_path(api_root, segments);
  if (!url) co_return std::move(url.error());
  Request request;
  request.method = "PUT";
  request.url = std::move(*url);
  auto sent = co_await send_request(client, std::move(request), fmt::format("Could not invite @{}", user));
  if (!sent) co_return std::move(sent.error());
  co_return std::nullopt;
}

// Turns indexes back into targets, in the order the requests finished and not in the order of the
// list. The pointers lead into `targets`, which only has to outlive the call to `finish`.
BatchFinished collect(const std::vector<BulkTarget>& targets, const std::vector<Outcome>& finished, BulkChange change) {
  std::vector<std::pair<const BulkTarget*, std::optional<std::string>>> outcomes;
  outcomes.reserve(finished.size());
  for (const auto& [index, error] : finished) outcomes.emplace_back(&targets[index], error);
  return finish(std::move(outcomes), std::move(change));
}

// The creation of a group before a sharing batch: the group, then its name and
// description when they are not blank. The first failure ends it.
runtime::Task<std::expected<void, std::string>> create_group(const services::client::HttpClient& client,
                                                             const std::string& api_root,
                                                             const BulkGroupCreation& creation) {
  auto admin = admin_segments(creation.group);
  if (!admin) co_return std::unexpected(std::move(admin.error()));
  auto url = join_api_path(api_root, *admin);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request create;
  create.method = "PUT";
  create.url = std::move(*url);
  // `send_request` takes 409 as success, so a group the service answers that way still gets its
  // name and description written below.
  auto created = co_await send_request(client, std::move(create), fmt::format("Could not create {}", creation.group.key));
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::pair<std::string_view, const std::string*> fields[] = {{"name", &creation.name},
                                                                     {"description", &creation.description}};
  for (const auto& [field, value] : fields) {
    // Trimming only decides whether the field is blank; the body sent is the text as typed, outer
    // spaces included.
    if (platform::text::trim(*value).empty()) continue;
    // A fresh copy for each field, so "profile" and the field name do not pile up from one round
    // to the next.
    std::vector<std::string> segments = *admin;
    segments.push_back("profile");
    segments.emplace_back(field);
    auto field_url = join_api_path(api_root, segments);
    if (!field_url) co_return std::unexpected(std::move(field_url.error()));
    Request write;
    write.method = "PUT";
    write.url = std::move(*field_url);
    write.body = *value;
    write.content_type = "text/plain";
    auto written = co_await send_request(client, std::move(write), fmt::format("Could not set group {}", field));
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  co_return std::expected<void, std::string>{};
}

// The event is queued before the wake, so a woken view finds it waiting.
void deliver(const EventSender& events, const runtime::WakeHandle& wake, BulkEvent event) {
  // A view that has closed its end loses the event; nobody is woken for it.
  if (events.send(std::move(event))) wake.notify();
}

}  // namespace

std::vector<std::string> system_tags() { return common::ui::system_tags(); }

std::expected<std::string, std::string> join_api_path(std::string_view api_root,
                                                      const std::vector<std::string>& segments) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root `{}`: {}", api_root, url.error()));
  // A query or fragment left on the root would be carried into every URL built from it.
  url->query.reset();
  url->fragment.reset();
  // A URL such as a mailto one has an opaque path, to which no segment can be added.
  if (url->cannot_be_a_base) return std::unexpected(std::string("API root cannot contain resource paths"));
  const bool special = url->scheme == "http" || url->scheme == "https";
  std::string path = url->path.empty() ? "/" : url->path;
  // A lone "/" is kept, as `append_segment` relies on it: root path "/api/" with the segments
  // "users" and "a/b" gives "/api/users/a%2Fb".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  for (const std::string& segment : segments) {
    // Dropping a dot segment would send the request to the level above (a DELETE of
    // ".../tags/.." would address every tag), so it refuses the request instead.
    if (segment == "." || segment == "..") return std::unexpected(fmt::format("Invalid path segment `{}`", segment));
    append_segment(path, segment, special);
  }
  url->path = std::move(path);
  return services::client::to_string(*url);
}

std::expected<std::string, std::string> target_url(std::string_view api_root, const BulkTarget& target,
                                                   std::string_view first, std::string_view second) {
  // An invitation's users are no resources: they have no path of tags or shares.
  if (!target.is_resource) return std::unexpected(fmt::format("{} is not a resource", target.label));
  const auto& kind = services::resource_catalog::kind_row(target.kind);
  const std::string area = kind.is_visual ? "vis" : "code";
  // The parts go in raw because `join_api_path` does the escaping; a name encoded beforehand would
  // be escaped twice, "%20" becoming "%2520". A slash in a tag or grantee therefore stays inside
  // its one segment.
  return join_api_path(api_root, {"users", target.owner, area, std::string(kind.plural), target.name,
                                  std::string(first), std::string(second)});
}

// Cases without an administration path break out of the switch to the shared error at the end,
// which is also where a kind not listed here would land.
std::expected<std::vector<std::string>, std::string> admin_segments(const BulkGrantee& grantee) {
  switch (grantee.kind) {
    case BulkGrantee::Kind::UserGroup:
      return std::vector<std::string>{"admin", "groups", grantee.id};
    case BulkGrantee::Kind::Org:
      return std::vector<std::string>{"admin", "orgs", grantee.id};
    case BulkGrantee::Kind::OrgGroup:
      if (grantee.org) return std::vector<std::string>{"admin", "orgs", *grantee.org, "groups", grantee.id};
      break;
    case BulkGrantee::Kind::User:
      break;
  }
  return std::unexpected(std::string("The selected target is not a group"));
}

// `client` is held by reference across the await, so the caller must keep it alive until the task
// is done; the request and the prefix belong to the task.
Fetch<void> send_request(const services::client::HttpClient& client, Request request, std::string prefix) {
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  // Without a response the text is the prefix and the transport's words; with one,
  // `check_response` words it from the answer.
  if (!response) co_return std::unexpected(fmt::format("{}: {}", prefix, response.error().text));
  const int status = response->status;
  // 204 and 409 pass; 302 and 404 are failures.
  if ((status >= 200 && status <= 299) || status == 409) co_return std::expected<void, std::string>{};
  co_return std::unexpected(services::check_response(prefix, *response));
}

// Copies ids and labels out of the targets, so the result holds no pointer into them. Order within
// each of the two lists is the order of `outcomes`.
BatchFinished finish(std::vector<std::pair<const BulkTarget*, std::optional<std::string>>> outcomes,
                     BulkChange change) {
  BatchFinished batch{.succeeded = {}, .failed = {}, .change = std::move(change)};
  for (auto& [target, error] : outcomes) {
    if (error) {
      batch.failed.push_back(BulkFailure{target->id, target->label, std::move(*error)});
    } else {
      batch.succeeded.push_back(target->id);
    }
  }
  return batch;
}

runtime::Task<BatchFinished> apply_tag(const services::client::HttpClient& client, std::string api_root,
                                       UpdateTag request) {
  const std::string method = request.attach ? "PUT" : "DELETE";
  // Captures by reference are sound because `request`, `method` and `api_root` live in this
  // coroutine's frame, which stays until `fan_out` has been awaited. Each step gets its own
  // copies.
  auto make = [&](std::size_t i) {
    const BulkTarget& target = request.targets[i];
    return target_step(client, api_root, target, method, "tags", request.tag,
                       fmt::format("Could not update tag `{}` on {}", request.tag, target.label));
  };
  auto finished = co_await fan_out(request.targets.size(), make);
  co_return collect(request.targets, finished, TagChange{request.tag, request.attach});
}

runtime::Task<BatchFinished> apply_sharing(const services::client::HttpClient& client, std::string api_root,
                                           UpdateSharing request) {
  // Built up front because both ways out report it: the early return when the group cannot be
  // created, and the normal end.
  BulkChange change = ShareChange{request.grantee.spec, request.share};
  if (request.creation) {
    auto created = co_await create_group(client, api_root, *request.creation);
    if (!created) {
      BatchFinished batch{.succeeded = {}, .failed = {}, .change = std::move(change)};
      // Without the group there is nobody to share with, so no target request is sent and every
      // target is reported failed with the same text.
      for (const BulkTarget& target : request.targets) {
        batch.failed.push_back(BulkFailure{target.id, target.label, created.error()});
      }
      co_return batch;
    }
  }
  const std::string method = request.share ? "PUT" : "DELETE";
  // The path differs by direction: sharing puts the grantee's `spec`, unsharing deletes by its
  // `key`. The reported change carries `spec` in both cases.
  const std::string entry = request.share ? request.grantee.spec : request.grantee.key;
  auto make = [&](std::size_t i) {
    const BulkTarget& target = request.targets[i];
    return target_step(client, api_root, target, method, "shared", entry,
                       fmt::format("Could not update sharing on {}", target.label));
  };
  auto finished = co_await fan_out(request.targets.size(), make);
  co_return collect(request.targets, finished, std::move(change));
}

runtime::Task<BatchFinished> invite_users(const services::client::HttpClient& client, std::string api_root,
                                          Invite request) {
  // Each user is dressed as a target so that `collect` and `finish` can report invitations like
  // any other batch. With is_resource false, `target_url` refuses them.
  std::vector<BulkTarget> targets;
  targets.reserve(request.usernames.size());
  for (const std::string& user : request.usernames) {
    targets.push_back(BulkTarget{.id = user,
                                 .label = "@" + user,
                                 .owner = user,
                                 .name = user,
                                 .tags = {},
                                 .shared = {},
                                 .is_resource = false});
  }
  // Reports the role as it was asked for, before the plural form for the path is made.
  BulkChange change = InviteChange{request.group.key, request.role};
  std::string role_segment = request.role;
  while (!role_segment.empty() && role_segment.back() == 's') role_segment.pop_back();
  // Trailing "s" letters were stripped first, so "member" and "members" both end as "members".
  role_segment += 's';
  auto admin = admin_segments(request.group);
  if (!admin) {
    std::vector<std::pair<const BulkTarget*, std::optional<std::string>>> outcomes;
    // A grantee that is not a group fails every user with the same text, before any request is
    // made.
    for (const BulkTarget& target : targets) outcomes.emplace_back(&target, admin.error());
    co_return finish(std::move(outcomes), std::move(change));
  }
  // `targets` must not change from here on: the steps are built from it while the batch runs, and
  // `collect` points into it afterwards.
  auto make = [&](std::size_t i) { return invite_step(client, api_root, *admin, role_segment, targets[i].name); };
  auto finished = co_await fan_out(targets.size(), make);
  co_return collect(targets, finished, std::move(change));
}

namespace {

// What the `serve` overloads share. Apart from `user`, which SetUser replaces, it only refers to
// members of the BulkTask that holds it.
struct TaskState {
  const services::client::HttpClient& client;
  const std::string& api_root;
  std::string user;
  const EventSender& events;
  const runtime::WakeHandle& wake;
};

// One overload per request, so a request added to BulkRequest fails to compile until it is
// served. Each answers whether the task goes on (false for Shutdown).
runtime::Task<bool> serve(TaskState& s, SetUser r) {
  s.user = std::move(r.user);
  co_return true;
}

// Answers with exactly one event, CatalogLoaded or CatalogFailed, and names the user in it so that
// the view can tell whose catalogue it is.
runtime::Task<bool> serve(TaskState& s, LoadCatalog) {
  auto endpoint = services::graphql_endpoint(s.api_root);
  if (!endpoint) {
    deliver(s.events, s.wake, CatalogFailed{s.user, std::move(endpoint.error())});
    co_return true;
  }
  auto load = co_await load_catalog(s.client, std::move(*endpoint), s.api_root);
  // A partial load still counts as loaded: this fails only when users, groups and tags all failed.
  auto catalog = assemble_catalog(std::move(load), s.user);
  if (catalog) {
    deliver(s.events, s.wake, CatalogLoaded{s.user, std::move(*catalog)});
  } else {
    deliver(s.events, s.wake, CatalogFailed{s.user, std::move(catalog.error())});
  }
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, UpdateTag r) {
  auto batch = co_await apply_tag(s.client, s.api_root, std::move(r));
  // Failed targets travel inside the batch, so there is no separate failure event, even if none
  // succeeded.
  deliver(s.events, s.wake, std::move(batch));
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, UpdateSharing r) {
  auto batch = co_await apply_sharing(s.client, s.api_root, std::move(r));
  deliver(s.events, s.wake, std::move(batch));
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, Invite r) {
  auto batch = co_await invite_users(s.client, s.api_root, std::move(r));
  deliver(s.events, s.wake, std::move(batch));
  co_return true;
}

// The only overload that answers false.
runtime::Task<bool> serve(TaskState&, Shutdown) { co_return false; }

using Loop = runtime::Select<BulkRequest>;

// The backend the task runs: nothing until the dialog asks, then one request at a time.
struct BulkTask : services::live::FeedlessBackend {
  // Members are initialised in the order declared here, whatever the constructor's list says.
  // `state` binds references to the four above it and so has to stay last.
  const services::client::HttpClient client;
  const std::string api_root;
  const EventSender events;
  const runtime::WakeHandle wake;
  TaskState state;

  BulkTask(services::client::HttpClient client_, const services::client::Connection& connection, std::string user,
           EventSender events_, runtime::WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        state{client, api_root, std::move(user), events, wake} {}
  // A copy's `state` would still refer to the members of the original.
  BulkTask(const BulkTask&) = delete;
  BulkTask& operator=(const BulkTask&) = delete;

  // The catalogue waits for the dialog's first LoadCatalog.
  runtime::Task<void> load() { co_return; }
  // `request` is owned by this frame, and the visit moves the active alternative out of it into
  // the `serve` overload for its type.
  runtime::Task<bool> on_request(Loop&, BulkRequest request) {
    // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
    // operand twice.
    auto serving = std::visit([this](auto& r) { return serve(state, std::move(r)); }, request);
    const bool go_on = co_await std::move(serving);
    co_return go_on;
  }
};

}  // namespace

runtime::Task<void> run(services::client::Connection connection, std::string user, RequestReceiver requests,
                        EventSender events, runtime::WakeHandle wake) {
  services::live::BackendPlan<> plan;
  plan.timeout_seconds = kTimeoutSeconds;
  // Captures copies, because the originals are moved into the backend below. The view gets the
  // same CatalogFailed event as for a failed load, so it needs no extra case.
  plan.client_failed = [user, events, wake](std::string error) {
    deliver(events, wake, CatalogFailed{user, std::move(error)});
  };
  plan.connection = std::move(connection);
  // `requests` is passed without a move and stays in this frame, which lasts until the awaited
  // task has ended.
  auto task = services::live::run_backend<BulkTask>(std::move(plan), requests, std::move(user), std::move(events),
                                                    std::move(wake));
  co_await std::move(task);
}

BulkActions start(services::client::Connection connection, std::string user, runtime::WakeHandle wake) {
  auto [request_tx, request_rx] = runtime::unbounded_channel<BulkRequest>();
  auto [event_tx, event_rx] = runtime::unbounded_channel<BulkEvent>();
  // `user` and `wake` are copied into the task here and moved into the handle only afterwards;
  // moving them first would leave the task with emptied values. Nothing is loaded yet: the view
  // has to send LoadCatalog through the handle.
  runtime::spawn(run(std::move(connection), user, std::move(request_rx), std::move(event_tx), wake));
  BulkActions handle;
  handle.user = std::move(user);
  handle.wake = std::move(wake);
  handle.requests = std::move(request_tx);
  handle.events = std::move(event_rx);
  return handle;
}

}  // namespace kavro::view_parts::bulk_actions::backend
