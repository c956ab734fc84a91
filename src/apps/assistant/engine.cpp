/*
 * Runs the connections of one assistant window on a single thread. Attempts run as tasks of their
 * own and report through a channel; run_engine turns each outcome, due retry, socket wake-up or
 * command into changes of the engine's tables and events for the view. A key goes from connecting
 * to connections on success, while a failure that isn't final goes to schedule_reconnect. A closed
 * key gets no further attempt until disconnect_all empties the tables. The tables carry no lock,
 * so the handlers must stay on the engine's thread.
 */
#include "apps/assistant/engine.hpp"

#include <array>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/assistant/commands.hpp"
#include "apps/assistant/fragments.hpp"
#include "apps/assistant/questions.hpp"
#include "apps/assistant/random.hpp"
#include "apps/assistant/sync.hpp"
#include "common/log.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::assistant {

namespace runtime = platform::runtime;

namespace {

// The two escaped bytes are the UTF-8 form of a middle dot. A hexadecimal escape runs on over
// following hex digits, so the space after it must stay.
constexpr std::string_view kClosedBanner = "Session closed \xC2\xB7 open a new Veltrin window to continue";

// Takes both arguments by value because they live in the coroutine frame: the task never refers to
// the engine and can be aborted at any time.
runtime::Task<void> attempt_task(AttemptInput input, runtime::UnboundedSender<ConnectionOutcome> outcomes) {
  auto attempt = run_connection(std::move(input));
  ConnectionOutcome outcome = co_await std::move(attempt);
  (void)outcomes.send(std::move(outcome));
}

}  // namespace

AssistantEngine::AssistantEngine(AssistantEventSender sender, runtime::Receiver<AssistantCommand> command_receiver)
    : events(std::move(sender)), commands(std::move(command_receiver)) {
  // The engine keeps a sender itself, so the channel stays open while no attempt runs and an empty
  // receive just means that nothing has finished.
  auto [tx, rx] = runtime::unbounded_channel<ConnectionOutcome>();
  attempt_sender = std::move(tx);
  attempt_outcomes = std::move(rx);
}

AssistantEngine::~AssistantEngine() {
  for (auto& [token, task] : connection_attempts) task.abort();
  for (auto& [key, entry] : metrics_tasks) entry.task.abort();
}

// The text is bounded once, so the log, the status line and the log event show the same words. The
// last event takes the string by move and must stay last.
void push_log(AssistantEngine& engine, std::string_view text) {
  std::string line = bounded_log_line(text);
  engine.log.push(line);
  publish_event(engine.events, event::StatusText{line});
  publish_event(engine.events, event::LogLine{std::move(line)});
}

void publish_status(AssistantEngine& engine, std::string text) {
  publish_event(engine.events, event::StatusText{std::move(text)});
}

// An existing entry in reconnects doesn't stop an attempt and isn't removed here: handle_outcome
// reads the back-off count from it on success.
void start_connection(AssistantEngine& engine, ConversationKey key) {
  if (engine.closed.contains(key) || engine.connecting.contains(key) || engine.connections.contains(key)) return;
  auto url = assistant_url(engine.api_root);
  if (!url) {
    push_log(engine, url.error());
    return;
  }
  push_log(engine, fmt::format("Connecting to Veltrin for conversation {}", key));
  AttemptInput input;
  input.url = std::move(*url);
  input.key = key;
  // An id kept from an earlier session makes this attempt a resume. Without one requested_cid
  // stays empty, and handle_outcome accepts whichever id comes back.
  if (auto cid = engine.conversation_ids.find(key); cid != engine.conversation_ids.end()) input.requested_cid = cid->second;
  // try_emplace keeps the context of the conversation's first attempt, so a launch context changed
  // later doesn't alter a reconnection.
  auto context = engine.contexts.try_emplace(key, engine.launch_context).first;
  input.context = context->second;
  input.user_name = engine.user_name;
  input.access_token = engine.access_token;
  input.tls = engine.tls;
  input.socket_wakeup = engine.socket_wakeup;
  input.timings = engine.timings;
  // Tokens tell attempts for the same key apart: if attempt 1 is given up and attempt 2 started, a
  // late outcome carrying 1 no longer matches the connecting entry.
  input.token = ++engine.attempt_counter;
  engine.connecting.insert_or_assign(key, ConnectingEntry{input.token, std::make_shared<bool>(false)});
  const std::uint64_t token = input.token;
  auto task = runtime::spawn(attempt_task(std::move(input), engine.attempt_sender));
  engine.connection_attempts.insert_or_assign(token, std::move(task));
}

