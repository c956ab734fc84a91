/*
 * Keeps a live-events connection going on a detached thread with a runtime of its own.
 * start_live_manager takes the manager's one-time reader and counts the thread; run_live_thread
 * then drives the Supervisor loop, whose attempt opens and serves a single connection and returns
 * an Outcome that decides between waiting, retrying and ending. The status writer carries progress
 * out, while the reader of wanted patterns wakes the waits and ends the loop when changed yields
 * false. The thread count is shared with wait_for_live_threads, so it rises before a thread starts
 * and falls as that thread's last step.
 */
#include "services/live/supervisor.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "services/live/connection.hpp"
#include "services/client/proxy.hpp"
#include "services/client/tls.hpp"
#include "services/client/url.hpp"
#include "services/client/ws_connect.hpp"
#include "common/log.hpp"
#include "platform/libcrypto_thread.hpp"
#include "platform/fatal.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "platform/ws.hpp"

namespace kavro::services::live {

namespace runtime = platform::runtime;
namespace ws = platform::ws;

namespace {

// The mutex guards running; ended is notified after each decrement, so a waiter must test running
// again for itself.
struct ThreadCount {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

ThreadCount& thread_count() {
  static ThreadCount* count = new ThreadCount();  // outlives threads still ending at exit
  return *count;
}

// Set once a live thread has been counted: most commands start none, and their end then
// neither builds the count nor reads the clock for a wait (at start-up cost, those were
// three page faults: the clock's pages and its libc code).
std::atomic<bool> any_thread_counted{false};

// How one attempt ended, as the supervisor acts on it.
struct Outcome {
  // Stopped ends the supervisor; NoPatterns and WantedEmpty send it straight back to check the
  // wanted patterns, with no delay. Only Transient and Permanent carry a message.
  enum class Kind { Transient, Permanent, NoPatterns, Stopped, WantedEmpty };
  Kind kind;
  std::string message;
};

class Supervisor {
 public:
  // A clock without a backoff_sleep gets the runtime's own sleep, so a caller that supplies one
  // controls the retry waits.
  explicit Supervisor(LiveThreadStart start) : s_(std::move(start)) {
    if (!s_.clock.backoff_sleep) s_.clock.backoff_sleep = [](Clock::duration d) { return runtime::sleep(d); };
  }

  runtime::Task<void> run() {
    for (;;) {
      // Check.
      const std::vector<std::string> wanted = s_.wanted.borrow_and_update();
      if (wanted.empty()) {
        publish(LiveStatus::idle());
        const bool moved = co_await runtime::changed(s_.wanted);
        if (!moved) co_return;
        continue;
      }
      // has_failed_ is never cleared, so after the first transient failure each new attempt is
      // announced as Retrying with an empty message instead of Connecting.
      publish(has_failed_ ? LiveStatus::retrying({}) : LiveStatus::connecting());
      Outcome outcome = co_await attempt();
      switch (outcome.kind) {
        case Outcome::Kind::Stopped: co_return;
        case Outcome::Kind::NoPatterns:
        case Outcome::Kind::WantedEmpty: continue;
        case Outcome::Kind::Permanent: {
          common::log::warn(kLogTarget, "Dravik live transport unavailable: {}", outcome.message);
          publish(LiveStatus::failed(outcome.message));
          const bool moved = co_await runtime::changed(s_.wanted);
          if (!moved) co_return;
          continue;
        }
        case Outcome::Kind::Transient: {
          common::log::warn(kLogTarget, "Dravik live transport reconnecting: {}", outcome.message);
          has_failed_ = true;
          publish(LiveStatus::retrying(outcome.message));
          // The delay is read before the doubling, so successive failures wait 1, 2, 4, 8, 16 and
          // then 30 seconds (32 is capped), unless the connection changes backoff_ through its
          // pointer.
          const Clock::duration delay = backoff_;
          backoff_ = std::min<Clock::duration>(backoff_ * 2, kMaxBackoff);
          using namespace boost::asio::experimental::awaitable_operators;
          auto sleeping = s_.clock.backoff_sleep(delay);
          auto moved = runtime::changed(s_.wanted);
          auto race = std::move(sleeping) || std::move(moved);
          auto first = co_await std::move(race);
          // Index 1 means the wanted patterns ended the wait: false stops the supervisor, true
          // retries at once. The doubled backoff stays in either case.
          if (first.index() == 1 && !std::get<1>(first)) co_return;
          continue;
        }
      }
    }
  }

