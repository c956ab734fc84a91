// Requests and answers shared by the backend's operations.
#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

using platform::http::Request;
using platform::http::Response;

// The view is woken only when the channel took the event, and after it did, so a woken view finds
// something to read.
void deliver(const EventSender& events, const platform::runtime::WakeHandle& wake, ComputersEvent event) {
  if (events.send(std::move(event))) wake.notify();
}

// Asks for one page of kPage rows from `offset`; another page is the same query with another
// offset. `subject` goes into the failure texts, and a body that decode_envelope cannot read is
// reported with the text of DecodeError.
platform::runtime::Task<std::expected<GqlData, view_contract::GraphqlFailure>> graphql_page(
    const Client& client, std::string endpoint, std::string query, std::size_t offset, std::string_view subject) {
  view_contract::GraphqlTexts texts = view_contract::labelled_texts(subject);
  texts.refused_by_status = true;
  texts.invalid_cause = to_string(DecodeError{});
  platform::json::Value variables = platform::json::Value::object();
  variables["limit"] = kPage;
  variables["offset"] = offset;
  co_return co_await view_contract::graphql_request_strict(client, std::move(endpoint), query, std::move(variables),
                                                           std::move(texts), &decode_envelope);
}

// The response is moved into a local that keeps the body alive until decoding has returned.
std::expected<std::vector<DirectoryEntry>, DecodeError> read_directory_entries(Response&& response) {
  const Response owned = std::move(response);
  return decode_directory_entries(owned.body);
}

// The strings are taken by value because the coroutine's frame must own them across the wait;
// `client` is a reference and has to outlive the task.
Fetch<std::string> fetch_text(const Client& client, std::string api_root, std::string owner, std::string name,
                              std::string path) {
  auto url = computer_file_url(api_root, owner, name, path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request = services::text_get(std::move(*url));
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) {
    co_return std::unexpected(fmt::format("Could not load @{}/{} at {}: {}", owner, name, path, response.error().text));
  }
  // Only 200 to 299 yields text. A 304 that got this far would be an error just like a 404.
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(
        services::check_response(fmt::format("Could not load @{}/{} at {}", owner, name, path), *response));
  }
  co_return std::move(response->body);
}

}  // namespace kavro::apps::computers::backend
