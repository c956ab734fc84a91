/*
 * Runs the background side of the jobs view: requests come in on one channel, events go out on
 * another, and the reader is woken for each event the channel accepts. start creates the channels
 * and spawns backend_task, which hands a plan to the shared live loop. That loop drives JobsTask,
 * where a request goes through dispatch to its serve overload, while live signals and the period
 * reload the catalogue. Work awaited in serve holds up the next request; work that may take long
 * is spawned or put in the log slot. TaskState keeps what lasts between requests.
 */
#include "apps/jobs/backend.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "domain/jobs/job_url.hpp"
#include "services/live/backend_task.hpp"
#include "services/live/follow.hpp"
#include "services/live/manager.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/fetch_slot.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::jobs::backend {
namespace runtime = platform::runtime;
using platform::http::Request;
using Clock = std::chrono::steady_clock;

// The event is queued before the wake, so a woken reader finds it. If the channel refuses the
// event, nobody is woken.
void send_event(const EventSender& events, const WakeHandle& wake, JobsEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

std::expected<std::string, std::string> job_url(std::string_view api_root, std::string_view owner,
                                                std::string_view name) {
  return domain::jobs::job_url(api_root, owner, name);
}

// The error is a finished message, which callers pass on to the user unchanged.
std::expected<std::string, std::string> job_file_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name, std::string_view path) {
  return domain::jobs::job_file_url(api_root, owner, name, path);
}

// Gathers the body chunk by chunk and notes whether any chunk came. On failure that flag lets the
// caller tell a transfer broken midway from one that never delivered anything; the partial body is
// dropped.
runtime::Task<std::expected<platform::http::Response, SendFailure>> send_whole(const HttpClient& client,
                                                                                Request request) {
  std::string body;
  bool answered = false;
  request.on_body_may_block = false;
  // The callback refers to locals of this coroutine, which is sound only because the request is
  // awaited right here.
  request.on_body = [&body, &answered](int, std::string_view chunk) {
    answered = true;
    body.append(chunk);
    return true;
  };
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(SendFailure{std::move(response.error().text), answered});
  // The chunks went to the callback, so the collected text is put into the response for callers
  // that read it there.
  response->body = std::move(body);
  co_return std::move(*response);
}

// ---- Logs ---------------------------------------------------------------------------------

runtime::Task<JobsEvent> load_log(const HttpClient& client, const std::string& api_root, request::LoadLog log) {
  // With a run R the path is runs/R/log, otherwise the job's own log.
  const std::string path = log.run ? fmt::format("runs/{}/log", *log.run) : std::string("log");
  // Built up front as its own string, because owner and name are later moved into the event.
  const std::string label =
      log.run ? fmt::format("@{}/{} run {}", log.owner, log.name, *log.run) : fmt::format("@{}/{}", log.owner, log.name);
  // Moves the fields out of `log`, so it can be called once only and must be the last use of them;
  // each call below is therefore a co_return.
  auto failed = [&](std::string message) -> JobsEvent {
    return event::LogFailed{std::move(log.owner), std::move(log.name), std::move(message), std::move(log.run)};
  };
  auto url = job_file_url(api_root, log.owner, log.name, path);
  if (!url) co_return failed(std::move(url.error()));
  Request request = services::text_get(std::move(*url));
  auto response = co_await send_whole(client, std::move(request));
  if (!response) {
    // "Read" is for a transfer that broke after data had arrived, "load" for one that gave none.
    if (response.error().answered) {
      co_return failed(fmt::format("Could not read log for {}: {}", label, response.error().text));
    }
    co_return failed(fmt::format("Could not load log for {}: {}", label, response.error().text));
  }
  // A completed transfer can still carry an error status, and its body must not be shown as a log.
  if (response->status < 200 || response->status > 299) {
    co_return failed(services::check_response(fmt::format("Could not load log for {}", label), *response));
  }
  // Job output can hold any bytes, so it is converted to valid UTF-8 before it becomes text for
  // the view.
  co_return event::LogLoaded{std::move(log.owner), std::move(log.name),
                             platform::text::utf8_lossy(std::move(response->body)), std::move(log.run)};
}

// ---- Live updates -----------------------------------------------------------------------------

namespace {

event::LiveStatus live_status(const services::live::LiveStatus& status) { return {status.message, services::live::live_state_of(status)}; }

}  // namespace

