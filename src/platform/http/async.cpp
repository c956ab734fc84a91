#include "platform/http/async.hpp"

#include "platform/http/multi.hpp"
#include "platform/http/transfer_thread.hpp"

namespace kavro::platform::http {

namespace {

// Callbacks of these may block; the loop must not wait for them.
bool has_body_callbacks(const Request& request) {
  return (request.on_body && request.on_body_may_block) || std::holds_alternative<StreamedBody>(request.body);
}

}  // namespace

runtime::Task<std::expected<Response, Error>> perform_async(Client client, Request request) {
  if (!has_body_callbacks(request)) {
    auto executor = co_await boost::asio::this_coro::executor;
    if (auto* loop = detail::transfer_loop(executor)) {
      auto outcome = co_await detail::perform_on_loop(*loop, client, request);
      co_return outcome;
    }
    if (auto* loop = detail::transfer_thread()) {
      auto outcome = co_await detail::perform_across(*loop, std::move(client), std::move(request));
      co_return outcome;
    }
  }
  // The frame owns client and request; the pinned blocking call may use them
  // by reference until it returns, cancelled or not.
  co_return co_await runtime::run_blocking(
      [&](std::stop_token stop) { return perform(client, request, std::move(stop)); });
}

}  // namespace kavro::platform::http
