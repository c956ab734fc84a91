// One lifecycle word posted to several computers, eight at a time, each result sent as
// soon as its request has ended. A batch is detached: it outlives the backend task and
// finishes even when the view has gone.
#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "apps/computers/backend/bounded.hpp"
#include "services/service.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
using platform::http::Request;

namespace {

using Outcome = std::expected<void, std::string>;

rt::Task<Outcome> post_status(Client client, std::string api_root, LifecycleTarget target, std::string action) {
  const std::string subject = fmt::format("Could not set @{}/{} {}", target.owner, target.name, action);
  auto url = computer_file_url(api_root, target.owner, target.name, "status");
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = services::text_post(std::move(*url), std::move(action));
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(fmt::format("{}: {}", subject, response.error().text));
  // 409: the computer is in that state already.
  if ((response->status >= 200 && response->status <= 299) || response->status == 409) co_return Outcome{};
  co_return std::unexpected(services::check_response(subject, *response));
}

}  // namespace

rt::Task<void> run_lifecycle_batch(Client client, std::string api_root, std::vector<LifecycleTarget> targets,
                                   std::string action, EventSender events, rt::WakeHandle wake) {
  auto make = [&](std::size_t i) { return post_status(client, api_root, targets[i], action); };
  auto done = [&](std::size_t i, Outcome outcome) {
    ComputersEvent::TargetResult result{targets[i].key, action, std::move(outcome)};
    deliver(events, wake, ComputersEvent{std::move(result)});
    return true;
  };
  auto batch = run_bounded<Outcome>(targets.size(), kInFlight, std::move(make), std::move(done));
  co_await std::move(batch);
}

void spawn_lifecycle_batch(Client client, std::string api_root, std::vector<LifecycleTarget> targets,
                           std::string action, EventSender events, rt::WakeHandle wake) {
  auto batch = run_lifecycle_batch(std::move(client), std::move(api_root), std::move(targets), std::move(action),
                                   std::move(events), std::move(wake));
  (void)rt::spawn(std::move(batch));
}

}  // namespace kavro::apps::computers::backend
