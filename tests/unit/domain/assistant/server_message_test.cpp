/*
 * Pins how read_server_message turns JSON text into one alternative of a variant, and which words
 * its errors carry. Refused texts go through read_error, which yields the error as a string.
 * Accepted ones go through read_as, which also demands a certain alternative; fragments wraps a
 * bare list into a message frame and relies on read_as in turn. The tests share no state, so their
 * order does not matter.
 */
#include "domain/assistant/server_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kavro::domain::assistant {
namespace {

// Gives "ok" for a text that reads, so a table row that wrongly succeeds shows up as a cause not
// found in "ok".
std::string read_error(std::string_view text) {
  auto read = read_server_message(text);
  if (read) return "ok";
  return json::to_string(read.error());
}

// Reads a text that must yield alternative T. A wrong outcome is recorded as a test failure and a
// default T is returned, so the caller goes on with a usable value. The checks are EXPECT and not
// ASSERT because GoogleTest's fatal assertions need a function that returns void.
template <class T>
T read_as(std::string_view text) {
  auto read = read_server_message(text);
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : json::to_string(read.error()));
  if (!read) return T{};
  // index() tells which alternative came out instead, counted from zero in the order of the
  // variant's declaration.
  EXPECT_TRUE(std::holds_alternative<T>(*read)) << text << " read as kind " << read->index();
  return std::holds_alternative<T>(*read) ? std::get<T>(*read) : T{};
}

// Takes only the JSON array. For "[]" the text read is {"type":"message","message":[]}, which
// gives an empty vector.
std::vector<Fragment> fragments(std::string_view list) {
  return read_as<server::Message>(std::string(R"({"type":"message","message":)") + std::string(list) + "}").message;
}

