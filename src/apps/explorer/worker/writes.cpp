// Loading tree nodes and writing to the service's tree.
#include <fmt/format.h>

#include "apps/explorer/worker/backend.hpp"
#include "apps/explorer/worker/inspect.hpp"
#include "platform/json/write.hpp"

namespace kavro::apps::explorer::worker::backend {

namespace {

using Failure = std::variant<api::ApiError, std::string>;

// With two alternatives in the variant, a failure that is not an ApiError must hold the string, so
// the std::get cannot throw for a wrong type.
std::string failure_text(const Failure& failure) {
  if (const auto* error = std::get_if<api::ApiError>(&failure)) return api::to_string(*error);
  return std::get<std::string>(failure);
}

void show(ExplorerSnapshot& snapshot, std::string title, std::string message) {
  set_notice(snapshot, ExplorerNotice::make(std::move(title), std::move(message)));
}

// Null covers both a node that is no file and a file whose content is not loaded. The pointer
// leads into `entry` and is valid only as long as that is.
const tree::File* loaded_file(const tree::TreeEntry& entry) {
  const auto* file = std::get_if<tree::File>(&entry.node);
  return file != nullptr && file->content ? file : nullptr;
}

// Common path of the PATCH, PUT and DELETE requests. Header, transport and status failures all
// come back as ApiError, so a caller that gets a response knows its status passed the check.
platform::runtime::Task<std::expected<api::ApiResponse, api::ApiError>> send_write(api::ExplorerApiClient& client,
                                                                                   std::string method,
                                                                                   std::string path, bool confirmed,
                                                                                   std::string content_type,
                                                                                   std::optional<std::string> body) {
  // Headers come first because they can fail, and then nothing has been sent.
  auto headers = api::write_headers(client, confirmed);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  platform::http::Request request;
  request.url = api::resolve_url(client, path);
  request.headers = std::move(*headers);
  request.content_type = std::move(content_type);
  if (body) request.body = std::move(*body);
  auto response = co_await api::send_logged(client, std::move(request), std::move(method));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (auto status = api::check_status(*response); !status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*response);
}

// A typed name becomes one path segment: separators and dot names would send
// the write somewhere else.
std::optional<std::string> name_problem(std::string_view name) {
  if (name.empty()) return "The name is empty";
  if (name == "." || name == "..") return fmt::format("Invalid name: {}", name);
  // A slash would add a segment, "?" would start a query and "#" a fragment, so "a/b" is refused,
  // not written as b below a.
  if (name.find_first_of("/?#") != std::string_view::npos) {
    return fmt::format("Invalid name: {} (\"/\", \"?\" and \"#\" cannot be part of a name)", name);
  }
  return std::nullopt;
}

// Serves both rename and duplicate. After the PATCH succeeds, the selection moves to the new name
// and the parent's listing is fetched again, so that the tree learns of the change. A failed
// reload is returned as a failure although the write has been made.
platform::runtime::Task<std::expected<void, Failure>> patch_selection(api::ExplorerApiClient& client,
                                                                      ExplorerSnapshot& snapshot,
                                                                      std::string new_name, bool copy,
                                                                      bool confirmed) {
  if (snapshot.selection.empty()) co_return std::unexpected(Failure{std::string("No item selected")});
  if (auto problem = name_problem(new_name)) co_return std::unexpected(Failure{std::move(*problem)});
  std::string body;
  std::string content_type;
  // The request form tells the two apart: a copy is a JSON object with the name and a copy flag, a
  // rename is the bare name as plain text.
  if (copy) {
    platform::json::Value value = platform::json::Value::object();
    value["name"] = new_name;
    value["copy"] = true;
    body = platform::json::dump(value);
    content_type = "application/json";
  } else {
    body = new_name;
    content_type = "text/plain";
  }
  auto sent = co_await send_write(client, "PATCH", snapshot.selection.back(), confirmed, std::move(content_type),
                                  std::move(body));
  if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});

