// The spaces backend task: builds the client, keeps the catalogue fresh (at start, on
// request, every 30 s and shortly after live notices), serves the view's requests one at
// a time, and starts the previews, transfers and deletions that run on by themselves.
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "apps/spaces/backend.hpp"
#include "cli/client/backend.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/select.hpp"

namespace kavro::apps::spaces::backend {

namespace runtime = platform::runtime;

Clock::time_point notice_deadline(Clock::time_point now, Clock::time_point last_load) {
  return std::max(now + kNoticeDelay, last_load + kReloadSpacing);
}

namespace {

struct Loop {
  HttpClient client;
  std::string api_root;
  EventSender events;
  Wake wake;
  TaskClock clock;
  Clock::time_point last_load{};
  // The loop's debounce: the reload a catalogue notice asked for, which a Refresh serves.
  std::optional<Clock::time_point>* deadline = nullptr;

  void send(SpacesEvent event) const { send_event(events, wake, std::move(event)); }

  runtime::Task<void> reload() {
    co_await load_catalog(client, api_root, events, wake);
    last_load = clock.read();
  }

  // The preview being fetched, the only request served beside the loop.
  std::optional<runtime::JoinHandle<void>> preview_fetch;
  std::shared_ptr<std::atomic<bool>> preview_stopped;
  void stop_preview() {
    if (!preview_fetch) return;
    preview_stopped->store(true);
    preview_fetch->abort();
  }