 private:
  // The manager is locked only for this call, so the thread does not keep it alive between two
  // publications; once it is gone, only the status is sent.
  void publish(LiveStatus status) {
    s_.status.send(std::move(status));
    if (auto manager = s_.manager.lock()) manager->publish_subscription_states();
  }

  // Makes one pass from settings to a finished connection. A failure while preparing the URL,
  // credential, roots or proxies is Permanent: the API root and token stay the same for the whole
  // run, so a timed retry would only repeat it.
  runtime::Task<Outcome> attempt() {
    auto url = live_events_url(s_.api_root);
    if (!url) co_return Outcome{Outcome::Kind::Permanent, url.error()};
    if (!ws::parse_url(*url)) {
      co_return Outcome{Outcome::Kind::Permanent, fmt::format("Could not build Dravik live request: URL error: {}", *url)};
    }
    const std::string authorization = "Bearer " + s_.token;
    if (!client::valid_credential(authorization)) {
      co_return Outcome{Outcome::Kind::Permanent, "Invalid Dravik live credential: failed to parse header value"};
    }
    ws::ConnectOptions options;
    options.url = *url;
    options.headers.add("Authorization", authorization, true);
    options.headers.add("User-Agent", std::string(kLiveUserAgent));
    auto roots = client::websocket_roots(*url, s_.tls_settings);
    if (!roots) co_return Outcome{Outcome::Kind::Permanent, roots.error()};
    options.roots = std::move(*roots);
    auto proxies = client::env_proxies();
    if (!proxies) co_return Outcome{Outcome::Kind::Permanent, proxies.error()};
    options.proxy = ws::proxy_for(*proxies, *url);
    options.connect_timeout = kConnectTimeout;

    using namespace boost::asio::experimental::awaitable_operators;
    auto connecting = ws::connect(std::move(options));
    auto moved = runtime::changed(s_.wanted);
    auto race = std::move(connecting) || std::move(moved);
    // The first operation to succeed wins and the other is cancelled, so a change of patterns does
    // not have to sit out a slow connect. Index 0 is the connect result, index 1 the change.
    auto first = co_await std::move(race);
    if (first.index() == 1) {
      if (!std::get<1>(first)) co_return Outcome{Outcome::Kind::Stopped, {}};
      // No pattern is left, so the loop can go idle without a backoff. A change that still leaves
      // patterns counts as transient and goes through the delay.
      if (s_.wanted.current().empty()) co_return Outcome{Outcome::Kind::WantedEmpty, {}};
      co_return Outcome{Outcome::Kind::Transient, "Dravik live connection configuration changed"};
    }
    auto& connected = std::get<0>(first);
    if (!connected) {
      // A timeout is transient whatever the host; for other errors describe_connect_error decides
      // whether a retry is worthwhile.
      if (connected.error().kind == ws::ErrorKind::timeout) {
        co_return Outcome{Outcome::Kind::Transient, "Dravik live connection setup timed out"};
      }
      auto described =
          client::describe_connect_error("Dravik live", s_.tls_settings, *url, client::connect_failure(connected.error()));
      co_return Outcome{described.permanent ? Outcome::Kind::Permanent : Outcome::Kind::Transient,
                        std::move(described.text)};
    }
    ws::Connection socket = std::move(*connected);
    ConnectionLinks links{s_.manager, s_.wanted, s_.status, &backoff_};
    ConnectionEnd end = co_await run_live_connection(socket, links);
    s_.wanted = links.wanted;  // keeps the versions the connection has seen
    switch (end.kind) {
      case ConnectionEnd::Kind::Transient: co_return Outcome{Outcome::Kind::Transient, std::move(end.message)};
      case ConnectionEnd::Kind::Permanent: co_return Outcome{Outcome::Kind::Permanent, std::move(end.message)};
      case ConnectionEnd::Kind::NoPatterns: co_return Outcome{Outcome::Kind::NoPatterns, {}};
      case ConnectionEnd::Kind::Stopped: co_return Outcome{Outcome::Kind::Stopped, {}};
    }
    co_return Outcome{Outcome::Kind::Stopped, {}};
  }

