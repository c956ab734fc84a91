#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/runtime/async.hpp"
#include "platform/runtime/wake_batch.hpp"
#include "support/scoped_signal.hpp"

namespace rt = kavro::platform::runtime;
using namespace std::chrono_literals;
using rt::Task;

namespace {

TEST(Channel, UnboundedDrainsThenReportsClosed) {
  auto [tx, rx] = rt::unbounded_channel<int>();
  EXPECT_EQ(rx.try_receive().error(), rt::TryReceiveFailure::empty);
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(tx2.send(3));  // one sender left keeps it open
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx.try_receive().value(), 1);
  EXPECT_EQ(rx.try_receive().value(), 2);
  EXPECT_EQ(rx.try_receive().value(), 3);
  EXPECT_EQ(rx.try_receive().error(), rt::TryReceiveFailure::closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneOrClosed) {
  auto [tx, rx] = rt::unbounded_channel<std::string>();
  EXPECT_TRUE(tx.send("queued"));
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send("late"));
  EXPECT_EQ(rx.try_receive().value(), "queued");
  EXPECT_EQ(rx.try_receive().error(), rt::TryReceiveFailure::closed);

  auto [tx2, rx2] = rt::unbounded_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, BoundedTrySendHandsTheValueBackWhenFull) {
  auto [tx, rx] = rt::channel<std::string>(2);
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, rt::TrySendFailure::full);
  EXPECT_EQ(full.error().value, "c");
  EXPECT_EQ(rx.try_receive().value(), "a");
  EXPECT_TRUE(tx.try_send("c"));
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  auto runtime = rt::Runtime::current_thread();
  std::vector<std::string> log;
  rt::block_on(runtime, [&]() -> Task<void> {
    auto [tx, rx] = rt::channel<int>(1);
    auto producer = rt::spawn([&log, tx = tx]() -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        co_await rt::send(tx, i);
        log.push_back("sent " + std::to_string(i));
      }
    });
    { auto only_producer = std::move(tx); }
    co_await rt::sleep(5ms);  // the producer fills the one slot and waits
    log.push_back("consumer starts");
    while (auto v = co_await rt::receive(rx)) log.push_back("got " + std::to_string(*v));
    EXPECT_TRUE((co_await rt::join(producer)).has_value());
  }());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "sent 0");
  EXPECT_EQ(log[1], "consumer starts");  // back-pressure: "sent 1" waited for the consumer
  EXPECT_EQ(std::count(log.begin(), log.end(), "got 2"), 1);
  EXPECT_EQ(log.back(), "got 2");
}

TEST(Channel, BlockingEndsAcrossThreads) {
  auto [tx, rx] = rt::channel<int>(1);
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.blocking_send(i));
  });
  int expected = 0;
  while (auto v = rx.blocking_receive()) EXPECT_EQ(*v, expected++);
  producer.join();
  EXPECT_EQ(expected, 100);
}

TEST(Channel, DeferredSendsQueueAtOnceAndWakeTheReceiverOnce) {
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, [&]() -> Task<void> {
    auto [tx, rx] = rt::channel<int>(3);
    std::vector<int> got;
    auto reader = rt::spawn([&got, &rx]() -> Task<void> {
      while (auto v = co_await rt::receive(rx)) got.push_back(*v);
    });
    co_await rt::sleep(0ms);  // the reader parks on the empty queue
    EXPECT_TRUE(tx.try_send_deferred(1));
    EXPECT_TRUE(tx.try_send_deferred(2));
    EXPECT_TRUE(tx.try_send_deferred(3));
    auto full = tx.try_send_deferred(4);
    EXPECT_FALSE(full);
    if (!full) {
      EXPECT_EQ(full.error().kind, rt::TrySendFailure::full);
      EXPECT_EQ(full.error().value, 4);
    }
    co_await rt::sleep(1ms);
    EXPECT_TRUE(got.empty());  // queued, but nobody woke the reader
    tx.wake_receiver();
    { auto last_sender = std::move(tx); }
    EXPECT_TRUE((co_await rt::join(reader)).has_value());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  }());
}

