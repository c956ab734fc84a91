#include "platform/http/multi.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/transfer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::http::detail {

namespace asio = boost::asio;
using Outcome = std::expected<Response, Error>;
using Clock = std::chrono::steady_clock;

namespace {

// One transfer on a multi handle, and the task waiting for it.
struct Running {
  Prepared prepared;
  // Posts the outcome to the waiting task; dropped unrun at shutdown.
  std::move_only_function<void(Outcome)> complete;
};

// A socket curl asked to watch. Its waits hold it, so that a wait ending after
// curl let go of the socket finds it marked gone.
struct Watch {
  Watch(asio::io_context& loop, curl_socket_t fd) : descriptor(loop, fd) {}
  asio::posix::stream_descriptor descriptor;  // curl owns the socket: released, never closed
  int wanted = 0;                             // CURL_POLL_IN, _OUT or _INOUT
  bool reading = false;                       // a wait of that kind is queued
  bool writing = false;
  bool gone = false;
};

// Serves a socket this many times in a row at most before the loop gets a turn.
constexpr int kServedInARow = 16;

// Idle connections the multi handle keeps open. curl's own limit is four per transfer
// running at the moment one ends, so a walk whose transfers thin out between folders
// closed the connections the next folder's fetches then opened again: `--dump` of
// 10,101 paths from the double opened 671 connections before, 17 after (bench/tree,
// with the other changes of the round: dump 1.01x curl's processor time before, 0.85-0.93x after).
constexpr long kKeptConnections = 32;

// One client's transfers on one loop: the multi handle holds its connections.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(asio::io_context& loop, const dynlib::Curl& api, std::weak_ptr<ClientState> owner)
      : loop_(loop), api_(api), owner_(std::move(owner)), timer_(loop), idle_timer_(loop) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() { shutdown(); }

  // False when curl has no multi handle to give.
  bool open() {
    multi_ = api_.multi_init();
    if (!multi_) return false;
    api_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    api_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    api_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    api_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    api_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
    return true;
  }

  bool serves(const std::weak_ptr<ClientState>& owner) const {
    return !owner_.owner_before(owner) && !owner.owner_before(owner_);
  }
  bool idle_and_orphaned() const { return running_.empty() && owner_.expired(); }

  void start(std::shared_ptr<Running> running) {
    CURL* easy = easy_handle(*running->prepared);
    running_.emplace(easy, running);
    if (api_.multi_add_handle(multi_, easy) != CURLM_OK) {
      end(easy, CURLE_FAILED_INIT);
      return;
    }
    watch_idle_deadline();
  }

  // From the waiting task's cancellation: the transfer ends now, as a stop would end it.
  void cancel(const std::shared_ptr<Running>& running) {
    CURL* easy = easy_handle(*running->prepared);
    if (!running_.contains(easy)) return;
    mark_cancelled(*running->prepared);
    end(easy, CURLE_ABORTED_BY_CALLBACK);
  }

  // Transfers in flight are dropped with their tasks; curl lets go of every socket.
  void shutdown() {
    auto running = std::move(running_);
    running_.clear();
    for (auto& [easy, r] : running) {
      if (multi_) api_.multi_remove_handle(multi_, easy);
      r->prepared.reset();  // before the task's frame, which holds the client and the request
      r->complete = nullptr;
    }
    timer_.cancel();
    idle_timer_.cancel();
    if (multi_) {
      api_.multi_cleanup(multi_);
      multi_ = nullptr;
    }
    for (auto& [fd, watch] : watches_) forget(*watch);
    watches_.clear();
  }

