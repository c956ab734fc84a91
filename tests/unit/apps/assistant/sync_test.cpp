/*
 * Feeds JSON server messages through read() into handle_server_message and checks what they leave
 * behind. Results show in three places: the engine's per-conversation state, the text lines that
 * take() hands over and clears, and the frames sent on a FakeConnection. The checksum is tested
 * first, because a message that carries conv_hash is judged against it and a mismatch leads to a
 * resync. Later tests build on state left by earlier messages in the same test, so the order of
 * the calls matters.
 */
#include "apps/assistant/sync.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "platform/crypto.hpp"

namespace kavro::apps::assistant {
namespace {

using testing::EngineFixture;
using testing::FakeConnection;
using Lines = std::vector<std::string>;

// Parses one message. A text that does not parse fails the test but yields an Unknown message, so
// the run goes on instead of reading an empty optional.
ServerMessage read(std::string_view text) {
  auto read = read_server_message(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : ServerMessage(domain::assistant::server::Unknown{});
}

// Keeps only the "log " lines and cuts that four-character prefix, so a test can compare log texts
// without listing the view events around them.
Lines logs(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    if (line.starts_with("log ")) out.push_back(line.substr(4));
  }
  return out;
}

TEST(AssistantSync, ChecksumVectors) {
  ConversationState empty;
  // With no items there are no hashes to join, yet the newline and "#" remain. An empty
  // conversation therefore still has a fixed, non-empty text to hash.
  EXPECT_EQ(checksum_text(empty), "\n#");
  EXPECT_EQ(conversation_checksum(empty), platform::crypto::sha256_hex("\n#"));

  ConversationState state;
  state.item_ids = {"q1", "q2", "q3"};
  state.item_hashes = {{"q1", "h1"}, {"q3", "h3"}};
  state.streaming_item = "q4";
  // Hashes are joined in item_ids order. q2 has no hash and is skipped without leaving a blank
  // line, and q4 is named after "#" although it is not among the ids.
  EXPECT_EQ(checksum_text(state), "h1\nh3\n#q4");
  // "abc": the standard SHA-256 test vector, so the digest is known independently.
  ConversationState abc;
  abc.item_ids = {"a"};
  abc.item_hashes = {{"a", "ab"}};
  EXPECT_EQ(checksum_text(abc), "ab\n#");
  EXPECT_EQ(platform::crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string ours = conversation_checksum(state);
  std::string upper = ours;
  // std::toupper takes an int that must fit unsigned char, hence the inner cast; a plain char may
  // be negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(checksum_matches(ours, ours));
  // Hex digits compare without regard to case, so a server that writes its digest in capitals does
  // not set off a resync. The next two checks cover a digest one digit short and one of the right
  // length with other digits.
  EXPECT_TRUE(checksum_matches(ours, upper));
  EXPECT_FALSE(checksum_matches(ours, ours.substr(1)));
  EXPECT_FALSE(checksum_matches(ours, std::string(64, '0')));
}

TEST(AssistantSync, MessagesTrackRevisionItemsAndTheChecksum) {
  EngineFixture f;
  FakeConnection connection(*f, 1);
  handle_server_message(*f, 1, read(R"({"type":"message","rev":9,"message":[]})"));
  handle_server_message(*f, 1, read(R"({"type":"message","rev":7,"qid":"q1","item_hash":"h","message":[]})"));
  // Revision 9 came first and 7 second: a lower revision does not take the state back.
  EXPECT_EQ(f->states[1].revision, 9u);
  EXPECT_TRUE(f->states[1].item_ids.empty());  // no conv_hash: ids and hashes stay

  // The state the engine should hold once q1 is applied. Its digest goes into the message as
  // conv_hash, so the two sides agree and no frame is sent.
  ConversationState expected;
  expected.item_ids = {"q1"};
  expected.item_hashes = {{"q1", "h"}};
  expected.streaming_item = "q1";
  const std::string good = conversation_checksum(expected);
  handle_server_message(*f, 1, read(R"({"type":"message","rev":12,"qid":"q1","item_hash":"h","conv_hash":")" + good +
                                    R"(","message":[]})"));
  EXPECT_EQ(f->states[1].revision, 12u);
  EXPECT_TRUE(connection.frames().empty());

  // A new id without a hash: appended and streaming, skipped by the digest but named after "#".
  ConversationState next = expected;
  next.item_ids.push_back("q2");
  next.streaming_item = "q2";
  EXPECT_EQ(checksum_text(next), "h\n#q2");
  // Drops the lines collected so far, so the log check below sees only what the q2 message caused.
  f.take();
  handle_server_message(*f, 1, read(R"({"type":"message","qid":"q2","conv_hash":"bad","message":[]})"));
  // The new id is recorded even though the checksum fails. The resync then asks from revision 0,
  // not from the 12 already reached.
  EXPECT_EQ(f->states[1].item_ids, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(logs(f.take()), Lines{"Conversation 1 checksum diverged from server; resyncing"});
  EXPECT_EQ(connection.frames(), Lines{R"({"type":"sync","rid":"req_1","cid":"c-1","since_rev":0})"});
}

// Manifest and items both list q2 before q1 while their order fields say the opposite, so only
// sorting by order gives q1, q2.
constexpr const char* kTwoItems =
    R"({"type":"sync","rev":4,"conv_hash":"x","manifest":[{"qid":"q2","order":2,"hash":"b"},{"qid":"q1","order":1,"hash":"a"}],)"
    R"("items":[{"qid":"q2","order":2,"input":"two"},{"qid":"q1","order":1,"input":"one"}]})";

// The manifest's ids and hashes, compared with the stored ones, pick the way a reply is applied.
// No state or a changed entry means reset and rebuild, an equal manifest means a status line only,
// and a pure extension means appending.
TEST(AssistantSync, ThreeWaysOfApplyingAReply) {
  EngineFixture f;
  // First reply: no state yet, so the full way, items in order.
  handle_server_message(*f, 1, read(kTwoItems));
  auto lines = f.take();
  // The reset has to come before the items, or it would wipe what was just drawn.
  EXPECT_EQ(lines.front(), "reset 1");
  EXPECT_EQ(logs(lines), Lines{"Synced conversation 1 (2 items, rev 4)"});
  EXPECT_EQ(f->states[1].item_ids, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "input 1 q1:input:0 one 0"), 1);

  // The same manifest, changed content: nothing redrawn.
  handle_server_message(
      *f, 1,
      read(R"({"type":"sync","rev":5,"conv_hash":"x","manifest":[{"qid":"q1","order":1,"hash":"a"},{"qid":"q2","order":2,"hash":"b"}],)"
           R"("items":[{"qid":"q1","order":1,"input":"changed"}]})"));
  // The item's text did change, but its hash "a" did not. The hashes decide, so the new text is
  // not drawn.
  EXPECT_EQ(f.take(), (Lines{"status Sync for conversation 1 unchanged (rev 5); no redraw",
                             "log Sync for conversation 1 unchanged (rev 5); no redraw"}));

  // Two ids added at the end: exactly those items, in order.
  handle_server_message(
      *f, 1,
      read(R"({"type":"sync","rev":6,"conv_hash":"x","manifest":[{"qid":"q1","order":1,"hash":"a"},{"qid":"q2","order":2,"hash":"b"},)"
           R"({"qid":"q4","order":4,"hash":"d"},{"qid":"q3","order":3,"hash":"c"}],)"
           R"("items":[{"qid":"q4","order":4,"input":"four"},{"qid":"q1","order":1,"input":"one"},{"qid":"q3","order":3,"input":"three"},{"qid":"zz","order":0}]})"));
  lines = f.take();
  Lines inputs;
  for (const auto& l : lines) {
    if (l.starts_with("input ")) inputs.push_back(l);
  }
  // The reply lists q4 before q3, repeats q1 and carries zz, which the manifest does not name.
  // Only the ids new to the manifest are drawn, sorted to q3, q4.
  EXPECT_EQ(inputs, (Lines{"input 1 q3:input:0 three 0", "input 1 q4:input:0 four 0"}));
  EXPECT_EQ(logs(lines).back(), "Sync for conversation 1 appended 2 item(s) (rev 6)");

  struct Case {
    const char* name;
    const char* manifest;
  };
  // Compared with the stored a, b, c, d for q1 to q4. A hash that is merely absent counts as a
  // change, and a shorter manifest is no extension, so these cases all start with a reset.
  const Case full[] = {
      {"a changed hash", R"([{"qid":"q1","hash":"A"},{"qid":"q2","hash":"b"},{"qid":"q3","hash":"c"},{"qid":"q4","hash":"d"}])"},
      {"a lost hash", R"([{"qid":"q1"},{"qid":"q2","hash":"b"},{"qid":"q3","hash":"c"},{"qid":"q4","hash":"d"}])"},
      {"a removed item", R"([{"qid":"q1","hash":"a"},{"qid":"q2","hash":"b"},{"qid":"q3","hash":"c"}])"},
      {"another id", R"([{"qid":"q1","hash":"a"},{"qid":"qq","hash":"b"},{"qid":"q3","hash":"c"},{"qid":"q4","hash":"d"}])"},
  };
  for (const auto& c : full) {
    EngineFixture g;
    // Each case gets a fresh engine with a copy of the four-item state, so one rebuild cannot
    // influence the next case.
    g->states[1] = f->states[1];
    handle_server_message(*g, 1, read(std::string(R"({"type":"sync","rev":7,"conv_hash":"x","manifest":)") + c.manifest + "}"));
    EXPECT_EQ(g.take().front(), "reset 1") << c.name;
  }
  EngineFixture g;
  g->states[1] = f->states[1];
  // This manifest equals the stored state and would normally redraw nothing. With a message in
  // progress and a tool call pending it takes the full way instead, and the pending calls of the
  // conversation are dropped.
  g->messages_in_progress.insert(1);
  g->pending_tool_calls[1]["t"] = ToolKind::api();
  handle_server_message(*g, 1, read(R"({"type":"sync","rev":7,"conv_hash":"x","manifest":[{"qid":"q1","hash":"a"},{"qid":"q2","hash":"b"},{"qid":"q3","hash":"c"},{"qid":"q4","hash":"d"}]})"));
  EXPECT_EQ(g.take().front(), "reset 1");
  EXPECT_FALSE(g->pending_tool_calls.contains(1));
}

TEST(AssistantSync, OtherKinds) {
  EngineFixture f;
  FakeConnection connection(*f, 1);
  f->pending_questions[1].push_back({"r1", "q", true});
  handle_server_message(*f, 1, read(R"({"type":"question","rid":"r1","status":"rejected"})"));
  // The question is found by its rid. Once the last one is gone the conversation's entry goes too,
  // rather than staying as an empty list.
  EXPECT_FALSE(f->pending_questions.contains(1));
  const auto rejected = f.take();
  EXPECT_NE(std::find(rejected.begin(), rejected.end(), "status Message was not accepted by Veltrin: unknown reason"),
            rejected.end());
  EXPECT_EQ(rejected.back(), "refused 1 q (Message was not accepted by Veltrin: unknown reason)")
      << "the view learns which question it was";

  handle_server_message(*f, 1, read(R"({"type":"user_message","qid":"u","text":"own","messages":[{"text":"a"},{"text":"b"}]})"));
  handle_server_message(*f, 1, read(R"({"type":"user_message","text":"solo"})"));
  handle_server_message(*f, 1, read(R"({"type":"status","sandbox":"ready"})"));
  handle_server_message(*f, 1, read(R"({"type":"list","conversations":[{"cid":"a"},{"cid":"b"}]})"));
  handle_server_message(*f, 1, read(R"({"type":"conversation","status":"created","cid":"zz"})"));
  handle_server_message(*f, 1, read(R"({"type":"queue","status":"waiting"})"));
  // When messages are listed they replace the "text" field, so "own" does not show. Without a qid
  // the key is "-". "session 1 ready" comes last although its message was sent before the list, so
  // the lines taken are not strictly in sending order.
  EXPECT_EQ(f.take(), (Lines{"input 1 u:input:0 a 0", "input 1 u:input:1 b 0", "input 1 - solo 0", "list 2",
                             "session 1 ready"}));
  EXPECT_TRUE(connection.frames().empty());
  handle_server_message(*f, 1, read(R"({"type":"queue","status":"delivered"})"));
  // Only "delivered" asks for a sync; "waiting" above sent nothing. The id req_1 shows that no
  // earlier message used up a request number.
  EXPECT_EQ(connection.frames(), Lines{R"({"type":"sync","rid":"req_1","cid":"c-1","since_rev":0})"});
  handle_server_message(*f, 2, read(R"({"type":"queue","status":"delivered"})"));  // no connection: nothing

  // Items: sorted by order, each rebuilt, the state untouched.
  handle_server_message(*f, 1, read(R"({"type":"items","rev":3,"items":[{"qid":"b","order":2},{"qid":"a","order":1}]})"));
  const auto lines = f.take();
  // Item a has order 1 and comes first. It has no input, so nothing stands between the two spaces.
  EXPECT_EQ(lines[0], "input 1 a:input:0  0");
  // Uses contains() because states[1] would create the very entry whose absence is checked.
  EXPECT_FALSE(f->states.contains(1));
}

TEST(AssistantSync, PerformanceSamplesWithoutTheLiveManager) {
  EngineFixture f;
  const char* perf = R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t","interval_ms":1}})";
  handle_server_message(*f, 1, read(perf));
  handle_server_message(*f, 1, read(perf));
  // Two samples of one stream announce it once, while the buffer below holds both.
  EXPECT_EQ(f.take(), Lines{"perf-stream 1 -"});
  EXPECT_EQ(f->events.perf_buffers().table.at(1).buffer->read().size(), 2u);
  handle_server_message(*f, 1, read(R"({"type":"computer_snapshot","computer":{"id":"/u/ada/c/box"},"stream_id":"x"})"));
  EXPECT_EQ(f.take(), Lines{"snapshot 1 /u/ada/c/box"});
  // The snapshot names stream "x" where the samples came from "s", and the old buffer is gone
  // afterwards.
  EXPECT_FALSE(f->events.perf_buffers().table.contains(1));
}

}  // namespace
}  // namespace kavro::apps::assistant