// Bursts from another thread, each ended by one batch of wakes, land while the receivers
// are being resumed for earlier ones: no value may be left queued behind a parked receiver.
TEST(Channel, AWakeThatEndsABurstIsNeverLost) {
  constexpr int kBursts = 2000;
  constexpr int kTotal = kBursts / 4 * 10;  // bursts of 1, 2, 3 and 4 in turn
  constexpr std::size_t kReceivers = 3;
  for (const std::size_t workers : {std::size_t{0}, std::size_t{2}}) {
    std::vector<rt::Sender<int>> senders;
    std::vector<rt::Receiver<int>> receivers;
    for (std::size_t r = 0; r < kReceivers; ++r) {
      auto [tx, rx] = rt::channel<int>(kTotal);
      senders.push_back(std::move(tx));
      receivers.push_back(std::move(rx));
    }
    rt::WakeHandle all_read;
    std::atomic<bool> gave_up{false};
    std::thread producer([senders = std::move(senders), all_read, &gave_up]() mutable {
      int next = 0;
      for (int burst = 0; burst < kBursts; ++burst) {
        for (int i = 0; i <= burst % 4; ++i, ++next) {
          for (auto& tx : senders) ASSERT_TRUE(tx.try_send_deferred(next));
        }
        rt::WakeBatch batch;
        for (auto& tx : senders) tx.wake_receiver();
      }
      // Only the readers' own counts may end the wait: dropping the senders would wake them anyway.
      if (!all_read.blocking_wait_for(std::chrono::seconds(60))) gave_up = true;
    });
    auto runtime = workers == 0 ? rt::Runtime::current_thread() : rt::Runtime::multi_thread(workers);
    std::vector<int> counts(kReceivers, 0);
    rt::block_on(runtime, [&]() -> Task<void> {
      std::vector<rt::JoinHandle<void>> readers;
      for (std::size_t r = 0; r < kReceivers; ++r) {
        readers.push_back(rt::spawn([&rx = receivers[r], &count = counts[r]]() -> Task<void> {
          while (count < kTotal) {
            auto v = co_await rt::receive(rx);
            if (!v) break;
            EXPECT_EQ(*v, count);
            ++count;
          }
        }));
      }
      for (auto& reader : readers) (void)co_await rt::join(reader);
      all_read.notify();
    }());
    producer.join();
    EXPECT_FALSE(gave_up.load()) << workers << " workers";
    EXPECT_EQ(counts, std::vector<int>(kReceivers, kTotal)) << workers << " workers";
  }
}

// A runtime torn down by its own thread while another thread's batch of wakes for one of
// its tasks ends: the moment the teardown may go on, the waking thread must hold nothing
// of the runtime, since the teardown destroys its context next (the sanitizer tree sees a
// late release of the task's executor as a use after free).
TEST(WakeBatch, TheWakingThreadLetsGoBeforeTheRuntimeMayEnd) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = rt::channel<int>(1);
    std::atomic<int> stage{0};  // 1: the wake is gathered, 2: the teardown starts
    std::thread waker([&stage, round, tx = std::move(tx)]() mutable {
      {
        rt::WakeBatch batch;
        ASSERT_TRUE(tx.try_send_deferred(round));
        tx.wake_receiver();
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
      }
    });
    {
      auto runtime = rt::Runtime::current_thread();
      rt::block_on(runtime, [&rx]() -> Task<void> {
        auto reader = rt::spawn([&rx]() -> Task<void> { (void)co_await rt::receive(rx); });
        co_await rt::sleep(0ms);  // the reader parks on the empty queue
        (void)reader;
      }());
      while (stage.load() != 1) std::this_thread::yield();
      stage.store(2);
    }  // torn down here, racing the batch's end
    waker.join();
  }
}

TEST(Oneshot, DeliversOneValue) {
  auto [tx, rx] = rt::oneshot<int>();
  EXPECT_FALSE(rx.is_ready());
  EXPECT_EQ(rx.try_receive().error(), rt::OneshotFailure::empty);
  EXPECT_TRUE(tx.send(7));
  EXPECT_FALSE(tx.send(8));  // spent
  EXPECT_EQ(rx.try_receive().value(), 7);
  EXPECT_EQ(rx.try_receive().error(), rt::OneshotFailure::dropped);
}

