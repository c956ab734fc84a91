// The backend task: what it serves of its four sources (a request, a live trigger, the
// debounced refresh, the 30-second tick), on the live backends' one task.
#include <optional>

#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "apps/computers/backend/bounded.hpp"
#include "common/ui/tags.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/fetch_slot.hpp"
#include "platform/runtime/select.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;
using Event = ComputersEvent;

namespace {

// What an operation needs to reach the service and answer the view. It can be copied, which lets
// the log fetch run with its own.
struct Context {
  Client client;
  std::string api_root;
  LiveManagerRef live;
  EventSender events;
  rt::WakeHandle wake;

  void send(Event event) const { deliver(events, wake, std::move(event)); }
  // Reads the whole catalogue again; load_catalogue gets the sender and the wake handle, so there
  // is no result to return here.
  rt::Task<void> reload() const {
    auto load = load_catalogue(client, api_root, live, events, wake);
    co_await std::move(load);
  }
};

// Loads the options and the tag catalogue together and answers with one event. Only the options
// decide between success and failure.
rt::Task<void> serve_create_options(const Context& c) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto options = load_create_options(c.client, c.api_root);
  auto tags = load_tag_catalog(c.client, c.api_root);
  auto both = std::move(options) && std::move(tags);
  auto [loaded, catalogue] = co_await std::move(both);
  if (!loaded) {
    c.send(Event{Event::CreateOptionsFailed{std::move(loaded.error())}});
    co_return;
  }
  // A failed tag load does not fail the dialog: it opens with the system tags instead.
  std::vector<std::string> names = catalogue ? std::move(*catalogue) : common::ui::system_tags();
  c.send(Event{Event::CreateOptionsLoaded{std::move(*loaded), std::move(names)}});
}

// The three loads of the edit dialog run together; the first failure abandons the
// other two.
using ConfigPiece = std::variant<MachineConfig, CreateOptions, std::vector<std::string>>;
using ConfigLoad = std::expected<ConfigPiece, std::string>;

// Gives three different loads one result type, as run_bounded needs. `which` 0 is the computer's
// config, 1 the create options, any other index the tag catalogue.
rt::Task<ConfigLoad> config_load(Client client, std::string api_root, std::string owner, std::string name,
                                 std::size_t which) {
  if (which == 0) {
    auto config = co_await load_config(client, std::move(api_root), std::move(owner), std::move(name));
    if (!config) co_return std::unexpected(std::move(config.error()));
    co_return ConfigPiece(std::move(*config));
  }
  if (which == 1) {
    auto options = co_await load_create_options(client, std::move(api_root));
    if (!options) co_return std::unexpected(std::move(options.error()));
    co_return ConfigPiece(std::move(*options));
  }
  auto tags = co_await load_tag_catalog(client, std::move(api_root));
  if (!tags) co_return std::unexpected(std::move(tags.error()));
  co_return ConfigPiece(std::move(*tags));
}

// Collects the three pieces as they arrive, in whatever order, and sends one event: ConfigLoaded
// when all are there, otherwise ConfigFailed with the owner and name, so the view can match the
// answer to its dialog.
rt::Task<void> serve_config(const Context& c, std::string owner, std::string name) {
  std::optional<MachineConfig> config;
  std::optional<CreateOptions> options;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> failure;
  auto make = [&](std::size_t which) { return config_load(c.client, c.api_root, owner, name, which); };
  // Returning false ends the batch at the first failure. A success fills the one optional whose
  // type the variant holds; the other two tests find nothing.
  auto done = [&](std::size_t, ConfigLoad loaded) {
    if (!loaded) {
      failure = std::move(loaded.error());
      return false;
    }
    if (auto* value = std::get_if<MachineConfig>(&*loaded)) config = std::move(*value);
    if (auto* value = std::get_if<CreateOptions>(&*loaded)) options = std::move(*value);
    if (auto* value = std::get_if<std::vector<std::string>>(&*loaded)) tags = std::move(*value);
    return true;
  };
  // Three jobs with up to three in flight, so none waits for another. The lambdas refer to locals
  // of this coroutine, which is why the batch is awaited here and not detached.
  auto all = run_bounded<ConfigLoad>(3, 3, std::move(make), std::move(done));
  co_await std::move(all);
  // The optionals are tested as well as the failure, so none is read while empty. A missing piece
  // without an error text gives a ConfigFailed with an empty message.
  if (failure || !config || !options || !tags) {
    c.send(Event{Event::ConfigFailed{std::move(owner), std::move(name), failure.value_or("")}});
    co_return;
  }
  c.send(Event{Event::ConfigLoaded{std::move(*config), std::move(*options), std::move(*tags)}});
}

