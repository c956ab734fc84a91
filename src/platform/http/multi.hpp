#pragma once
// Transfers run by an event loop: a current-thread runtime's io_context drives one
// curl multi handle per client through curl's socket and timer callbacks, so a
// request resumes its task without leaving the thread, and a client's connections
// stay open from one request to the next. Private to platform/http.
//
// Only a loop run by one thread may drive transfers: curl's multi handle is not
// to be used from two threads, and its callbacks run on the loop's thread.
//
// bench/tree (10,101 GETs one after another), user+sys beside curl's in the same run,
// busy machine: on the blocking pool, dump 1.93x curl's and load 1.79x; on the loop,
// dump 1.28x and load 1.19x.
#include <expected>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::platform::http::detail {

// The loop of a current-thread runtime when `executor` runs on it; null otherwise.
boost::asio::io_context* transfer_loop(const boost::asio::any_io_executor& executor);

// perform() on `loop`, redirects followed as the client says. The client and the
// request must outlive the task.
runtime::Task<std::expected<Response, Error>> perform_on_loop(boost::asio::io_context& loop, const Client& client,
                                                              const Request& request);

}  // namespace kavro::platform::http::detail
