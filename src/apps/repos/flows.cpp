// The flows the task runs for the view's requests: tags, create with roll-back, settings,
// update, delete, and the Git browsing. Each ends with exactly one event.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "services/service_create.hpp"
#include "services/client/transport.hpp"
#include "common/ui/tags_order.hpp"

namespace kavro::apps::repos::backend {
namespace {

// The flows below publish their results through this helper, which passes the wake handle along
// with the event queue.
void emit(const FlowContext& context, ReposEvent event) { send_event(context.events, context.wake, std::move(event)); }

// The cases must follow the order of kSettingsFiles, since callers use one index for both the path
// and the text. Index 5 and anything above fall to the default branch.
const std::string& setting_text(const RepoForm& form, std::size_t index) {
  switch (index) {
    case 0: return form.name;
    case 1: return form.summary;
    case 2: return form.description;
    case 3: return form.type;
    case 4: return form.build_disk;
    default: return form.default_branch;
  }
}

// Steps 4-7 of a create: the settings, the visibility, the tags; the first failure.
Fetch<void> fill_new_repo(const FlowContext& context, const RepoForm& form) {
  // The bound i + 1 leaves out the last settings file, which pairs with the default branch and has
  // its own rule below.
  for (std::size_t i = 0; i + 1 < std::size(kSettingsFiles); ++i) {
    const std::string& text = setting_text(form, i);
    // A new repository has no earlier value to clear, so an empty text needs no write. apply_edits
    // differs: there an empty text may be the edit itself.
    if (text.empty()) continue;
    auto written = co_await write_setting(context.client, context.api_root, form.owner, form.id,
                                          std::string(kSettingsFiles[i]), text);
    if (!written) co_return written;
  }
  // "main" is the service's own default; anything else, an empty text too, is written.
  if (form.default_branch != "main") {
    auto written = co_await write_setting(context.client, context.api_root, form.owner, form.id,
                                          "config/branch/default", form.default_branch);
    if (!written) co_return written;
  }
  // A private repository makes no visibility call at all.
  if (form.is_public) {
    auto shared = co_await set_visibility(context.client, context.api_root, form.owner, form.id, true);
    if (!shared) co_return shared;
  }
  // Tags are set one at a time in the form's order. A failure part way leaves the earlier ones in
  // place, and create_repo undoes them by deleting the repository.
  for (const std::string& tag : form.tags) {
    auto tagged = co_await update_tag(context.client, context.api_root, form.owner, form.id, tag, true);
    if (!tagged) co_return tagged;
  }
  co_return Outcome{};
}

// The edits of an update, in order, counting those that were applied.
runtime::Task<std::expected<void, std::pair<std::string, std::size_t>>> apply_edits(const FlowContext& context,
                                                                                    const RepoForm& before,
                                                                                    const RepoForm& after) {
  std::size_t applied = 0;
  // Captures `applied` by reference, so the error carries the count as it stands at the moment of
  // failure, not when the lambda was made.
  auto failed = [&](std::string message) {
    return std::unexpected(std::make_pair(std::move(message), applied));
  };
  // Unlike a create, this covers the whole settings table and writes changed texts even when they
  // are empty, which is how a setting gets cleared. Unchanged settings cost no request and are not
  // counted.
  for (std::size_t i = 0; i < std::size(kSettingsFiles); ++i) {
    const std::string& text = setting_text(after, i);
    if (text == setting_text(before, i)) continue;
    auto written = co_await write_setting(context.client, context.api_root, after.owner, after.id,
                                          std::string(kSettingsFiles[i]), text);
    if (!written) co_return failed(std::move(written.error()));
    ++applied;
  }
  if (after.is_public != before.is_public) {
    auto shared = co_await set_visibility(context.client, context.api_root, after.owner, after.id, after.is_public);
    if (!shared) co_return failed(std::move(shared.error()));
    ++applied;
  }
  // As sets, the tags compare without regard to order or duplicates. Going from {a, b} to {b, c}
  // removes a, then adds c, and counts two changes; b is left alone.
  const std::set<std::string> old_tags(before.tags.begin(), before.tags.end());
  const std::set<std::string> new_tags(after.tags.begin(), after.tags.end());
  for (const std::string& tag : old_tags) {
    if (new_tags.contains(tag)) continue;
    auto removed = co_await update_tag(context.client, context.api_root, after.owner, after.id, tag, false);
    if (!removed) co_return failed(std::move(removed.error()));
    ++applied;
  }
  for (const std::string& tag : new_tags) {
    if (old_tags.contains(tag)) continue;
    auto added = co_await update_tag(context.client, context.api_root, after.owner, after.id, tag, true);
    if (!added) co_return failed(std::move(added.error()));
    ++applied;
  }
  co_return std::expected<void, std::pair<std::string, std::size_t>>{};
}

// The commit's message, or nothing on any failure.
runtime::Task<std::optional<std::string>> commit_message(const services::client::HttpClient& client, std::string url) {
  platform::http::Request request = services::text_get(std::move(url));
  auto response = co_await services::client::execute(client, std::move(request));
  // A transport error and a bad status both become an absent message, so load_commit can still
  // show the files without it.
  if (!response || !services::ok_status(response->status)) co_return std::nullopt;
  co_return std::move(response->body);
}

}  // namespace

// The failing branches below only fill `message` and share the final emit. Success emits its own
// event and returns early, which keeps the flow to one event.
runtime::Task<void> load_tag_catalog(const FlowContext& context) {
  auto url = services::tags_url(context.api_root);
  if (!url) {
    emit(context, ReposEvent{ReposEvent::TagCatalogFailed{std::move(url.error())}});
    co_return;
  }
  platform::http::Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(context.client, std::move(request));
  std::string message;
  if (!response) {
    message = fmt::format("Could not load tags: {}", response.error().text);
  } else if (!services::ok_status(response->status)) {
    message = services::check_response("Could not load tags", *response);
  } else if (auto entries = read_directory_listing(*response); !entries) {
    message = fmt::format("Invalid tag catalog response: {}", entries.error());
  } else {
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (DirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
    // Just the entry names are kept from the listing, then merged with the system tags, so those
    // do not depend on the service listing them.
    emit(context, ReposEvent{ReposEvent::TagCatalogLoaded{common::ui::tags_order::merge_with_system_tags(std::move(names))}});
    co_return;
  }
  emit(context, ReposEvent{ReposEvent::TagCatalogFailed{std::move(message)}});
}

// Emits the outcome as an event and also returns it, so the caller can act on success. The
// request's fields are moved out only after update_tag has finished with them.
runtime::Task<bool> change_tag(const FlowContext& context, ReposRequest::UpdateTag request) {
  auto changed = co_await update_tag(context.client, context.api_root, request.owner, request.id, request.tag,
                                     request.add);
  if (!changed) {
    emit(context, ReposEvent{ReposEvent::TagChangeFailed{std::move(request.owner), std::move(request.id),
                                                         std::move(changed.error())}});
    co_return false;
  }
  emit(context, ReposEvent{ReposEvent::TagChanged{std::move(request.owner), std::move(request.id),
                                                  std::move(request.tag), request.add}});
  co_return true;
}

// The order is: form the URL, check that nothing is there, create, fill, then reload and report.
// Up to the PUT a failure just reports. Once the repository exists, a failed step must also remove
// it.
runtime::Task<void> create_repo(const FlowContext& context, RepoForm form) {
  const std::string label = repo_key(form.owner, form.id);
  auto url = repo_url(context.api_root, form.owner, form.id);
  if (!url) {
    emit(context, ReposEvent{ReposEvent::CreateFailed{std::move(url.error())}});
    co_return;
  }
  {
    // A repository already there is never created over: the settings would rewrite it,
    // and a failed step's roll-back would delete it.
    platform::http::Request probe;
    // Copied rather than moved, because the PUT below needs the same URL again.
    probe.url = *url;
    probe.headers.set("Accept", "application/json");
    auto there = co_await services::client::execute(context.client, std::move(probe));
    std::optional<std::string> refused;
    // A probe that fails in transport refuses as well: whether the repository exists is then
    // unknown, and going on could overwrite one.
    if (!there) {
      refused = fmt::format("Could not create @{}: {}", label, there.error().text);
    } else {
      refused = services::refuse_existing(fmt::format("Could not create @{}", label), "repository", *there);
    }
    if (refused) {
      emit(context, ReposEvent{ReposEvent::CreateFailed{std::move(*refused)}});
      co_return;
    }
  }
  platform::http::Request request;
  request.method = "PUT";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(context.client, std::move(request));
  if (!response) {
    emit(context, ReposEvent{ReposEvent::CreateFailed{fmt::format("Could not create @{}: {}", label,
                                                                  response.error().text)}});
    co_return;
  }
  if (!services::ok_status(response->status)) {
    emit(context, ReposEvent{ReposEvent::CreateFailed{
                      services::check_response(fmt::format("Could not create @{}", label), *response)}});
    co_return;
  }
  // From here the repository is this flow's own, which is what makes deleting it on failure
  // correct. Moving any of these steps before the PUT would break that.
  auto filled = co_await fill_new_repo(context, form);
  if (!filled) {
    // Nothing half-made is left behind: the new repository goes again.
    auto removed = co_await delete_repo(context.client, context.api_root, form.owner, form.id);
    // The failure that caused the roll-back comes first in the message, and the roll-back's own
    // error is added when the deletion fails too, so the user knows that something remains.
    std::string message = removed ? fmt::format("{}; the partial repository was removed", filled.error())
                                  : fmt::format("{}; rollback also failed: {}", filled.error(), removed.error());
    emit(context, ReposEvent{ReposEvent::CreateFailed{std::move(message)}});
    co_return;
  }
  // The reload is awaited before the event, so RepoCreated is sent only once the reload has ended.
  co_await context.reload();
  emit(context, ReposEvent{ReposEvent::RepoCreated{label}});
}

// Has no failure event: a setting that cannot be read, for whatever reason, is reported as its
// default, "4g" for the disk and "main" for the branch.
runtime::Task<void> load_settings(const FlowContext& context, ReposRequest::LoadSettings request) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto disk = read_setting(context.client, context.api_root, request.owner, request.id, "config/build_disk");
  auto branch = read_setting(context.client, context.api_root, request.owner, request.id, "config/branch/default");
  // The two reads run side by side and the await ends when both have. A read that returns an error
  // is an ordinary result here, so it does not cancel the other one. The request is moved from
  // only afterwards.
  auto both = std::move(disk) && std::move(branch);
  auto [build_disk, default_branch] = co_await std::move(both);
  emit(context, ReposEvent{ReposEvent::SettingsLoaded{std::move(request.owner), std::move(request.id),
                                                      build_disk.value_or("4g"), default_branch.value_or("main")}});
}

// Edits are not rolled back on failure; the message says how many took effect. If nothing differs,
// no edit is sent, and the flow still reloads and reports success.
runtime::Task<void> update_repo(const FlowContext& context, RepoForm before, RepoForm after) {
  const std::string label = repo_key(after.owner, after.id);
  auto applied = co_await apply_edits(context, before, after);
  if (!applied) {
    auto& [message, count] = applied.error();
    // With count 1 the text ends "; 1 earlier change was already applied", with 3 "; 3 earlier
    // changes were already applied". At 0 the message stays as it came.
    if (count > 0) {
      message = fmt::format("{}; {} earlier change{} already applied", message, count, count == 1 ? " was" : "s were");
    }
    emit(context, ReposEvent{ReposEvent::UpdateFailed{std::move(message)}});
    co_return;
  }
  co_await context.reload();
  emit(context, ReposEvent{ReposEvent::RepoUpdated{label}});
}

runtime::Task<void> remove_repo(const FlowContext& context, ReposRequest::DeleteRepo request) {
  auto removed = co_await delete_repo(context.client, context.api_root, request.owner, request.id);
  if (!removed) {
    emit(context, ReposEvent{ReposEvent::DeleteFailed{std::move(removed.error())}});
    co_return;
  }
  // Here the event goes out before the reload, the reverse of create and update, so the view hears
  // of the deletion without waiting for a new listing.
  emit(context, ReposEvent{ReposEvent::RepoDeleted{repo_key(request.owner, request.id)}});
  co_await context.reload();
}

runtime::Task<void> load_refs(const FlowContext& context, ReposRequest::LoadRefs request) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto branches_url = repo_path_url(context.api_root, request.owner, request.id, "branches");
  auto commits_url = repo_path_url(context.api_root, request.owner, request.id, "commits");
  // Both URLs are checked before any request is sent. If both are bad, the branches' error is the
  // one reported.
  if (!branches_url || !commits_url) {
    std::string message = !branches_url ? std::move(branches_url.error()) : std::move(commits_url.error());
    emit(context, ReposEvent{ReposEvent::RefsFailed{std::move(request.owner), std::move(request.id), std::move(message)}});
    co_return;
  }
  auto branches = git_list(context.client, std::move(*branches_url),
                           fmt::format("Could not load branches for @{}/{}", request.owner, request.id), true);
  auto commits = git_list(context.client, std::move(*commits_url),
                          fmt::format("Could not load commits for @{}/{}", request.owner, request.id), true);
  // Branches and commits are fetched side by side, and both must succeed: one failed list fails
  // the whole answer, even if the other has arrived.
  auto both = std::move(branches) && std::move(commits);
  auto [branch_rows, commit_rows] = co_await std::move(both);
  if (!branch_rows || !commit_rows) {
    std::string message = !branch_rows ? std::move(branch_rows.error()) : std::move(commit_rows.error());
    emit(context, ReposEvent{ReposEvent::RefsFailed{std::move(request.owner), std::move(request.id), std::move(message)}});
    co_return;
  }
  // The last use of the request's owner and id, hence the moves. The failure branches above move
  // them too, but each of those returns.
  ReposEvent::RefsLoaded loaded{std::move(request.owner), std::move(request.id), {}, {}};
  for (const RawGitEntry& row : *branch_rows) {
    // A row that branch_item cannot turn into an item is skipped without an error, so the view may
    // get fewer branches than the service listed. Commits are treated the same way below.
    if (auto item = branch_item(row)) loaded.branches.push_back(std::move(*item));
  }
  for (const RawGitEntry& row : *commit_rows) {
    if (auto item = commit_item(row)) loaded.commits.push_back(std::move(*item));
  }
  emit(context, ReposEvent{std::move(loaded)});
}

