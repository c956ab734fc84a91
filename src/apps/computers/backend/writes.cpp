// Changes to single computers: tags, delete, create with its roll-back, save.
#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
using platform::http::Request;

namespace {

bool ok_status(int status) { return status >= 200 && status <= 299; }

// One request with "Accept: application/json"; a refusal is worded by the response
// check with `context`, a failure to send as "{context}: {error}".
Fetch<void> send_checked(const Client& client, Request request, std::string context) {
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", context, response.error().text));
  if (!ok_status(response->status)) co_return std::unexpected(services::check_response(context, *response));
  co_return std::expected<void, std::string>{};
}

// A planned file write of a create or a save.
Fetch<void> write_file(const Client& client, const std::string& api_root, const std::string& owner,
                       const std::string& name, const ConfigWrite& write, std::string_view verb) {
  auto url = computer_file_url(api_root, owner, name, write.path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  // A write with content is posted as text; one without content means the file is to go, and
  // becomes a DELETE on the same address.
  if (write.content) {
    request = services::text_post(std::move(*url), *write.content);
  } else {
    request.method = "DELETE";
    request.url = std::move(*url);
  }
  auto sent = co_await send_checked(client, std::move(request), fmt::format("Could not {} @{}/{} at {}", verb, owner, name, write.path));
  co_return sent;
}

}  // namespace

// Attaching is a PUT and removing a DELETE on the tag's own address. The failure text follows the
// same flag, for example "Could not attach tag `web` to @ann/box".
Fetch<void> update_tag(const Client& client, std::string api_root, std::string owner, std::string name,
                       std::string tag, bool attach) {
  auto url = computer_tag_url(api_root, owner, name, tag);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = attach ? "PUT" : "DELETE";
  request.url = std::move(*url);
  std::string context = fmt::format("Could not {} tag `{}` {} @{}/{}", attach ? "attach" : "remove", tag,
                                    attach ? "to" : "from", owner, name);
  auto sent = co_await send_checked(client, std::move(request), std::move(context));
  co_return sent;
}

// Sends the request itself instead of through send_checked, so a refusal is worded by its HTTP
// status alone. The roll-back of a create uses it too.
Fetch<void> delete_computer(const Client& client, std::string api_root, std::string owner, std::string name) {
  auto url = computer_url(api_root, owner, name);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.method = "DELETE";
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("Could not delete @{}/{}: {}", owner, name, response.error().text));
  if (!ok_status(response->status)) {
    co_return std::unexpected(fmt::format("Could not delete @{}/{} (HTTP {})", owner, name, response->status));
  }
  co_return std::expected<void, std::string>{};
}

// Returns a text in both cases, never an error: the first failure stays in front and the outcome
// of the clean-up is added. "disk refused" becomes "disk refused; the partial computer was
// removed", or ends with the reason the removal failed.
rt::Task<std::string> roll_back_create(const Client& client, std::string api_root, std::string owner,
                                       std::string name, std::string message) {
  auto deleted = co_await delete_computer(client, std::move(api_root), std::move(owner), std::move(name));
  if (deleted) co_return fmt::format("{}; the partial computer was removed", message);
  co_return fmt::format("{}; rollback also failed: {}", message, deleted.error());
}

// Creates the computer, then writes its files and tags one after another. The first failure after
// the creation stops the work and removes the computer again; success returns "owner/name".
Fetch<std::string> create_computer(const Client& client, std::string api_root, MachineConfig config) {
  const std::string label = fmt::format("{}/{}", config.owner, config.name);
  auto url = computer_url(api_root, config.owner, config.name);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request create;
  create.method = "PUT";
  create.url = std::move(*url);
  // Only a computer this create made may be deleted by its roll-back: an existing one
  // of the same name is refused here instead of being taken over.
  create.headers.set("If-None-Match", "*");
  auto created = co_await send_checked(client, std::move(create), fmt::format("Could not create @{}", label));
  // No roll-back here: the service has not confirmed a new computer, and a delete could hit an
  // existing one of that name.
  if (!created) co_return std::unexpected(std::move(created.error()));

  std::optional<std::string> failed;
  for (const ConfigWrite& write : create_writes(config)) {
    // The tags go in just before the status write, so they are in place when the status is set.
    // For writes A, status and tags x, y the order is A, x, y, status. The tags depend on this
    // entry: a list without a status write would attach none.
    if (write.path == "status") {
      for (const std::string& tag : config.tags) {
        auto tagged = co_await update_tag(client, api_root, config.owner, config.name, tag, true);
        if (!tagged) {
          failed = std::move(tagged.error());
          break;
        }
      }
      // The break above leaves only the tag loop. This one leaves the loop over the writes, so no
      // status is posted after a failed tag.
      if (failed) break;
    }
    auto written = co_await write_file(client, api_root, config.owner, config.name, write, "configure");
    if (!written) {
      failed = std::move(written.error());
      break;
    }
  }
  if (failed) {
    auto message = co_await roll_back_create(client, api_root, config.owner, config.name, std::move(*failed));
    co_return std::unexpected(std::move(message));
  }
  co_return label;
}

// Applies an edit in the order files, tags, reboot, one request at a time. Nothing is rolled back:
// a failure stops the work, and its message is given the number of changes that did go through.
Fetch<std::string> save_config(const Client& client, std::string api_root, ConfigEdit edit, bool reboot) {
  const MachineConfig& target = edit.edited;
  const std::string label = fmt::format("{}/{}", target.owner, target.name);
  auto writes = config_writes(edit);
  if (!writes) co_return std::unexpected(std::move(writes.error()));
  // Checked before the first request, so a refused reboot leaves the computer untouched.
  if (reboot && target.kind == ComputerType::Ephemeral) {
    co_return std::unexpected(std::string("Ephemeral computers cannot be rebooted; create a new computer"));
  }
  // Compares the tags as loaded with the tags as edited, so only the differences are sent.
  const std::vector<TagChange> tags = tag_changes(edit.loaded.tags, target.tags);
  std::size_t applied = 0;
  for (const ConfigWrite& write : *writes) {
    auto written = co_await write_file(client, api_root, target.owner, target.name, write, "update");
    // `applied` counts finished requests across both loops. If the third file write fails it is 2;
    // if the first tag fails after three files it is 3.
    if (!written) co_return std::unexpected(with_applied_count(std::move(written.error()), applied));
    ++applied;
  }
  for (const TagChange& change : tags) {
    auto changed = co_await update_tag(client, api_root, target.owner, target.name, change.tag, change.attach);
    if (!changed) co_return std::unexpected(with_applied_count(std::move(changed.error()), applied));
    ++applied;
  }
  // Comes last, so the computer restarts only when each file and tag has been accepted. A failure
  // here still reports the applied changes, which stay in force.
  if (reboot) {
    auto url = computer_file_url(api_root, target.owner, target.name, "status");
    if (!url) co_return std::unexpected(with_applied_count(std::move(url.error()), applied));
    Request request = services::text_post(std::move(*url), "reboot");
    auto rebooted = co_await send_checked(client, std::move(request), fmt::format("Could not reboot @{}", label));
    if (!rebooted) co_return std::unexpected(with_applied_count(std::move(rebooted.error()), applied));
  }
  co_return label;
}

}  // namespace kavro::apps::computers::backend
