// The spaces backend task: builds the client, keeps the catalogue fresh (at start, on
// request, every 30 s and shortly after live notices), serves the view's requests one at
// a time, and starts the previews, transfers and deletions that run on by themselves.
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "apps/spaces/backend.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/select.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"

namespace kavro::apps::spaces::backend {

namespace runtime = platform::runtime;

// Drives the view's requests and the live notices through one SpacesTask, which run hands to
// run_backend together with a plan. A request goes through on_request to the serve overload for
// its type, which either awaits the work and sends the outcome as an event or spawns it and
// returns at once. A notice goes through on_trigger and is passed to the view or sets the loop's
// debounce. Reloads from all sources meet in reload, whose last_load feeds notice_deadline: the
// later of a delay from now and a spacing from the last load.
Clock::time_point notice_deadline(Clock::time_point now, Clock::time_point last_load) {
  return std::max(now + kNoticeDelay, last_load + kReloadSpacing);
}

namespace {

using Loop = runtime::Select<SpacesRequest, SpacesLiveNotice>;

// The backend the live task runs.
struct SpacesTask {
  HttpClient client;
  std::string api_root;
  EventSender events;
  Wake wake;
  TaskClock clock;
  // The clock's epoch until the first load has ended.
  Clock::time_point last_load{};
  // The loop's debounce: the reload a catalogue notice asked for, which a Refresh or a tick
  // serves.
  std::optional<Clock::time_point>* deadline = nullptr;

