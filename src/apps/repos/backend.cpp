// The repositories backend task: its start, its loop over requests, live changes and the
// two reload intervals, and its stop.
#include "apps/repos/backend.hpp"

#include "cli/client/backend.hpp"
#include "platform/runtime/fetch_slot.hpp"
#include "platform/runtime/select.hpp"

namespace kavro::apps::repos::backend {

void send_event(const EventSender& events, const runtime::WakeHandle& wake, ReposEvent event) {
  if (events.send(std::move(event))) wake.notify();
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
  }
}

// The preview being fetched, beside the loop: the next one, a cancel or the end of the
// task stops it (its transfer too), so that a file the user moved past is not
// downloaded to the end.
struct PreviewSlot {
  runtime::FetchSlot slot;

  runtime::Task<void> join_all() { return slot.stop_and_wait(); }
  // True when the request was the slot's.
  bool take(const FlowContext& context, ReposRequest& request) {
    if (auto* preview = std::get_if<ReposRequest::LoadPreview>(&request.value)) {
      slot.start([&](runtime::FetchSlot::Stopped stopped) {
        return load_preview(context, std::move(*preview), std::move(stopped));
      });
      return true;
    }
    if (std::holds_alternative<ReposRequest::CancelPreview>(request.value)) {
      slot.stop();
      return true;
    }
    return false;
  }
};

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
  runtime::Select<ReposRequest, LiveChange> loop(requests, changes, timing);
  loop.every(kReloadEvery);
  const runtime::Grid change_slots{loop.now(), kChangeReloadEvery};
  Clock::time_point next_change = change_slots.start + kChangeReloadEvery;
  // A reload is pending from a live change or a tag change, due at the next change slot.
  bool pending = false;
  PreviewSlot preview;
  for (;;) {
    if (pending && !loop.debounce) loop.debounce = next_change;
    auto ready = co_await loop.next();
    if (ready.source == runtime::LoopSource::request) {
      if (!ready.request || std::holds_alternative<ReposRequest::Shutdown>(ready.request->value)) break;
      if (preview.take(context, *ready.request)) continue;
      co_await dispatch(context, std::move(*ready.request), pending);
    } else if (ready.source == runtime::LoopSource::trigger) {
      pending = true;
    } else if (ready.source == runtime::LoopSource::debounce) {
      pending = false;
      next_change = change_slots.after(loop.now());
      co_await reload();
    } else {
      co_await reload();
    }
  }

  // The fetch holds the context, which lives in this frame.
  co_await preview.join_all();
  stop_writer.send(true);
  (void)co_await runtime::join(live_loop);
}

}  // namespace kavro::apps::repos::backend
