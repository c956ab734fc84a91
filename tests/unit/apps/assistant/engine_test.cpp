/*
 * Drives the assistant engine in two ways. The socket tests start a RunningEngine against an
 * AssistantDouble, whose options are set first, then send commands, wait for recorded lines such
 * as "connection 1 up" and read what each session received. The drain tests open no socket: they
 * fill the connections and maps of an EngineFixture by hand and call drain_connections,
 * handle_retry_deadlines and handle_outcome directly, moving the clock themselves. Lines are
 * compared as exact text or by prefix, so rewording a status or log message breaks these tests
 * too.
 */
#include "apps/assistant/engine.hpp"

#include <gtest/gtest.h>

#include "apps/assistant/sync.hpp"
#include "assistant_double.hpp"
#include "engine_fixture.hpp"

namespace kavro::apps::assistant {
namespace {

using namespace std::chrono_literals;
using testing::AssistantDouble;
using testing::EngineFixture;
using testing::FakeConnection;
using testing::RunningEngine;
using Lines = std::vector<std::string>;

// The text of the last stream announced for the conversation.
std::string last_text(RunningEngine& engine) {
  std::string text;
  for (const auto& e : engine.events()) {
    // Each LiveText overwrites the one before, so the last wins, whatever conversation it names.
    // The event carries a buffer rather than text, so read() gives what the buffer holds now, not
    // what it held when the event was sent.
    if (auto* live = std::get_if<event::LiveText>(&e)) text = live->buffer->read();
  }
  return text;
}

TEST(AssistantEngineLoop, AQuestionAnsweredByStreamedFragments) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service);
  ASSERT_TRUE(engine.wait_for("log Application started"));
  engine.send(command::ProcessInput{1, "answer hello big world"});
  ASSERT_TRUE(engine.wait_for("status Message queued; waiting for the assigned Veltrin session (conversation 1)"));
  // The text is compared only after the finish, because fragments may still be arriving before it.
  ASSERT_TRUE(engine.wait_for_prefix("finished 1")) << engine.dump();
  EXPECT_EQ(last_text(engine), "hello big world");
  const auto& seen = engine.seen();
  // These lines are searched for without waiting: a finished answer means the connection was
  // already up.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "status Connected to Veltrin for conversation 1"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "connection 1 up"), seen.end());
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& l) { return l.starts_with("log Conversation 1 checksum"); }),
            0)
      << "the live checksum must match the service's";

  const auto session = d.sessions()[0];
  ASSERT_EQ(session["texts"].size(), 2u);
  // The question is the second message of the session, after the one that opens the conversation.
  // Its request id is read back and spliced into the expected text, so the check fixes the field
  // order and the other values but not the id.
  const std::string rid = session["received"][1]["rid"];
  EXPECT_EQ(session["texts"][1], R"({"type":"question","action":"new","rid":")" + rid +
                                    R"(","cid":"c-1","question":"answer hello big world"})");
}

TEST(AssistantEngineLoop, AReconnectResumesAndResynchronises) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service);
  engine.send(command::ProcessInput{1, "half one two three four five six"});
  // The first retry comes without delay, hence "0s".
  ASSERT_TRUE(engine.wait_for("status Veltrin connection interrupted; resuming this session in 0s")) << engine.dump();
  ASSERT_TRUE(engine.wait_for("reset 1")) << engine.dump();
  ASSERT_TRUE(engine.wait_for("log Synced conversation 1 (1 items, rev 1)")) << engine.dump();
  EXPECT_EQ(last_text(engine), "one two three four five six");

  const auto sessions = d.sessions();
  // An assertion, because sessions[1] below would be out of range if the engine had not connected
  // again.
  ASSERT_EQ(sessions.size(), 2u);
  const auto& again = sessions[1]["texts"];
  // Request ids count from 1 on each connection, so the resume is req_1 again. The sync asks from
  // revision 0, and the answer must come out whole although the first connection broke off.
  EXPECT_EQ(again[0], R"({"type":"conversation","action":"resume","rid":"req_1","cid":"c-1"})");
  EXPECT_EQ(again[1], R"({"type":"sync","rid":"req_2","cid":"c-1","since_rev":0})");
  // The question had been accepted: it is not asked twice.
  EXPECT_EQ(again.size(), 2u);
}

