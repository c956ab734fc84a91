// Transfers of a task on a current-thread runtime run on the runtime's own loop; those
// of a multi-threaded runtime's tasks on the process's transfer thread. Either way
// they must answer exactly as a blocking perform() does, keep many requests moving at
// once, and end at once when their task is cancelled or its runtime ends.
#include "platform/http/async.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http.hpp"
#include "platform/http/transfer_thread.hpp"
#include "platform/http_test_server.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace http = kavro::platform::http;
namespace rt = kavro::platform::runtime;
using kavro::test::ReceivedRequest;
using kavro::test::TestHttpServer;
using kavro::test::tcp;
using namespace std::chrono_literals;

namespace {

void write_raw(tcp::socket& s, std::string_view bytes) {
  boost::system::error_code ec;
  boost::asio::write(s, boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

// Figures in curl's texts that differ from run to run (milliseconds, ports) as "#".
std::string without_figures(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
  }
  return out;
}

// What a caller can see of an outcome, for comparing the two ways of running it.
std::string seen(const std::expected<http::Response, http::Error>& outcome) {
  if (!outcome) {
    const auto& e = outcome.error();
    return "error " + std::string(http::kind_name(e.kind)) + " " + std::to_string(e.curl_code) + " [" +
           without_figures(e.message) + "] tls=" + std::to_string(e.in_tls_handshake) + " verify=" +
           std::to_string(e.tls_verify_result) + " [" + without_figures(e.tls_error) + "]";
  }
  std::string text = std::to_string(outcome->status) + " " + outcome->reason + " " + outcome->effective_url + "\n";
  for (const auto& h : outcome->headers) {
    if (h.name == "Date") continue;
    text += h.name + ": " + h.value + "\n";
  }
  return text + outcome->body;
}

using Outcome = std::expected<http::Response, http::Error>;

// The ways a task's transfer can run.
enum class Way { current_thread, multi_thread_main, multi_thread_worker };

Outcome run_as(Way way, const http::Client& client, const http::Request& request) {
  if (way == Way::current_thread) {
    auto runtime = rt::Runtime::current_thread();
    return rt::block_on(runtime, http::perform_async(client, request));
  }
  auto runtime = rt::Runtime::multi_thread(2);
  if (way == Way::multi_thread_main) return rt::block_on(runtime, http::perform_async(client, request));
  return rt::block_on(runtime, [&]() -> rt::Task<Outcome> {
    auto task = rt::spawn(http::perform_async(client, request));
    auto joined = co_await rt::join(task);
    if (!joined) co_return std::unexpected(http::Error{http::ErrorKind::other, "the task failed"});
    co_return std::move(*joined);
  }());
}

// Answers no request before `count` have arrived, so the requests must all be in flight
// together: "body of TARGET", or a 504 when they did not all come within 20 s.
class TogetherServer {
 public:
  explicit TogetherServer(int count)
      : count_(count), server_([this](const ReceivedRequest& r, tcp::socket& s) { answer(r, s); }) {}
  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  void answer(const ReceivedRequest& r, tcp::socket& s) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_in_.notify_all();
    const bool together = all_in_.wait_for(lock, 20s, [&] { return arrived_ >= count_; });
    lock.unlock();
    kavro::test::write_response(s, together ? 200 : 504, "OK", {}, "body of " + r.target);
  }

  const int count_;
  std::mutex mutex_;
  std::condition_variable all_in_;
  int arrived_ = 0;
  TestHttpServer server_;  // last: it stops before what its handler uses goes
};

// Sends the head and the first 70,000 bytes of a 1,000,000-byte body, then waits for the
// client to close; "/after" is answered whole ("still works"). Counts the bodies started
// and the connections the client closed.
class MidBodyServer {
 public:
  MidBodyServer() : server_([this](const ReceivedRequest& r, tcp::socket& s) { answer(r, s); }) {}
  std::string url(std::string_view path) const { return server_.url(path); }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool wait_started(int count) { return wait(started_, count); }
  bool wait_closed(int count) { return wait(closed_, count); }

