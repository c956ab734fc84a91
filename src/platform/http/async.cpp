#include "platform/http/async.hpp"

namespace kavro::platform::http {

runtime::Task<std::expected<Response, Error>> perform_async(Client client, Request request) {
  // The frame owns client and request; the pinned blocking call may use them
  // by reference until it returns, cancelled or not.
  co_return co_await runtime::run_blocking(
      [&](std::stop_token stop) { return perform(client, request, std::move(stop)); });
}

}  // namespace kavro::platform::http