 private:
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Driver*>(user);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self->watches_.find(fd); it != self->watches_.end()) {
        forget(*it->second);
        self->watches_.erase(it);
      }
      return 0;
    }
    auto& watch = self->watches_[fd];
    if (!watch) {
      try {
        watch = std::make_shared<Watch>(self->loop_, fd);
      } catch (...) {  // nothing may cross curl's frames
        self->watches_.erase(fd);
        return -1;  // curl fails the transfers on this socket
      }
    }
    watch->wanted = what;
    self->arm(fd, watch);
    return 0;
  }

  // curl names the next moment it needs to act; it says so again only when that moment
  // changes. A later moment leaves the timer as it is (each change of the loop's
  // earliest timer costs a system call): the timer then fires early and is set again.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Driver*>(user);
    if (timeout_ms < 0) {
      self->due_.reset();
      return 0;
    }
    self->due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!self->armed_ || *self->due_ < *self->armed_) self->arm_timer(*self->due_);
    return 0;
  }

  void arm_timer(Clock::time_point when) {
    armed_ = when;
    timer_.expires_at(when);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->armed_.reset();
      if (!self->due_) return;
      if (Clock::now() < *self->due_) return self->arm_timer(*self->due_);
      self->due_.reset();
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  static void forget(Watch& watch) {
    watch.gone = true;
    boost::system::error_code ec;
    watch.descriptor.cancel(ec);
    (void)watch.descriptor.release();
  }

  // Queues the waits curl wants, then looks at the socket once more: the loop's
  // reactor reports edges, and an edge that came while no wait was queued (data
  // curl left unread) would otherwise never be reported again.
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [weak = weak_from_this(), fd, watch](boost::system::error_code ec) {
                                     watch->reading = false;
                                     auto self = weak.lock();
                                     if (ec || watch->gone || !self) return;
                                     self->serve(fd, watch, CURL_CSELECT_IN);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [weak = weak_from_this(), fd, watch](boost::system::error_code ec) {
                                     watch->writing = false;
                                     auto self = weak.lock();
                                     if (ec || watch->gone || !self) return;
                                     self->serve(fd, watch, CURL_CSELECT_OUT);
                                   });
    }
  }

  // Hands curl a ready socket for as long as it stays ready, then waits again.
  void serve(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int ready) {
    for (int round = 0; round < kServedInARow; ++round) {
      act(fd, ready);
      if (watch->gone) return;
      arm(fd, watch);
      ready = ready_now(fd, watch->wanted);
      if (ready == 0) return;
    }
    asio::post(loop_, [weak = weak_from_this(), fd, watch] {
      auto self = weak.lock();
      if (!self || watch->gone) return;
      if (int ready = ready_now(fd, watch->wanted)) self->serve(fd, watch, ready);
    });
  }

  static int ready_now(curl_socket_t fd, int wanted) {
    pollfd p{fd, 0, 0};
    if (wanted & CURL_POLL_IN) p.events |= POLLIN;
    if (wanted & CURL_POLL_OUT) p.events |= POLLOUT;
    if (p.events == 0 || ::poll(&p, 1, 0) <= 0) return 0;
    int ready = 0;
    if (p.revents & (POLLIN | POLLHUP)) ready |= CURL_CSELECT_IN;
    if (p.revents & POLLOUT) ready |= CURL_CSELECT_OUT;
    if (p.revents & (POLLERR | POLLNVAL)) ready |= CURL_CSELECT_ERR;
    return ready;
  }

  void act(curl_socket_t fd, int ready) {
    if (!multi_) return;
    auto keep = shared_from_this();  // a finished task may drop the last client
    int still_running = 0;
    api_.multi_socket_action(multi_, fd, ready, &still_running);
    int queued = 0;
    while (CURLMsg* message = api_.multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) end(message->easy_handle, message->data.result);
    }
  }

  // Takes a transfer off the multi handle and hands its outcome to its task.
  void end(CURL* easy, CURLcode rc) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::shared_ptr<Running> running = std::move(it->second);
    running_.erase(it);
    api_.multi_remove_handle(multi_, easy);
    Outcome outcome = finish(std::move(running->prepared), rc);
    auto complete = std::move(running->complete);
    complete(std::move(outcome));
  }

  // The read time-out: curl calls nothing of ours while a connection is quiet, so
  // the loop wakes at the earliest deadline and ends the transfers past theirs.
  void watch_idle_deadline() {
    std::optional<Clock::time_point> earliest;
    for (const auto& [easy, running] : running_) {
      if (auto deadline = idle_deadline(*running->prepared)) earliest = earliest ? std::min(*earliest, *deadline) : *deadline;
    }
    if (!earliest || (idle_armed_ && *idle_armed_ <= *earliest)) return;
    idle_armed_ = *earliest;
    idle_timer_.expires_at(*earliest + std::chrono::milliseconds(1));
    idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->idle_armed_.reset();
      self->end_idle_transfers();
    });
  }

  void end_idle_transfers() {
    auto keep = shared_from_this();
    const auto now = Clock::now();
    std::vector<CURL*> expired;
    for (const auto& [easy, running] : running_) {
      auto deadline = idle_deadline(*running->prepared);
      if (deadline && now > *deadline) {
        mark_idle_expired(*running->prepared);
        expired.push_back(easy);
      }
    }
    for (CURL* easy : expired) end(easy, CURLE_ABORTED_BY_CALLBACK);
    watch_idle_deadline();
  }

  asio::io_context& loop_;
  const dynlib::Curl& api_;
  std::weak_ptr<ClientState> owner_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::optional<Clock::time_point> due_;    // when curl wants to act next
  std::optional<Clock::time_point> armed_;  // when timer_ fires
  asio::steady_timer idle_timer_;
  std::optional<Clock::time_point> idle_armed_;
  std::unordered_map<CURL*, std::shared_ptr<Running>> running_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