 private:
  void answer(const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/after") return kavro::test::write_response(s, 200, "OK", {}, "still works");
    write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'x'));
    count(started_);
    kavro::test::wait_for_close(s);
    count(closed_);
  }
  void count(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }
  bool wait(int& counter, int value) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return counter >= value; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int closed_ = 0;
  TestHttpServer server_;  // last: it stops before what its handler uses goes
};

std::thread::id transfer_thread_id() {
  std::promise<std::thread::id> id;
  auto* loop = http::detail::transfer_thread();
  if (!loop) return {};
  boost::asio::post(*loop, [&id] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

TEST(HttpOnLoop, AnswersAsTheBlockingTransferDoes) {
  const std::string big(3 << 20, 'q');
  TestHttpServer server([&](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/ok") return kavro::test::write_response(s, 200, "OK", {{"X-A", "1"}, {"x-a", "2"}}, "fine");
    if (r.target == "/echo")
      return kavro::test::write_response(s, 201, "Created", {}, r.method + " " + r.body + " " + r.header("Content-Type").value_or("-"));
    if (r.target == "/broken") return kavro::test::write_response(s, 500, "Internal Server Error", {}, "{\"message\":\"broken\"}");
    if (r.target == "/big") return kavro::test::write_response(s, 200, "OK", {}, big);
    if (r.target == "/moved") return kavro::test::write_response(s, 302, "Found", {{"Location", "/ok"}}, "moved");
    if (r.target == "/loop") return kavro::test::write_response(s, 302, "Found", {{"Location", "/loop"}}, "");
    if (r.target == "/stall") {
      write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      return kavro::test::wait_for_close(s);
    }
    if (r.target == "/silent") return kavro::test::wait_for_close(s);
    // "/drop": hangs up without an answer.
  });
  // Answers at once, before reading anything: a TLS hello gets plain HTTP back.
  TestHttpServer plain_only([](const ReceivedRequest&, tcp::socket& s) { kavro::test::write_response(s, 200, "OK", {}, "plain"); },
                            /*read_request_first=*/false);
  unsigned short refused_port;
  {
    TestHttpServer gone([](const ReceivedRequest&, tcp::socket&) {});
    refused_port = gone.port();
  }

  http::ClientOptions plain_options;
  plain_options.user_agent = "kavro/1.0.1";
  plain_options.default_headers.add("Authorization", "Bearer tok", true);
  http::ClientOptions following_options = plain_options;
  following_options.follow_redirects = true;
  const http::Client plain(plain_options);
  const http::Client following(following_options);

  struct Case {
    std::string name;
    const http::Client* client;
    http::Request request;
    bool plain_http = true;  // what reaches the server can be read back
  };
  auto request = [&](std::string path) { return http::Request{.url = server.url(path)}; };
  std::vector<Case> cases;
  cases.push_back({"status and headers", &plain, request("/ok")});
  {
    auto post = request("/echo");
    post.method = "POST";
    post.body = std::string("{\"a\":1}");
    post.content_type = "application/json";
    cases.push_back({"a body sent", &plain, post});
  }
  {
    auto put = request("/echo");
    put.method = "PUT";
    cases.push_back({"a write without a body", &plain, put});
  }
  cases.push_back({"an error status is an answer", &plain, request("/broken")});
  cases.push_back({"a large body", &plain, request("/big")});
  {
    auto capped = request("/big");
    capped.max_body_bytes = 1 << 20;
    cases.push_back({"the body cap", &plain, capped});
  }
  cases.push_back({"a redirect not followed", &plain, request("/moved")});
  cases.push_back({"a redirect followed", &following, request("/moved")});
  cases.push_back({"a redirect loop", &following, request("/loop")});
  {
    auto slow = request("/silent");
    slow.timeout = 300ms;
    cases.push_back({"the total time-out", &plain, slow});
  }
  {
    auto stalled = request("/stall");
    stalled.read_timeout = 500ms;
    cases.push_back({"the read time-out", &plain, stalled});
  }
  cases.push_back({"a dropped connection", &plain, request("/drop")});
  cases.push_back({"a refused connection", &plain,
                   http::Request{.url = "http://127.0.0.1:" + std::to_string(refused_port) + "/"}});
  cases.push_back({"a TLS handshake with a plain server", &plain,
                   http::Request{.url = "https://127.0.0.1:" + std::to_string(plain_only.port()) + "/"}, false});
  {
    auto bad = request("/ok");
    bad.headers.add("X-Bad", "a\r\nInjected: yes");
    cases.push_back({"an invalid header", &plain, bad});
  }

  // What reached the server since `from`, in order.
  auto arrived_since = [&](std::size_t from) {
    std::string text;
    auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      text += requests[i].method + " " + requests[i].target + "\n";
      for (const auto& [name, value] : requests[i].headers) text += name + ": " + value + "\n";
      text += requests[i].body + "\n";
    }
    return text;
  };
  const std::pair<Way, const char*> ways[] = {{Way::current_thread, "current-thread loop"},
                                                {Way::multi_thread_main, "transfer thread, from the main loop"},
                                                {Way::multi_thread_worker, "transfer thread, from a worker"}};
  for (const auto& c : cases) {
    const auto before_blocking = server.requests().size();
    const auto blocking = http::perform(*c.client, c.request);
    const auto blocking_sent = arrived_since(before_blocking);
    for (const auto& [way, way_name] : ways) {
      const auto before = server.requests().size();
      const auto outcome = run_as(way, *c.client, c.request);
      EXPECT_EQ(seen(outcome), seen(blocking)) << c.name << ", " << way_name;
      if (c.plain_http) EXPECT_EQ(arrived_since(before), blocking_sent) << c.name << ", " << way_name;
    }
  }
}

// A body handed to a callback that keeps it in memory runs on the loops too, with the
// same chunks and statuses, and the same end when the callback stops the transfer.
TEST(HttpOnLoop, ABodyKeptByItsCallbackAsTheBlockingTransferKeepsIt) {
  const std::string big(1 << 20, 'b');
  TestHttpServer server([&](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/refused") return kavro::test::write_response(s, 403, "Forbidden", {}, "{\"message\":\"no\"}");
    kavro::test::write_response(s, 200, "OK", {}, big);
  });
  http::Client client;
  struct Kept {
    std::vector<int> statuses;
    std::string body;
  };
  // Stops once `stop_after` bytes are in (0: never).
  auto request_for = [&](std::string path, std::shared_ptr<Kept> kept, std::size_t stop_after) {
    http::Request request{.url = server.url(path)};
    request.on_body_may_block = false;
    request.on_body = [kept, stop_after](int status, std::string_view chunk) {
      if (kept->statuses.empty() || kept->statuses.back() != status) kept->statuses.push_back(status);
      kept->body.append(chunk);
      return stop_after == 0 || kept->body.size() < stop_after;
    };
    return request;
  };
  const auto threads_before = rt::detail::blocking_threads();
  for (const auto& [path, stop_after] : {std::pair<std::string, std::size_t>{"/whole", 0}, {"/whole", 1000}, {"/refused", 0}}) {
    auto blocking_kept = std::make_shared<Kept>();
    const auto blocking = http::perform(client, request_for(path, blocking_kept, stop_after));
    for (Way way : {Way::current_thread, Way::multi_thread_worker}) {
      auto kept = std::make_shared<Kept>();
      const auto outcome = run_as(way, client, request_for(path, kept, stop_after));
      EXPECT_EQ(seen(outcome), seen(blocking)) << path << " " << stop_after;
      EXPECT_EQ(kept->statuses, blocking_kept->statuses) << path << " " << stop_after;
      EXPECT_EQ(kept->body.size() >= stop_after, blocking_kept->body.size() >= stop_after) << path;
      if (stop_after == 0) EXPECT_EQ(kept->body, blocking_kept->body) << path;
    }
  }
  EXPECT_LE(rt::detail::blocking_threads(), threads_before);  // none of them went to the pool
}

TEST(HttpOnLoop, ManyTransfersAtOnceOnTheLoopsThread) {
  constexpr int kTransfers = 24;
  TogetherServer server(kTransfers);
  http::Client client;
  const auto threads_before = rt::detail::blocking_threads();
  const auto loop_thread = std::this_thread::get_id();
  auto runtime = rt::Runtime::current_thread();
  std::vector<std::string> bodies(kTransfers);
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    std::vector<rt::JoinHandle<void>> tasks;
    for (int i = 0; i < kTransfers; ++i) {
      auto one = [&, i]() -> rt::Task<void> {
        http::Request request{.url = server.url("/" + std::to_string(i))};
        auto response = co_await http::perform_async(client, std::move(request));
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        bodies[i] = response ? std::to_string(response->status) + " " + response->body : response.error().message;
      };
      tasks.push_back(rt::spawn(std::move(one)));
    }
    for (auto& task : tasks) {
      auto joined = co_await rt::join(task);
      EXPECT_TRUE(joined.has_value());
    }
  }());
  for (int i = 0; i < kTransfers; ++i) EXPECT_EQ(bodies[i], "200 body of /" + std::to_string(i));
  EXPECT_LE(rt::detail::blocking_threads(), threads_before);  // no transfer left the thread
}