TEST(AssistantEngineLoop, AReplacementSessionOnResumeClosesTheConversation) {
  AssistantDouble d;
  // The double answers the resume of c-7 with another conversation id, which the engine must treat
  // as a closed session and not as a successful resume.
  d.options({{"replaceCid", "c-other"}});
  RunningEngine engine(d.service);
  engine.send(command::OpenConversation{1, "c-7"});
  ASSERT_TRUE(engine.wait_for("banner 1 Session closed \xC2\xB7 open a new Veltrin window to continue")) << engine.dump();
  EXPECT_TRUE(engine.has("log Veltrin session for conversation 1 closed: Veltrin returned a replacement session on resume"));
  EXPECT_TRUE(engine.has("session 1 none"));
  // A closed conversation still takes the question into its queue, but the answer is the closing
  // message and no new connection.
  engine.send(command::ProcessInput{1, "answer no"});
  ASSERT_TRUE(engine.wait_for("log Queueing question for WebSocket conversation 1"));
  EXPECT_TRUE(engine.wait_for("status Session closed \xC2\xB7 open a new Veltrin window to continue"));
  // Even an explicit Connect must not reopen a closed conversation. The engine is stopped before
  // the sessions are counted, so the count is final.
  engine.send(command::Connect{1});
  engine.stop();
  EXPECT_EQ(d.sessions().size(), 1u);
}

TEST(AssistantEngineLoop, ARefusedNewConversationIsNotRetried) {
  AssistantDouble d;
  d.options({{"ack", {{"status", "rejected"}, {"message", "no seats left"}}}});
  RunningEngine engine(d.service);
  engine.send(command::ProcessInput{1, "answer hi"});
  ASSERT_TRUE(engine.wait_for("log Could not open Veltrin: no seats left")) << engine.dump();
  EXPECT_TRUE(engine.wait_for("status Could not open Veltrin: no seats left"));
  // The view is told that no answer is coming.
  EXPECT_TRUE(engine.wait_for("finished 1 -"));
  engine.stop();
  EXPECT_EQ(d.sessions().size(), 1u);
  // A rejected opening never counts as a connection, so neither an "up" line nor any other
  // "connection 1" line may appear.
  for (const auto& line : engine.seen()) EXPECT_FALSE(line.starts_with("connection 1")) << line;
}

TEST(AssistantEngineLoop, TheSpaceContextMustBeConfirmed) {
  const std::vector<LaunchContextResource> context{{"/v1/users/ada/code/spaces/data", {"a.csv"}}};
  {
    AssistantDouble d;
    d.options({});
    // The callback sets the launch context on the engine itself; no command carries it.
    RunningEngine engine(d.service, [&](AssistantEngine& e) { e.launch_context = context; });
    engine.send(command::Connect{1});
    ASSERT_TRUE(engine.wait_for("connection 1 up")) << engine.dump();
    EXPECT_EQ(d.sessions()[0]["texts"][0],
              R"({"type":"conversation","action":"new","rid":"req_1","context":{"type":"kavro-resources","resources":)"
              R"([{"kind":"space","path":"/v1/users/ada/code/spaces/data","selected_paths":["a.csv"]}]}})");
  }
  {
    AssistantDouble d;
    // The reply has a context, but its resource list is empty. That does not confirm the space
    // that was asked for, so the opening fails.
    d.options({{"context", {{"mode", "analytics"}, {"resources", nlohmann::json::array()}}}});
    RunningEngine engine(d.service, [&](AssistantEngine& e) { e.launch_context = context; });
    engine.send(command::Connect{1});
    EXPECT_TRUE(engine.wait_for("log Could not open Veltrin: Veltrin did not confirm the selected Space context. The "
                                "server may need to be upgraded."))
        << engine.dump();
  }
  // A question that waited for it, and every later one, is refused with the reason and
  // its text: none vanishes, and no other attempt is made.
  {
    AssistantDouble d;
    d.options({{"context", {{"mode", "analytics"}, {"resources", nlohmann::json::array()}}}});
    RunningEngine engine(d.service, [&](AssistantEngine& e) { e.launch_context = context; });
    const std::string reason =
        "Could not open Veltrin: Veltrin did not confirm the selected Space context. The server may need to be upgraded.";
    engine.send(command::ProcessInput{1, "answer one"});
    ASSERT_TRUE(engine.wait_for(fmt::format("refused 1 answer one ({})", reason))) << engine.dump();
    EXPECT_TRUE(engine.has(fmt::format("input-refused 1 ({})", reason)));
    // The second question arrives after the failure and gets the same reason at once. The single
    // session counted below shows that it started no new attempt.
    engine.send(command::ProcessInput{1, "answer two"});
    EXPECT_TRUE(engine.wait_for(fmt::format("refused 1 answer two ({})", reason))) << engine.dump();
    engine.stop();
    EXPECT_EQ(d.sessions().size(), 1u);
  }
}