// The drivers of one loop. They end with the loop: the loop's shutdown drops the
// tasks still waiting and lets go of the sockets before the reactor goes.
class TransferService : public asio::execution_context::service {
 public:
  using key_type = TransferService;
  inline static asio::execution_context::id id;

  explicit TransferService(asio::execution_context& context) : asio::execution_context::service(context) {
    // The reactor's services come first, so that they shut down after this one.
    auto& loop = static_cast<asio::io_context&>(context);
    asio::steady_timer timer(loop);
    asio::posix::stream_descriptor descriptor(loop);
  }

  std::shared_ptr<Driver> driver_for(asio::io_context& loop, const dynlib::Curl& api, const Client& client) {
    auto owner = client_identity(client);
    std::shared_ptr<Driver> found;
    std::erase_if(drivers_, [&](const std::shared_ptr<Driver>& d) {
      if (d->serves(owner)) {
        found = d;
        return false;
      }
      if (!d->idle_and_orphaned()) return false;
      d->shutdown();
      return true;
    });
    if (found) return found;
    auto driver = std::make_shared<Driver>(loop, api, std::move(owner));
    if (!driver->open()) return nullptr;
    drivers_.push_back(driver);
    return driver;
  }

 private:
  void shutdown() override {
    auto drivers = std::move(drivers_);
    drivers_.clear();
    for (auto& d : drivers) d->shutdown();
  }

  std::vector<std::shared_ptr<Driver>> drivers_;
};

struct StartTransfer {
  template <class Handler>
  void operator()(Handler handler, std::shared_ptr<Driver> driver, Prepared prepared) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto running = std::make_shared<Running>();
    running->prepared = std::move(prepared);
    running->complete = [handler = std::move(handler)](Outcome outcome) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(std::move(outcome));
      });
    };
    if (slot.is_connected()) {
      slot.assign([weak_driver = std::weak_ptr<Driver>(driver),
                   weak_running = std::weak_ptr<Running>(running)](asio::cancellation_type) {
        auto d = weak_driver.lock();
        auto r = weak_running.lock();
        if (d && r && r->prepared) d->cancel(r);
      });
    }
    driver->start(std::move(running));
  }
};

// A named step: g++ 12 mishandles temporaries created inside a co_await operand.
runtime::Task<Outcome> transfer_on(std::shared_ptr<Driver> driver, Prepared prepared) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      StartTransfer{}, asio::use_awaitable, std::move(driver), std::move(prepared));
}

runtime::Task<Outcome> hop_on_loop(asio::io_context& loop, const dynlib::Curl& api, const Client& client,
                                   const Request& request, Hop hop) {
  auto prepared = prepare(api, client, request, std::stop_token(), hop);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto driver = asio::use_service<TransferService>(loop).driver_for(loop, api, client);
  if (!driver) {
    // No multi handle to be had: this transfer blocks the loop rather than failing.
    const CURLcode rc = api.easy_perform(easy_handle(**prepared));
    co_return finish(std::move(*prepared), rc);
  }
  auto transfer = transfer_on(std::move(driver), std::move(*prepared));
  auto outcome = co_await std::move(transfer);
  co_return outcome;
}

}  // namespace

asio::io_context* transfer_loop(const asio::any_io_executor& executor) {
  auto impl = runtime::current().lock();
  if (!impl) return nullptr;
  auto& main = runtime::detail::main_context(*impl);
  if (&runtime::detail::worker_context(*impl) != &main) return nullptr;  // a multi-threaded runtime
  if (&asio::query(executor, asio::execution::context) != &main) return nullptr;
  return &main;
}

runtime::Task<Outcome> perform_on_loop(asio::io_context& loop, const Client& client, const Request& request) {
  auto loaded = dynlib::curl();
  if (!loaded) co_return std::unexpected(Error{ErrorKind::library, loaded.error()});
  const dynlib::Curl& api = **loaded;
  if (!client.options().follow_redirects) {
    const Hop only_hop;
    auto outcome = co_await hop_on_loop(loop, api, client, request, only_hop);
    co_return outcome;
  }
  RedirectChain chain(client, request);
  for (;;) {
    auto hop = chain.next_hop();
    if (!hop) co_return std::unexpected(std::move(hop.error()));
    auto outcome = co_await hop_on_loop(loop, api, client, chain.current(), *hop);
    auto done = chain.after(std::move(outcome));
    if (done) co_return std::move(*done);
  }
}

}  // namespace kavro::platform::http::detail
