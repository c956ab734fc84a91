/*
 * Reads terminal input on a background thread and hands it over as a queue of events. The thread
 * polls a stop pipe, the input and, for console streams, the signal notes; it decodes the bytes,
 * queues the events under a mutex, then notifies waiters and calls wake. Consumers poll, drain or
 * wait on that queue, and fetch job-control requests separately. stop() writes to the pipe and
 * joins the thread, which must happen before the shared state is destroyed.
 */
#include "platform/tui/event_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/tui/input_decoder.hpp"
#include "platform/tui/job_control.hpp"

namespace kavro::platform::tui {
namespace {

// How long an unfinished sequence may wait for its next byte before it is
// taken as typed (a lone Esc is then the Esc key).
constexpr int kEscTimeoutMs = 30;
// A bracketed paste (or a terminal's OSC answer) may arrive in slow pieces.
constexpr int kPasteTimeoutMs = 1000;

// The job-control request among the signal notes `bytes`: the last one
// wins (a stop that a continuation followed is over), `current` when none.
JobControl job_control_of(std::string_view bytes, JobControl current) {
  // A stop followed by a continuation yields Continued; the reverse yields Stop. Other notes are
  // passed over.
  for (char c : bytes) {
    if (c == kNoteStop) current = JobControl::Stop;
    if (c == kNoteContinued) current = JobControl::Continued;
  }
  return current;
}

// Needs a non-blocking descriptor: the loop ends when read() finds nothing more, and would
// otherwise hang there.
std::string read_all(int fd) {
  std::string out;
  char buf[64];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// run() and the consumer methods take mu for queue, ended, error and job. The descriptors, console
// and wake are set before the thread starts and stay unchanged while it runs.
struct EventStream::Impl {
  int input_fd = -1;
  Console* console = nullptr;
  // The signal notes (window changes, job control); console streams only.
  int signal_fd = -1;
  int stop_read = -1;
  int stop_write = -1;
  std::function<void()> wake;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> queue;
  bool ended = false;
  std::optional<IoError> error;
  JobControl job = JobControl::None;

  // Closes the stop pipe alone; the input and signal descriptors are borrowed.
  ~Impl() {
    if (stop_read >= 0) ::close(stop_read);
    if (stop_write >= 0) ::close(stop_write);
  }

  // The lock is released before wake is called, so the callback may call try_next() or drain()
  // without deadlocking. An empty batch wakes nobody.
  void push(std::vector<Event>& events) {
    if (events.empty()) return;
    {
      std::lock_guard lock(mu);
      for (auto& e : events) queue.push_back(std::move(e));
    }
    events.clear();
    cv.notify_all();
    if (wake) wake();
  }

  // An empty err means that the input simply ended.
  void finish(std::optional<IoError> err) {
    {
      std::lock_guard lock(mu);
      ended = true;
      error = std::move(err);
    }
    cv.notify_all();
    if (wake) wake();
  }

  void run() {
    InputDecoder decoder;
    std::vector<InputItem> items;
    std::vector<Event> events;
    // Passes on the events alone; replies to terminal queries are dropped here.
    auto collect = [&] {
      for (auto& item : items) {
        if (auto* e = std::get_if<Event>(&item)) events.push_back(std::move(*e));
      }
      items.clear();
    };
    char buf[4096];
    for (;;) {
      pollfd fds[3] = {{stop_read, POLLIN, 0}, {input_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
      nfds_t count = signal_fd >= 0 ? 3 : 2;
      // Waits without limit unless a sequence is unfinished. After a lone Esc byte, 30 ms of
      // silence make the poll return 0, and the flush below settles it.
      int timeout = -1;
      if (decoder.has_pending()) timeout = decoder.in_paste() || decoder.in_osc() ? kPasteTimeoutMs : kEscTimeoutMs;
      int rc = ::poll(fds, count, timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        finish(io_error_from_errno(errno));
        return;
      }
      // Looked at before the input, so a stop request wins even when more bytes are waiting.
      if (fds[0].revents) return;
      if (rc == 0) {
        decoder.flush(items);
        collect();
        push(events);
        continue;
      }
      if (count == 3 && (fds[2].revents & POLLIN)) {
        // Emptying the pipe merges notes: three window changes read together make one Resize,
        // carrying the size at this moment.
        const std::string notes = read_all(signal_fd);
        if (notes.find(kNoteResized) != std::string::npos) {
          // Built in place: moving a whole event in made g++ 12 see the other
          // alternatives' members as maybe uninitialised.
          if (auto size = console->size()) events.emplace_back(Resize{size->width, size->height});
        }
        if (notes.find_first_of(std::string{kNoteStop, kNoteContinued}) != std::string::npos) {
          {
            std::lock_guard lock(mu);
            job = job_control_of(notes, job);
          }
          // A job-control request puts nothing in the queue, so push() would not wake the consumer
          // for it.
          if (wake) wake();
        }
      }
      // A hangup goes through read() as well, since bytes may still be buffered; the stream ends
      // when read() returns 0 or fails.
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(input_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
          // Nothing after all.
        } else if (n <= 0) {
          // The last events are queued before finish() sets ended, so a consumer that sees ended
          // can still collect them.
          decoder.flush(items);
          collect();
          push(events);
          finish(n < 0 ? std::optional<IoError>(io_error_from_errno(errno)) : std::nullopt);
          return;
        } else {
          decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), items);
          collect();
        }
      }
      push(events);
    }
  }
};

EventStream::EventStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Creates the state without starting a thread, so a failure here needs no join.
std::expected<std::unique_ptr<EventStream::Impl>, IoError> make_impl(int input_fd, std::function<void()> wake) {
  auto impl = std::make_unique<EventStream::Impl>();
  impl->input_fd = input_fd;
  impl->wake = std::move(wake);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(io_error_from_errno(errno));
  impl->stop_read = fds[0];
  impl->stop_write = fds[1];
  return impl;
}

}  // namespace

std::expected<std::unique_ptr<EventStream>, IoError> EventStream::start(Console& console, std::function<void()> wake) {
  auto impl = make_impl(console.input_fd(), std::move(wake));
  if (!impl) return std::unexpected(impl.error());
  auto notes = signal_pipe();
  if (!notes) return std::unexpected(notes.error());
  // Window changes from before are stale (the loop draws at the current size
  // anyway); a stop request that no stream took yet is still wanted.
  (*impl)->job = job_control_of(read_all(*notes), JobControl::None);
  (*impl)->signal_fd = *notes;
  (*impl)->console = &console;
  // Queued before the thread exists, which puts keys typed during the protocol query ahead of
  // anything it reads.
  auto early = console.take_pending_events();
  for (auto& e : early) (*impl)->queue.push_back(std::move(e));
  Impl* raw = impl->get();
  listen_for_stop(true);
  raw->thread = std::thread([raw] { raw->run(); });
  if ((!raw->queue.empty() || raw->job != JobControl::None) && raw->wake) raw->wake();
  return std::unique_ptr<EventStream>(new EventStream(std::move(*impl)));
}

// Leaves signal_fd at -1 and console null, so such a stream yields no Resize of its own and no
// job-control requests.
std::expected<std::unique_ptr<EventStream>, IoError> EventStream::start_on_fd(int input_fd,
                                                                              std::function<void()> wake) {
  auto impl = make_impl(input_fd, std::move(wake));
  if (!impl) return std::unexpected(impl.error());
  Impl* raw = impl->get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<EventStream>(new EventStream(std::move(*impl)));
}

EventStream::~EventStream() { stop(); }

// Calling it again is harmless, as a joined thread is no longer joinable. It must not be called
// from wake on the reader thread, which would then join itself. Events already queued stay
// available.
void EventStream::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  // From here on SIGTSTP stops the process at once: nobody would act on it.
  if (impl_->signal_fd >= 0) listen_for_stop(false);
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->stop_write, &b, 1);
  impl_->thread.join();
}

