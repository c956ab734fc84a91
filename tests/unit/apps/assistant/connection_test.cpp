/*
 * Checks how a conversation gets its connection, at three levels. Pure helpers for the address,
 * the headers and the context check are called directly. Whole engines then run against the
 * service double over a loopback socket, where a question's text can be a script telling the
 * double what to do, and the test waits on the resulting events. The two deadlines are tested on
 * the coroutines alone, with a clock moved by hand: a test first waits until a deadline has been
 * asked for, then moves the clock, since moving it earlier would shift the deadline.
 */
#include "apps/assistant/connection.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "assistant_double.hpp"
#include "platform/runtime/async.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::assistant {
namespace {

using namespace std::chrono_literals;
using testing::AssistantDouble;
using testing::RunningEngine;

TEST(AssistantConnection, AddressFromTheApiRoot) {
  struct Case {
    const char* root;
    const char* url;
  };
  const Case cases[] = {
      {"https://api.example.com/api/v1/", "wss://api.example.com/sulvane"},
      {"http://127.0.0.1:8080/api?x=1#f", "ws://127.0.0.1:8080/sulvane"},
      {"http://user:pw@host:80/v1/", "ws://user:pw@host/sulvane"},
      {"wss://h:444/", "wss://h:444/sulvane"},
      {"ws://h", "ws://h/sulvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant_url(c.root).value_or("error"), c.url) << c.root;
  EXPECT_EQ(assistant_url("ftp://h/").error(), "Unsupported API root scheme `ftp`");
  EXPECT_TRUE(assistant_url("not a url").error().starts_with("Failed to parse API root URL `not a url`: "));
}

TEST(AssistantConnection, HeadersAndClientId) {
  // Without a token the client id is left out too, not just the authorization.
  EXPECT_TRUE(handshake_headers("").empty());
  const auto headers = handshake_headers("tok");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(headers[1].first, "x-kavro-client");
  EXPECT_TRUE(std::regex_match(headers[1].second, std::regex("[0-9a-f]{32}")));
  // Comparing addresses shows that both calls return the same object; the next check shows that
  // the token has no part in the id.
  EXPECT_EQ(&client_instance_id(), &client_instance_id());
  EXPECT_EQ(handshake_headers("other")[1].second, headers[1].second);
}

TEST(AssistantConnection, SpacePaths) {
  EXPECT_EQ(parse_space_path("/v1/users/ada/code/spaces/my-data_1"),
            (std::pair<std::string, std::string>{"ada", "my-data_1"}));
  // In turn: a capital in the user, an empty Space name, an empty user, another version, a missing
  // `code` segment and one segment too many.
  for (const char* bad : {"/v1/users/Ada/code/spaces/d", "/v1/users/ada/code/spaces/", "/v1/users//code/spaces/d",
                          "/v2/users/ada/code/spaces/d", "/v1/users/ada/spaces/d", "/v1/users/ada/code/spaces/a/b"}) {
    EXPECT_FALSE(parse_space_path(bad)) << bad;
  }
  EXPECT_FALSE(parse_space_path("/v1/users/" + std::string(129, 'a') + "/code/spaces/d"));
  EXPECT_TRUE(parse_space_path("/v1/users/" + std::string(128, 'a') + "/code/spaces/d"));
}

// Builds the answer a server would give when it accepts every resource as sent, mounted read-only.
// `mounts` is read by the index of `sent`, so it must hold at least as many names.
VerifiedVeltrinContext confirm(const std::vector<LaunchContextResource>& sent, const std::vector<std::string>& mounts) {
  VerifiedVeltrinContext c{"analytics", {}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    c.resources.push_back({sent[i].path, sent[i].selected_paths, "/mnt/" + mounts[i], "ro"});
  }
  return c;
}

TEST(AssistantConnection, ContextConfirmation) {
  const LaunchContextResource data{"/v1/users/alpha/code/spaces/data", {"a", "b/"}};
  const LaunchContextResource beta{"/v1/users/beta/code/spaces/data", {}};
  const LaunchContextResource session{"/v1/users/alpha/code/spaces/session", {}};
  const std::vector<LaunchContextResource> three{data, beta, session};
  // The user's own Space mounts under its plain name, another user's as owner and name joined by a
  // dash. `session` gets the prefix even for its owner, so alpha's becomes `alpha-session` and the
  // plain name is refused in the next check.
  EXPECT_TRUE(context_confirmed(three, confirm(three, {"data", "beta-data", "alpha-session"}), "alpha"));
  EXPECT_FALSE(context_confirmed(three, confirm(three, {"data", "beta-data", "session"}), "alpha"));
  EXPECT_FALSE(context_confirmed(three, std::nullopt, "alpha"));
  EXPECT_TRUE(context_confirmed({}, VerifiedVeltrinContext{"analytics", {}}, "alpha"));
  EXPECT_FALSE(context_confirmed({}, VerifiedVeltrinContext{"", {}}, "alpha"));

  const std::vector<LaunchContextResource> one{data};
  auto good = confirm(one, {"data"});
  EXPECT_TRUE(context_confirmed(one, good, "alpha"));
  // Each variant spoils one thing in a good answer: the mount mode, the case of the mode, the
  // order of the selected paths, the number of resources. The match is exact, so one difference is
  // enough to refuse.
  auto changed = good;
  changed.resources[0].mount_mode = "rw";
  EXPECT_FALSE(context_confirmed(one, changed, "alpha"));
  changed = good;
  changed.mode = "Analytics";
  EXPECT_FALSE(context_confirmed(one, changed, "alpha"));
  changed = good;
  changed.resources[0].selected_paths = {"b/", "a"};
  EXPECT_FALSE(context_confirmed(one, changed, "alpha"));
  changed = good;
  changed.resources.clear();
  EXPECT_FALSE(context_confirmed(one, changed, "alpha"));

  // The same own Space twice: both take the owner's prefix and then collide.
  const std::vector<LaunchContextResource> twice{data, data};
  EXPECT_FALSE(context_confirmed(twice, confirm(twice, {"alpha-data", "alpha-data"}), "alpha"));
  // A capital in the owner makes the path invalid as a Space path, so it cannot be confirmed even
  // though the user name is spelled the same way.
  const std::vector<LaunchContextResource> upper{{"/v1/users/Alpha/code/spaces/data", {}}};
  EXPECT_FALSE(context_confirmed(upper, confirm(upper, {"data"}), "Alpha"));
}

// ---- Against the double's assistant endpoint, on a real socket ----

TEST(AssistantConnectionSocket, HandshakeHeadersAndTheConversationRequest) {
  AssistantDouble d;
  d.options({});
  {
    // The scope ends this engine before the second one starts, which fixes the order of the two
    // recorded sessions.
    RunningEngine engine(d.service);
    engine.send(command::Connect{1});
    ASSERT_TRUE(engine.wait_for("connection 1 up")) << engine.dump();
  }
  {
    // The callback runs after the constructor has set the token and before the thread starts, so
    // the running engine never sees the double's token.
    RunningEngine engine(d.service, [](AssistantEngine& e) { e.access_token.clear(); });
    engine.send(command::Connect{2});
    ASSERT_TRUE(engine.wait_for("connection 2 up")) << engine.dump();
  }
  const auto sessions = d.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["headers"]["authorization"], "Bearer " + d.service.token);
  EXPECT_EQ(sessions[0]["headers"]["x-kavro-client"], client_instance_id());
  EXPECT_FALSE(sessions[1]["headers"].contains("authorization"));
  EXPECT_FALSE(sessions[1]["headers"].contains("x-kavro-client"));
  EXPECT_EQ(sessions[0]["texts"][0], R"({"type":"conversation","action":"new","rid":"req_1"})");
}

TEST(AssistantConnectionSocket, ServerEndsBecomeTheirErrors) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"close 1000 bye", "Veltrin WebSocket closed (1000: bye)"},
      {"close 4001", "Veltrin WebSocket closed (4001: )"},
      {"raw {bad", "Invalid Veltrin WebSocket message: "},
      {"raw [1]", "Invalid Veltrin WebSocket message: invalid type: sequence"},
      {"drop", ""},
  };
  for (const auto& c : cases) {
    AssistantDouble d;
    d.options({});
    RunningEngine engine(d.service);
    engine.send(command::ProcessInput{1, c.script});
    const std::string prefix = std::string("log Veltrin connection for conversation 1 was interrupted: ") + c.error;
    EXPECT_TRUE(engine.wait_for_prefix(prefix)) << c.script << "\n" << engine.dump();
    // A retry follows and resumes the conversation.
    EXPECT_TRUE(engine.wait_count("connection 1 up", 2)) << c.script << "\n" << engine.dump();
  }
}

