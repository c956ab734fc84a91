/*
 * Follows questions through their queue: which are accepted, when they are written, when they are
 * written again after a loss and when they are given up. A question stays in pending_questions,
 * marked as sent once written, until the service accepts it or the engine gives up on it.
 * schedule_reconnect clears those marks and sets the next deadline, and send_next_question then
 * writes the queue to the new session. The tests play the service with FakeConnection and move the
 * fixture's clock by hand, so the delays are exact. Taking events or frames empties them, and
 * later checks rely on that.
 */
#include "apps/assistant/questions.hpp"

#include <gtest/gtest.h>

#include "apps/assistant/sync.hpp"
#include "engine_fixture.hpp"
#include "platform/json/parse.hpp"

namespace kavro::apps::assistant {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::FakeConnection;
using Lines = std::vector<std::string>;

// One text stands for several refusals: blank or empty, too large, or a full queue. It is used
// both as the status line and as the reason given to the view.
constexpr const char* kRefused = "Message was not sent: it is empty, too large, or the queue is full";

// The limits are 32 questions and 65,536 bytes for the whole queue, not for each question: 65,000
// + 536 just fits, 65,000 + 600 does not. The three bytes at the end of the blank case are an
// ideographic space in UTF-8, which counts as blank too.
TEST(AssistantQuestions, LimitsOfTheQueue) {
  struct Case {
    const char* name;
    std::vector<std::size_t> queued;  // sizes already in the queue
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly 64 KiB into an empty queue", {}, std::string(65'536, 'a'), true},
      {"one byte more", {}, std::string(65'537, 'a'), false},
      {"only blanks", {}, " \t \xE3\x80\x80", false},
      {"empty", {}, "", false},
      {"a 33rd question", std::vector<std::size_t>(32, 1), "x", false},
      {"a 32nd question", std::vector<std::size_t>(31, 1), "x", true},
      {"the total passes 64 KiB", {65'000}, std::string(600, 'a'), false},
      {"the total reaches 64 KiB", {65'000}, std::string(536, 'a'), true},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    f->api_root = "ftp://nowhere/";  // no connection is started
    // The queue is filled directly, past the checks of queue_question, so each case starts from
    // exact sizes.
    for (std::size_t size : c.queued) f->pending_questions[1].push_back({"r", std::string(size, 'q'), false});
    const std::size_t before = f->pending_questions[1].size();
    // Asking for the size above created an empty entry. It is removed so that the case starts with
    // no entry for the conversation.
    if (before == 0) f->pending_questions.erase(1);
    queue_question(*f, 1, c.text);
    const auto statuses = f.statuses();
    // Looks before indexing, since indexing would create the entry.
    const std::size_t after = f->pending_questions.contains(1) ? f->pending_questions[1].size() : 0;
    EXPECT_EQ(after, c.accepted ? before + 1 : before) << c.name;
    EXPECT_EQ(statuses.back(), c.accepted ? "Message queued; waiting for the assigned Veltrin session (conversation 1)"
                                          : kRefused)
        << c.name;
  }
}

TEST(AssistantQuestions, SentInOrderOnceConnectedAndResentAfterALoss) {
  EngineFixture f;
  f->api_root = "ftp://nowhere/";
  queue_question(*f, 4, "one");
  queue_question(*f, 4, "two");
  ASSERT_EQ(f->pending_questions[4].size(), 2u);
  // A copy, because the queue entry it comes from is taken out before the last use of the id.
  const std::string rid = f->pending_questions[4][0].rid;
  // "msg_" and 32 more characters.
  EXPECT_EQ(rid.size(), 36u);
  EXPECT_TRUE(rid.starts_with("msg_"));
  EXPECT_NE(rid, f->pending_questions[4][1].rid);

  FakeConnection connection(*f, 4, "c-4");
  f.take();
  // One call writes the whole waiting queue in order, not just its first question.
  send_next_question(*f, 4);
  const auto frames = connection.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], R"({"type":"question","action":"new","rid":")" + rid + R"(","cid":"c-4","question":"one"})");
  EXPECT_NE(frames[1].find(R"("question":"two")"), std::string::npos);
  EXPECT_EQ(f.statuses(), (Lines(2, "Question sent to Veltrin; waiting for acceptance (conversation 4)")));

  queue_question(*f, 4, "three");  // sent at once
  // The two earlier frames were already taken, so this counts the new one alone.
  EXPECT_EQ(connection.frames().size(), 1u);
  // A written question without an acceptance may never have arrived. The loss therefore clears the
  // mark on all three, and the next session gets them again in their old order.
  schedule_reconnect(*f, 4, "gone");
  for (const auto& q : f->pending_questions[4]) EXPECT_FALSE(q.sent) << q.text;

  FakeConnection again(*f, 4, "c-4");
  send_next_question(*f, 4);
  const auto resent = again.frames();
  ASSERT_EQ(resent.size(), 3u);
  EXPECT_NE(resent[0].find(R"("question":"one")"), std::string::npos);
  EXPECT_NE(resent[2].find(R"("question":"three")"), std::string::npos);

  // An unknown id finds nothing and leaves the queue as it is.
  EXPECT_FALSE(take_question(*f, 4, "msg_nothing"));
  // The id from before the loss still finds the question, so writing it again did not give it a
  // new one.
  EXPECT_EQ(take_question(*f, 4, rid)->text, "one");
  take_question(*f, 4, f->pending_questions[4][0].rid);
  take_question(*f, 4, f->pending_questions[4][0].rid);
  // Taking the last question removes the conversation's entry as well, so no empty queue stays
  // behind.
  EXPECT_FALSE(f->pending_questions.contains(4));
}

// The view ticks a question only once the service took it: it learns that a question
// written on a session that then dropped goes again, and that the service accepted it.
TEST(AssistantQuestions, TheViewLearnsWhatBecameOfAWrittenQuestion) {
  EngineFixture f;
  f->api_root = "ftp://nowhere/";
  queue_question(*f, 4, "one");
  // No session was ever up, so this loss concerns a question that was queued but not written.
  schedule_reconnect(*f, 4, "refused");
  const auto only_queued = f.take();
  EXPECT_EQ(std::count_if(only_queued.begin(), only_queued.end(), [](const std::string& l) { return l.starts_with("question"); }), 0)
      << "never written, it still waits: nothing goes again";

  FakeConnection connection(*f, 4, "c-4");
  send_next_question(*f, 4);
  // The session is up, so this one is written at once. Both questions are now out and neither is
  // accepted.
  queue_question(*f, 4, "two");
  const std::string first = f->pending_questions[4][0].rid;
  f.take();
  auto accepted = domain::assistant::read_server_message(R"({"type":"question","rid":")" + first + R"(","status":"accepted"})");
  ASSERT_TRUE(accepted.has_value());
  // The acceptance takes "one" out of the queue. The loss that follows can then announce a resend
  // for "two" alone.
  handle_server_message(*f, 4, std::move(*accepted));
  EXPECT_EQ(f.take(), Lines{"question 4 one accepted"});
  schedule_reconnect(*f, 4, "gone");
  const auto lines = f.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "question 4 two resending"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "question 4 one resending"), lines.end());
}

TEST(AssistantQuestions, AFailedWriteKeepsTheQuestionAndPlansARetry) {
  EngineFixture f;
  FakeConnection connection(*f, 2);
  // Fills the write queue to its limit: 64 entries are still accepted, and the question below is
  // the first write to fail.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(enqueue_write(f->connections[2]->write_queue, "x"));
  f.take();
  queue_question(*f, 2, "hello");
  // The failed write costs the connection but not the question, which stays unsent in the queue
  // for the next session.
  EXPECT_EQ(f->pending_questions[2].size(), 1u);
  EXPECT_FALSE(f->pending_questions[2][0].sent);
  EXPECT_FALSE(f->connections.contains(2));
  const auto lines = f.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "log Veltrin connection for conversation 2 was interrupted: failed to send a question to "
                      "conversation 2: Veltrin WebSocket write queue is full"),
            lines.end());
}

TEST(AssistantQuestions, BackOffDoublesUpTo32SecondsAndStartsAgainAfterASession) {
  EngineFixture f;
  std::vector<std::string> texts;
  std::vector<Clock::duration> delays;
  for (int i = 0; i < 8; ++i) {
    schedule_reconnect(*f, 5, "lost");
    texts.push_back(f.statuses().back());
    // The clock stands still throughout, so deadline minus now is exactly the delay that was
    // chosen.
    delays.push_back(f->reconnects[5].deadline - f.clock.now);
  }
  EXPECT_EQ(delays, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s}));
  EXPECT_EQ(texts[0], "Could not start Veltrin; retrying in 1s");
  EXPECT_EQ(texts[5], "Could not start Veltrin; retrying in 32s");

  // A session came up: the entry goes, and the next loss starts again at 1 s.
  f->reconnects.erase(5);
  // With a known conversation id the message speaks of resuming the session. Without one, as
  // above, it says that Veltrin could not be started.
  f->conversation_ids[5] = "c-5";
  schedule_reconnect(*f, 5, "lost");
  EXPECT_EQ(f.statuses().back(), "Veltrin connection interrupted; resuming this session in 1s");

  // The counter has to stop at its maximum. If it wrapped round to 0, the delay would fall back to
  // 1 s.
  f->reconnects[5].attempt = std::numeric_limits<std::uint32_t>::max();
  schedule_reconnect(*f, 5, "lost");
  EXPECT_EQ(f->reconnects[5].attempt, std::numeric_limits<std::uint32_t>::max());

  // The delay is the base doubled once per attempt, with at most 32 times the base: attempt 0
  // gives 10 ms, attempt 40 gives 10 x 32 = 320 ms.
  EXPECT_EQ(reconnect_delay(0, 10ms), 10ms);
  EXPECT_EQ(reconnect_delay(40, 10ms), 320ms);
}