// An attempt may have queued its outcome before the abort reaches it. Removing the connecting
// entry is what makes handle_outcome discard that outcome later.
void cancel_conversation_work(AssistantEngine& engine, ConversationKey key) {
  if (auto found = engine.connecting.find(key); found != engine.connecting.end()) {
    *found->second.cancelled = true;
    if (auto attempt = engine.connection_attempts.find(found->second.token);
        attempt != engine.connection_attempts.end()) {
      attempt->second.abort();
      engine.connection_attempts.erase(attempt);
    }
    engine.connecting.erase(found);
  }
  engine.list_requested.erase(key);
  if (auto found = engine.metrics_tasks.find(key); found != engine.metrics_tasks.end()) {
    found->second.task.abort();
    engine.metrics_tasks.erase(found);
  }
}

void disconnect_all(AssistantEngine& engine) {
  for (auto& [key, entry] : engine.connecting) *entry.cancelled = true;
  engine.connecting.clear();
  for (auto& [token, task] : engine.connection_attempts) task.abort();
  engine.connection_attempts.clear();
  // Outcomes queued before the aborts may own an open connection; taking them out drops them here
  // instead of leaving them for the loop.
  while (engine.attempt_outcomes.try_receive()) {
  }
  engine.list_requested.clear();
  engine.connections.clear();
  engine.conversation_ids.clear();
  engine.contexts.clear();
  engine.states.clear();
  engine.pending_questions.clear();
  engine.reconnects.clear();
  engine.probation.clear();
  engine.closed.clear();
  engine.pending_tool_calls.clear();
  engine.messages_in_progress.clear();
  for (auto& [key, entry] : engine.metrics_tasks) entry.task.abort();
  engine.metrics_tasks.clear();
}

void close_session(AssistantEngine& engine, ConversationKey key, std::string_view reason) {
  // The insertion doubles as the guard: a second close finds the key present and returns, so the
  // banner and the log line appear once.
  if (!engine.closed.insert(key).second) return;
  cancel_conversation_work(engine, key);
  push_log(engine, fmt::format("Veltrin session for conversation {} closed: {}", key, reason));
  engine.connections.erase(key);
  engine.reconnects.erase(key);
  engine.probation.erase(key);
  engine.pending_questions.erase(key);
  engine.pending_tool_calls.erase(key);
  finish_message(engine, key, std::nullopt, true);
  publish_event(engine.events, event::ConnectionState{key, false});
  publish_event(engine.events, event::SessionState{"none", key});
  publish_event(engine.events, event::SessionBanner{std::string(kClosedBanner), key});
  // push_log has already set the status to its own line, so the banner text is published
  // afterwards to be the one that remains.
  publish_status(engine, std::string(kClosedBanner));
}

void handle_outcome(AssistantEngine& engine, ConnectionOutcome outcome) {
  // Done before the staleness test, since the task has finished whether or not its outcome still
  // counts.
  engine.connection_attempts.erase(outcome.token);
  const ConversationKey key = outcome.key;
  auto entry = engine.connecting.find(key);
  // An outcome counts only if its key is still connecting under the same token and wasn't
  // cancelled. Otherwise it is dropped here, together with any connection it holds.
  if (entry == engine.connecting.end() || entry->second.token != outcome.token || *entry->second.cancelled) return;
  engine.connecting.erase(entry);

  if (auto* success = std::get_if<ConnectionOutcome::Success>(&outcome.result)) {
    // A resume that asked for one id and got another would mix two transcripts under one key. This
    // comes before the connection is stored, so the new connection goes away with the outcome.
    if (outcome.requested_cid && success->cid != *outcome.requested_cid) {
      close_session(engine, key, "Veltrin returned a replacement session on resume");
      return;
    }
    engine.conversation_ids.insert_or_assign(key, success->cid);
    // Taken before the pointer moves into the table; the connection object itself stays where it
    // is, so the sends below can still use it.
    AssistantConnection& connection = *success->connection;
    engine.connections.insert_or_assign(key, std::move(success->connection));
    // The back-off count survives the success: a schedule at attempt 3 becomes a probation at
    // attempt 3, and only then is the schedule removed.
    if (auto retry = engine.reconnects.find(key); retry != engine.reconnects.end()) {
      engine.probation.insert_or_assign(key, SessionProbation{engine.now(), retry->second.attempt});
      engine.reconnects.erase(retry);
    }
    publish_event(engine.events, event::ConnectionState{key, true});
    if (outcome.requested_cid) (void)send_sync(connection, 0);
    // erase reports whether a list was asked for while connecting, so the request is sent once and
    // forgotten in one step.
    if (engine.list_requested.erase(key) > 0) (void)send_list(connection);
    // Messages may have arrived before the connection was in the table, when a drain couldn't see
    // it. This makes the loop look again.
    engine.socket_wakeup.notify();
    send_next_question(engine, key);
    publish_status(engine, fmt::format("Connected to Veltrin for conversation {}", key));
    return;
  }
  auto& failure = std::get<ConnectionOutcome::Failure>(outcome.result);
  // A conversation that never had a session is refused, not closed. With a requested id, the same
  // final failure ends an existing session and goes through close_session below.
  if (failure.final && !outcome.requested_cid) {
    engine.reconnects.erase(key);
    engine.list_requested.erase(key);
    const std::string text = fmt::format("Could not open Veltrin: {}", failure.text);
    push_log(engine, text);
    publish_status(engine, text);
    // The questions that waited for this conversation will never go out, nor will later
    // ones: each is refused with the reason, its text kept where the user sees it.
    engine.refused.insert_or_assign(key, text);
    publish_event(engine.events, event::InputRefused{text, key});
    // extract takes the whole queue out of the table first, so the loop owns the questions while
    // it moves their text out.
    if (auto queued = engine.pending_questions.extract(key)) {
      for (PendingQuestion& question : queued.mapped()) report_refused(engine, key, std::move(question.text), text);
    }
    return;
  }
  if (failure.final) {
    close_session(engine, key, failure.text);
    return;
  }
  schedule_reconnect(engine, key, failure.text);
}