TEST(AssistantConnectionSocket, HeartbeatPingsThenTimesOut) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service, [](AssistantEngine& e) { e.timings.heartbeat = 150ms; });
  engine.send(command::ProcessInput{1, "answer hi"});
  ASSERT_TRUE(engine.wait_for_prefix("finished 1")) << engine.dump();
  // Quiet but alive: pings are answered, the connection stays.
  engine.send(command::ProcessInput{1, "sleep 700 ; answer still here"});
  // The wait goes on after the event found last, so this needs a second `finished 1` and not the
  // one already seen.
  ASSERT_TRUE(engine.wait_for_prefix("finished 1")) << engine.dump();
  EXPECT_EQ(d.sessions().size(), 1u);
  EXPECT_GE(d.sessions()[0]["pings"].get<int>(), 1);
  // A peer that reads nothing any more answers no ping.
  engine.send(command::ProcessInput{1, "silent"});
  EXPECT_TRUE(engine.wait_for("log Veltrin connection for conversation 1 was interrupted: Veltrin WebSocket heartbeat "
                              "timed out"))
      << engine.dump();
}

TEST(AssistantConnectionSocket, ServerPingsAreAnswered) {
  AssistantDouble d;
  d.options({{"pingEvery", 30}});
  RunningEngine engine(d.service);
  engine.send(command::ProcessInput{1, "sleep 200 ; answer ok"});
  ASSERT_TRUE(engine.wait_for_prefix("finished 1")) << engine.dump();
  EXPECT_GE(d.sessions()[0]["pongs"].get<int>(), 1);
}