TEST(AssistantQuestions, ClosedConversationsGetNothing) {
  EngineFixture f;
  f->closed.insert(6);
  // A loss in a closed conversation is dropped silently, with neither a retry nor an event.
  schedule_reconnect(*f, 6, "lost");
  EXPECT_FALSE(f->reconnects.contains(6));
  EXPECT_TRUE(f.take().empty());
  // A question is different: it is refused with a status, so the user learns why nothing happens.
  queue_question(*f, 6, "hello");
  EXPECT_FALSE(f->pending_questions.contains(6));
  EXPECT_EQ(f.statuses().back(), "Session closed \xC2\xB7 open a new Veltrin window to continue");
}

// A service that takes the session and drops it as soon as the question arrives: each
// session comes up "successfully", so a back-off that restarted at 1 s with every session
// would write the same question once a second for ever.
TEST(AssistantQuestions, ASessionThatDropsAtOnceKeepsTheBackOffAndTheQuestionIsGivenUp) {
  EngineFixture f;
  f->api_root = "ftp://nowhere/";  // attempts are played by the test
  std::uint64_t token = 0;
  std::size_t written = 0;
  // Plays one successful connection attempt. FakeConnection registers itself in the engine, so the
  // connection is moved out again and handed over through handle_outcome, the way a finished
  // attempt arrives. The connecting entry and the outcome carry the same fresh token, which ties
  // the result to the current attempt.
  auto come_up = [&](ConversationKey key) {
    FakeConnection made(*f, key, "c-3");
    ConnectionPtr connection = std::move(f->connections[key]);
    f->connections.erase(key);
    f->connecting[key] = ConnectingEntry{++token, std::make_shared<bool>(false)};
    handle_outcome(*f, ConnectionOutcome{key, token, std::nullopt, ConnectionOutcome::Success{std::move(connection), "c-3"}});
    // Adds one for each question frame. Other frames of the new session are not counted.
    for (const auto& frame : made.frames()) written += frame.find(R"("type":"question")") != std::string::npos;
  };
  auto delay_of_loss = [&](ConversationKey key) {
    schedule_reconnect(*f, key, "lost");
    return f->reconnects[key].deadline - f.clock.now;
  };

  // Queued before any session exists, so the first write happens when come_up delivers one.
  queue_question(*f, 3, "why?");
  std::vector<Clock::duration> delays;
  for (int i = 0; i < 3; ++i) {
    come_up(3);
    delays.push_back(delay_of_loss(3));
  }
  // Each of these sessions came up, yet the delay keeps doubling, and each wrote the question
  // once.
  EXPECT_EQ(delays, (std::vector<Clock::duration>{1s, 2s, 4s}));
  EXPECT_EQ(written, 3u);
  f.take();

  // The fourth session: the question is not written again; the user is told, and the view
  // stops waiting for its answer.
  come_up(3);
  // The count stays at 3: the limit is checked before writing, so the fourth session drops the
  // question from the queue instead.
  EXPECT_EQ(written, 3u);
  EXPECT_FALSE(f->pending_questions.contains(3));
  const auto lines = f.take();
  const auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("finished 3 -"));
  EXPECT_TRUE(has("status Message was not sent: Veltrin dropped the connection 3 times without accepting it"));
  EXPECT_TRUE(has("refused 3 why? (Message was not sent: Veltrin dropped the connection 3 times without accepting it)"));
  // Giving up the question does not reset the back-off: after 1, 2 and 4 s the fourth loss waits 8
  // s.
  EXPECT_EQ(delay_of_loss(3), 8s) << "still on probation";

  // A session that stays up long enough, or on which the service answered a question,
  // has proved itself: the next loss starts again at 1 s.
  come_up(3);
  // Moves the clock by exactly the required time, so a session that lasted just this long already
  // counts as stable.
  f.clock.advance(f->timings.stable_session);
  EXPECT_EQ(delay_of_loss(3), 1s);
  come_up(3);
  // The loss after the stable session was the first of a new series, so this one, without any
  // proof in between, is the second and waits 2 s.
  EXPECT_EQ(delay_of_loss(3), 2s);
  come_up(3);
  // An answer proves the session at once; the clock has not moved since it came up.
  note_question_answered(*f, 3);
  EXPECT_EQ(delay_of_loss(3), 1s);
}

// Every way a question goes nowhere names the question and the reason to the view.
TEST(AssistantQuestions, RefusedQuestionsAreReportedWithTheirText) {
  EngineFixture f;
  f->api_root = "ftp://nowhere/";
  // The view gets the text as it was typed: its size is reported as 3 below, so the blanks were
  // not trimmed away.
  queue_question(*f, 1, " \t ");
  queue_question(*f, 1, std::string(65'537, 'a'));
  f->closed.insert(2);
  // For a closed conversation the reason is the closing, not the general refusal text.
  queue_question(*f, 2, "late");
  std::vector<std::string> refused;
  for (const auto& e : f.take_events()) {
    // Records the size in place of the text, which keeps a failure message readable when the text
    // is 65,537 bytes long.
    if (auto* r = std::get_if<event::QuestionRefused>(&e)) refused.push_back(fmt::format("{} {}:{}", r->key, r->text.size(), r->reason));
  }
  EXPECT_EQ(refused, (Lines{fmt::format("1 3:{}", kRefused), fmt::format("1 65537:{}", kRefused),
                            "2 4:Session closed \xC2\xB7 open a new Veltrin window to continue"}));
}

}  // namespace
}  // namespace kavro::apps::assistant