// Runs beside the loop with a context of its own; a stopped one sends nothing.
rt::Task<void> serve_log(Context c, std::string owner, std::string name, rt::FetchSlot::Stopped stopped) {
  auto text = co_await fetch_text(c.client, c.api_root, owner, name, "log");
  // Tested after the wait, since the stop may have come while the request was under way. Without
  // it a replaced log could arrive after the newer one was asked for.
  if (stopped->load()) co_return;
  if (text) {
    c.send(Event{Event::LogLoaded{std::move(owner), std::move(name), std::move(*text)}});
  } else {
    c.send(Event{Event::LogFailed{std::move(owner), std::move(name), std::move(text.error())}});
  }
}

using Loop = rt::Select<ComputersRequest, RefreshTrigger>;

// The backend the live task runs: its context, the log fetched beside the loop, and when
// the last debounced reload was.
struct ComputersTask {
  // Its coroutines run with references to this member, so the task object is not copyable and has
  // to outlive them.
  Context c;
  // A long or slow log holds up no reload or write; a newer one stops it.
  rt::FetchSlot log_fetch;
  // Stamped by begin() and by on_debounce(). Requested and periodic reloads leave it alone, so
  // they do not push back the next debounced one.
  Clock::time_point last_refresh{};

  ComputersTask(Client client, const services::client::Connection& connection, EventSender events, rt::WakeHandle wake)
      : c{std::move(client), connection.api_root, connection.live, std::move(events), std::move(wake)} {}
  ComputersTask(const ComputersTask&) = delete;
  ComputersTask& operator=(const ComputersTask&) = delete;

  rt::Task<void> load() { return c.reload(); }
  void begin(Loop& loop) { last_refresh = loop.now(); }
  rt::Task<bool> on_request(Loop& loop, ComputersRequest request);
  // The first trigger sets the time and later ones leave it as it is, so a steady stream cannot
  // postpone the reload for ever. The time is the later of two limits. With a delay of 1 s and a
  // spacing of 5 s, say, a trigger at 10 s after a reload at 8 s waits until 13 s; after a reload
  // at 2 s it waits until 11 s.
  void on_trigger(Loop& loop, RefreshTrigger) {
    // A burst counts once.
    if (!loop.debounce) loop.debounce = std::max(loop.now() + kLiveDelay, last_refresh + kLiveSpacing);
  }
  rt::Task<void> on_debounce(Loop& loop) {
    co_await c.reload();
    // Taken after the reload, so the spacing counts from its end and a slow reload is not followed
    // at once by the next.
    last_refresh = loop.now();
  }
  rt::Task<void> on_period(Loop&) { return c.reload(); }
  // Waits for the log fetch to end as well as stopping it.
  rt::Task<void> stop() { return log_fetch.stop_and_wait(); }
};

// One overload per request, so a request added to ComputersRequest fails to compile until
// it is served. Each answers whether the task goes on (false for Shutdown).
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::Refresh) {
  co_await t.c.reload();
  co_return true;
}

rt::Task<bool> serve(ComputersTask& t, ComputersRequest::LoadCreateOptions) {
  co_await serve_create_options(t.c);
  co_return true;
}

rt::Task<bool> serve(ComputersTask& t, ComputersRequest::LoadTagCatalog) {
  const Context& c = t.c;
  auto tags = co_await load_tag_catalog(c.client, c.api_root);
  if (tags) {
    c.send(Event{Event::TagCatalogLoaded{std::move(*tags)}});
  } else {
    c.send(Event{Event::TagCatalogFailed{std::move(tags.error())}});
  }
  co_return true;
}

rt::Task<bool> serve(ComputersTask& t, ComputersRequest::LoadConfig load) {
  co_await serve_config(t.c, std::move(load.owner), std::move(load.name));
  co_return true;
}

// Starts the fetch and answers at once. The lambda refers to `log` and `c`, so it has to be called
// before this coroutine ends; serve_log takes its arguments by value and needs neither afterwards.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::LoadLog log) {
  const Context& c = t.c;
  t.log_fetch.start([&](rt::FetchSlot::Stopped stopped) {
    return serve_log(c, std::move(log.owner), std::move(log.name), std::move(stopped));
  });
  co_return true;
}

