// The repositories backend task: its start, its loop over requests, live changes and the
// two reload intervals, and its stop.
#include "apps/repos/backend.hpp"

#include <random>

#include "cli/client/backend.hpp"

namespace kavro::apps::repos::backend {

void send_event(const EventSender& events, const runtime::WakeHandle& wake, ReposEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

Timing steady_timing() {
  Timing timing;
  timing.now = [] { return Clock::now(); };
  timing.sleep_until = [](Clock::time_point deadline) { return runtime::sleep_until(deadline); };
  return timing;
}

Clock::time_point next_tick(Clock::time_point start, Clock::duration period, Clock::time_point now) {
  if (now < start) return start;
  return start + ((now - start) / period + 1) * period;
}

void start(RequestReceiver requests, EventSender events, BackendSettings settings, runtime::WakeHandle wake) {
  runtime::spawn(run(std::move(requests), std::move(events), std::move(settings), std::move(wake)));
}

namespace {

runtime::Task<void> dispatch(const FlowContext& context, ReposRequest request, bool& pending) {
  auto& value = request.value;
  if (std::holds_alternative<ReposRequest::Refresh>(value)) {
    co_await context.reload();
  } else if (std::holds_alternative<ReposRequest::LoadTagCatalog>(value)) {
    co_await load_tag_catalog(context);
  } else if (auto* tag = std::get_if<ReposRequest::UpdateTag>(&value)) {
    // The catalogue follows at the next change-reload tick, merged with live changes.
    const bool changed = co_await change_tag(context, std::move(*tag));
    if (changed) pending = true;
  } else if (auto* create = std::get_if<ReposRequest::CreateRepo>(&value)) {
    if (create->form) co_await create_repo(context, std::move(*create->form));
  } else if (auto* settings = std::get_if<ReposRequest::LoadSettings>(&value)) {
    co_await load_settings(context, std::move(*settings));
  } else if (auto* update = std::get_if<ReposRequest::UpdateRepo>(&value)) {
    if (update->before && update->after) co_await update_repo(context, std::move(*update->before), std::move(*update->after));
  } else if (auto* removal = std::get_if<ReposRequest::DeleteRepo>(&value)) {
    co_await remove_repo(context, std::move(*removal));
  } else if (auto* refs = std::get_if<ReposRequest::LoadRefs>(&value)) {
    co_await load_refs(context, std::move(*refs));
  } else if (auto* commit = std::get_if<ReposRequest::LoadCommit>(&value)) {
    co_await load_commit(context, std::move(*commit));
  } else if (auto* tree = std::get_if<ReposRequest::LoadTree>(&value)) {
    co_await load_tree(context, std::move(*tree));
  } else if (auto* preview = std::get_if<ReposRequest::LoadPreview>(&value)) {
    co_await load_preview(context, std::move(*preview));
  }
}

}  // namespace

runtime::Task<void> run(RequestReceiver requests, EventSender events, BackendSettings settings,
                        runtime::WakeHandle wake, TaskHooks hooks) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto built = cli::client::build_api_client(settings.token, 30, settings.ca_bundle);
  if (!built) {
    send_event(events, wake, ReposEvent{ReposEvent::LoadFailed{std::move(built.error())}});
    co_return;
  }
  const cli::client::HttpClient client = std::move(*built);
  const std::string api_root = settings.api_root;
  const Timing& timing = hooks.timing;

  auto [stop_writer, stop_reader] = runtime::latest_cell(false);
  auto [changes_tx, changes] = runtime::unbounded_channel<LiveChange>();
  runtime::JoinHandle<void> live_loop;
  {
    LiveLoopInputs inputs{settings, events, wake, std::move(stop_reader), std::move(changes_tx)};
    if (hooks.start_live) {
      live_loop = hooks.start_live(std::move(inputs));
    } else {
      live_loop = runtime::spawn(watch_live_changes(std::move(inputs.settings), std::move(inputs.events),
                                                    std::move(inputs.wake), std::move(inputs.stop),
                                                    std::move(inputs.changes)));
    }
  }

  std::function<runtime::Task<void>()> reload = [&api_root, &client, &events, &wake] {
    return load_catalog(api_root, client, events, wake);
  };
  const FlowContext context{client, api_root, events, wake, reload};
  co_await load_catalog(api_root, client, events, wake);

  // Both intervals count from here and skip the ticks they miss; the first tick of each
  // is taken at once, so the first periodic reload comes a whole period after the load.
  const Clock::time_point reload_start = timing.now();
  Clock::time_point next_reload = reload_start + kReloadEvery;
  const Clock::time_point change_start = timing.now();
  Clock::time_point next_change = change_start + kChangeReloadEvery;

  bool pending = false;
  std::optional<ReposRequest> held_request;  // taken from the channel, not yet acted on
  bool requests_ended = false;
  bool held_change = false;
  bool changes_open = true;
  // What an ended live-changes channel is replaced by in the wait: it never delivers.
  auto [never_tx, never] = runtime::unbounded_channel<LiveChange>();
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    if (!held_request && !requests_ended) {
      auto got = requests.try_receive();
      if (got) {
        held_request = std::move(*got);
      } else if (got.error() == runtime::TryReceiveFailure::closed) {
        requests_ended = true;
      }
    }
    if (!held_change && changes_open) {
      auto got = changes.try_receive();
      if (got) {
        held_change = true;
      } else if (got.error() == runtime::TryReceiveFailure::closed) {
        changes_open = false;
      }
    }
    const Clock::time_point now = timing.now();
    // The branches: 0 a request (or the channel's end), 1 a live change, 2 the
    // change-reload tick (watched only while a reload is pending), 3 the reload tick.
    const bool ready[4] = {held_request.has_value() || requests_ended, held_change, pending && now >= next_change,
                           now >= next_reload};
    int count = 0;
    for (bool r : ready) count += r ? 1 : 0;
    if (count == 0) {
      const Clock::time_point deadline = pending ? std::min(next_change, next_reload) : next_reload;
      // Waits that take nothing: whatever woke the task is taken at the top of the loop.
      auto ready = runtime::ready_any(requests, changes_open ? changes : never);
      auto tick = timing.sleep_until(deadline);
      auto race = std::move(ready) || std::move(tick);
      co_await std::move(race);
      continue;
    }
    // Several ready at once: any of them, with equal chances.
    int pick = static_cast<int>(coin() % static_cast<unsigned>(count));
    int branch = 0;
    for (; branch < 4; ++branch) {
      if (ready[branch] && pick-- == 0) break;
    }
    if (branch == 0) {
      if (requests_ended && !held_request) break;
      ReposRequest request = std::move(*held_request);
      held_request.reset();
      if (std::holds_alternative<ReposRequest::Shutdown>(request.value)) break;
      co_await dispatch(context, std::move(request), pending);
    } else if (branch == 1) {
      held_change = false;
      pending = true;
    } else if (branch == 2) {
      pending = false;
      next_change = next_tick(change_start, kChangeReloadEvery, now);
      co_await reload();
    } else {
      next_reload = next_tick(reload_start, kReloadEvery, now);
      co_await reload();
    }
  }

  stop_writer.send(true);
  (void)co_await runtime::join(live_loop);
}

}  // namespace kavro::apps::repos::backend
