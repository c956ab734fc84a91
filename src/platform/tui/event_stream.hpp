#pragma once
// Terminal events read on a thread of their own. The reader decodes what
// the console sends, turns window-size changes into Resize events and
// queues everything in arrival order; after queueing it calls `wake` (on
// the reader thread) so that an event loop can come and drain the queue.
// Job control (see job_control.hpp) is reported beside the events, also
// with a wake.
// Dropping the stream stops the reader, so that another program can have
// the keyboard; a new stream can be started afterwards.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/tui/console.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/io_error.hpp"
#include "platform/tui/job_control.hpp"

namespace kavro::platform::tui {

class EventStream {
 public:
  // Starts reading `console`'s input. Events the console collected while it
  // set the terminal up come first. While it runs, SIGTSTP is left to the
  // owner of the stream (take_job_control).
  static std::expected<std::unique_ptr<EventStream>, IoError> start(Console& console, std::function<void()> wake);
  // Reads a descriptor directly (no resize events unless SIGWINCH
  // arrives); for tests and pipes.
  static std::expected<std::unique_ptr<EventStream>, IoError> start_on_fd(int input_fd, std::function<void()> wake);

  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Stops and joins the reader; bytes not yet decoded are dropped.
  void stop();

  std::optional<Event> try_next();
  std::vector<Event> drain();
  // Waits up to `timeout` for an event.
  std::optional<Event> wait_next(std::chrono::milliseconds timeout);
  // The reader has ended (end of input or a read error); queued events can
  // still be taken.
  bool ended() const;
  std::optional<IoError> error() const;
  // The job-control request received since the last call (console streams
  // only): a stop request, a continuation the process did not bring about
  // itself, or None.
  JobControl take_job_control();

  struct Impl;

 private:
  explicit EventStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::platform::tui