// A request without a config is dropped with no event. On success the reload finishes before
// Created is sent, so the view hears of the new computer after the catalogue has been read again.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::Create create) {
  const Context& c = t.c;
  if (!create.config) co_return true;
  auto created = co_await create_computer(c.client, c.api_root, std::move(*create.config));
  if (!created) {
    c.send(Event{Event::CreateFailed{std::move(created.error())}});
  } else {
    co_await c.reload();
    c.send(Event{Event::Created{std::move(*created)}});
  }
  co_return true;
}

// Follows the order of Create: save, reload, then the event. `reboot` is passed back in Updated,
// so the view knows which of the two actions ended.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::SaveConfig save) {
  const Context& c = t.c;
  if (!save.edit) co_return true;
  auto saved = co_await save_config(c.client, c.api_root, std::move(*save.edit), save.reboot);
  if (!saved) {
    c.send(Event{Event::UpdateFailed{std::move(saved.error())}});
  } else {
    co_await c.reload();
    c.send(Event{Event::Updated{std::move(*saved), save.reboot}});
  }
  co_return true;
}

// Answers with the "owner/name" label and runs no reload of its own.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::Delete doomed) {
  const Context& c = t.c;
  auto deleted = co_await delete_computer(c.client, c.api_root, doomed.owner, doomed.name);
  if (deleted) {
    c.send(Event{Event::Deleted{fmt::format("{}/{}", doomed.owner, doomed.name)}});
  } else {
    c.send(Event{Event::Error{std::move(deleted.error())}});
  }
  co_return true;
}

// The reverse of Create's order: TagChanged goes out first, so the view need not wait for the
// reload to show the tag. A refused change causes no reload.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::UpdateTag tag) {
  const Context& c = t.c;
  auto changed = co_await update_tag(c.client, c.api_root, tag.owner, tag.name, tag.tag, tag.attach);
  if (changed) {
    c.send(Event{Event::TagChanged{tag.owner, tag.name, tag.tag, tag.attach}});
    co_await c.reload();
  } else {
    c.send(Event{Event::TagChangeFailed{tag.owner, tag.name, std::move(changed.error())}});
  }
  co_return true;
}

// Passes copies of the client, sender and wake handle to the detached batch and returns without
// waiting, so the loop stays free for other requests.
rt::Task<bool> serve(ComputersTask& t, ComputersRequest::Lifecycle batch) {
  const Context& c = t.c;
  spawn_lifecycle_batch(c.client, c.api_root, std::move(batch.targets), std::move(batch.action), c.events, c.wake);
  co_return true;
}

rt::Task<bool> serve(ComputersTask&, ComputersRequest::Shutdown) { co_return false; }

// The variant's current alternative picks the overload. It is moved into the overload's by-value
// parameter, so the serving coroutine owns its request.
rt::Task<bool> ComputersTask::on_request(Loop&, ComputersRequest request) {
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit([this](auto& r) { return serve(*this, std::move(r)); }, request.value);
  const bool go_on = co_await std::move(serving);
  co_return go_on;
}

}  // namespace

// Fills in the plan for the shared backend loop and hands it a ComputersTask to drive. The
// callbacks hold copies of `events` and `wake`, because the originals are moved into run_backend
// at the end.
rt::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                   rt::WakeHandle wake) {
  services::live::BackendPlan<RefreshTrigger> plan;
  plan.timeout_seconds = kTimeoutSeconds;
  plan.client_failed = [events, wake](std::string error) { deliver(events, wake, Event{Event::Error{std::move(error)}}); };
  // Without a live manager start_live stays unset, and requests and the periodic refresh carry the
  // view. This block reads `connection`, so it has to stand before the move into the plan.
  if (connection.live) {
    plan.start_live = [live = connection.live, events, wake](rt::LatestReader<bool> stop, TriggerSender triggers) {
      return rt::spawn(run_live_updates(live, events, wake, std::move(stop), std::move(triggers)));
    };
  }
  plan.period = kRefreshEvery;
  plan.connection = std::move(connection);
  auto task = services::live::run_backend<ComputersTask>(std::move(plan), requests, std::move(events), std::move(wake));
  co_await std::move(task);
}

// Creates the two channels, gives one end of each to the detached task and returns the other two
// to the view: requests go in through the sender, events come out of the receiver.
ComputersBackend start(services::client::Connection connection, rt::WakeHandle wake) {
  auto [request_tx, request_rx] = rt::unbounded_channel<ComputersRequest>();
  auto [event_tx, event_rx] = rt::unbounded_channel<ComputersEvent>();
  auto task = run(std::move(connection), std::move(request_rx), std::move(event_tx), std::move(wake));
  (void)rt::spawn(std::move(task));
  return ComputersBackend{std::move(request_tx), std::move(event_rx)};
}

}  // namespace kavro::apps::computers::backend
