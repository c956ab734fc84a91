#include "platform/http/transfer_thread.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/multi.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::http::detail {

namespace asio = boost::asio;
using Outcome = std::expected<Response, Error>;

namespace {

struct TransferThread {
  asio::io_context loop{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(loop);
};

// Never destroyed: the thread runs until the process ends, and a transfer's task may
// still be handing its outcome back while statics die.
TransferThread* start_thread() {
  auto* made = new TransferThread;
  try {
    std::thread([made] {
      pthread_setname_np(pthread_self(), "kavro-transfers");
      made->loop.run();
    }).detach();
  } catch (const std::system_error&) {
    delete made;
    return nullptr;
  }
  return made;
}

// One transfer handed to the loop. Only the loop's thread touches `cancel` and
// `ended`; `outcome` and `error` are read by the caller once the loop woke it.
struct Crossing {
  std::optional<Outcome> outcome;
  std::exception_ptr error;
  asio::cancellation_signal cancel;
  bool ended = false;
};

// The transfer's task owns its client and request: its caller may be dropped first.
runtime::Task<Outcome> owned_transfer(asio::io_context& loop, Client client, Request request) {
  auto outcome = co_await perform_on_loop(loop, client, request);
  co_return outcome;
}

}  // namespace

asio::io_context* transfer_thread() {
  static TransferThread* thread = start_thread();
  return thread ? &thread->loop : nullptr;
}

runtime::Task<Outcome> perform_across(asio::io_context& loop, Client client, Request request) {
  auto crossing = std::make_shared<Crossing>();
  auto park = [crossing, &loop, client = std::move(client),
               request = std::move(request)](runtime::detail::WaiterPtr waiter) mutable {
    auto start = [crossing, &loop, client = std::move(client), request = std::move(request),
                  waiter = std::move(waiter)]() mutable {
      auto done = [crossing, waiter](std::exception_ptr error, Outcome outcome) {
        crossing->ended = true;
        if (error) {
          crossing->error = std::move(error);
        } else {
          crossing->outcome = std::move(outcome);
        }
        waiter->wake();
      };
      auto task = owned_transfer(loop, std::move(client), std::move(request));
      asio::co_spawn(loop, std::move(task), asio::bind_cancellation_slot(crossing->cancel.slot(), std::move(done)));
    };
    asio::post(loop, std::move(start));
    return true;
  };
  // The wait is pinned: a cancelled caller waits for its transfer to end, so that a
  // runtime shutting down finds no transfer of its tasks still running.
  std::function<void()> on_stop = [crossing, &loop] {
    asio::post(loop, [crossing] {
      if (!crossing->ended) crossing->cancel.emit(asio::cancellation_type::terminal);
    });
  };
  auto parked = runtime::detail::park_pinned(std::move(park), std::move(on_stop));
  co_await std::move(parked);
  if (crossing->error) std::rethrow_exception(crossing->error);
  co_return std::move(*crossing->outcome);
}

}  // namespace kavro::platform::http::detail