  // Only the root address is copied out of the connection, so the reference need not outlive the
  // constructor.
  SpacesTask(HttpClient client_, const services::client::Connection& connection, EventSender events_, Wake wake_,
             TaskClock clock_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        clock(std::move(clock_)) {}
  // Neither copied nor, as a result, moved: suspended coroutines such as reload and serve hold the
  // address of this object.
  SpacesTask(const SpacesTask&) = delete;
  SpacesTask& operator=(const SpacesTask&) = delete;

  void send(SpacesEvent event) const { send_event(events, wake, std::move(event)); }

  runtime::Task<void> reload() {
    co_await load_catalog(client, api_root, events, wake);
    // Read after the load, so the spacing counts from its end and a slow load does not use it up.
    last_load = clock.read();
  }

  // The preview being fetched, the only request served beside the loop.
  std::optional<runtime::JoinHandle<void>> preview_fetch;
  // Shared with the running fetch, which may still look at it after this member has moved on to
  // the next preview's flag.
  std::shared_ptr<std::atomic<bool>> preview_stopped;
  void stop_preview() {
    // Before the first preview the flag is still null. The handle is not cleared afterwards, so a
    // stop may also meet a fetch that has already finished.
    if (!preview_fetch) return;
    // The flag is set before the abort: a fetch that resumes because of the abort must already
    // find it true, or it would report the cancelled transfer as a failure.
    preview_stopped->store(true);
    preview_fetch->abort();
  }

  runtime::Task<void> load() { return reload(); }
  // Keeps the address of the loop's debounce for the Refresh overload, which is not given the
  // loop. The loop must stay in place while requests are served.
  void begin(Loop& loop) { deadline = &loop.debounce; }
  runtime::Task<bool> on_request(Loop& loop, SpacesRequest request);
  void on_trigger(Loop& loop, SpacesLiveNotice notice);
  runtime::Task<void> on_debounce(Loop&) { return reload(); }
  runtime::Task<void> on_period(Loop& loop) {
    // This reload also serves a waiting notice; left set, the debounce would cause a second one
    // soon after.
    loop.debounce.reset();
    return reload();
  }
  // Only the preview is stopped here; the task keeps no handle to the transfers and deletions it
  // spawned.
  runtime::Task<void> stop() {
    stop_preview();
    co_return;
  }
};

// A stopped fetch sends nothing: its answer (a cancelled transfer) is nobody's.
runtime::Task<void> fetch_preview(HttpClient client, std::string api_root, EventSender events, Wake wake,
                                  SpacesRequest::PreviewFile preview, std::shared_ptr<const std::atomic<bool>> stopped) {
  // All parameters are held by value, since this coroutine runs beside the loop and must not lean
  // on the SpacesTask.
  auto got = co_await preview_file(client, api_root, preview.owner, preview.space, preview.path);
  if (stopped->load()) co_return;
  if (got) {
    send_event(events, wake,
               SpacesEvent{SpacesEvent::FilePreviewLoaded{preview.owner, preview.space, preview.path,
                                                          std::move(got->text), got->truncated}});
  } else {
    send_event(events, wake,
               SpacesEvent{SpacesEvent::FilePreviewFailed{preview.owner, preview.space, preview.path,
                                                          std::move(got.error())}});
  }
}

using Event = SpacesEvent;

// One overload per request, so a request added to SpacesRequest fails to compile until it
// is served. Each answers whether the task goes on (false for Shutdown).
runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::Refresh) {
  // Cleared before the load, so a notice that was waiting does not bring a second one. The pointer
  // is null until begin has run.
  if (t.deadline) t.deadline->reset();
  co_await t.reload();
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::LoadTagCatalog) {
  auto tags = co_await load_tag_catalog(t.client, t.api_root);
  if (tags) {
    t.send(Event{Event::TagCatalogLoaded{std::move(*tags)}});
  } else {
    t.send(Event{Event::TagCatalogFailed{std::move(tags.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::UpdateTag tag) {
  auto done = co_await update_space_tag(t.client, t.api_root, tag.owner, tag.space, tag.tag, tag.attach);
  if (!done) {
    t.send(Event{Event::TagChangeFailed{tag.owner, tag.space, std::move(done.error())}});
  } else {
    // The view hears of the tag before the reload, not after it as with a created or updated
    // space, so it need not wait for the catalogue.
    t.send(Event{Event::TagChanged{tag.owner, tag.space, tag.tag, tag.attach}});
    co_await t.reload();
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::CreateSpace create) {
  // A request without a form is dropped, and no event answers it.
  if (!create.form) co_return true;
  SpaceForm form = *create.form;
  // Built before the form is moved into create_space, as the event needs it afterwards.
  const std::string label = space_key(form.owner, form.space);
  auto done = co_await create_space(t.client, t.api_root, std::move(form));
  if (!done) {
    t.send(Event{Event::SpaceCreateFailed{std::move(done.error())}});
  } else {
    // Awaited before the event, so the reload is over by the time the view learns of the new
    // space.
    co_await t.reload();
    t.send(Event{Event::SpaceCreated{label}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::UpdateSpace update) {
  if (!update.forms) co_return true;
  // Taken from the second form: if the two differ in owner or space, the event carries the new
  // key.
  const std::string label = space_key(update.forms->second.owner, update.forms->second.space);
  SpaceForm before = update.forms->first;
  SpaceForm after = update.forms->second;
  auto done = co_await update_space(t.client, t.api_root, std::move(before), std::move(after));
  if (!done) {
    t.send(Event{Event::SpaceUpdateFailed{std::move(done.error())}});
  } else {
    co_await t.reload();
    t.send(Event{Event::SpaceUpdated{label}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::DeleteSpace del) {
  auto done = co_await delete_space(t.client, t.api_root, del.owner, del.space);
  // No reload follows a deletion; the event gives the view the key of the space that is gone.
  if (done) {
    t.send(Event{Event::SpaceDeleted{space_key(del.owner, del.space)}});
  } else {
    t.send(Event{Event::SpaceDeleteFailed{std::move(done.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::LoadDirectory dir) {
  // Awaited in the loop, so the next request waits for this listing. Both events carry the owner,
  // space and path it was asked for.
  auto listing = co_await list_directory(t.client, t.api_root, dir.owner, dir.space, dir.path);
  if (listing) {
    t.send(Event{Event::DirectoryLoaded{dir.owner, dir.space, dir.path, std::move(*listing)}});
  } else {
    t.send(Event{Event::DirectoryFailed{dir.owner, dir.space, dir.path, std::move(listing.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::PreviewFile preview) {
  // Beside the loop: a slow file holds up no listing or write, and the file the user
  // moved past stops loading.
  t.stop_preview();
  // A new flag for each fetch. Setting the old one back to false would let the stopped fetch send
  // its answer after all.
  t.preview_stopped = std::make_shared<std::atomic<bool>>(false);
  t.preview_fetch = runtime::spawn(fetch_preview(t.client, t.api_root, t.events, t.wake, std::move(preview),
                                                   t.preview_stopped));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::OpenForEditing open) {
  auto got = co_await open_for_editing(t.client, t.api_root, open.owner, open.space, open.path, open.etag,
                                       open.content_type);
  if (got) {
    // Carries the tag and type open_for_editing settled on, which may differ from those in the
    // request; a later save needs this tag.
    t.send(Event{Event::EditorContentLoaded{open.owner, open.space, open.path, std::move(got->content),
                                          std::move(got->etag), std::move(got->content_type)}});
  } else {
    t.send(Event{Event::EditorLoadFailed{open.owner, open.space, open.path, std::move(got.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::CreatePath path) {
  auto done = co_await create_path(t.client, t.api_root, path.owner, path.space, path.path);
  if (done) {
    t.send(Event{Event::PathCreated{path.owner, path.space, path.path}});
  } else {
    t.send(Event{Event::PathCreateFailed{std::move(done.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::SaveFile save) {
  // Only the content is moved; owner, space and path are copied because the FileSaved event still
  // needs them.
  auto done = co_await save_file(t.client, t.api_root, save.owner, save.space, save.path, std::move(save.content),
                                 save.etag, save.content_type);
  if (done) {
    t.send(Event{Event::FileSaved{save.owner, save.space, save.path}});
  } else {
    t.send(Event{Event::FileSaveFailed{std::move(done.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::ListLocalDirectory local) {
  // Only a starting value, replaced by the result or in the catch below before it is looked at.
  std::expected<std::vector<LocalEntry>, std::string> entries = std::unexpected(std::string());
  try {
    // The closure owns a copy of the path, since it runs on the blocking pool and the event needs
    // the original later.
    auto work = [folder = local.path] { return read_local_directory(folder); };
    entries = co_await runtime::run_blocking(std::move(work));
  } catch (const std::exception& e) {
    // An exception from the blocking work becomes an ordinary failure event instead of leaving
    // through on_request.
    entries = std::unexpected(fmt::format("Local directory task failed: {}", e.what()));
  }
  if (entries) {
    t.send(Event{Event::LocalDirectoryListed{local.path, std::move(*entries)}});
  } else {
    t.send(Event{Event::LocalDirectoryFailed{local.path, std::move(entries.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::PreviewLocalFile local_preview) {
  std::expected<LocalPreview, std::string> got = std::unexpected(std::string());
  try {
    auto work = [file = local_preview.path] { return read_local_preview(file); };
    // Unlike a remote preview this is awaited in the loop, so a read that hangs would hold up the
    // requests behind it.
    got = co_await runtime::run_blocking(std::move(work));
  } catch (const std::exception& e) {
    got = std::unexpected(fmt::format("Local preview task failed: {}", e.what()));
  }
  if (got) {
    t.send(Event{Event::LocalPreviewLoaded{local_preview.path, std::move(got->text), got->truncated}});
  } else {
    t.send(Event{Event::LocalPreviewFailed{local_preview.path, std::move(got.error())}});
  }
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::Upload upload) {
  // Spawned, not awaited: the next request is served while the upload runs. It reports through its
  // own copies of the sender and wake, and no handle is kept.
  runtime::spawn(upload_items(t.client, t.api_root, std::move(upload.owner), std::move(upload.space),
                              std::move(upload.items), t.events, t.wake, std::move(upload.hold)));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::CheckUpload check) {
  runtime::spawn(check_upload(t.client, t.api_root, std::move(check), t.events, t.wake));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::Download download) {
  runtime::spawn(download_items(t.client, t.api_root, std::move(download.owner), std::move(download.space),
                                std::move(download.items), t.events, t.wake, std::move(download.hold)));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::CheckDownload check_down) {
  runtime::spawn(check_download(t.client, t.api_root, std::move(check_down), t.events, t.wake));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::DeleteRemote remote) {
  runtime::spawn(delete_remote_paths(t.client, t.api_root, std::move(remote.owner), std::move(remote.space),
                                     std::move(remote.items), t.events, t.wake));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask& t, SpacesRequest::DeleteLocal local_delete) {
  // Needs no client, as it touches only the local disk. The items are deleted one after another,
  // each answered by its own event.
  runtime::spawn(delete_local_paths(std::move(local_delete.items), t.events, t.wake));
  co_return true;
}

runtime::Task<bool> serve(SpacesTask&, SpacesRequest::Shutdown) { co_return false; }

// Each alternative is moved into a by-value parameter of serve, whose coroutine then owns the data
// across its suspensions.
runtime::Task<bool> SpacesTask::on_request(Loop&, SpacesRequest request) {
  // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
  // operand twice.
  auto serving = std::visit([this](auto& r) { return serve(*this, std::move(r)); }, request.value);
  const bool go_on = co_await std::move(serving);
  co_return go_on;
}

// A notice of changed content goes to the view; a change of the catalogue asks for one
// reload, debounced (a burst counts once).
void on_notice(SpacesTask& t, Loop&, SpacesLiveNotice::ContentChanged changed) {
  t.send(SpacesEvent{SpacesEvent::ContentChanged{std::move(changed.owner), std::move(changed.space)}});
}

void on_notice(SpacesTask& t, Loop& loop, SpacesLiveNotice::CatalogChanged) {
  // Only the first notice of a burst sets the deadline; later ones leave it, so a steady stream
  // cannot put the reload off for good. With a delay of 1 s, a spacing of 5 s and a load that
  // ended at 100 s, a notice at 102 s gives 105 s and one at 110 s gives 111 s.
  if (!loop.debounce) loop.debounce = notice_deadline(loop.now(), t.last_load);
}

void SpacesTask::on_trigger(Loop& loop, SpacesLiveNotice notice) {
  std::visit([&](auto& n) { on_notice(*this, loop, std::move(n)); }, notice.value);
}

}  // namespace

runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                        Wake wake, TaskClock clock) {
  services::live::BackendPlan<SpacesLiveNotice> plan;
  plan.timeout_seconds = kClientTimeoutSeconds;
  // Captures copies, because events and wake themselves are moved into run_backend below.
  plan.client_failed = [events, wake](std::string error) {
    send_event(events, wake, SpacesEvent{SpacesEvent::BackendFailed{std::move(error)}});
  };
  // Without a live loop the notice channel is closed from the start.
  if (connection.live) {
    // The closure takes its own copy of live, since the connection is moved into the plan further
    // down. The spawned coroutine takes everything by value and so does not depend on the closure.
    plan.start_live = [live = connection.live, events, wake](runtime::LatestReader<bool> stop, NoticeSender notices) {
      return runtime::spawn(run_live_updates(live, events, wake, std::move(stop), std::move(notices)));
    };
  }
  // Ticks fall on a grid from the end of the first load; a tick missed while busy fires
  // once, late.
  plan.period = kReloadEvery;
  // Copied here, because the same clock is moved into run_backend as well.
  plan.clock = clock;
  // Moved only now, after connection.live has been read for the live loop.
  plan.connection = std::move(connection);
  auto task = services::live::run_backend<SpacesTask>(std::move(plan), requests, std::move(events), std::move(wake),
                                                      std::move(clock));
  // Built first and awaited separately, for the compiler reason given in on_request. The await
  // also keeps this frame, and requests in it, alive until the backend has ended.
  co_await std::move(task);
}

}  // namespace kavro::apps::spaces::backend
