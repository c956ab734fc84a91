#pragma once
// Transfers of tasks that run where no single thread owns the loop: the workers of a
// multi-threaded runtime, whose strands move between threads, and its main loop,
// which draws the screen. One thread of the process drives them on its own loop,
// with a curl multi handle per client (platform/http/multi.hpp), and the task
// resumes on its own executor once the answer is in. A request then costs two
// hand-overs between threads instead of a pool thread each, and a client's
// connections stay open from one request to the next.
//
// 200 computers listed with no live feed (bench/live_screen's set-up; a 30-second reload
// sends about 1,000 requests, eight of each kind at a time), a minute of the whole
// program: 0.68 s of processor time with a pool thread per request (some 60 threads
// started by each reload), 0.52 s with this thread.
// Private to platform/http.
#include <expected>

#include <boost/asio/io_context.hpp>

#include "platform/http.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::platform::http::detail {

// The loop of the transfer thread, started on first use and never stopped (like the
// blocking pool); null when no thread can be had.
boost::asio::io_context* transfer_thread();

// perform() on `loop` (the transfer thread's), redirects followed as the client
// says; the caller resumes on its own executor. Cancelling the caller stops the
// transfer, and the caller then resumes with its cancelled outcome, as a stopped
// blocking transfer gives it.
runtime::Task<std::expected<Response, Error>> perform_across(boost::asio::io_context& loop, Client client,
                                                             Request request);

}  // namespace kavro::platform::http::detail