  const bool top = snapshot.selection.size() == 1;
  const std::string parent = top ? std::string() : snapshot.selection[snapshot.selection.size() - 2];
  // Changed only after the write went through, so a failure leaves the selection on the old item.
  // With /v1/a and /v1/a/b selected, the new name c gives /v1/a and /v1/a/c.
  snapshot.selection.back() = fmt::format("{}/{}", parent, new_name);
  if (top) {
    // The root has no entry of its own, so its merge always "fails" with
    // "No meta for root node"; the listing was merged, which is all a reload asks.
    std::vector<std::string> root_path;
    std::string root_resource;
    auto reloaded = co_await fetch_node(client, snapshot, std::move(root_path), std::move(root_resource));
    if (!reloaded && reloaded.error() != "No meta for root node") {
      co_return std::unexpected(Failure{std::move(reloaded.error())});
    }
    co_return std::expected<void, Failure>{};
  }
  std::vector<std::string> parent_path(snapshot.selection.begin(), snapshot.selection.end() - 1);
  auto found = tree::find_node(*snapshot.tree, parent_path);
  // The write has succeeded by now; a parent that is not in the tree just means there is no
  // listing to refresh.
  if (!found || found->entry == nullptr) co_return std::expected<void, Failure>{};
  // Copied out because fetch_node replaces the snapshot's tree, and `found` points into the old
  // one.
  std::string uri = found->entry->info.uri;
  auto reloaded = co_await fetch_node(client, snapshot, std::move(parent_path), std::move(uri));
  if (!reloaded) co_return std::unexpected(Failure{std::move(reloaded.error())});
  co_return std::expected<void, Failure>{};
}

// The write itself; the caller handles its failure in one place.
platform::runtime::Task<std::expected<void, Failure>> write_op(ExplorerBackend& backend, ExplorerSnapshot& snapshot,
                                                               const ExplorerOp& op, bool confirmed) {
  auto& client = backend.client;
  using R = std::expected<void, Failure>;
  if (const auto* create = std::get_if<op::Create>(&op)) {
    // back() on an empty vector is undefined, so each branch that uses it checks first, although
    // perform_write has already turned such operations away.
    if (snapshot.selection.empty()) co_return R{};
    if (auto problem = name_problem(create->name)) co_return std::unexpected(Failure{std::move(*problem)});
    // The name is appended to the last selected path: with /v1/a selected, b is created at
    // /v1/a/b.
    std::string path = fmt::format("{}/{}", snapshot.selection.back(), create->name);
    auto sent = co_await send_write(client, "PUT", std::move(path), confirmed, "", std::nullopt);
    if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});
    (void)co_await load_selection(client, backend, snapshot);
    // The reload's result is dropped on purpose: the item exists by now, and a failed refresh must
    // not read as a failed create.
    co_return R{};
  }
  if (const auto* post = std::get_if<op::Post>(&op)) {
    if (snapshot.selection.empty()) co_return R{};
    if (auto problem = name_problem(post->name)) co_return std::unexpected(Failure{std::move(*problem)});
    std::string path = fmt::format("{}/{}", snapshot.selection.back(), post->name);
    auto sent = co_await api::post_text(client, std::move(path), "", confirmed);
    if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});
    (void)co_await load_selection(client, backend, snapshot);
    co_return R{};
  }
  if (std::holds_alternative<op::Delete>(op)) {
    if (snapshot.selection.empty()) co_return R{};
    auto sent = co_await send_write(client, "DELETE", snapshot.selection.back(), confirmed, "", std::nullopt);
    if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});
    // Must come before the reload: load_selection reads the selection, which has to name the
    // parent now that the item is gone.
    snapshot.selection.pop_back();
    auto loaded = co_await load_selection(client, backend, snapshot);
    // Shown here and not returned, since the delete itself succeeded.
    if (!loaded) show_error(snapshot, loaded.error());
    co_return R{};
  }
  if (const auto* mail = std::get_if<op::Mail>(&op)) {
    const VisualRef ref = find_visual_resource(snapshot.selection);
    // An empty optional also compares unequal to Mail, so this covers a selection without any
    // visual resource.
    if (ref.kind != services::resource_catalog::Kind::Mail) co_return std::unexpected(Failure{std::string("Not a mail node")});
    auto sent = co_await api::post_text(client, ref.path + "/status", mail->test ? "test" : "send", confirmed);
    if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});
    // The log is opened after the status post, so the user sees the outcome of the send or test.
    co_await reveal_path(client, backend, snapshot, ref.path + "/log");
    co_return R{};
  }
  if (const auto* rename = std::get_if<op::Rename>(&op)) {
    co_return co_await patch_selection(client, snapshot, rename->new_name, false, confirmed);
  }
  if (const auto* duplicate = std::get_if<op::Duplicate>(&op)) {
    co_return co_await patch_selection(client, snapshot, duplicate->new_name, true, confirmed);
  }
  if (const auto* write = std::get_if<op::WriteContent>(&op)) {
    // The target is the path carried by the operation, not the current selection.
    auto sent = co_await api::post_text(client, write->path, write->content, confirmed);
    if (!sent) co_return std::unexpected(Failure{std::move(sent.error())});
    // Readable content is shown by loading the selection again; otherwise the service's reply is
    // shown under the written path.
    if (write->readable) {
      (void)co_await load_and_show(client, backend, snapshot);
    } else {
      show(snapshot, write->path, sent->body);
    }
    co_return R{};
  }
  // An operation that none of the branches above handles does nothing and counts as success.
  co_return R{};
}

}  // namespace

