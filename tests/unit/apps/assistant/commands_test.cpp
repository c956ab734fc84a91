/*
 * Runs commands straight through handle_command on an engine held by the fixture, on the test's
 * own thread, then compares what came out. Events arrive as described lines that take() collects
 * and empties, so a test calls it between steps to look at one step alone; lasting effects are
 * read from the engine's maps, keyed by conversation number. The ftp API roots keep attempts off
 * the network, since no WebSocket address can be made from them.
 */
#include "apps/assistant/commands.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace kavro::apps::assistant {
namespace {

using testing::EngineFixture;
using testing::FakeConnection;
using Lines = std::vector<std::string>;

// The min keeps the start inside the vector when fewer than three lines came, so a missing echo
// shows as a failed comparison rather than an out-of-range iterator.
Lines after_input(EngineFixture& f) {
  auto lines = f.take();
  // The echo of ProcessInput itself: its log line (twice) and its status.
  return Lines(lines.begin() + std::min<std::size_t>(3, lines.size()), lines.end());
}

TEST(AssistantCommands, SlashCommandTable) {
  struct Case {
    const char* input;
    Lines events;
  };
  // Leading slashes are dropped, so `//help` works and `///` alone does nothing. The first word is
  // the name and the next its argument: `/f cats dogs` fetches for `cats`, and `/fetch` alone
  // falls back to `default`. Names must match exactly, case included, so `/Help` and `/log` are
  // unknown, though `/response` is accepted as well as `/responses`.
  const Case cases[] = {
      {"/", {}},
      {"///   ", {}},
      {"//help",
       {"status Displaying help", "log Displaying help",
        "status Available commands: /quit, /q, /fetch, /f, /context, /logs, /markdown, /responses, /help, /h"}},
      {"/h extra", {"status Displaying help", "log Displaying help",
                    "status Available commands: /quit, /q, /fetch, /f, /context, /logs, /markdown, /responses, /help, /h"}},
      {"/HELP", {"status Unknown command: 'HELP'", "log Unknown command: 'HELP'",
                 "status Unknown command: 'HELP'. Type /help for available commands."}},
      {"/Help", {"status Unknown command: 'Help'", "log Unknown command: 'Help'",
                 "status Unknown command: 'Help'. Type /help for available commands."}},
      {"/log", {"status Unknown command: 'log'", "log Unknown command: 'log'",
                "status Unknown command: 'log'. Type /help for available commands."}},
      {"/logs", {"status Toggling logs display", "log Toggling logs display", "toggle-logs"}},
      {"/context", {"status Toggling context display", "log Toggling context display", "toggle-context"}},
      {"/markdown", {"status Toggling markdown rendering", "log Toggling markdown rendering", "toggle-markdown 3"}},
      {"/response", {"status Toggling Python response sections", "log Toggling Python response sections",
                     "toggle-responses 3"}},
      {"/responses", {"status Toggling Python response sections", "log Toggling Python response sections",
                      "toggle-responses 3"}},
      {"/fetch", {"status Initiating fetch for 'default'", "log Initiating fetch for 'default'",
                  "status Starting data fetch for 'default'...", "status Fetching data for: default",
                  "log Fetching data for: default", "status No data source to fetch from for: default"}},
      {"/f cats dogs", {"status Initiating fetch for 'cats'", "log Initiating fetch for 'cats'",
                        "status Starting data fetch for 'cats'...", "status Fetching data for: cats",
                        "log Fetching data for: cats", "status No data source to fetch from for: cats"}},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    EXPECT_FALSE(handle_command(*f, command::ProcessInput{3, c.input})) << c.input;
    EXPECT_EQ(after_input(f), c.events) << c.input;
  }
  EngineFixture f;
  // Of the inputs here only `/q` makes handle_command return true, the sign that the engine is to
  // end.
  EXPECT_TRUE(handle_command(*f, command::ProcessInput{3, "/q"}));
  EXPECT_EQ(after_input(f), (Lines{"status Executing quit command", "log Executing quit command", "status Quitting...",
                                   "quit", "status Application shutting down", "log Application shutting down"}));
}

TEST(AssistantCommands, InputIsEchoedAndQuestionsQueued) {
  EngineFixture f;
  f->api_root = "ftp://x/";
  handle_command(*f, command::ProcessInput{1, "hello"});
  const auto lines = f.take();
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"status Processing input for conversation 1: hello", "log Processing input for conversation 1: hello",
                   "status Processing input: hello"}));
  // With no connection to carry it, the question waits in the queue of its own conversation.
  EXPECT_EQ(f->pending_questions[1].size(), 1u);

  // A long question enters the log cut short.
  handle_command(*f, command::ProcessInput{1, std::string(60'000, 'a')});
  EXPECT_LE(f->log.lines().back().size(), kEngineLogLineBytes);
}

TEST(AssistantCommands, DebugForm) {
  EXPECT_EQ(debug_string(command::FetchData{"default"}), R"(FetchData("default"))");
  // Quotes, backslashes and the line break are escaped; the raw literal on the right therefore
  // holds a backslash followed by `n`, not a real line break.
  EXPECT_EQ(debug_string(command::ProcessInput{2, "a\"b\\c\nd"}), R"(ProcessInput(2, "a\"b\\c\nd"))");
  EXPECT_EQ(debug_string(command::Quit{}), "Quit");
  EXPECT_EQ(debug_string(command::OpenConversation{1, "c"}), R"(OpenConversation(1, "c"))");
}

TEST(AssistantCommands, OpenDetachAndClosedConversations) {
  EngineFixture f;
  f->api_root = "ftp://x/";
  FakeConnection connection(*f, 1, "c-1");
  f->pending_questions[1].push_back({"r", "q", true});
  f->reconnects[1] = {};
  f->states[1] = {};
  // An engaged but empty list is a choice too, the choice of no resources, and differs from no
  // choice at all.
  f->contexts[1] = std::vector<LaunchContextResource>{};

  // The same cid: the transcript state and the context choice stay.
  handle_command(*f, command::OpenConversation{1, "c-1"});
  EXPECT_TRUE(f->states.contains(1));
  EXPECT_TRUE(f->contexts[1].has_value());
  EXPECT_FALSE(f->pending_questions.contains(1));
  EXPECT_FALSE(f->reconnects.contains(1));
  EXPECT_FALSE(f->connections.contains(1));
  f.take();

  // Another cid under the same key starts over: transcript state and context choice belong to the
  // old conversation and must not carry into the new one.
  handle_command(*f, command::OpenConversation{1, "c-2"});
  EXPECT_FALSE(f->states.contains(1));
  EXPECT_FALSE(f->contexts[1].has_value());
  EXPECT_EQ(f->conversation_ids[1], "c-2");
  auto lines = f.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "reset 1"), lines.end());

  handle_command(*f, command::Detach{1});
  EXPECT_FALSE(f->conversation_ids.contains(1));
  lines = f.take();
  // The last four events are sorted before comparing, because state and content events travel in
  // separate channels with no order between them.
  Lines tail(lines.end() - 4, lines.end());
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (Lines{"connection 1 down", "finished 1 -", "reset 1", "session 1 none"}));

  f->closed.insert(2);
  handle_command(*f, command::Connect{2});
  EXPECT_FALSE(f->connecting.contains(2));
  handle_command(*f, command::ListConversations{2});
  handle_command(*f, command::OpenConversation{2, "c"});
  // Connect on a closed key is refused without a status, so just the list and the open request
  // leave one each.
  EXPECT_EQ(f.statuses(), (Lines{"Session closed \xC2\xB7 open a new Veltrin window to continue",
                                 "Session closed \xC2\xB7 open a new Veltrin window to open another conversation"}));
  handle_command(*f, command::Detach{2});
  EXPECT_FALSE(f->closed.contains(2));
}

TEST(AssistantCommands, SyncListAndUserName) {
  EngineFixture f;
  FakeConnection connection(*f, 1, "c-1");
  handle_command(*f, command::SyncNow{1});
  handle_command(*f, command::ListConversations{1});
  handle_command(*f, command::SyncNow{9});
  // Key 9 has no connection, so its sync leaves no frame; the two requests for key 1 take
  // consecutive rids. since_rev is 0 while no revision has been received.
  EXPECT_EQ(connection.frames(), (Lines{R"({"type":"sync","rid":"req_1","cid":"c-1","since_rev":0})",
                                        R"({"type":"list","rid":"req_2"})"}));
  handle_command(*f, command::UpdateUsername{"bo"});
  EXPECT_EQ(f->user_name, "bo");
  f->api_root = "ftp://x/";
  handle_command(*f, command::ListConversations{4});
  // Without a connection the wish for a list is remembered under its key, and DisconnectAll has to
  // drop it along with the connections.
  EXPECT_TRUE(f->list_requested.contains(4));
  handle_command(*f, command::DisconnectAll{});
  EXPECT_TRUE(f->connections.empty());
  EXPECT_TRUE(f->list_requested.empty());
}

}  // namespace
}  // namespace kavro::apps::assistant
