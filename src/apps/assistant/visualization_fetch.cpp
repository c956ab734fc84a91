/*
 * Downloads the text rendering of a visualisation and hands the outcome to the window as an event.
 * fetch_visualization only spawns the coroutine run_fetch, which checks the reference, builds the
 * client, collects the body through a callback and then judges the result. Each way out of
 * run_fetch publishes one event first, either content or a yellow failure line, so the waiting
 * fragment gets an answer.
 */
#include "apps/assistant/visualization_fetch.hpp"

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/backend.hpp"
#include "common/path_segment.hpp"
#include "platform/http/async.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/utf8.hpp"
#include "common/ui/sanitize.hpp"

namespace kavro::apps::assistant {
namespace {

namespace http = platform::http;

struct Received {
  std::string body;
  int status = 0;
  bool truncated = false;
};

// The parameters are taken by value so that they live in the coroutine's frame: the task outlives
// its caller, and publish refers to them after the suspension.
platform::runtime::Task<void> run_fetch(VisualizationSource source, VisualizationRequest request,
                                        AssistantEventSender publisher) {
  auto publish = [&](std::string content) {
    publish_event(publisher, event::VisualisationData{request.fragment_id, std::move(content), request.key});
  };
  // The service's name for the visualisation is one path segment, never a path.
  auto segment = common::path_segment(request.reference);
  if (!segment) {
    publish(visualization_failure(request.reference, segment.error()));
    co_return;
  }
  std::string root = source.api_root;
  while (!root.empty() && root.back() == '/') root.pop_back();
  auto client = services::client::build_api_client(source.api_token, 30, source.tls);
  if (!client) {
    publish(visualization_failure(request.reference, client.error()));
    co_return;
  }
  // Shared between the body callback, which is moved away with the request, and this coroutine,
  // which reads it after the transfer.
  auto received = std::make_shared<Received>();
  http::Request get;
  get.method = "GET";
  get.url = fmt::format("{}/i/{}/ansi", root, *segment);
  // The body callback keeps the first bytes up to the limit and stops the transfer after
  // them; the client's own cap would refuse a larger body before the callback could cut it.
  get.max_body_bytes = std::numeric_limits<std::size_t>::max();
  get.on_body_may_block = false;
  get.on_body = [received](int status, std::string_view chunk) {
    received->status = status;
    if (received->body.size() >= kVisualizationLimit) {
      received->truncated = true;
      return false;
    }
    // With 8 bytes of room left, a chunk of 20 adds 8 and ends the transfer. A body of exactly the
    // limit is not marked as cut, because only further data sets the flag.
    const std::size_t room = kVisualizationLimit - received->body.size();
    received->body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (chunk.size() > room) {
      received->truncated = true;
      return false;
    }
    return true;
  };
  auto performing = http::perform_async(client->library_client(), std::move(get));
  auto response = co_await std::move(performing);
  const int status = response ? response->status : received->status;
  // Stopping the transfer from the callback also leaves no response, so the flag tells a
  // deliberate cut from a real error; the status then comes from the callback.
  if (!response && !received->truncated) {
    publish(visualization_failure(request.reference, http::to_string(response.error())));
    co_return;
  }
  // Checked for cut bodies too, so a long error page is not shown as a visualisation.
  if (status != 0 && (status < 200 || status > 299)) {
    publish(visualization_failure(request.reference,
                                  fmt::format("HTTP {}", services::status_text(static_cast<std::uint16_t>(status)))));
    co_return;
  }
  publish(visualization_content(std::move(received->body), received->truncated));
}

}  // namespace

std::string visualization_content(std::string body, bool truncated) {
  // The cut falls on a byte count and may split a character, so decoding comes before the note is
  // added.
  std::string content = platform::text::utf8_lossy(std::move(body));
  if (truncated) content += kTruncationNote;
  return content;
}

std::string visualization_failure(std::string_view reference, std::string_view cause) {
  return fmt::format("\x1b[33m⚠ Visualization {} could not be loaded: {}\x1b[0m", common::ui::sanitize_line(reference),
                     common::ui::sanitize_line(cause));
}

void fetch_visualization(VisualizationSource source, VisualizationRequest request, AssistantEventSender publisher) {
  platform::runtime::spawn(run_fetch(std::move(source), std::move(request), std::move(publisher)));
}

}  // namespace kavro::apps::assistant