TEST(HttpOnLoop, CancellingTheTaskEndsTheTransferMidBody) {
  MidBodyServer server;
  auto started_count = [&] { return server.started(); };
  http::Client client;
  auto runtime = rt::Runtime::current_thread();
  // Bounded polling: the loop keeps the transfers moving meanwhile.
  auto until_started = [&](int count) -> rt::Task<void> {
    for (int i = 0; i < 2000 && started_count() < count; ++i) co_await rt::sleep(5ms);
  };
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The losing side of a race is cancelled once the body is under way.
    http::Request stalled{.url = server.url("/stalled")};
    auto transfer = http::perform_async(client, std::move(stalled));
    auto body_under_way = until_started(1);
    auto race = std::move(transfer) || std::move(body_under_way);
    auto raced = co_await std::move(race);
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_EQ(started_count(), 1);

    // An aborted task's transfer ends too, as a cancelled one, and the client goes on working.
    http::Request again{.url = server.url("/stalled-again")};
    std::string ended;
    auto task = rt::spawn([&client, &ended, request = std::move(again)]() -> rt::Task<void> {
      auto response = co_await http::perform_async(client, request);
      ended = response ? "answered " + std::to_string(response->body.size()) : std::string(http::kind_name(response.error().kind));
    });
    auto second_under_way = until_started(2);
    co_await std::move(second_under_way);
    EXPECT_EQ(started_count(), 2);
    task.abort();
    co_await rt::join(task);
    EXPECT_EQ(ended, "cancelled");

    http::Request after{.url = server.url("/after")};
    auto response = co_await http::perform_async(client, std::move(after));
    EXPECT_TRUE(response && response->body == "still works");
  }());
  // The server saw both cancelled connections close; nothing else would close them.
  EXPECT_TRUE(server.wait_closed(2));
}