// Fetches the commit's message and its top directory together. The listing is required, while a
// missing message is passed on as an empty text.
runtime::Task<void> load_commit(const FlowContext& context, ReposRequest::LoadCommit request) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto url = commit_message_url(context.api_root, request.owner, request.id, request.commit);
  if (!url) {
    emit(context, ReposEvent{ReposEvent::CommitFailed{std::move(request.owner), std::move(request.id),
                                                      std::move(request.commit), std::move(url.error())}});
    co_return;
  }
  auto message = commit_message(context.client, std::move(*url));
  // The empty path asks for the top directory of the commit; load_tree is the flow that lists a
  // given path.
  auto listing = list_directory(context.client, context.api_root, request.owner, request.id, request.commit, "");
  auto both = std::move(message) && std::move(listing);
  auto [text, entries] = co_await std::move(both);
  if (!entries) {
    emit(context, ReposEvent{ReposEvent::CommitFailed{std::move(request.owner), std::move(request.id),
                                                      std::move(request.commit), std::move(entries.error())}});
    co_return;
  }
  emit(context, ReposEvent{ReposEvent::CommitLoaded{std::move(request.owner), std::move(request.id),
                                                    std::move(request.commit), text.value_or(""),
                                                    std::move(*entries)}});
}

// Both outcomes carry the owner, id, commit and path, so an answer can be matched to the directory
// that was asked for.
runtime::Task<void> load_tree(const FlowContext& context, ReposRequest::LoadTree request) {
  auto entries = co_await list_directory(context.client, context.api_root, request.owner, request.id, request.commit,
                                         request.path);
  if (!entries) {
    emit(context, ReposEvent{ReposEvent::TreeFailed{std::move(request.owner), std::move(request.id),
                                                    std::move(request.commit), std::move(request.path),
                                                    std::move(entries.error())}});
    co_return;
  }
  emit(context, ReposEvent{ReposEvent::TreeLoaded{std::move(request.owner), std::move(request.id),
                                                  std::move(request.commit), std::move(request.path),
                                                  std::move(*entries)}});
}