// Texts that must fail, and the words that say why.
TEST(AssistantServerMessage, ReadingErrorsNameTheirCause) {
  struct Case {
    const char* text;
    // A part of the expected error text, not the whole of it.
    const char* cause;
  };
  // Null is not the same as absent: {"type":"items"} reads, but a null rev in it is an error.
  // Whole numbers written as 5.0 or 1e3 are refused for integer fields, since the way the number
  // is written decides and not its value. Key names are matched by case, so "Qid" counts as a
  // missing qid.
  const Case cases[] = {
      {R"({"type":"sync"})", "missing field `rev`"},
      {R"({"type":"sync","rev":1})", "missing field `conv_hash`"},
      {R"({"type":"message"})", "missing field `message`"},
      {R"({"type":"computer_perf"})", "missing field `sample`"},
      {R"({"rev":1})", "missing field `type`"},
      {R"({"type":null})", "invalid type: null"},
      {R"({"type":5})", "invalid type: integer `5`"},
      {R"({"type":"items","type":"items"})", "duplicate field `type`"},
      {R"({"type":"message","message":{"type":"text"}})", "expected a sequence"},
      {R"({"type":"message","qid":"a","qid":"a","message":[]})", "duplicate field `qid`"},
      {R"({"type":"sync","rev":-1,"conv_hash":"h"})", "invalid value: integer `-1`"},
      {R"({"type":"sync","rev":5.0,"conv_hash":"h"})", "invalid type: floating point"},
      {R"({"type":"sync","rev":1e3,"conv_hash":"h"})", "invalid type: floating point"},
      {R"({"type":"sync","rev":"5","conv_hash":"h"})", "invalid type: string"},
      {R"({"type":"sync","rev":null,"conv_hash":"h"})", "invalid type: null"},
      {R"({"type":"items","rev":null})", "invalid type: null"},
      {R"({"type":"message","rev":5.0,"message":[]})", "invalid type: floating point"},
      {R"({"type":"conversation","status":null})", "invalid type: null"},
      {R"({"type":"question","status":null})", "invalid type: null"},
      {R"({"type":"status","sandbox":null})", "invalid type: null"},
      {R"({"type":"queue","ids":null})", "invalid type: null"},
      {R"({"type":"sync","rev":1,"conv_hash":"h","manifest":null})", "invalid type: null"},
      {R"({"type":"computer_snapshot","samples":null})", "invalid type: null"},
      {R"({"type":"computer_snapshot","supported":"yes"})", "invalid type: string"},
      {R"({"type":"computer_snapshot","computer":{"id":null}})", "invalid type: null"},
      {R"({"type":"computer_snapshot","capacity":{"network_access":1}})", "invalid type: integer"},
      {R"({"type":"computer_snapshot","computer":{"id":"a","id":"a"}})", "duplicate field `id`"},
      {R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t"}})", "missing field `interval_ms`"},
      {R"({"type":"computer_perf","sample":{"interval_ms":1}})", "missing field `stream_id`"},
      {R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t","interval_ms":null}})", "invalid type: null"},
      {R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t","interval_ms":1,"sequence":-1}})", "invalid value"},
      {R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t","interval_ms":1,"sequence":3.0}})", "invalid type: floating point"},
      // Fragments.
      {R"({"type":"message","message":[{"fid":"a"}]})", "missing field `type`"},
      {R"({"type":"message","message":[{"type":null}]})", "invalid type: null"},
      {R"({"type":"message","message":[{"type":3}]})", "invalid type: integer"},
      {R"({"type":"message","message":[{"type":"text","name":1}]})", "invalid type: integer"},
      {R"({"type":"message","message":[{"type":"embed","ref":[]}]})", "invalid type: sequence"},
      {R"({"type":"message","message":[{"type":"text","cancelled":"no"}]})", "invalid type: string"},
      {R"({"type":"message","message":[{"type":"text","id":1,"id":1}]})", "duplicate field `id`"},
      {R"({"type":"message","message":["text"]})", "invalid type: string"},
      // Confirmed context.
      {R"({"type":"conversation","context":{"mode":null}})", "invalid type: null"},
      {R"({"type":"conversation","context":{"resources":null}})", "invalid type: null"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"Space","path":"p"}]}})", "unknown variant `Space`"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"spaces","path":"p"}]}})", "unknown variant `spaces`"},
      {R"({"type":"conversation","context":{"resources":[{"path":"p"}]}})", "missing field `kind`"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"space"}]}})", "missing field `path`"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"space","path":"p","path":"p"}]}})", "duplicate field `path`"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"space","path":"p","selected_paths":[1]}]}})", "invalid type: integer"},
      {R"({"type":"conversation","context":{"resources":[{"kind":"space","path":"p","selected_paths":[null]}]}})", "invalid type: null"},
      // Transcript records.
      {R"({"type":"items","items":[{"order":1}]})", "missing field `qid`"},
      {R"({"type":"items","items":[{"qid":null}]})", "invalid type: null"},
      {R"({"type":"items","items":[{"qid":1}]})", "invalid type: integer"},
      {R"({"type":"items","items":[{"Qid":"a"}]})", "missing field `qid`"},
      {R"({"type":"items","items":[{"qid":"a","status":null}]})", "invalid type: null"},
      {R"({"type":"items","items":[{"qid":"a","order":-1}]})", "invalid value"},
      {R"({"type":"items","items":[{"qid":"a","order":2.0}]})", "invalid type: floating point"},
      {R"({"type":"items","items":[{"qid":"a","order":"2"}]})", "invalid type: string"},
      {R"({"type":"items","items":[{"qid":"a","active":1}]})", "invalid type: integer"},
      {R"({"type":"items","items":[{"qid":"a","active":null}]})", "invalid type: null"},
      {R"({"type":"items","items":[{"qid":"a","ts":"1"}]})", "invalid type: string"},
      {R"({"type":"items","items":[{"qid":"a","fragments":{}}]})", "invalid type: map"},
      {R"({"type":"items","items":[{"qid":"a","injections":null}]})", "invalid type: null"},
      {R"({"type":"items","items":[{"qid":"a","rev":1,"rev":1}]})", "duplicate field `rev`"},
      {R"({"type":"list","conversations":[{"title":"x"}]})", "missing field `cid`"},
      {R"({"type":"list","conversations":[{"cid":"c","sandbox":null}]})", "invalid type: null"},
      // The frame as a whole.
      {R"([1])", "invalid type: sequence"},
      {R"("message")", "invalid type: string"},
      {R"({"type":"items"} {"type":"items"})", "trailing characters"},
      {R"({"type":"items"}x)", "trailing characters"},
      {"", "EOF"},
  };
  for (const auto& c : cases) {
    const std::string error = read_error(c.text);
    // A substring search leaves the rest of the error free to change, such as any position it may
    // carry. The input is printed because many rows share the same cause.
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.text << " gave: " << error;
  }
}