TEST(Oneshot, DroppedSenderWakesAWaitingReceiver) {
  auto runtime = rt::Runtime::current_thread();
  auto result = rt::block_on(runtime, []() -> Task<std::expected<int, rt::OneshotFailure>> {
    auto [tx, rx] = rt::oneshot<int>();
    auto dropper = rt::spawn([tx = std::move(tx)]() mutable -> Task<void> {
      co_await rt::sleep(2ms);
      auto gone = std::move(tx);
    });
    co_return co_await rt::receive(rx);
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), rt::OneshotFailure::dropped);
}

TEST(Oneshot, SenderSeesAGoneReceiver) {
  auto [tx, rx] = rt::oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send("nobody"));
}

TEST(Cancellation, CancelledReceiveLosesNothing) {
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, []() -> Task<void> {
    auto [tx, rx] = rt::unbounded_channel<int>();
    auto timed_out = co_await rt::timeout(1ms, rt::receive(rx));
    EXPECT_FALSE(timed_out.has_value());
    // Many cancelled waits in a row, as a tick loop does.
    for (int i = 0; i < 50; ++i) co_await rt::timeout(0ms, rt::receive(rx));
    tx.send(42);
    auto got = co_await rt::timeout(1s, rt::receive(rx));
    EXPECT_TRUE(got.has_value() && *got == 42);
  }());
}

TEST(Cancellation, TimeoutKeepsEveryAlternativeOfAVariantValue) {
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, []() -> Task<void> {
    using Either = std::variant<int, std::string>;
    auto text = []() -> Task<Either> { co_return Either(std::string("second alternative")); };
    auto got = co_await rt::timeout(10s, text());
    EXPECT_TRUE(got.has_value() && std::holds_alternative<std::string>(*got) &&
                std::get<std::string>(*got) == "second alternative");
    auto number = []() -> Task<Either> { co_return Either(7); };
    auto first = co_await rt::timeout(10s, number());
    EXPECT_TRUE(first.has_value() && std::holds_alternative<int>(*first) && std::get<int>(*first) == 7);
    auto slow = []() -> Task<Either> {
      co_await rt::sleep(10s);
      co_return Either(0);
    };
    auto late = co_await rt::timeout(1ms, slow());
    EXPECT_FALSE(late.has_value());
  }());
}

TEST(Cancellation, AbortStopsATaskParkedOnAChannel) {
  auto runtime = rt::Runtime::multi_thread(2);
  auto [tx, rx] = rt::unbounded_channel<int>();
  std::atomic<bool> reached_end{false};
  auto outcome = rt::block_on(runtime, [&, rx = std::move(rx)]() mutable -> Task<rt::TaskResult<void>> {
    auto task = rt::spawn([&reached_end, rx = std::move(rx)]() mutable -> Task<void> {
      co_await rt::receive(rx);
      reached_end = true;
    });
    co_await rt::sleep(5ms);
    task.abort();
    co_return co_await rt::join(task);
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, rt::TaskFailure::Kind::cancelled);
  EXPECT_FALSE(reached_end);
  EXPECT_FALSE(tx.send(1));  // the task's receiver died with it
}

TEST(Cancellation, AbortAsksABlockingCallToStopAndWaitsForIt) {
  auto runtime = rt::Runtime::current_thread();
  std::atomic<bool> saw_stop{false};
  auto outcome = rt::block_on(runtime, [&]() -> Task<rt::TaskResult<int>> {
    auto task = rt::spawn([&]() -> Task<int> {
      int local = 5;
      int r = co_await rt::run_blocking([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        saw_stop = true;
        return local;  // the caller's frame is still alive here
      });
      co_await rt::sleep(1ms);  // cancelled: never comes back from here
      co_return r;
    });
    co_await rt::sleep(5ms);
    task.abort();
    co_return co_await rt::join(task);
  }());
  EXPECT_TRUE(saw_stop);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, rt::TaskFailure::Kind::cancelled);
}