// Lists each path from the first segment below /v1 down to the full one, shortest first: "/v1/a/b"
// gives "/v1/a" and "/v1/a/b". A path without the prefix, such as "a/b", gives the same. "/v1"
// alone gives an empty list, which stands for the root.
std::vector<std::string> ancestor_paths(std::string_view path) {
  while (path.starts_with("/v1")) path.remove_prefix(3);
  std::vector<std::string> out;
  std::string current = "/v1";
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Doubled and trailing slashes leave empty pieces; skipping them makes "a//b/" equal to "a/b".
    if (piece.empty()) continue;
    current += '/';
    current += piece;
    out.push_back(current);
  }
  return out;
}

// Puts a fresh copy of the root in the snapshot and returns it for changes, so whoever shares the
// former pointer keeps an unchanged root. Pointers from an earlier find_node lead into the former
// tree and must not be used after this call. The returned reference holds until snapshot.tree is
// replaced again.
tree::TreeNode& writable_tree(ExplorerSnapshot& snapshot) {
  auto copy = std::make_shared<tree::TreeNode>(*snapshot.tree);
  // Taken before the move below, which leaves `copy` null.
  tree::TreeNode& root = *copy;
  snapshot.tree = std::move(copy);
  return root;
}

// Fetches `resource_path` and merges the answer into the tree at `id_path`. The result is a copy
// of the merged entry, so it stays usable when a later fetch replaces the tree.
platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> fetch_node(api::ExplorerApiClient& client,
                                                                                ExplorerSnapshot& snapshot,
                                                                                std::vector<std::string> id_path,
                                                                                std::string resource_path) {
  auto entry = co_await api::inspect(client, resource_path);
  if (!entry) co_return std::unexpected(fmt::format("Fetching {} failed: {}", resource_path, api::to_string(entry.error())));
  // Comes after the fetch, so a failed request leaves the snapshot's tree as it was. A failed
  // merge does not: the new copy is already in place, which patch_selection relies on when it
  // reloads the root.
  tree::TreeNode& root = writable_tree(snapshot);
  auto applied = tree::apply_listing(root, id_path, entry->info, std::move(entry->node));
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return tree::TreeEntry{applied->entry->info, *applied->node};
}

// Fetches the selected node anew. For a link it reveals the target instead and moves the selection
// there, so callers must expect snapshot.selection to change.
platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> load_selection(api::ExplorerApiClient& client,
                                                                                    ExplorerBackend& backend,
                                                                                    ExplorerSnapshot& snapshot) {
  // The root has no entry, so an empty selection is not even looked up and ends as "No selection".
  auto found = snapshot.selection.empty() ? std::nullopt : tree::find_node(*snapshot.tree, snapshot.selection);
  if (!found || found->entry == nullptr) co_return std::unexpected(std::string("No selection"));
  if (const auto* link = std::get_if<tree::Link>(found->node); link != nullptr && link->target) {
    // Copied because reveal_path replaces the tree that the link lives in.
    std::string target = *link->target;
    co_await reveal_path(client, backend, snapshot, target);
    snapshot.selection = ancestor_paths(target);
    // reveal_path returns nothing and reports its own errors, so a second lookup is what tells
    // whether the target was reached.
    auto again = tree::find_node(*snapshot.tree, snapshot.selection);
    if (!again || again->entry == nullptr) co_return std::unexpected(std::string("Link target not found in tree"));
    co_return tree::TreeEntry{again->entry->info, *again->node};
  }
  std::string uri = found->entry->info.uri;
  co_return co_await fetch_node(client, snapshot, snapshot.selection, std::move(uri));
}