// Works in two phases, because handling an item can remove a connection, which would break the
// iteration over the table. Each connection's items keep their order: machine inbox, backlog, then
// conversation inbox.
void drain_connections(AssistantEngine& engine) {
  std::vector<std::pair<ConversationKey, InboundItem>> taken;
  bool more = false;
  for (auto& [key, connection] : engine.connections) {
    std::size_t count = 0;
    auto take = [&](InboundItem item, bool counts_as_error) {
      if (counts_as_error && std::holds_alternative<std::string>(item)) connection->error_reported = true;
      taken.emplace_back(key, std::move(item));
      ++count;
    };
    // The three loops share one count. With 10 machine items and 30 in the backlog, 22 of the
    // backlog are taken and the conversation inbox waits for the next round.
    while (count < kDrainPerConnection && connection->machine_inbox) {
      auto item = connection->machine_inbox->try_receive();
      if (!item) break;
      take(std::move(*item), false);
    }
    while (count < kDrainPerConnection && !connection->backlog.empty()) {
      InboundItem item = std::move(connection->backlog.front());
      connection->backlog.pop_front();
      take(std::move(item), true);
    }
    while (count < kDrainPerConnection && connection->conversation_inbox) {
      auto item = connection->conversation_inbox->try_receive();
      if (item) {
        take(std::move(*item), true);
        continue;
      }
      // A channel that closed without an error text gets one made up, so that the loss still leads
      // to a reconnect. take sets error_reported, so this happens once per connection.
      if (item.error() == runtime::TryReceiveFailure::closed && !connection->error_reported) {
        take(InboundItem(std::string("Veltrin WebSocket processing stopped unexpectedly")), true);
      }
      break;
    }
    const bool left = !connection->backlog.empty() ||
                      (connection->machine_inbox && connection->machine_inbox->queued() > 0) ||
                      (connection->conversation_inbox && connection->conversation_inbox->queued() > 0);
    more = more || left;
  }
  // The wake-up that led here is already used up; without a new one, items left over by the limit
  // would sit until the socket next stirred.
  if (more) engine.socket_wakeup.notify();
  for (auto& [key, item] : taken) {
    if (auto* error = std::get_if<std::string>(&item)) {
      schedule_reconnect(engine, key, *error);
    } else {
      handle_server_message(engine, key, std::move(std::get<ServerMessage>(item)));
    }
  }
}

std::optional<Clock::time_point> next_retry_deadline(const AssistantEngine& engine) {
  std::optional<Clock::time_point> earliest;
  for (const auto& [key, schedule] : engine.reconnects) {
    // The schedule stays in the table while its attempt runs, often past its deadline. Counting it
    // would make the timer fire on every pass and the loop never park.
    if (engine.connecting.contains(key)) continue;
    if (!earliest || schedule.deadline < *earliest) earliest = schedule.deadline;
  }
  return earliest;
}

void handle_retry_deadlines(AssistantEngine& engine) {
  const auto now = engine.now();
  // The due keys are copied first because the second loop erases from reconnects.
  std::vector<ConversationKey> due;
  for (const auto& [key, schedule] : engine.reconnects) {
    if (schedule.deadline <= now) due.push_back(key);
  }
  for (ConversationKey key : due) {
    if (engine.closed.contains(key) || engine.connections.contains(key)) {
      engine.reconnects.erase(key);
    } else {
      start_connection(engine, key);
    }
  }
}