TEST(Tasks, FailuresAndValuesComeBackThroughJoin) {
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, []() -> Task<void> {
    auto ok = rt::spawn([]() -> Task<std::string> { co_return "done"; });
    auto bad = rt::spawn([]() -> Task<int> {
      throw std::runtime_error("boom");
      co_return 1;
    });
    EXPECT_EQ((co_await rt::join(ok)).value(), "done");
    auto failed = co_await rt::join(bad);
    EXPECT_FALSE(failed);
    if (failed) co_return;
    EXPECT_EQ(failed.error().kind, rt::TaskFailure::Kind::failed);
    EXPECT_EQ(failed.error().message, "boom");
  }());
}

TEST(Tasks, SpawningOnAGoneRuntimeGivesCancelled) {
  rt::Handle handle;
  {
    auto runtime = rt::Runtime::current_thread();
    handle = runtime.handle();
    EXPECT_TRUE(handle.alive());
  }
  EXPECT_FALSE(handle.alive());
  auto task = rt::spawn(handle, []() -> Task<int> { co_return 1; });
  auto joined = task.try_join();
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->error().kind, rt::TaskFailure::Kind::cancelled);
}

TEST(Runtime, MultiThreadRunsEntryOnCallerAndTasksOnWorkers) {
  auto runtime = rt::Runtime::multi_thread(3);
  EXPECT_EQ(runtime.worker_threads(), 3u);
  const auto main_id = std::this_thread::get_id();
  rt::block_on(runtime, [&]() -> Task<void> {
    EXPECT_EQ(std::this_thread::get_id(), main_id);
    EXPECT_TRUE(rt::current().alive());
    auto task = rt::spawn([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); });
    auto worker_id = (co_await rt::join(task)).value();
    EXPECT_NE(worker_id, main_id);
    EXPECT_EQ(std::this_thread::get_id(), main_id);  // resumed back on the main thread
  }());
  EXPECT_FALSE(rt::current().alive());
}

TEST(Runtime, BlockingCallResumesOnTheCallersExecutor) {
  auto runtime = rt::Runtime::multi_thread(4);
  const auto main_id = std::this_thread::get_id();
  rt::block_on(runtime, [&]() -> Task<void> {
    auto pool_id = co_await rt::run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(pool_id, main_id);
    EXPECT_EQ(std::this_thread::get_id(), main_id);

    std::vector<rt::JoinHandle<bool>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(rt::spawn([]() -> Task<bool> {
        auto ex = co_await boost::asio::this_coro::executor;
        co_await rt::run_blocking([] { std::this_thread::sleep_for(1ms); });
        // The task's own strand, not the pool thread.
        co_return ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>()
            ->running_in_this_thread();
      }));
    }
    for (auto& t : tasks) EXPECT_TRUE((co_await rt::join(t)).value());
  }());
}