TEST(AssistantConnectionSocket, LargeTextsAreDecodedOffTheThreadInOrder) {
  AssistantDouble d;
  d.options({});
  RunningEngine engine(d.service);
  // The sizes lie one byte below 262144 (256 KiB), exactly on it and above it. The texts must come
  // out in the order sent, even when a later, smaller one could be decoded sooner.
  engine.send(command::ProcessInput{1, "big 262143 inline ; big 262144 pooled ; big 300000 more ; answer done"});
  ASSERT_TRUE(engine.wait_for_prefix("finished 1")) << engine.dump();
  std::vector<std::pair<std::string, std::size_t>> texts;
  for (const auto& e : engine.events()) {
    if (auto* live = std::get_if<event::LiveText>(&e)) texts.emplace_back(live->fragment_id, live->buffer->read().size());
  }
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0].first, "inline");
  EXPECT_EQ(texts[1].first, "pooled");
  EXPECT_EQ(texts[2].first, "more");
  EXPECT_EQ(texts[0].second + 74, 262143u);  // the frame around the text is 74 bytes
}

TEST(AssistantConnectionSocket, MessagesBeforeTheAcknowledgementWaitInTheBacklog) {
  AssistantDouble d;
  d.options({{"beforeAck", {{{"type", "user_message"}, {"qid", "early"}, {"text", "first"}},
                            {{"type", "status"}, {"sandbox", "starting"}}}}});
  RunningEngine engine(d.service);
  engine.send(command::Connect{1});
  EXPECT_TRUE(engine.wait_for("input 1 early:input:0 first 0")) << engine.dump();
  // has() searches everything gathered so far, because the wait above may already have moved past
  // this event.
  EXPECT_TRUE(engine.has("session 1 starting"));
}

// ---- The two deadlines of an attempt, on a clock the test moves ----

namespace rt = platform::runtime;

// A hand-moved clock that notes every deadline it is asked to wait for.
struct DeadlineClock {
  kavro::testing::HandClock hand;
  std::vector<rt::SteadyClock::time_point> asked;
  rt::WakeHandle waiting;

  // Both lambdas hold `this`, so the clock must stay in place and outlive the tasks that use it.
  rt::TaskClock task_clock() {
    return rt::TaskClock{[this] { return hand.now; },
                         [this](rt::SteadyClock::time_point deadline) {
                           asked.push_back(deadline);
                           waiting.notify();
                           return hand.sleep_until(deadline);
                         }};
  }
};

// A loopback port whose backlog takes connections that nobody ever answers.
class SilentListener {
 public:
  // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname then
  // reads back. As accept is never called, the kernel completes the TCP connect into the backlog
  // and the WebSocket handshake gets no reply.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(AssistantConnectionDeadlines, SetUpGivesUp15SecondsAfterTheAttemptStarts) {
  SilentListener silent;
  DeadlineClock clock;
  const auto start = clock.hand.now;
  AttemptInput input;
  input.url = fmt::format("ws://127.0.0.1:{}/sulvane", silent.port());
  input.key = 3;
  input.timings.clock = clock.task_clock();
  // The lambda is created and called within this one expression, so its closure and the references
  // in it last until run_task returns.
  kavro::testing::run_task([&]() -> rt::Task<void> {
    auto attempt = rt::spawn(run_connection(std::move(input)));
    while (clock.asked.empty()) co_await rt::notified(clock.waiting);
    EXPECT_EQ(clock.asked, std::vector<rt::SteadyClock::time_point>{start + 15s});
    // Stopping 1 ms short and then adding the last one pins the limit to 15 s exactly.
    clock.hand.advance(15s - 1ms);
    EXPECT_FALSE(attempt.is_finished());
    clock.hand.advance(1ms);
    auto joined = co_await rt::join(attempt);
    // gtest's ASSERT macros leave with a plain `return`, which a coroutine does not allow, hence
    // CO_ASSERT.
    CO_ASSERT(joined.has_value());
    EXPECT_EQ(joined->key, 3u);
    auto* failure = std::get_if<ConnectionOutcome::Failure>(&joined->result);
    CO_ASSERT(failure != nullptr);
    EXPECT_EQ(failure->text, "Veltrin connection setup timed out");
    EXPECT_FALSE(failure->final) << "a slow set-up is tried again";
  }());
}