// The deepest accepted text has 127 levels and the first refused one has 128. Testing both sides
// of the edge catches a limit that is off by one.
TEST(AssistantServerMessage, NestingOfMoreThan127IsRefused) {
  auto nested = [](int depth) {
    // The message object itself is one level; the rest sit in a skipped key.
    std::string inner;
    // Starting at 1 leaves room for the outer object: a depth of 127 gives 126 arrays inside one
    // object.
    for (int i = 1; i < depth; ++i) inner += '[';
    for (int i = 1; i < depth; ++i) inner += ']';
    return R"({"type":"items","x":)" + inner + "}";
  };
  // The key x is not a field of items, so this also shows that skipped values are parsed and count
  // towards the limit.
  EXPECT_EQ(read_error(nested(127)), "ok");
  EXPECT_NE(read_error(nested(128)).find("recursion limit exceeded"), std::string::npos);
}

TEST(AssistantServerMessage, AbsentFieldsTakeTheirDefaultsAndTheTagMayComeLast) {
  // A failed read would also return a default object and compare equal here; the checks inside
  // read_as are what tell the two apart.
  EXPECT_EQ(read_as<server::Items>(R"({"type":"items"})"), server::Items{});
  EXPECT_EQ(read_as<server::List>(R"({"type":"list"})"), server::List{});
  EXPECT_EQ(read_as<server::Status>(R"({"type":"status"})"), server::Status{});
  EXPECT_EQ(read_as<server::Queue>(R"({"type":"queue"})"), server::Queue{});
  EXPECT_EQ(read_as<server::ComputerSnapshot>(R"({"type":"computer_snapshot"})"), server::ComputerSnapshot{});

  // The same fields with the tag first and last must give equal results, so the reader cannot
  // depend on knowing the kind before it meets the other keys. The cid given twice does not fail
  // here, unlike the repeated qid of a message in the table of errors.
  const auto first = read_as<server::Sync>(R"({"type":"sync","rev":5,"conv_hash":"h","cid":1,"cid":2})");
  const auto last = read_as<server::Sync>(R"({"rev":5,"conv_hash":"h","cid":1,"cid":2,"type":"sync"})");
  EXPECT_EQ(first, last);
  EXPECT_EQ(last.rev, 5u);

  // Kinds are matched by case, and a word that is not a known kind reads as Unknown instead of
  // failing. The rev of -1 would be an error in a sync, so reading it here shows that the fields
  // of an unknown kind are not checked.
  for (const char* word : {"Sync", "SYNC", "ping", ""}) {
    const std::string text = std::string(R"({"rev":-1,"type":")") + word + R"("})";
    // The result is dropped on purpose, as read_as itself checks which alternative came out.
    read_as<server::Unknown>(text);
  }

  // A message accepts a null rev and treats it as absent, although a sync or items frame refuses
  // one. The integer 12 is accepted for the floating point ts.
  const auto m = read_as<server::Message>(R"({"type":"message","rev":null,"ts":12,"message":[]})");
  EXPECT_FALSE(m.rev.has_value());
  ASSERT_TRUE(m.ts.has_value());
  EXPECT_EQ(*m.ts, 12.0);

  // Nulls in optional fields of the capacity and of a sample become empty optionals, while the
  // table of errors refuses a number for network_access and a null for interval_ms.
  const auto snapshot = read_as<server::ComputerSnapshot>(
      R"({"type":"computer_snapshot","supported":false,"capacity":{"cores":2,"memory_bytes":9007199254740993,"network_access":null},)"
      R"("samples":[{"stream_id":"s","sampled_at":"t","interval_ms":500,"cpu_percent":12,"sequence":null}]})");
  // The optional is checked before its value because a false that was sent must stay distinct from
  // a key that was left out.
  ASSERT_TRUE(snapshot.supported.has_value());
  EXPECT_FALSE(*snapshot.supported);
  ASSERT_TRUE(snapshot.capacity.has_value());
  EXPECT_EQ(snapshot.capacity->cores, 2.0);
  // The text holds 2 to the power 53 plus 1, which a double cannot represent. It rounds to the
  // even neighbour, 9007199254740992, so a last digit of 2 is expected.
  EXPECT_EQ(snapshot.capacity->memory_bytes, 9007199254740992.0);
  EXPECT_FALSE(snapshot.capacity->network_access.has_value());
  ASSERT_EQ(snapshot.samples.size(), 1u);
  EXPECT_EQ(snapshot.samples[0].cpu_percent, 12.0);
  EXPECT_FALSE(snapshot.samples[0].sequence.has_value());
}

TEST(AssistantServerMessage, EveryKindReadsItsFields) {
  // The resource carries an extra key x with nested values, which must be skipped without
  // disturbing the fields around it.
  const auto ack = read_as<server::Conversation>(
      R"({"type":"conversation","status":"created","cid":"c1","username":"ada","fname":"A","name":"Ada","reason":null,)"
      R"("message":"m","context":{"mode":"analytics","resources":[{"kind":"space","path":"/v1/users/ada/code/spaces/data","x":{"y":[1]}}]}})");
  EXPECT_EQ(ack.status, "created");
  EXPECT_EQ(ack.cid, "c1");
  EXPECT_FALSE(ack.reason.has_value());
  EXPECT_EQ(ack.message, "m");
  ASSERT_TRUE(ack.context.has_value());
  ASSERT_EQ(ack.context->resources.size(), 1u);
  // Only the path was sent, so the other members stay at their defaults.
  EXPECT_EQ(ack.context->resources[0], (VerifiedVeltrinResource{"/v1/users/ada/code/spaces/data", {}, "", ""}));
  // An empty context object gives a context that is present with default contents. An empty
  // optional would not compare equal to it.
  EXPECT_EQ(read_as<server::Conversation>(R"({"type":"conversation","context":{}})").context,
            VerifiedVeltrinContext{});

  const auto items = read_as<server::Items>(
      R"({"type":"items","rev":3,"items":[{"qid":"q1"},{"qid":"q2","order":18446744073709551615,"ts":1700000000000,)"
      R"("pid":null,"hash":null,"injections":[{"after_fragment":4,"messages":[{}]}],"messages":[{"text":"t","images":[{"media_type":"image/png"}]}]}]})");
  ASSERT_EQ(items.items.size(), 2u);
  // An item needs only its qid; the comparison with a designated initialiser covers the defaults
  // of the other members as well.
  EXPECT_EQ(items.items[0], (SyncItem{.qid = "q1"}));
  // The largest unsigned 64-bit value survives only if the number never passes through a double,
  // which would round it up to 2 to the power 64.
  EXPECT_EQ(items.items[1].order, 18446744073709551615ull);
  EXPECT_EQ(items.items[1].ts, 1700000000000.0);
  EXPECT_EQ(items.items[1].injections[0].after_fragment, 0u);
  EXPECT_EQ(items.items[1].injections[0].messages[0], UserIntent{});
  // The image was sent without its second member, which therefore stays at its default.
  EXPECT_EQ(items.items[1].messages[0].images[0], (SulvaneImage{"image/png", ""}));

  const auto sync = read_as<server::Sync>(
      R"({"type":"sync","rev":2,"conv_hash":"h","streaming_qid":"q2","manifest":[{"qid":"q1","hash":"a","order":1}]})");
  // The JSON gives hash before order, the reverse of the initialiser here, so values must be
  // placed by key and not by position.
  EXPECT_EQ(sync.manifest[0], (ManifestEntry{.qid = "q1", .order = 1, .hash = "a"}));
  EXPECT_EQ(sync.streaming_qid, "q2");

  const auto list = read_as<server::List>(R"({"type":"list","conversations":[{"cid":"c","last_activity":5,"here":2}]})");
  EXPECT_EQ(list.conversations[0], (ConversationSummary{.cid = "c", .last_activity = 5.0, .here = 2}));

  const auto user = read_as<server::UserMessage>(R"({"type":"user_message","qid":"q","text":"hi","ts":1})");
  EXPECT_EQ(user.text, "hi");
  EXPECT_EQ(read_as<server::Question>(R"({"type":"question","rid":"r","status":"rejected"})").status, "rejected");
  EXPECT_EQ(read_as<server::Status>(R"({"type":"status","sandbox":"ready"})").sandbox, "ready");
  EXPECT_EQ(read_as<server::ComputerPerf>(
                R"({"type":"computer_perf","sample":{"stream_id":"s","sampled_at":"t","interval_ms":1}})")
                .sample.interval_ms,
            1u);
  EXPECT_EQ(read_as<server::Queue>(R"({"type":"queue","status":"delivered","ids":["a"]})").ids,
            std::vector<std::string>{"a"});
}

// Status and the two computer kinds count as machine messages. Unknown does not, so a kind the
// reader does not recognise is never taken for one.
TEST(AssistantServerMessage, MachineKindsAreTold) {
  EXPECT_TRUE(is_machine_message(server::Status{}));
  EXPECT_TRUE(is_machine_message(server::ComputerSnapshot{}));
  EXPECT_TRUE(is_machine_message(server::ComputerPerf{}));
  EXPECT_FALSE(is_machine_message(server::Message{}));
  EXPECT_FALSE(is_machine_message(server::Unknown{}));
}

// Content, data and response are held as text. A JSON string keeps its characters without the
// quotes, and other values are written out as compact JSON, so the number 42 becomes "42" and
// false becomes "false".
TEST(AssistantFragment, ValuesKeepOrBecomeCompactText) {
  const auto list = fragments(
      R"([{"type":"text","fid":"f","content":"c"},)"
      R"({"type":"function_call","id":17,"content":{"b":1,"a":[true,null]},"data":42,"response":false,"order":3,"extra":{"x":[1,{}]}},)"
      R"({"type":"markdown","content":"","response":null},)"
      R"({"type":"Text"},{"type":"TEXT"},{"type":"unknown"},{"type":"message_end"},{"type":"embed"},{"type":"function_response"}])");
  // Unrecognised kinds keep their place in the list, so nine fragments sent are nine read and the
  // indexes below match the text.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0], (Fragment{.kind = FragmentKind::Text, .fid = json::Value("f"), .content = "c"}));
  EXPECT_EQ(list[1].kind, FragmentKind::ApiQuery);
  // The id stays a JSON value, so the number 17 does not turn into the string "17".
  EXPECT_EQ(list[1].id, json::Value(17));
  // The keys stay in the order they were sent, b before a, because the text must not be sorted on
  // its way through.
  EXPECT_EQ(list[1].content, R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(list[1].data, "42");
  EXPECT_EQ(list[1].response, "false");
  EXPECT_EQ(list[2].content, "");
  // Null means no response, whereas the false in the fragment before it became a text. An empty
  // content string, in turn, stays present.
  EXPECT_FALSE(list[2].response.has_value());
  // Only the lower case "text" names the kind; "Text" and "TEXT" fall back to Unknown, as does the
  // word "unknown" itself.
  EXPECT_EQ(list[3].kind, FragmentKind::Unknown);
  EXPECT_EQ(list[4].kind, FragmentKind::Unknown);
  EXPECT_EQ(list[5].kind, FragmentKind::Unknown);
  EXPECT_EQ(list[6].kind, FragmentKind::MessageComplete);
  EXPECT_EQ(list[7].kind, FragmentKind::VisEmbed);
  EXPECT_EQ(list[8].kind, FragmentKind::ApiResponse);
  EXPECT_TRUE(fragments("[]").empty());
  EXPECT_EQ(to_string(FragmentKind::ApiQuery), "ApiQuery");
}

}  // namespace
}  // namespace kavro::domain::assistant