TEST(Runtime, BlockingCallRethrowsItsException) {
  auto runtime = rt::Runtime::current_thread();
  auto text = rt::block_on(runtime, []() -> Task<std::string> {
    try {
      co_await rt::run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(text, "disk gone");
}

TEST(Runtime, ShutdownDropsParkedTasksWhoseChannelOutlivesIt) {
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto keep = std::make_shared<int>(1);
  {
    auto runtime = rt::Runtime::multi_thread(2);
    rt::block_on(runtime, [&]() -> Task<void> {
      rt::spawn([rx = std::move(rx), keep]() mutable -> Task<void> { co_await rt::receive(rx); });
      co_await rt::sleep(2ms);
    }());
    EXPECT_EQ(keep.use_count(), 2);
  }
  EXPECT_EQ(keep.use_count(), 1);  // the frame was destroyed with its runtime
  EXPECT_FALSE(tx.send(1));
}

TEST(Wake, NotificationsCoalesce) {
  rt::WakeHandle wake;
  EXPECT_FALSE(wake.try_take());
  wake.notify();
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.try_take());
  EXPECT_FALSE(wake.try_take());
  EXPECT_FALSE(wake.blocking_wait_for(1ms));
  auto copy = wake;
  std::thread t([copy] { copy.notify(); });
  EXPECT_TRUE(wake.blocking_wait_for(10s));
  t.join();
}

TEST(Wake, WakesAWaitingTask) {
  auto runtime = rt::Runtime::multi_thread(2);
  int woken = rt::block_on(runtime, []() -> Task<int> {
    rt::WakeHandle wake;
    auto waiter = rt::spawn([wake]() -> Task<int> {
      co_await rt::notified(wake);
      co_return 1;
    });
    co_await rt::sleep(2ms);
    wake.notify();
    co_return (co_await rt::join(waiter)).value();
  }());
  EXPECT_EQ(woken, 1);
}

TEST(Wake, WaitAnyTakesOneNotificationOrEndsAtTheDeadline) {
  auto runtime = rt::Runtime::multi_thread(2);
  using Got = std::optional<std::size_t>;
  std::vector<Got> got = rt::block_on(runtime, []() -> Task<std::vector<Got>> {
    using Clock = std::chrono::steady_clock;
    std::vector<Got> out;
    std::vector<rt::WakeHandle> handles(3);

    // Pending notifications: the lowest position goes first, the other waits
    // for the next look; a passed deadline still takes what is pending.
    handles[2].notify();
    handles[1].notify();
    out.push_back(co_await rt::wait_any(handles, Clock::now() - 1s));
    out.push_back(co_await rt::wait_any(handles, Clock::now() + 10s));

    // Nothing pending: the deadline ends the wait.
    const auto start = Clock::now();
    out.push_back(co_await rt::wait_any(handles, start + 20ms));
    out.push_back(Clock::now() - start >= 20ms ? Got(99) : Got());
    std::vector<rt::WakeHandle> none;
    out.push_back(co_await rt::wait_any(none, Clock::now() + 1ms));

    // A notification from another thread, before or during the wait, ends it;
    // the handles that stayed quiet keep no waiter that could swallow a later
    // notification of theirs.
    std::thread notifier([h = handles[0]] { h.notify(); });
    out.push_back(co_await rt::wait_any(handles, Clock::now() + 10s));
    notifier.join();
    handles[2].notify();
    out.push_back(co_await rt::wait_any(handles, Clock::now() + 10s));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<Got>{1, 2, std::nullopt, 99, std::nullopt, 0, 2}));
}

TEST(Semaphore, LimitsConcurrency) {
  rt::Semaphore sem(2);
  {
    auto a = sem.try_acquire();
    auto b = sem.try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(sem.try_acquire());
    EXPECT_EQ(sem.available(), 0u);
  }
  EXPECT_EQ(sem.available(), 2u);

  auto runtime = rt::Runtime::multi_thread(4);
  std::atomic<int> inside{0}, most{0};
  rt::block_on(runtime, [&]() -> Task<void> {
    std::vector<rt::JoinHandle<void>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(rt::spawn([&, sem]() -> Task<void> {
        auto permit = co_await rt::acquire(sem);
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await rt::sleep(1ms);
        --inside;
      }));
    }
    for (auto& t : tasks) EXPECT_TRUE(co_await rt::join(t));
  }());
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(sem.available(), 2u);
}

TEST(Signals, CtrlCIsDeliveredToTheWaiter) {
  // A SIGINT raised before the wait is armed must not end the test process.
  const kavro::testing::ScopedSignal ignore_interrupt(SIGINT, SIG_IGN);
  auto runtime = rt::Runtime::current_thread();
  bool got = rt::block_on(runtime, []() -> Task<bool> {
    bool done = false;
    rt::spawn([&done]() -> Task<void> {
      for (int i = 0; i < 1000 && !done; ++i) {
        co_await rt::sleep(5ms);
        if (!done) std::raise(SIGINT);
      }
    });
    bool delivered = co_await rt::timeout(10s, rt::ctrl_c());
    done = true;
    co_return delivered;
  }());
  EXPECT_TRUE(got);
}

}  // namespace