TEST(AssistantEngineLoop, ListsAreAskedForOnceConnected) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service);
  // No Connect is sent first: the request has to bring the connection up and wait until it can be
  // sent.
  engine.send(command::ListConversations{1});
  ASSERT_TRUE(engine.wait_for("list 1")) << engine.dump();
}

TEST(AssistantEngineLoop, QuitTellsTheViewAndRefusesLaterInput) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service);
  engine.send(command::ProcessInput{1, "/quit"});
  // This send races with the engine's shutdown. It may reach the inbox before the loop ends or
  // find it closed, so both results are accepted below.
  const bool delivered = engine.send(command::ProcessInput{1, "too late"});
  engine.join();
  // Either the engine said so, or the view's send failed: never silently dropped.
  EXPECT_TRUE(!delivered || engine.has("status Veltrin has ended in this window; the input was not sent"));
  // After join the loop has ended, so this send must fail every time.
  EXPECT_FALSE(engine.send(command::ProcessInput{1, "later still"}));
}

// ---- Pieces of the loop, without a socket ----

TEST(AssistantEngineDrain, ThirtyTwoPerConnectionAndPassThenTheRest) {
  EngineFixture f;
  FakeConnection one(*f, 1);
  FakeConnection two(*f, 2);
  // One connection is filled through its conversation channel and the other through its machine
  // channel. The limit of 32 applies to each connection, so 40 messages give 32 in the first pass
  // and 8 in the second.
  for (int i = 0; i < 40; ++i) {
    one.conversation.send(InboundItem(ServerMessage(domain::assistant::server::Status{"a"})));
    two.machine.send(InboundItem(ServerMessage(domain::assistant::server::Status{"b"})));
  }
  drain_connections(*f);
  auto lines = f.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 1 a"), 32);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 2 b"), 32);
  // A pass that leaves messages behind must signal the wakeup itself. Otherwise the remaining 8
  // would wait until something else woke the loop.
  EXPECT_TRUE(f->socket_wakeup.try_take());
  drain_connections(*f);
  lines = f.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 1 a"), 8);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 2 b"), 8);
  // Nothing is left after the second pass, so no wakeup is raised; raising one here would make the
  // loop run again for nothing.
  EXPECT_FALSE(f->socket_wakeup.try_take());

  // An inbox that closed without a word gives one error, once.
  f->api_root = "ftp://x/";
  // Replacing the sender with an empty one closes the inbox. The key then moves from connections
  // to reconnects.
  one.conversation = {};
  drain_connections(*f);
  EXPECT_FALSE(f->connections.contains(1));
  EXPECT_TRUE(f->reconnects.contains(1));
  lines = f.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "log Veltrin connection for conversation 1 was interrupted: Veltrin WebSocket processing stopped "
                      "unexpectedly"),
            lines.end());
}

TEST(AssistantEngineDrain, RetryDeadlinesAndStaleOutcomes) {
  EngineFixture f;
  f->api_root = "ftp://x/";
  f->reconnects[1] = {f.clock.now + 5s, 0};
  f->reconnects[2] = {f.clock.now + 1s, 0};
  f->reconnects[3] = {f.clock.now + 1s, 0};
  f->closed.insert(3);
  // Key 2 already has an attempt under way, with token 9.
  f->connecting[2] = {9, std::make_shared<bool>(false)};
  EXPECT_EQ(next_retry_deadline(*f), f.clock.now + 1s);  // key 3, closed, still counts until the timer removes it
  // Two seconds pass the deadlines of keys 2 and 3 but not that of key 1.
  f.clock.advance(2s);
  handle_retry_deadlines(*f);
  EXPECT_FALSE(f->reconnects.contains(3));
  EXPECT_TRUE(f->reconnects.contains(2));
  // Key 1 was due 5s after the start, so 3s remain. Key 2 keeps its overdue entry, but while its
  // attempt runs it does not set the deadline, or the loop would wake at once again and again.
  EXPECT_EQ(next_retry_deadline(*f), f.clock.now + 3s);

  // An outcome whose token is not the key's attempt any more changes nothing.
  f.take();
  // Token 8 does not match the running attempt's 9. Key 5 below has no attempt at all, and its
  // outcome is dropped in the same way.
  handle_outcome(*f, ConnectionOutcome{2, 8, std::nullopt, ConnectionOutcome::Failure{"late", false}});
  EXPECT_TRUE(f.take().empty());
  handle_outcome(*f, ConnectionOutcome{5, 1, std::nullopt, ConnectionOutcome::Failure{"detached", false}});
  EXPECT_TRUE(f.take().empty());
}

}  // namespace
}  // namespace kavro::apps::assistant