// The acknowledgement wait on a connection without a socket: the test holds the ends.
struct SessionEnds {
  // Wires two channels crosswise: the connection gets the sending end of the writes and the
  // receiving end of the inbox, the test keeps the opposite ends. The test thereby reads what the
  // session writes and plays the server.
  SessionEnds() {
    auto [tx, rx] = rt::channel<std::string>(kWriteQueueFrames);
    connection.write_queue = std::move(tx);
    written = std::move(rx);
    auto [ctx, crx] = rt::unbounded_channel<InboundItem>();
    connection.conversation_inbox = std::move(crx);
    inbox = std::move(ctx);
  }
  AssistantConnection connection{rt::WakeHandle{}};
  rt::Receiver<std::string> written;
  rt::UnboundedSender<InboundItem> inbox;
};

TEST(AssistantConnectionDeadlines, AcknowledgementGivesUp240SecondsAfterTheRequestWhateverCameMeanwhile) {
  SessionEnds ends;
  DeadlineClock clock;
  const auto start = clock.hand.now;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    auto session = rt::spawn(run_session(ends.connection, std::nullopt, std::nullopt, "ada", 240s, clock.task_clock()));
    while (clock.asked.empty()) co_await rt::notified(clock.waiting);
    // try_receive does not wait: the request must be in the queue before the session first asks
    // for its deadline.
    auto request = ends.written.try_receive();
    CO_ASSERT(request.has_value());
    EXPECT_NE(request->find(R"("type":"conversation")"), std::string::npos) << *request;
    // Messages before the acknowledgement wait in the backlog and do not move the deadline.
    clock.hand.advance(200s);
    ends.inbox.send(InboundItem(ServerMessage(domain::assistant::server::Unknown{})));
    while (clock.asked.size() < 2) co_await rt::notified(clock.waiting);
    // After the message at 200 s the session waits again for the same moment, start + 240 s. Had
    // the wait begun anew, the second entry would be start + 440 s.
    EXPECT_EQ(clock.asked, (std::vector<rt::SteadyClock::time_point>{start + 240s, start + 240s}));
    clock.hand.advance(40s - 1ms);
    EXPECT_FALSE(session.is_finished());
    clock.hand.advance(1ms);
    auto joined = co_await rt::join(session);
    CO_ASSERT(joined.has_value());
    // The outer value says that the task was joined, the inner one would be the cid; here it must
    // hold an error.
    CO_ASSERT(!joined->has_value());
    auto* error = std::get_if<SendError>(&joined->error());
    CO_ASSERT(error != nullptr);
    EXPECT_EQ(*error, (SendError{SendError::Category::timed_out, "Veltrin conversation acknowledgement timed out"}));
    EXPECT_EQ(ends.connection.backlog.size(), 1u);
    EXPECT_FALSE(ends.connection.cid);
  }());
}

TEST(AssistantConnectionDeadlines, AnAcknowledgementInTimeEndsTheWait) {
  SessionEnds ends;
  DeadlineClock clock;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    // Naming a cid lets the session ask for `c-9`; the acknowledgement 1 ms before the deadline
    // must then return that cid and store it in the connection.
    auto session = rt::spawn(run_session(ends.connection, std::string("c-9"), std::nullopt, "ada", 240s, clock.task_clock()));
    while (clock.asked.empty()) co_await rt::notified(clock.waiting);
    clock.hand.advance(240s - 1ms);
    domain::assistant::server::Conversation ack;
    ack.status = "resumed";
    ack.cid = "c-9";
    ends.inbox.send(InboundItem(ServerMessage(std::move(ack))));
    auto joined = co_await rt::join(session);
    CO_ASSERT(joined.has_value());
    EXPECT_EQ(joined->value_or("error"), "c-9");
    EXPECT_EQ(ends.connection.cid, "c-9");
  }());
}

}  // namespace
}  // namespace kavro::apps::assistant