namespace {

enum class Source { Attempt, Timer, Socket, Command };

// Parks on the three queued sources at once, taking nothing, until the next retry at the
// latest (measured on the engine's clock, waited for on the runtime's timer).
runtime::Task<void> any_source(AssistantEngine& engine, std::optional<Clock::time_point> retry) {
  // Without a scheduled retry there is nothing to time out on, so the wait is open-ended.
  if (!retry) {
    co_await runtime::ready_any(engine.attempt_outcomes, engine.commands, engine.socket_wakeup);
    co_return;
  }
  // Carries the remaining time over to the steady clock, since the engine's clock can be replaced.
  // If that clock reads 100 s and the retry is due at 103 s, the wait ends 3 s from now.
  const auto until = std::chrono::steady_clock::now() + (*retry - engine.now());
  (void)co_await runtime::ready_any_until(until, engine.attempt_outcomes, engine.commands, engine.socket_wakeup);
}

// Refuses what the view sent after the end: it learns that its input went nowhere.
void refuse_remaining(AssistantEngine& engine) {
  // Closed before draining, so that no new command can arrive behind the loop.
  engine.commands.close();
  while (auto command = engine.commands.try_receive()) {
    if (std::holds_alternative<command::ProcessInput>(*command)) {
      publish_status(engine, "Veltrin has ended in this window; the input was not sent");
    }
  }
}

}  // namespace

// Each pass handles at most one item and then starts over, so the retry deadline is worked out
// afresh after every change to the tables.
runtime::Task<void> run_engine(AssistantEngine& engine) {
  push_log(engine, "Application started");
  for (;;) {
    const auto deadline = next_retry_deadline(engine);
    // A random first source keeps a busy one from starving the rest. A start of 2 tries Socket,
    // Command, Attempt, Timer; the 4 must match the number of Source values.
    const std::size_t start = static_cast<std::size_t>(fast_random() % 4);
    bool handled = false;
    for (std::size_t i = 0; i < 4 && !handled; ++i) {
      switch (static_cast<Source>((start + i) % 4)) {
        case Source::Attempt:
          if (auto outcome = engine.attempt_outcomes.try_receive()) {
            handle_outcome(engine, std::move(*outcome));
            handled = true;
          }
          break;
        case Source::Timer:
          if (deadline && engine.now() >= *deadline) {
            handle_retry_deadlines(engine);
            handled = true;
          }
          break;
        case Source::Socket:
          if (engine.socket_wakeup.try_take()) {
            drain_connections(engine);
            handled = true;
          }
          break;
        case Source::Command: {
          auto command = engine.commands.try_receive();
          if (command) {
            handled = true;
            if (handle_command(engine, std::move(*command))) {
              refuse_remaining(engine);
              co_return;
            }
          } else if (command.error() == runtime::TryReceiveFailure::closed) {
            // The view has dropped its sender, so no input is left to refuse; the tables are
            // emptied and the loop ends.
            disconnect_all(engine);
            push_log(engine, "Application shutting down");
            co_return;
          }
          break;
        }
      }
    }
    if (handled) continue;
    // Reached only when all four sources had nothing. The wait takes no item itself; the next pass
    // does.
    auto waiting = any_source(engine, deadline);
    co_await std::move(waiting);
  }
}

void run_engine_thread(std::unique_ptr<AssistantEngine> engine) {
  // As a local, the runtime would be destroyed before the engine parameter, which is why the
  // engine is reset explicitly at the end.
  std::optional<runtime::Runtime> rt;
  try {
    rt.emplace(runtime::Runtime::current_thread());
  } catch (const std::exception&) {
    common::log::error("kavro_tui::app", "Failed to build runtime for Veltrin");
    return;
  }
  // An exception leaving a thread's function would terminate the whole process, so it is logged
  // here.
  try {
    runtime::block_on(*rt, run_engine(*engine));
  } catch (const std::exception& e) {
    common::log::error("kavro_tui::app", "Veltrin engine stopped: {}", e.what());
  }
  // The record goes first: its connections and tasks stop while their runtime lives.
  engine.reset();
}

void start_engine_thread(std::unique_ptr<AssistantEngine> engine) {
  std::thread thread(run_engine_thread, std::move(engine));
  // A std::thread destroyed while joinable terminates the process. Nobody joins this one; it ends
  // when the loop returns.
  thread.detach();
}

}  // namespace kavro::apps::assistant