TEST(HttpOnLoop, ARuntimeEndingMidTransferDropsItCleanly) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) {
    write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    kavro::test::wait_for_close(s);
  });
  http::Client client;
  {
    auto runtime = rt::Runtime::current_thread();
    rt::block_on(runtime, [&]() -> rt::Task<void> {
      auto forever = [&]() -> rt::Task<void> {
        http::Request request{.url = server.url("/")};
        co_await http::perform_async(client, std::move(request));
        ADD_FAILURE() << "the transfer cannot end";
      };
      rt::spawn(std::move(forever));
      // Bounded polling until the request is in.
      for (int i = 0; i < 2000 && server.requests().empty(); ++i) co_await rt::sleep(5ms);
    }());
  }  // the task and its transfer are dropped here; the sanitizers see what is left behind
  EXPECT_EQ(server.requests().size(), 1u);
}

// A multi-threaded runtime's tasks: their requests are all in flight together on the
// transfer thread, no pool thread is started for them, and each task goes on where its
// runtime runs it, never on the transfer thread.
TEST(HttpAcrossThreads, ManyTransfersAtOnceOnTheTransferThread) {
  constexpr int kTransfers = 24;
  TogetherServer server(kTransfers);
  http::Client client;
  const auto transfers = transfer_thread_id();
  ASSERT_NE(transfers, std::thread::id());
  const auto threads_before = rt::detail::blocking_threads();
  auto runtime = rt::Runtime::multi_thread(4);
  std::vector<std::string> bodies(kTransfers);
  std::vector<std::thread::id> resumed(kTransfers);
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    std::vector<rt::JoinHandle<void>> tasks;
    for (int i = 0; i < kTransfers; ++i) {
      auto one = [&, i]() -> rt::Task<void> {
        http::Request request{.url = server.url("/" + std::to_string(i))};
        auto response = co_await http::perform_async(client, std::move(request));
        resumed[i] = std::this_thread::get_id();
        bodies[i] = response ? std::to_string(response->status) + " " + response->body : response.error().message;
      };
      tasks.push_back(rt::spawn(std::move(one)));
    }
    for (auto& task : tasks) {
      auto joined = co_await rt::join(task);
      EXPECT_TRUE(joined.has_value());
    }
  }());
  for (int i = 0; i < kTransfers; ++i) {
    EXPECT_EQ(bodies[i], "200 body of /" + std::to_string(i));
    EXPECT_NE(resumed[i], transfers) << i;
  }
  EXPECT_LE(rt::detail::blocking_threads(), threads_before);
}

