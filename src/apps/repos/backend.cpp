// The repositories backend task: what it serves of requests, live changes and the two
// reload intervals, on the live backends' one task.
#include "apps/repos/backend.hpp"

#include "platform/runtime/fetch_slot.hpp"
#include "platform/runtime/select.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"

namespace kavro::apps::repos::backend {

void send_event(const EventSender& events, const runtime::WakeHandle& wake, ReposEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

void start(RequestReceiver requests, EventSender events, services::client::Connection connection,
           runtime::WakeHandle wake) {
  runtime::spawn(run(std::move(requests), std::move(events), std::move(connection), std::move(wake)));
}

namespace {

using Loop = runtime::Select<ReposRequest, LiveChange>;

// The backend the live task runs. Both intervals count from the end of the first load and
// skip the ticks they miss; a reload asked for by a live change or a tag change waits for
// the next change slot.
struct ReposTask {
  const services::client::HttpClient client;
  const std::string api_root;
  const EventSender events;
  const runtime::WakeHandle wake;
  const FlowContext context;
  runtime::Grid change_slots{};
  Clock::time_point next_change{};
  bool pending = false;
  // The preview being fetched, beside the loop: the next one, a cancel or the end of the
  // task stops it (its transfer too), so that a file the user moved past is not
  // downloaded to the end. The fetch holds the context.
  runtime::FetchSlot preview;

  ReposTask(services::client::HttpClient client_, const services::client::Connection& connection, EventSender events_,
            runtime::WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        context{client, api_root, events, wake, [this] { return load_catalog(api_root, client, events, wake); }} {}
  ReposTask(const ReposTask&) = delete;
  ReposTask& operator=(const ReposTask&) = delete;

  runtime::Task<void> load() { return context.reload(); }
  void begin(Loop& loop) {
    change_slots = runtime::Grid{loop.now(), kChangeReloadEvery};
    next_change = change_slots.start + kChangeReloadEvery;
  }
  runtime::Task<bool> on_request(Loop& loop, ReposRequest request);
  void on_trigger(Loop& loop, LiveChange) {
    pending = true;
    arm(loop);
  }
  runtime::Task<void> on_debounce(Loop& loop) {
    pending = false;
    next_change = change_slots.after(loop.now());
    return context.reload();
  }
  runtime::Task<void> on_period(Loop& loop) {
    arm(loop);
    return context.reload();
  }
  runtime::Task<void> stop() { return preview.stop_and_wait(); }

  // A pending reload is due at the next change slot.
  void arm(Loop& loop) const {
    if (pending && !loop.debounce) loop.debounce = next_change;
  }
};

// One overload per request, so a request added to ReposRequest fails to compile until it is
// served. Each answers whether the task goes on (false for Shutdown).
runtime::Task<bool> serve(ReposTask& t, ReposRequest::Refresh) {
  co_await t.context.reload();
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadTagCatalog) {
  co_await load_tag_catalog(t.context);
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::UpdateTag tag) {
  // The catalogue follows at the next change-reload tick, merged with live changes.
  const bool changed = co_await change_tag(t.context, std::move(tag));
  if (changed) t.pending = true;
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::CreateRepo create) {
  if (create.form) co_await create_repo(t.context, std::move(*create.form));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadSettings settings) {
  co_await load_settings(t.context, std::move(settings));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::UpdateRepo update) {
  if (update.before && update.after) co_await update_repo(t.context, std::move(*update.before), std::move(*update.after));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::DeleteRepo removal) {
  co_await remove_repo(t.context, std::move(removal));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadRefs refs) {
  co_await load_refs(t.context, std::move(refs));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadCommit commit) {
  co_await load_commit(t.context, std::move(commit));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadTree tree) {
  co_await load_tree(t.context, std::move(tree));
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::LoadPreview preview) {
  const FlowContext& context = t.context;
  t.preview.start([&](runtime::FetchSlot::Stopped stopped) {
    return load_preview(context, std::move(preview), std::move(stopped));
  });
  co_return true;
}

runtime::Task<bool> serve(ReposTask& t, ReposRequest::CancelPreview) {
  t.preview.stop();
  co_return true;
}

runtime::Task<bool> serve(ReposTask&, ReposRequest::Shutdown) { co_return false; }

runtime::Task<bool> ReposTask::on_request(Loop& loop, ReposRequest request) {
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit([this](auto& r) { return serve(*this, std::move(r)); }, request.value);
  const bool go_on = co_await std::move(serving);
  arm(loop);
  co_return go_on;
}

}  // namespace

runtime::Task<void> run(RequestReceiver requests, EventSender events, services::client::Connection connection,
                        runtime::WakeHandle wake, TaskHooks hooks) {
  services::live::BackendPlan<LiveChange> plan;
  plan.timeout_seconds = 30;
  plan.client_failed = [events, wake](std::string error) {
    send_event(events, wake, ReposEvent{ReposEvent::LoadFailed{std::move(error)}});
  };
  if (hooks.start_live) {
    plan.start_live = [start = std::move(hooks.start_live), connection, events, wake](runtime::LatestReader<bool> stop,
                                                                                       LiveChangeSender changes) {
      return start(LiveLoopInputs{connection, events, wake, std::move(stop), std::move(changes)});
    };
  } else if (connection.live) {
    // Without a manager there is nothing to follow; the task reloads on its timer alone.
    plan.start_live = [connection, events, wake](runtime::LatestReader<bool> stop, LiveChangeSender changes) {
      return runtime::spawn(watch_live_changes(connection, events, wake, std::move(stop), std::move(changes)));
    };
  }
  plan.period = kReloadEvery;
  plan.clock = std::move(hooks.timing);
  plan.connection = std::move(connection);
  auto task = services::live::run_backend<ReposTask>(std::move(plan), requests, std::move(events), std::move(wake));
  co_await std::move(task);
}

}  // namespace kavro::apps::repos::backend
