// Requests and answers shared by the backend's operations.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/computers/backend.hpp"
#include "apps/service.hpp"
#include "cli/client/transport.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

using platform::http::Request;
using platform::http::Response;

void deliver(const EventSender& events, const platform::runtime::WakeHandle& wake, ComputersEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

Fetch<Response> post_graphql(const Client& client, std::string endpoint, std::string query, std::size_t offset) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["query"] = std::move(query);
  body["variables"] = nlohmann::ordered_json{{"limit", kPage}, {"offset", offset}};
  Request request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.content_type = "application/json";
  request.body = body.dump();
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error().text));
  co_return std::move(*response);
}

std::expected<GqlEnvelope, DecodeError> read_envelope(Response&& response) {
  const Response owned = std::move(response);
  return decode_envelope(owned.body);
}

std::expected<std::vector<DirectoryEntry>, DecodeError> read_directory_entries(Response&& response) {
  const Response owned = std::move(response);
  return decode_directory_entries(owned.body);
}

Fetch<std::string> fetch_text(const Client& client, std::string api_root, std::string owner, std::string name,
                              std::string path) {
  auto url = computer_file_url(api_root, owner, name, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "text/plain");
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) {
    co_return std::unexpected(fmt::format("Could not load @{}/{} at {}: {}", owner, name, path, response.error().text));
  }
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(
        apps::service::check_response(fmt::format("Could not load @{}/{} at {}", owner, name, path), *response));
  }
  co_return std::move(response->body);
}

}  // namespace kavro::apps::computers::backend