// A file with content becomes a notice, and any other node closes the content view. On failure the
// view is left alone and the error goes to the caller.
platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> load_and_show(api::ExplorerApiClient& client,
                                                                                   ExplorerBackend& backend,
                                                                                   ExplorerSnapshot& snapshot) {
  auto loaded = co_await load_selection(client, backend, snapshot);
  if (!loaded) co_return loaded;
  if (const auto* file = loaded_file(*loaded)) {
    show(snapshot, loaded->info.uri, *file->content);
  } else {
    leave_content(snapshot);
  }
  co_return loaded;
}

// Fetches from the top down, because each listing is merged below the one before: for "/v1/a/b"
// first /v1/a, then /v1/a/b. The walk ends early at the first failure or the first file with
// content.
platform::runtime::Task<void> reveal_path(api::ExplorerApiClient& client, ExplorerBackend& backend,
                                          ExplorerSnapshot& snapshot, std::string path) {
  const std::vector<std::string> ancestors = ancestor_paths(path);
  std::vector<std::string> id_path;
  for (const std::string& ancestor : ancestors) {
    id_path.push_back(ancestor);
    auto fetched = co_await fetch_node(client, snapshot, id_path, ancestor);
    if (!fetched) {
      show_error(snapshot, std::move(fetched.error()));
      // Deeper levels would have no parent in the tree to be merged under.
      break;
    }
    if (const auto* file = loaded_file(*fetched)) {
      show(snapshot, fetched->info.uri, *file->content);
      break;
    }
  }
  // Sent even when the walk stopped early, and with the full list of ancestors.
  send_event(backend, event::Reveal{ancestors});
}

// Entry point for writes. False means nothing was carried out, either for lack of a selection or
// because a confirmation is awaited; true means the operation is over, including when it failed
// and the error was shown.
platform::runtime::Task<bool> perform_write(ExplorerBackend& backend, ExplorerSnapshot& snapshot, ExplorerOp op,
                                            bool confirmed, bool asked_here) {
  if ((std::holds_alternative<op::Create>(op) || std::holds_alternative<op::Post>(op) ||
       std::holds_alternative<op::Delete>(op)) &&
      snapshot.selection.empty()) {
    co_return false;
  }
  // A folder goes with everything in it and no revision history brings it
  // back: one key press is not enough, whatever the service would ask.
  if (std::holds_alternative<op::Delete>(op) && !confirmed && !asked_here) {
    // A node missing from the tree leaves the kind empty, which matches neither folder kind, so
    // the request goes on to the service.
    const auto found = tree::find_node(*snapshot.tree, snapshot.selection);
    const auto kind = found && found->entry ? std::optional(found->entry->info.type_) : std::nullopt;
    if (kind == tree::NodeKind::Directory || kind == tree::NodeKind::SystemDirectory) {
      // The selection is held along with the operation, because the operation acts on whatever is
      // selected and the user may move before answering. held_here records which side asked: true
      // for this question, false for one from the service.
      backend.held_operation = op;
      backend.held_selection = snapshot.selection;
      backend.held_here = true;
      send_event(backend, event::ConfirmationRequired{
                              fmt::format("Delete the folder {} and everything in it?", snapshot.selection.back()), true});
      co_return false;
    }
  }
  // The operation is passed by reference and not moved, since it may have to be held below.
  auto written = co_await write_op(backend, snapshot, op, confirmed);
  if (written) co_return true;
  const auto* error = std::get_if<api::ApiError>(&written.error());
  // Only an unconfirmed write is held. If the service asks again after a confirmation, that is
  // shown as an error, so the question cannot repeat forever.
  if (!confirmed && error != nullptr && error->is<api::ApiError::ConfirmationRequired>()) {
    backend.held_operation = op;
    backend.held_selection = snapshot.selection;
    backend.held_here = false;
    send_event(backend, event::ConfirmationRequired{std::get<api::ApiError::ConfirmationRequired>(error->value).message});
    co_return false;
  }
  show_error(snapshot, failure_text(written.error()));
  co_return true;
}

}  // namespace kavro::apps::explorer::worker::backend