namespace {

TEST(Runtime, ShutdownStopsBlockingCallsAndWaitsForThem) {
  std::atomic<bool> saw_stop{false};
  {
    auto runtime = rt::Runtime::multi_thread(1);
    rt::WakeHandle started;
    rt::block_on(runtime, [&]() -> Task<void> {
      rt::spawn([&]() -> Task<void> {
        std::string caller_data = "still here";
        co_await rt::run_blocking([&](std::stop_token stop) {
          started.notify();
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          saw_stop = caller_data == "still here";
        });
      });
      co_await rt::notified(started);
    }());
  }
  EXPECT_TRUE(saw_stop);
}

}  // namespace

namespace {

// The registry of a context is shut down after the strands of its tasks when
// something parked on the context before the first task was spawned. A blocking
// call that returns then has its resumption destroyed by the strand at once,
// and its frame drops a channel end that wakes a task parked in the same registry.
TEST(Runtime, ShutdownSurvivesAResumptionWhoseFrameWakesAnotherTask) {
  std::atomic<bool> blocking_returned{false};
  {
    auto runtime = rt::Runtime::current_thread();
    rt::WakeHandle started;
    rt::block_on(runtime, [&]() -> Task<void> {
      co_await rt::run_blocking([] {});
      auto [tx, rx] = rt::unbounded_channel<int>();
      rt::spawn([rx = std::move(rx)]() mutable -> Task<void> { co_await rt::receive(rx); });
      rt::spawn([tx = std::move(tx), &started, &blocking_returned]() mutable -> Task<void> {
        co_await rt::run_blocking([&](std::stop_token stop) {
          started.notify();
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          blocking_returned = true;
        });
      });
      co_await rt::notified(started);
    }());
  }
  EXPECT_TRUE(blocking_returned);
}

}  // namespace

// One waiter on several sources: each kind of readiness ends the wait and nothing is
// taken; a deadline ends it with false; a source that stayed quiet keeps no waiter that
// could swallow its later value.
TEST(ReadyAny, EndsOnTheFirstReadySourceAndTakesNothing) {
  auto runtime = rt::Runtime::multi_thread(2);
  std::vector<std::string> got = rt::block_on(runtime, []() -> Task<std::vector<std::string>> {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> out;
    auto [tx, rx] = rt::unbounded_channel<int>();
    auto [other_tx, other_rx] = rt::unbounded_channel<int>();
    rt::WakeHandle wake;
    auto [writer, reader] = rt::latest_cell(0);

    tx.send(1);
    co_await rt::ready_any(rx, other_rx, wake, reader);
    out.push_back("queued " + std::to_string(rx.try_receive().value()));

    wake.notify();
    co_await rt::ready_any(rx, wake);
    out.push_back(wake.try_take() ? "wake kept" : "wake lost");

    writer.send(5);
    co_await rt::ready_any(rx, reader);
    out.push_back("unseen " + std::to_string(reader.borrow_and_update()));

    // Nothing ready: the deadline ends the wait, and a passed one at once.
    const auto start = Clock::now();
    const bool early = co_await rt::ready_any_until(start + 20ms, rx, other_rx, wake, reader);
    out.push_back(!early && Clock::now() - start >= 20ms ? "deadline" : "early");
    out.push_back((co_await rt::ready_any_until(Clock::now() - 1s, rx)) ? "passed late" : "passed");

    // A value from another thread ends the wait; the quiet channel still wakes a later wait.
    std::thread sender([tx = tx] { tx.send(2); });
    const bool in_time = co_await rt::ready_any_until(Clock::now() + 10s, rx, other_rx);
    sender.join();
    out.push_back((in_time ? "sent " : "late ") + std::to_string(rx.try_receive().value()));
    other_tx.send(3);
    co_await rt::ready_any(rx, other_rx);
    out.push_back("other " + std::to_string(other_rx.try_receive().value()));

    // An ended channel is ready too.
    { auto gone = std::move(other_tx); }
    co_await rt::ready_any(other_rx);
    out.push_back(other_rx.try_receive().error() == rt::TryReceiveFailure::closed ? "ended" : "open");
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"queued 1", "wake kept", "unseen 5", "deadline", "passed", "sent 2",
                                           "other 3", "ended"}));
}