  LiveThreadStart s_;
  // The next retry delay. run_live_connection receives its address, so this object must outlive
  // the connection; it does, as attempt awaits the connection to its end.
  Clock::duration backoff_ = std::chrono::seconds(1);
  bool has_failed_ = false;
};

}  // namespace

// Keeps the host of the API root but replaces its path, query and fragment. For example, an https
// root on port 8443 becomes wss on 8443, while one on 443 loses the port because that is the
// default of wss.
std::expected<std::string, std::string> live_events_url(std::string_view api_root) {
  auto url = client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  std::string scheme;
  if (url->scheme == "http") {
    scheme = "ws";
  } else if (url->scheme == "https") {
    scheme = "wss";
  } else {
    return std::unexpected(fmt::format("Unsupported API scheme '{}'", url->scheme));
  }
  if (url->cannot_be_a_base || !url->host) return std::unexpected(std::string("Could not construct Dravik live URL"));
  // The port stays only where it is not the new scheme's default.
  const auto port = client::effective_port(*url);
  // The scheme changes only after effective_port has read the old one, since a root without a port
  // takes its port from the scheme.
  url->scheme = scheme;
  url->port = port && port != client::default_port(scheme) ? port : std::nullopt;
  url->path = "/ws/";
  url->query = "EIO=4&transport=websocket";
  url->fragment.reset();
  return client::to_string(*url);
}

// Takes start by value and keeps the supervisor in the coroutine frame, so both last across every
// suspension.
runtime::Task<void> run_live_supervisor(LiveThreadStart start) {
  Supervisor supervisor(std::move(start));
  co_await supervisor.run();
}

// The inner block destroys the runtime before the thread state is released, and the count falls
// last, so a waiter that sees zero knows that this work is done.
void run_live_thread(LiveThreadStart start) {
  // Linux keeps 15 bytes of a thread's name.
  constexpr std::string_view kName = "kavro-live-events";
  // The cut name is "kavro-live-even". The copy into a string supplies the terminating null that a
  // shortened view lacks, and a longer name would be refused.
  pthread_setname_np(pthread_self(), std::string(kName.substr(0, 15)).c_str());
  {
    std::optional<runtime::Runtime> rt;
    try {
      rt.emplace(runtime::Runtime::current_thread());
    } catch (const std::exception& e) {
      platform::fatal::stop(fmt::format("failed to create Dravik live runtime: {}", e.what()));
    }
    try {
      // An exception from the supervisor is logged and not rethrown, so the cleanup and the
      // decrement below still run.
      runtime::block_on(*rt, run_live_supervisor(std::move(start)));
    } catch (const std::exception& e) {
      common::log::error(kLogTarget, "Dravik live manager stopped: {}", e.what());
    }
  }
  // Whoever waits for the count may let the process exit next, and libcrypto's own
  // exit handler then stops freeing per-thread state: free this thread's now.
  platform::dynlib::release_thread_state();
  ThreadCount& count = thread_count();
  std::lock_guard lock(count.mutex);
  --count.running;
  count.ended.notify_all();
}

void start_live_manager(LiveManager& manager) {
  std::optional<runtime::LatestReader<std::vector<std::string>>> slot;
  {
    std::lock_guard lock(manager.start_mutex_);
    // Swapping the reader out under the lock lets exactly one caller have it; later callers find
    // the slot empty and return.
    slot.swap(manager.start_slot_);
  }
  if (!slot) return;
  // weak_from_this needs a manager owned by a shared_ptr; otherwise the pointer is empty and
  // publish would never reach the manager.
  LiveThreadStart start{manager.weak_from_this(), manager.api_root, manager.token, manager.tls_settings,
                        std::move(*slot),         manager.connection_status_, manager.clock};
  {
    ThreadCount& count = thread_count();
    std::lock_guard lock(count.mutex);
    // Counted before the thread exists: a thread that ended quickly could otherwise decrement
    // first and wrap the unsigned count, and a waiter could miss it.
    ++count.running;
    any_thread_counted.store(true, std::memory_order_release);
  }
  try {
    // Nobody joins the detached thread; its end can be seen only through the count.
    std::thread thread(run_live_thread, std::move(start));
    thread.detach();
  } catch (const std::system_error& e) {
    platform::fatal::stop(fmt::format("failed to start Dravik live manager: {}", e.what()));
  }
}

std::size_t live_threads_running() {
  ThreadCount& count = thread_count();
  std::lock_guard lock(count.mutex);
  return count.running;
}

bool wait_for_live_threads(std::chrono::milliseconds limit) {
  if (!any_thread_counted.load(std::memory_order_acquire)) return true;
  ThreadCount& count = thread_count();
  std::unique_lock lock(count.mutex);
  // The predicate is tested before the first wait and after each wake-up, so a count already at
  // zero returns at once and a spurious wake-up does not end the wait.
  return count.ended.wait_for(lock, limit, [&] { return count.running == 0; });
}

}  // namespace kavro::services::live