// Follows the live feed, passing status changes on as events and turning each matching update into
// a signal. The parameters are taken by value, so the spawned coroutine keeps the manager alive as
// long as it runs.
runtime::Task<void> live_loop(std::shared_ptr<services::live::LiveManager> manager, EventSender events, WakeHandle wake,
                              runtime::LatestReader<bool> stop, runtime::UnboundedSender<std::monostate> signals) {
  auto subscription = manager->subscribe(kLivePattern);
  // Sent before following starts, so the view has a state to show before the first status report.
  send_event(events, wake, event::LiveStatus{"", services::live::LiveState::Connecting});
  services::live::LiveFollower follower{
      [&](const services::live::LiveStatus& status) { send_event(events, wake, live_status(status)); },
      [&](services::live::LiveSubscription&, services::live::LiveUpdate& update) {
        // Other kinds and names cause no reload. The signal carries no data, since the reaction is
        // to load the catalogue again, not to apply the update.
        if (update.kind == services::live::LiveUpdate::Kind::Event && update.event && update.event->name == "event") {
          signals.send(std::monostate{});
        }
      }};
  co_await services::live::follow_live(subscription, stop, std::move(follower));
}

// ---- Pause and resume -------------------------------------------------------------------------

namespace {

// Pauses or resumes one job. Failures are put in the result and not thrown away, and an empty
// `error` means success.
runtime::Task<event::TargetResult> toggle_one(HttpClient client, std::string api_root, PauseTarget target) {
  const std::string label = fmt::format("@{}/{}", target.owner, target.name);
  const std::string_view verb = target.pause ? "pause" : "resume";
  // The key and the wanted state go back with the result, so the reader can match it to its job
  // whatever order the answers come in.
  event::TargetResult result{target.key, std::nullopt, target.pause};
  auto url = job_file_url(api_root, target.owner, target.name, "config/enabled");
  if (!url) {
    result.error = std::move(url.error());
    co_return result;
  }
  // Both directions post to the same config value: "paused" to pause, "true" to resume.
  Request request = services::text_post(std::move(*url), target.pause ? "paused" : "true");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) {
    result.error = fmt::format("Could not {} {}: {}", verb, label, response.error().text);
  } else if ((response->status < 200 || response->status > 299) && response->status != 409) {
    // A 409 counts as success along with 200 to 299: a 409 leaves `error` empty, a 500 fills it.
    result.error = services::check_response(fmt::format("Could not {} {}", verb, label), *response);
  }
  co_return result;
}

// Answers over a channel, not straight to the view, because toggle_pause_task must count finished
// requests to know when to start the next.
runtime::Task<void> report_one(HttpClient client, std::string api_root, PauseTarget target,
                               runtime::UnboundedSender<event::TargetResult> done) {
  auto result = co_await toggle_one(std::move(client), std::move(api_root), std::move(target));
  done.send(std::move(result));
}

}  // namespace

// Keeps at most kPauseInFlight requests running. If that were 4, six targets would start four at
// once, and the first two results would each start one more. Results are passed on as they finish,
// not in target order.
runtime::Task<void> toggle_pause_task(HttpClient client, std::string api_root, std::vector<PauseTarget> targets,
                                      EventSender events, WakeHandle wake) {
  auto [tx, rx] = runtime::unbounded_channel<event::TargetResult>();
  std::size_t next = 0;
  std::size_t running = 0;
  // Each target is moved out, so an index must be started once only; `next` advances with each
  // start to ensure that.
  auto start_next = [&] {
    runtime::spawn(report_one(client, api_root, std::move(targets[next]), tx));
    ++next;
    ++running;
  };
  while (next < targets.size() && running < kPauseInFlight) start_next();
  // The loop ends by count, not by the channel closing, since `tx` stays open in this frame. With
  // no targets `running` is 0 and nothing is awaited.
  while (running > 0) {
    auto got = co_await runtime::receive(rx);
    if (!got) break;
    --running;
    send_event(events, wake, std::move(*got));
    // One result frees one place, so at most one new request is started here.
    if (next < targets.size()) start_next();
  }
}

void spawn_toggle_pause(HttpClient client, std::string api_root, std::vector<PauseTarget> targets, EventSender events,
                        WakeHandle wake) {
  runtime::spawn(toggle_pause_task(std::move(client), std::move(api_root), std::move(targets), std::move(events),
                                   std::move(wake)));
}

// ---- The task ---------------------------------------------------------------------------------