// Cancelling a worker's task mid-body ends its transfer as a cancelled one; a runtime
// that ends while one of its tasks' transfers is under way stops it and waits for it
// rather than leaving it to the transfer thread. The connections close either way.
TEST(HttpAcrossThreads, ACancelledTaskOrAnEndingRuntimeEndsItsTransfer) {
  MidBodyServer server;
  http::Client client;
  std::string ended;
  {
    auto runtime = rt::Runtime::multi_thread(2);
    rt::block_on(runtime, [&]() -> rt::Task<void> {
      http::Request stalled{.url = server.url("/stalled")};
      auto task = rt::spawn([&client, &ended, request = std::move(stalled)]() -> rt::Task<void> {
        auto response = co_await http::perform_async(client, request);
        ended = response ? "answered " + std::to_string(response->body.size()) : std::string(http::kind_name(response.error().kind));
      });
      auto first_under_way = rt::run_blocking([&] { EXPECT_TRUE(server.wait_started(1)); });
      co_await std::move(first_under_way);
      task.abort();
      co_await rt::join(task);
      EXPECT_EQ(ended, "cancelled");

      http::Request after{.url = server.url("/after")};
      auto response = co_await http::perform_async(client, std::move(after));
      EXPECT_TRUE(response && response->body == "still works");

      auto forever = [&]() -> rt::Task<void> {
        http::Request request{.url = server.url("/forever")};
        co_await http::perform_async(client, std::move(request));
      };
      rt::spawn(std::move(forever));
      auto second_under_way = rt::run_blocking([&] { EXPECT_TRUE(server.wait_started(2)); });
      co_await std::move(second_under_way);
    }());
  }  // the runtime ends with the second transfer under way
  EXPECT_TRUE(server.wait_closed(2));
}

}  // namespace