JobControl EventStream::take_job_control() {
  std::lock_guard lock(impl_->mu);
  // Resets the request as it is read, so each is acted on once.
  return std::exchange(impl_->job, JobControl::None);
}

std::optional<Event> EventStream::try_next() {
  std::lock_guard lock(impl_->mu);
  if (impl_->queue.empty()) return std::nullopt;
  Event e = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return e;
}

std::vector<Event> EventStream::drain() {
  std::lock_guard lock(impl_->mu);
  std::vector<Event> out(std::make_move_iterator(impl_->queue.begin()), std::make_move_iterator(impl_->queue.end()));
  impl_->queue.clear();
  return out;
}

std::optional<Event> EventStream::wait_next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // The predicate covers spurious wakeups and events queued before the call. Leftover events are
  // returned even after the end; an empty result means a timeout or the end, which ended() tells
  // apart.
  impl_->cv.wait_for(lock, timeout, [&] { return !impl_->queue.empty() || impl_->ended; });
  if (impl_->queue.empty()) return std::nullopt;
  Event e = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return e;
}

bool EventStream::ended() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ended;
}

// Also empty while the stream runs and after a plain end of input, so it has to be read together
// with ended().
std::optional<IoError> EventStream::error() const {
  std::lock_guard lock(impl_->mu);
  return impl_->error;
}

}  // namespace kavro::platform::tui
