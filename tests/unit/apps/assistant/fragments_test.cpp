/*
 * Sends JSON fragment lists through the real server message reader into apply_fragments and checks
 * the events the engine publishes, as text lines or as typed variants. Each engine test has its
 * own fixture, and taking the events empties it, so an expectation covers just what happened since
 * the last take. Live streams and pending tool calls stay in the engine between calls, which makes
 * the order of apply_fragments, finish_message and take matter. The last test calls the text
 * classifiers directly, without an engine.
 */
#include "apps/assistant/fragments.hpp"

#include <gtest/gtest.h>

#include "domain/assistant/server_message.hpp"
#include "engine_fixture.hpp"

namespace kavro::apps::assistant {
namespace {

using testing::EngineFixture;
using Lines = std::vector<std::string>;

// The list is wrapped in a complete "message" envelope, because the reader takes whole server
// messages. If reading fails, the expectation names the list and the test goes on with no
// fragments.
std::vector<Fragment> parse(std::string_view list) {
  auto read = read_server_message(std::string(R"j({"type":"message","message":)j") + std::string(list) + "}");
  EXPECT_TRUE(read.has_value()) << list;
  return read ? std::get<domain::assistant::server::Message>(*read).message : std::vector<Fragment>{};
}

// Events other than the status echo of each log line.
Lines without_status(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    if (!line.starts_with("status ")) out.push_back(line);
  }
  return out;
}

TEST(AssistantFragments, OneStreamIsOneEventAndTheBufferHoldsTheLastVersion) {
  EngineFixture f;
  // Four pieces share stream "a". The third switches from text to markdown and the fourth has no
  // content, yet the buffer ends as "Hello there": each content replaces the one before, and a
  // piece without content changes nothing.
  apply_fragments(*f, 1, parse(R"j([{"type":"text","fid":"a","content":"He"},{"type":"text","fid":"a","content":"Hello"},)j"
                               R"j({"type":"markdown","fid":"a","content":"Hello there"},{"type":"text","fid":"a"}])j"),
                  5, 6);
  const auto events = f.take_events();
  ASSERT_EQ(events.size(), 1u);
  // A reference into events, which therefore has to live until the buffer is read again at the end
  // of the test.
  const auto& live = std::get<event::LiveText>(events[0]);
  EXPECT_EQ(live.fragment_id, "a");
  EXPECT_EQ(live.buffer->read(), "Hello there");

  // Numeric stream ids keep streams apart; pieces without one never overwrite each other.
  apply_fragments(*f, 1,
                  parse(R"j([{"type":"text","fid":1,"content":"x"},{"type":"text","fid":2,"content":"y"},)j"
                        R"j({"type":"text","fid":1,"content":"x2"},{"type":"markdown","content":"m1"},{"type":"markdown","content":"m2"}])j"),
                  {}, {});
  EXPECT_EQ(f.take(), (Lines{"live-text 1 1 x2", "live-text 1 2 y", "live-text 1 unknown-1 m1", "live-text 1 unknown-2 m2"}));
  // Finishing ends the conversation's streams. The next piece with the same fid "a" is announced
  // as a new stream with a new buffer.
  finish_message(*f, 1, 9, false);
  apply_fragments(*f, 1, parse(R"j([{"type":"text","fid":"a","content":"again"}])j"), {}, {});
  EXPECT_EQ(f.take(), (Lines{"finished 1 9", "live-text 1 a again"}));
  EXPECT_EQ(live.buffer->read(), "Hello there");  // the view's old handle is no longer fed
}

TEST(AssistantFragments, ToolCallsPairWithTheirResults) {
  EngineFixture f;
  // Call 7 gives its id as a number and its name with blanks and a capital, and still becomes
  // Code(Python) under id "7". Its result has no name, so the kind recorded by the call decides
  // that it is code output. For call "s" the path is blank, so the label comes from the subject.
  apply_fragments(*f, 3,
                  parse(R"j([{"type":"function_call","id":7,"name":" Python ","data":"print 1"},)j"
                        R"j({"type":"function_response","id":7,"response_status":"success","response_content":"1"},)j"
                        R"j({"type":"function_call","id":"s","name":"search","path":"  ","subject":" cats ","data":"q"},)j"
                        R"j({"type":"function_response","id":"s","name":"python","state":"FAILED","response":"boom"},)j"
                        R"j({"type":"function_response","id":"never","response_status":"weird","data":"d"},)j"
                        R"j({"type":"function_call","id":"done","response_status":"error","response_content":"rc","content":"ignored"},)j"
                        R"j({"type":"function_call","id":"u"},{"type":"function_call","id":"u"},)j"
                        R"j({"type":"function_call","id":"u","path":" p "},)j"
                        R"j({"type":"function_call"},{"type":"function_response","id":null}])j"),
                  5, {});
  // A result repeats its call with empty input before the output, so "never", which had no call,
  // still gets one. A call that carries its own response_status, like "done", is published as call
  // and output together. Of the three "u" calls the second adds nothing and is silent, while the
  // third brings a label and is published again.
  EXPECT_EQ(without_status(f.take()),
            (Lines{
                "log Python code fragment for conversation 3: id=7",
                "code-call 3 id=7 code=print 1 kind=Code(Python)",
                "log Tool response for conversation 3: id=7 kind=Code(Python) success=true",
                "code-call 3 id=7 code= kind=Code(Python)",
                "code-output 3 id=7 out=1 ok=true",
                "log Tool call for conversation 3: id=s search cats",
                "tool-call 3 id=s name=search label=cats input=q",
                // The result's own name decides its kind over the recorded one.
                "log Tool response for conversation 3: id=s kind=Code(Python) success=false",
                "code-call 3 id=s code= kind=Code(Python)",
                "code-output 3 id=s out=boom ok=false",
                "log Tool response for conversation 3: id=never kind=Api success=true",
                "tool-call 3 id=never name= label= input=",
                "tool-output 3 id=never out=d ok=true",
                "log Tool completed for conversation 3: id=done kind=Api success=false",
                "tool-call 3 id=done name= label= input=",
                "tool-output 3 id=done out=rc ok=false",
                "tool-call 3 id=u name= label= input=",
                "tool-call 3 id=u name= label=p input=",
                "log Ignoring function_call without a call id in conversation 3",
                "log Ignoring function_response without a call id in conversation 3",
            }));
  // "u" never got a result, so it is still waiting, and without a name its kind is unknown. Call 7
  // left the map when its result arrived.
  EXPECT_EQ(f->pending_tool_calls[3].at("u"), ToolKind::unknown());
  EXPECT_FALSE(f->pending_tool_calls[3].contains("7"));
}

TEST(AssistantFragments, KeptCallsSurviveAnUnfinishedPartOnly) {
  EngineFixture f;
  apply_fragments(*f, 1, parse(R"j([{"type":"function_call","id":"b","name":"bash"}])j"), {}, {});
  // With false the recorded calls stay, so a result that comes in a later part still finds its
  // kind.
  finish_message(*f, 1, {}, false);
  // The empty name leaves the choice to the recorded kind, Bash.
  EXPECT_EQ(take_tool_kind(*f, 1, "b", ""), ToolKind::code(CodeLanguage::Bash));
  // Recorded anew, so that the finish with true has a call to drop.
  record_tool_call(*f, 1, "b", ToolKind::api());
  finish_message(*f, 1, {}, true);
  EXPECT_FALSE(f->pending_tool_calls.contains(1));
}

TEST(AssistantFragments, EmbedsStartsEndsAndLoggedKinds) {
  EngineFixture f;
  // The first embed has no ref and leaves no trace in the events. The second has no id and goes
  // out under "unknown".
  apply_fragments(*f, 2,
                  parse(R"j([{"type":"message_start"},{"type":"embed"},{"type":"embed","ref":"r1"},)j"
                        R"j({"type":"embed","ref":"r2","id":"e"},{"type":"thought"},{"type":"code_result"},{"type":"zzz"},)j"
                        R"j({"type":"message_end"}])j"),
                  10, 20);
  // The start event carries the first id, 10, and the end event the second, 20.
  EXPECT_EQ(without_status(f.take()), (Lines{
                                          "started 2 10",
                                          "log VisEmbed for conversation 2: r1 (fragment ID: unknown)",
                                          "embed 2 unknown r1",
                                          "log VisEmbed for conversation 2: r2 (fragment ID: e)",
                                          "embed 2 e r2",
                                          "log Received fragment type for conversation 2: Thought",
                                          "log Received fragment type for conversation 2: CodeResult",
                                          "log Received fragment type for conversation 2: Unknown",
                                          "finished 2 20",
                                          "log Message streaming completed for conversation 2",
                                      }));
  EXPECT_FALSE(f->messages_in_progress.contains(2));
  apply_fragments(*f, 2, {}, {}, {});
  EXPECT_TRUE(f.take().empty());
}

TEST(AssistantFragments, Classifications) {
  // Case is ignored but blanks are not trimmed, so "success " below is no match. code_language
  // does both: " BASH" with a tab after it is Bash.
  EXPECT_EQ(tool_status_outcome("SUCCESS"), Outcome::Success);
  for (const char* word : {"error", "Failed", "failure", "canceled", "CANCELLED"})
    EXPECT_EQ(tool_status_outcome(word), Outcome::Failure) << word;
  // An unrecognised word gives no outcome, which is not the same as Failure: the result with
  // status "weird" above was reported with success=true.
  for (const char* word : {"", "ok", "done", "success "}) EXPECT_FALSE(tool_status_outcome(word)) << word;
  EXPECT_EQ(code_language(" BASH\t"), CodeLanguage::Bash);
  EXPECT_FALSE(code_language("python3"));
  // A call id may be JSON of another type and is then kept as its JSON text. An empty string is
  // still an id, unlike a missing one.
  EXPECT_EQ(call_id_text(platform::json::Value::parse(R"j({"a":1})j")), R"j({"a":1})j");
  EXPECT_EQ(call_id_text(platform::json::Value("")), "");
  EXPECT_FALSE(call_id_text(std::nullopt));
  // A number is not taken as a fragment id here, although a stream's numeric fid 1 is kept as "1".
  EXPECT_EQ(fragment_id_text(platform::json::Value(3)), "unknown");
}

}  // namespace
}  // namespace kavro::apps::assistant