  // Everything but Shutdown.
  runtime::Task<void> serve(SpacesRequest request);
};

// A stopped fetch sends nothing: its answer (a cancelled transfer) is nobody's.
runtime::Task<void> fetch_preview(HttpClient client, std::string api_root, EventSender events, Wake wake,
                                  SpacesRequest::PreviewFile preview, std::shared_ptr<const std::atomic<bool>> stopped) {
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

runtime::Task<void> Loop::serve(SpacesRequest request) {
  if (std::holds_alternative<SpacesRequest::Refresh>(request.value)) {
    if (deadline) deadline->reset();
    co_await reload();
  } else if (std::holds_alternative<SpacesRequest::LoadTagCatalog>(request.value)) {
    auto tags = co_await load_tag_catalog(client, api_root);
    if (tags) {
      send(Event{Event::TagCatalogLoaded{std::move(*tags)}});
    } else {
      send(Event{Event::TagCatalogFailed{std::move(tags.error())}});
    }
  } else if (auto* tag = std::get_if<SpacesRequest::UpdateTag>(&request.value)) {
    auto done = co_await update_space_tag(client, api_root, tag->owner, tag->space, tag->tag, tag->attach);
    if (!done) {
      send(Event{Event::TagChangeFailed{tag->owner, tag->space, std::move(done.error())}});
    } else {
      send(Event{Event::TagChanged{tag->owner, tag->space, tag->tag, tag->attach}});
      co_await reload();
    }
  } else if (auto* create = std::get_if<SpacesRequest::CreateSpace>(&request.value)) {
    if (!create->form) co_return;
    SpaceForm form = *create->form;
    const std::string label = space_key(form.owner, form.space);
    auto done = co_await create_space(client, api_root, std::move(form));
    if (!done) {
      send(Event{Event::SpaceCreateFailed{std::move(done.error())}});
    } else {
      co_await reload();
      send(Event{Event::SpaceCreated{label}});
    }
  } else if (auto* update = std::get_if<SpacesRequest::UpdateSpace>(&request.value)) {
    if (!update->forms) co_return;
    const std::string label = space_key(update->forms->second.owner, update->forms->second.space);
    SpaceForm before = update->forms->first;
    SpaceForm after = update->forms->second;
    auto done = co_await update_space(client, api_root, std::move(before), std::move(after));
    if (!done) {
      send(Event{Event::SpaceUpdateFailed{std::move(done.error())}});
    } else {
      co_await reload();
      send(Event{Event::SpaceUpdated{label}});
    }
  } else if (auto* del = std::get_if<SpacesRequest::DeleteSpace>(&request.value)) {
    auto done = co_await delete_space(client, api_root, del->owner, del->space);
    if (done) {
      send(Event{Event::SpaceDeleted{space_key(del->owner, del->space)}});
    } else {
      send(Event{Event::SpaceDeleteFailed{std::move(done.error())}});
    }
  } else if (auto* dir = std::get_if<SpacesRequest::LoadDirectory>(&request.value)) {
    auto listing = co_await list_directory(client, api_root, dir->owner, dir->space, dir->path);
    if (listing) {
      send(Event{Event::DirectoryLoaded{dir->owner, dir->space, dir->path, std::move(*listing)}});
    } else {
      send(Event{Event::DirectoryFailed{dir->owner, dir->space, dir->path, std::move(listing.error())}});
    }
  } else if (auto* preview = std::get_if<SpacesRequest::PreviewFile>(&request.value)) {
    // Beside the loop: a slow file holds up no listing or write, and the file the user
    // moved past stops loading.
    stop_preview();
    preview_stopped = std::make_shared<std::atomic<bool>>(false);
    preview_fetch = runtime::spawn(fetch_preview(client, api_root, events, wake, std::move(*preview), preview_stopped));
  } else if (auto* open = std::get_if<SpacesRequest::OpenForEditing>(&request.value)) {
    auto got = co_await open_for_editing(client, api_root, open->owner, open->space, open->path, open->etag,
                                         open->content_type);
    if (got) {
      send(Event{Event::EditorContentLoaded{open->owner, open->space, open->path, std::move(got->content),
                                            std::move(got->etag), std::move(got->content_type)}});
    } else {
      send(Event{Event::EditorLoadFailed{open->owner, open->space, open->path, std::move(got.error())}});
    }
  } else if (auto* path = std::get_if<SpacesRequest::CreatePath>(&request.value)) {
    auto done = co_await create_path(client, api_root, path->owner, path->space, path->path);
    if (done) {
      send(Event{Event::PathCreated{path->owner, path->space, path->path}});
    } else {
      send(Event{Event::PathCreateFailed{std::move(done.error())}});
    }
  } else if (auto* save = std::get_if<SpacesRequest::SaveFile>(&request.value)) {
    auto done = co_await save_file(client, api_root, save->owner, save->space, save->path, std::move(save->content),
                                   save->etag, save->content_type);
    if (done) {
      send(Event{Event::FileSaved{save->owner, save->space, save->path}});
    } else {
      send(Event{Event::FileSaveFailed{std::move(done.error())}});
    }
  } else if (auto* local = std::get_if<SpacesRequest::ListLocalDirectory>(&request.value)) {
    std::expected<std::vector<LocalEntry>, std::string> entries = std::unexpected(std::string());
    try {
      auto work = [folder = local->path] { return read_local_directory(folder); };
      entries = co_await runtime::run_blocking(std::move(work));
    } catch (const std::exception& e) {
      entries = std::unexpected(fmt::format("Local directory task failed: {}", e.what()));
    }
    if (entries) {
      send(Event{Event::LocalDirectoryListed{local->path, std::move(*entries)}});
    } else {
      send(Event{Event::LocalDirectoryFailed{local->path, std::move(entries.error())}});
    }
  } else if (auto* local_preview = std::get_if<SpacesRequest::PreviewLocalFile>(&request.value)) {
    std::expected<LocalPreview, std::string> got = std::unexpected(std::string());
    try {
      auto work = [file = local_preview->path] { return read_local_preview(file); };
      got = co_await runtime::run_blocking(std::move(work));
    } catch (const std::exception& e) {
      got = std::unexpected(fmt::format("Local preview task failed: {}", e.what()));
    }
    if (got) {
      send(Event{Event::LocalPreviewLoaded{local_preview->path, std::move(got->text), got->truncated}});
    } else {
      send(Event{Event::LocalPreviewFailed{local_preview->path, std::move(got.error())}});
    }
  } else if (auto* upload = std::get_if<SpacesRequest::Upload>(&request.value)) {
    runtime::spawn(upload_items(client, api_root, std::move(upload->owner), std::move(upload->space),
                                std::move(upload->items), events, wake, std::move(upload->hold)));
  } else if (auto* check = std::get_if<SpacesRequest::CheckUpload>(&request.value)) {
    runtime::spawn(check_upload(client, api_root, std::move(*check), events, wake));
  } else if (auto* download = std::get_if<SpacesRequest::Download>(&request.value)) {
    runtime::spawn(download_items(client, api_root, std::move(download->owner), std::move(download->space),
                                  std::move(download->items), events, wake, std::move(download->hold)));
  } else if (auto* check_down = std::get_if<SpacesRequest::CheckDownload>(&request.value)) {
    runtime::spawn(check_download(client, api_root, std::move(*check_down), events, wake));
  } else if (auto* remote = std::get_if<SpacesRequest::DeleteRemote>(&request.value)) {
    runtime::spawn(delete_remote_paths(client, api_root, std::move(remote->owner), std::move(remote->space),
                                       std::move(remote->items), events, wake));
  } else if (auto* local_delete = std::get_if<SpacesRequest::DeleteLocal>(&request.value)) {
    runtime::spawn(delete_local_paths(std::move(local_delete->items), events, wake));
  }
}

}  // namespace

runtime::Task<void> run(Settings settings, RequestReceiver requests, EventSender events, Wake wake, TaskClock clock) {
  auto built = cli::client::build_api_client(settings.token, kClientTimeoutSeconds, settings.ca_bundle);
  if (!built) {
    send_event(events, wake, SpacesEvent{SpacesEvent::BackendFailed{std::move(built.error())}});
    co_return;
  }
  Loop loop{std::move(*built), settings.api_root, events, wake, clock};

  auto [stop_writer, stop_reader] = runtime::latest_cell(false);
  auto [notice_tx, notices] = runtime::unbounded_channel<SpacesLiveNotice>();
  std::optional<runtime::JoinHandle<void>> live_task;
  if (settings.live) {
    live_task = runtime::spawn(run_live_updates(settings.live, events, wake, std::move(stop_reader), std::move(notice_tx)));
  } else {
    notice_tx = NoticeSender();  // no live loop: the notice channel is closed from the start
  }

  co_await loop.reload();
  // Ticks fall on a grid from here; a tick missed while busy fires once, late. The
  // debounce is the reload a catalogue notice asked for, which a Refresh or a tick serves.
  runtime::Select<SpacesRequest, SpacesLiveNotice> select(requests, notices, loop.clock);
  select.every(kReloadEvery);
  loop.deadline = &select.debounce;
  for (;;) {
    auto ready = co_await select.next();
    if (ready.source == runtime::LoopSource::request) {
      if (!ready.request || std::holds_alternative<SpacesRequest::Shutdown>(ready.request->value)) break;
      co_await loop.serve(std::move(*ready.request));
    } else if (ready.source == runtime::LoopSource::trigger) {
      SpacesLiveNotice& notice = *ready.trigger;
      if (auto* changed = std::get_if<SpacesLiveNotice::ContentChanged>(&notice.value)) {
        loop.send(SpacesEvent{SpacesEvent::ContentChanged{std::move(changed->owner), std::move(changed->space)}});
      } else if (!select.debounce) {
        select.debounce = notice_deadline(select.now(), loop.last_load);
      }
    } else {
      select.debounce.reset();
      co_await loop.reload();
    }
  }

  loop.stop_preview();
  stop_writer.send(true);
  if (live_task) (void)co_await runtime::join(*live_task);
}

}  // namespace kavro::apps::spaces::backend