namespace {

// State shared by the serve overloads. The reference members point at fields of the JobsTask that
// owns this, so it must not outlive that object; spawned work that may run on is given its own
// copies.
struct TaskState {
  const HttpClient& client;
  const std::string& api_root;
  std::string username;
  // Kept here so that its value carries over from one catalogue load to the next.
  bool reduced_query = false;
  const EventSender& events;
  const WakeHandle& wake;
  // The log being fetched, beside the loop: a long or slow log holds up no reload or
  // write, and a later log request stops it.
  runtime::FetchSlot log;
};

// A stopped fetch sends nothing: its answer (a cancelled transfer) is nobody's.
runtime::Task<void> fetch_log(HttpClient client, std::string api_root, request::LoadLog log, EventSender events,
                              WakeHandle wake, std::shared_ptr<const std::atomic<bool>> stopped) {
  // The flag is read after this await, since a stop can come at any moment while the log loads.
  auto answer = co_await load_log(client, api_root, std::move(log));
  if (!stopped->load()) send_event(events, wake, std::move(answer));
}

// One overload per request, so a request added to JobsRequest fails to compile until it is
// served. Each answers whether the task goes on (false for Shutdown).
runtime::Task<bool> serve(TaskState& s, request::SetUser r) {
  // Takes effect with the next request for repository options, which reads the name from here.
  s.username = std::move(r.name);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::Refresh) {
  // Awaited, so requests that follow are served only once the catalogue load is done.
  co_await load_catalog(s.client, s.api_root, s.reduced_query, s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::LoadRuns r) {
  // Spawned, so a long history does not hold up the loop; its answer may arrive after those of
  // later requests.
  runtime::spawn(load_run_history(s.api_root, std::move(r.shortname), std::move(r.key), s.client, s.events, s.wake));
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::LoadLog r) {
  // The factory moves the request out, so it can build one fetch only. fetch_log takes its
  // arguments by value and holds no reference to `s` while it runs.
  s.log.start([&](runtime::FetchSlot::Stopped stopped) {
    return fetch_log(s.client, s.api_root, std::move(r), s.events, s.wake, std::move(stopped));
  });
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::LoadRepoOptions) {
  co_await load_repo_options(s.client, s.api_root, s.username, s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::LoadConfig r) {
  JobConfig config = co_await load_config(s.client, s.api_root, r.owner, r.name);
  // Owner and name are moved only now, after load_config has used them.
  send_event(s.events, s.wake, event::ConfigLoaded{std::move(r.owner), std::move(r.name), std::move(config)});
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::CreateJob r) {
  // A request without a definition is passed over without an event, and the task goes on.
  if (!r.definition) co_return true;
  // Built before the definition is moved into create_job.
  const std::string key = r.definition->owner + "/" + r.definition->name;
  // A returned value is the failure message; an empty optional means the job was created.
  auto failed = co_await create_job(s.client, s.api_root, std::move(*r.definition));
  if (failed) {
    send_event(s.events, s.wake, event::CreateFailed{std::move(*failed)});
    co_return true;
  }
  // The catalogue is loaded before Created is sent, so the new job can already be listed when the
  // view looks for the key.
  co_await load_catalog(s.client, s.api_root, s.reduced_query, s.events, s.wake);
  send_event(s.events, s.wake, event::Created{key});
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::UpdateJob r) {
  if (!r.change) co_return true;
  // Taken from the state after the change, so a changed owner or name is reported under its new
  // key.
  const std::string key = r.change->after.owner + "/" + r.change->after.name;
  auto failed = co_await update_job(s.client, s.api_root, std::move(r.change->before), std::move(r.change->after));
  if (failed) {
    send_event(s.events, s.wake, event::UpdateFailed{std::move(*failed)});
    co_return true;
  }
  // As with a new job, the reload comes before the event that names the key.
  co_await load_catalog(s.client, s.api_root, s.reduced_query, s.events, s.wake);
  send_event(s.events, s.wake, event::Updated{key});
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::RunJob r) {
  if (r.spec) spawn_run(s.client, s.api_root, std::move(*r.spec), s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::TogglePause r) {
  // Spawned, so pausing many jobs leaves the loop free for other requests.
  spawn_toggle_pause(s.client, s.api_root, std::move(r.targets), s.events, s.wake);
  co_return true;
}

runtime::Task<bool> serve(TaskState& s, request::KeepOutput r) {
  runtime::spawn(keep_output(std::move(r), s.events, s.wake));
  co_return true;
}

// The one overload that answers false, which tells the loop to end.
runtime::Task<bool> serve(TaskState&, request::Shutdown) { co_return false; }

// Serves one request; false for Shutdown.
runtime::Task<bool> dispatch(TaskState& s, JobsRequest request) {
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit([&s](auto& r) { return serve(s, std::move(r)); }, request);
  const bool go_on = co_await std::move(serving);
  co_return go_on;
}

}  // namespace

namespace {

using Loop = runtime::Select<JobsRequest, std::monostate>;

// The backend the live task runs. Reloads fall on a grid from the end of the first load;
// live signals reload at the next slot of a finer grid, at once after a quiet slot, so a
// burst of changes costs one reload.
struct JobsTask {
  // These four must stay above `state`: members are initialised in the order of declaration, and
  // `state` binds references to them.
  const HttpClient client;
  const std::string api_root;
  const EventSender events;
  const WakeHandle wake;
  TaskState state;
  runtime::Grid slots{};
  runtime::SteadyClock::time_point next_slot{};

  JobsTask(HttpClient client_, const services::client::Connection& connection, std::string user, EventSender events_,
           WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        state{client, api_root, std::move(user), false, events, wake} {}
  // Not copyable, because the references in a copied `state` would still point at the original's
  // fields.
  JobsTask(const JobsTask&) = delete;
  JobsTask& operator=(const JobsTask&) = delete;

  runtime::Task<void> load() { return load_catalog(client, api_root, state.reduced_query, events, wake); }
  void begin(Loop& loop) {
    // Starts the grid at the loop's current time and puts the first slot one step later, so
    // signals arriving just after the load wait for that slot.
    slots = runtime::Grid{loop.now(), kLiveGrid};
    next_slot = slots.start + kLiveGrid;
  }
  runtime::Task<bool> on_request(Loop&, JobsRequest request) { return dispatch(state, std::move(request)); }
  void on_trigger(Loop& loop, std::monostate) {
    // Only the first signal of a burst sets the time. With steps of length G from 0, signals at
    // 0.2G and 0.6G share one reload at G. The next slot is then 2G, so a signal at 5.3G finds it
    // already past and reloads at once.
    if (!loop.debounce) loop.debounce = next_slot;
  }
  runtime::Task<void> on_debounce(Loop& loop) {
    // Set before the load, so the next slot is counted from the start of this reload and not from
    // its end.
    next_slot = slots.after(loop.now());
    return load();
  }
  runtime::Task<void> on_period(Loop&) { return load(); }
  // Waits for the log fetch to end as well as stopping it, so none is left running when the task
  // goes away.
  runtime::Task<void> stop() { return state.log.stop_and_wait(); }
};

}  // namespace

runtime::Task<void> backend_task(services::client::Connection connection, std::string user, RequestReceiver requests,
                                 EventSender events, WakeHandle wake) {
  services::live::BackendPlan<std::monostate> plan;
  plan.timeout_seconds = kClientTimeoutSeconds;
  // Captures copies, because the originals are moved into run_backend further down. A client that
  // cannot be set up is reported as a failed catalogue load, so the view needs no separate event
  // for it.
  plan.client_failed = [events, wake](std::string error) {
    send_event(events, wake, event::CatalogFailed{std::move(error)});
  };
  // Without a live-events manager nothing ever signals: the channel simply closes.
  if (connection.live) {
    // The shared pointer to the manager is copied into the closure, which therefore stays valid
    // after `connection` is moved into the plan.
    plan.start_live = [manager = connection.live, events, wake](runtime::LatestReader<bool> stop,
                                                              runtime::UnboundedSender<std::monostate> signals) {
      return runtime::spawn(live_loop(manager, events, wake, std::move(stop), std::move(signals)));
    };
  }
  plan.period = kRefreshEvery;
  // Has to follow the check and the capture above, both of which read connection.live.
  plan.connection = std::move(connection);
  // `requests` is passed without a move and lives in this coroutine's frame, so the task must be
  // awaited here and not spawned.
  auto task = services::live::run_backend<JobsTask>(std::move(plan), requests, std::move(user), std::move(events),
                                                    std::move(wake));
  co_await std::move(task);
}

// Returns at once with the caller's ends of both channels while the task runs on its own. Without
// a wake handle from the caller a new one is made, and it is handed back so the caller can wait on
// it.
Channels start(services::client::Connection connection, std::string user, std::optional<WakeHandle> wake) {
  auto [request_tx, request_rx] = runtime::unbounded_channel<JobsRequest>();
  auto [event_tx, event_rx] = runtime::unbounded_channel<JobsEvent>();
  WakeHandle handle = wake ? std::move(*wake) : WakeHandle();
  // The handle is copied here and moved only in the return below, so the task and the caller each
  // hold one.
  runtime::spawn(
      backend_task(std::move(connection), std::move(user), std::move(request_rx), std::move(event_tx), handle));
  return Channels{std::move(request_tx), std::move(event_rx), std::move(handle)};
}

}  // namespace kavro::apps::jobs::backend