// Fetches one file's blob and reports it, unless `stopped` has been set by the time the fetch
// ends. A null `stopped` means that the flow cannot be called off.
runtime::Task<void> load_preview(const FlowContext& context, ReposRequest::LoadPreview request,
                                 std::shared_ptr<const std::atomic<bool>> stopped) {
  // The inner coroutine gathers every failure into one error value, so the stop check and the
  // reporting are written once below. It captures by reference and so depends on `fetch`,
  // `request` and `context` outliving it; the named lambda stays alive across the await.
  auto fetch = [&]() -> Fetch<RawBlob> {
    auto url = git_files_url(context.api_root, request.owner, request.id, request.commit, request.path);
    if (!url) co_return std::unexpected(std::move(url.error()));
    platform::http::Request get;
    get.url = std::move(*url);
    get.headers.set("Accept", "application/json");
    auto response = co_await services::client::execute(context.client, std::move(get));
    if (!response) co_return std::unexpected(fmt::format("Could not preview {}: {}", request.path, response.error().text));
    if (!services::ok_status(response->status)) {
      co_return std::unexpected(services::check_response(fmt::format("Could not preview {}", request.path), *response));
    }
    auto blob = read_blob(response->body);
    if (!blob) co_return std::unexpected(fmt::format("Invalid Git blob response for {}: {}", request.path, blob.error()));
    co_return std::move(*blob);
  };
  auto fetching = fetch();
  auto blob = co_await std::move(fetching);
  // The flag is read once, after the fetch, so it does not cut the request short. A stopped flow
  // sends no event, neither a preview nor a failure, so nothing may wait for one.
  if (stopped && stopped->load()) co_return;
  if (!blob) {
    emit(context, ReposEvent{ReposEvent::PreviewFailed{std::move(request.owner), std::move(request.id),
                                                       std::move(request.commit), std::move(request.path),
                                                       std::move(blob.error())}});
    co_return;
  }
  // The request's strings are moved only now, after the fetch that referred to them has finished.
  emit(context, ReposEvent{ReposEvent::PreviewLoaded{file_preview(std::move(request.owner), std::move(request.id),
                                                                  std::move(request.commit), std::move(request.path),
                                                                  std::move(*blob))}});
}

}  // namespace kavro::apps::repos::backend
