/*
 * Drives the readers that turn raw compute messages into verdicts, in the order a session meets
 * them: the hello, the answer to an open request, then text and binary messages on the open
 * channel. Each reader returns a variant in which Ignored means keep waiting, a ComputeError ends
 * the attempt, and the remaining alternative carries the result. The tables fix which bad input is
 * an error and which is skipped, together with the exact error text. One channel id is shared by
 * the tests, as text for JSON and as bytes for frames.
 */
#include "services/compute/messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kavro::services::compute {
namespace {

// JSON messages are matched against this text, while binary frames carry the decoded bytes. The
// same id with "==" padding is refused in a ready message below.
constexpr const char* kChannel = "AAECAwQFBgcICQoLDA0ODw";

ChannelBytes channel_bytes() { return decode_channel_id(kChannel).value(); }

TEST(ComputeMessages, HelloIsCheckedMemberByMember) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    // Read only for accepted rows, where it is the limit after capping.
    std::uint64_t payload_limit = 0;
  };
  // An accepted max_data_bytes is capped at 65,536: 131055 gives 65,536, 100 stays 100, and 131056
  // is refused outright. Checks run in the order protocol, channels, payload, heartbeat, so the v0
  // row reports its protocol and not its zero channels. Numbers must be written as integers, which
  // is why 5.0 and 1.0 fail, and unknown members such as "x" do no harm.
  const Case cases[] = {
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":131055,"heartbeat_seconds":5})",
       "", 65'536},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":9,"max_data_bytes":100,"heartbeat_seconds":1,"x":[]})",
       "", 100},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":131056,"heartbeat_seconds":5})",
       "compute connection sent an invalid payload limit"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":0,"heartbeat_seconds":5})",
       "compute connection sent an invalid payload limit"},
      {R"({"type":"hello","protocol":"v0","max_channels":0})", "unexpected compute protocol v0"},
      {R"({"type":"hello","protocol":7})", "unexpected compute protocol "},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":0,"max_data_bytes":1,"heartbeat_seconds":1})",
       "compute connection sent an invalid channel limit"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":5.0,"max_data_bytes":1,"heartbeat_seconds":1})",
       "compute connection sent an invalid channel limit"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":-1,"heartbeat_seconds":1})",
       "compute connection sent an invalid payload limit"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":1,"heartbeat_seconds":1.0})",
       "compute connection sent an invalid heartbeat interval"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":1,"max_data_bytes":1})",
       "compute connection sent an invalid heartbeat interval"},
      {R"({"type":"hello","protocol":"kavro.compute.v1","max_channels":18446744073709551615,"max_data_bytes":1,"heartbeat_seconds":1})",
       "compute connection sent an invalid channel limit"},
      {"hello", "compute connection sent invalid hello"},
  };
  for (const auto& c : cases) {
    const HelloVerdict verdict = read_hello(c.text);
    // Tests the first character, since comparing the pointers would not compare the texts.
    if (*c.error == '\0') {
      ASSERT_TRUE(std::holds_alternative<HelloLimits>(verdict)) << c.text;
      EXPECT_EQ(std::get<HelloLimits>(verdict).payload_limit, c.payload_limit) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<ComputeError>(verdict)) << c.text;
      EXPECT_EQ(std::get<ComputeError>(verdict), connection_failed(c.error)) << c.text;
    }
  }
  // Valid JSON that is not a hello is skipped, whatever its shape, whereas text that is not JSON
  // ends the connection with an error as in the last row above.
  for (const char* other : {R"({"type":"welcome"})", "[1,2]", R"("hello")", "{}"}) {
    EXPECT_TRUE(std::holds_alternative<Ignored>(read_hello(other))) << other;
  }
}

TEST(ComputeMessages, AnswersToOpenMatchTheRequestId) {
  const std::string id = "kq-00000000000000aa";
  // fmt needs doubled braces to print the literal braces of the JSON.
  const auto ready = read_answer(fmt::format(R"({{"type":"ready","request_id":"{}","channel":"{}"}})", id, kChannel), id);
  ASSERT_TRUE(std::holds_alternative<Ready>(ready));
  EXPECT_EQ(std::get<Ready>(ready).channel.text, kChannel);
  EXPECT_EQ(std::get<Ready>(ready).channel.bytes, channel_bytes());

  struct Case {
    std::string text;
    std::optional<ComputeError> verdict;  // nothing: ignored
  };
  // A ready message with a wrong or absent request id is an error, but an error message with one
  // is ignored. For our own id, a missing code becomes protocol_error and a missing or non-string
  // message repeats the code, so code quota with message 7 reads as quota twice. Text that is not
  // JSON fails whatever request is pending.
  const Case cases[] = {
      {R"({"type":"ready","request_id":"kq-0000000000000001","channel":"AAECAwQFBgcICQoLDA0ODw"})",
       connection_failed("compute connection sent an unexpected ready message")},
      {R"({"type":"ready","channel":"AAECAwQFBgcICQoLDA0ODw"})",
       connection_failed("compute connection sent an unexpected ready message")},
      {fmt::format(R"({{"type":"ready","request_id":"{}","channel":"AAECAwQFBgcICQoLDA0ODw=="}})", id),
       connection_failed("compute connection sent an invalid ready message")},
      {fmt::format(R"({{"type":"ready","request_id":"{}"}})", id),
       connection_failed("compute connection sent an invalid ready message")},
      {fmt::format(R"({{"type":"error","request_id":"{}","code":"not_running","message":"asleep"}})", id),
       ComputeError::Server("not_running", "asleep")},
      {fmt::format(R"({{"type":"error","request_id":"{}"}})", id), ComputeError::Server("protocol_error", "protocol_error")},
      {fmt::format(R"({{"type":"error","request_id":"{}","code":"quota","message":7}})", id),
       ComputeError::Server("quota", "quota")},
      {R"({"type":"error","request_id":"kq-1111111111111111","code":"not_found"})", std::nullopt},
      {R"({"type":"error","code":"not_found"})", std::nullopt},
      {R"({"type":"exit","channel":"AAECAwQFBgcICQoLDA0ODw"})", std::nullopt},
      {"[]", std::nullopt},
      {"{", connection_failed("compute connection failed: a text message was not JSON (EOF while parsing an object at line 1 column 1)")},
  };
  for (const auto& c : cases) {
    const AnswerVerdict verdict = read_answer(c.text, id);
    if (c.verdict) {
      ASSERT_TRUE(std::holds_alternative<ComputeError>(verdict)) << c.text;
      EXPECT_EQ(std::get<ComputeError>(verdict), *c.verdict) << c.text;
    } else {
      EXPECT_TRUE(std::holds_alternative<Ignored>(verdict)) << c.text;
    }
  }
}

TEST(ComputeMessages, ChannelTextEndsThePhaseOnlyForItsChannel) {
  using Verdict = std::variant<Ignored, SessionOutcome, ComputeError>;
  struct Case {
    std::string text;
    Verdict verdict;
  };
  const std::string ours = kChannel;
  // An exit code that is not an integer in the signed 64-bit range reads as 0: "7", 1.5 and
  // 9223372036854775808, one past the maximum, all do, while -1 is kept. Closing without an exit
  // gives the default outcome. A ready message is an error here even for another channel, but exit
  // and closed messages are ignored unless they name ours.
  const Case cases[] = {
      {R"({"type":"exit","channel":")" + ours + R"(","code":3})", SessionOutcome{std::nullopt, 3}},
      {R"({"type":"exit","channel":")" + ours + R"(","code":-1,"signal":"KILL"})", SessionOutcome{"KILL", -1}},
      {R"({"type":"exit","channel":")" + ours + R"(","code":"7"})", SessionOutcome{std::nullopt, 0}},
      {R"({"type":"exit","channel":")" + ours + R"(","code":1.5})", SessionOutcome{std::nullopt, 0}},
      {R"({"type":"exit","channel":")" + ours + R"(","code":9223372036854775808})", SessionOutcome{std::nullopt, 0}},
      {R"({"type":"closed","channel":")" + ours + R"("})", SessionOutcome{}},
      {R"({"type":"error","channel":")" + ours + R"("})", ComputeError::Server("protocol_error", "protocol_error")},
      {R"({"type":"ready","request_id":"kq-1","channel":"other"})",
       connection_failed("compute connection sent an unexpected ready message")},
      {R"({"type":"exit","channel":"AAECAwQFBgcICQoLDA0ODg","code":3})", Ignored{}},
      {R"({"type":"closed"})", Ignored{}},
      {R"({"type":"mystery","channel":")" + ours + R"("})", Ignored{}},
      {"17", Ignored{}},
      {"not json", connection_failed("compute connection failed: a text message was not JSON (expected ident at line 1 column 2)")},
  };
  for (const auto& c : cases) {
    const ChannelVerdict verdict = read_channel_text(c.text, ours);
    // Comparing indexes relies on Verdict listing its alternatives in the same order as
    // ChannelVerdict. It must come first and stop the test on a mismatch, because std::get below
    // throws if the two hold different alternatives.
    ASSERT_EQ(verdict.index(), c.verdict.index()) << c.text;
    if (auto* outcome = std::get_if<SessionOutcome>(&verdict)) EXPECT_EQ(*outcome, std::get<SessionOutcome>(c.verdict)) << c.text;
    if (auto* error = std::get_if<ComputeError>(&verdict)) EXPECT_EQ(*error, std::get<ComputeError>(c.verdict)) << c.text;
  }
}

TEST(ComputeMessages, FramesAreCheckedBeforeTheirPayloadIsWritten) {
  // Builds a frame as one stream byte, the channel id, then the payload. With our_channel false
  // the id is value-initialised, so it differs from ours.
  auto frame = [](std::uint8_t stream, std::size_t payload, bool our_channel = true) {
    std::string bytes(1, static_cast<char>(stream));
    const ChannelBytes id = our_channel ? channel_bytes() : ChannelBytes{};
    bytes.append(reinterpret_cast<const char*>(id.data()), id.size());
    bytes.append(payload, 'p');
    return bytes;
  };
  struct Case {
    const char* name;
    std::string message;
    ChannelKind kind;
    bool has_stderr;
    // A plain string stands for the expected error text, and a Sink for accepted output.
    std::variant<Ignored, Sink, const char*> verdict;
  };
  // A frame needs at least one payload byte after its 17-byte header, and the limit counts payload
  // alone: 100 passes, 101 does not. The channel is compared before the stream, so invalid stream
  // 7 on another channel is ignored and not reported. A PTY has a single output, so its stream 2
  // goes to stdout, while exec without a stderr sink treats stream 2 as an error.
  const Case cases[] = {
      {"17 bytes", frame(1, 0), ChannelKind::Exec, true, "binary frame is too short"},
      {"18 bytes", frame(1, 1), ChannelKind::Exec, true, Sink::Stdout},
      {"at the limit", frame(2, 100), ChannelKind::Exec, true, Sink::Stderr},
      {"over the limit", frame(1, 101), ChannelKind::Exec, true, "binary frame exceeds the negotiated payload limit"},
      {"other channel", frame(7, 10, false), ChannelKind::Exec, true, Ignored{}},
      {"stream 0", frame(0, 10), ChannelKind::Exec, true, "compute connection sent invalid exec stream 0"},
      {"pty stream 3", frame(3, 10), ChannelKind::Pty, false, "compute connection sent invalid PTY stream 3"},
      {"pty stderr", frame(2, 10), ChannelKind::Pty, false, Sink::Stdout},
      {"no stderr sink", frame(2, 10), ChannelKind::Exec, false,
       "compute connection sent stderr for a session without stderr"},
  };
  for (const auto& c : cases) {
    // The 100 is the negotiated payload limit that the two limit rows straddle.
    const FrameVerdict verdict = read_frame(c.message, channel_bytes(), 100, c.kind, c.has_stderr);
    if (std::holds_alternative<Ignored>(c.verdict)) {
      EXPECT_TRUE(std::holds_alternative<Ignored>(verdict)) << c.name;
    } else if (auto* sink = std::get_if<Sink>(&c.verdict)) {
      ASSERT_TRUE(std::holds_alternative<Output>(verdict)) << c.name;
      EXPECT_EQ(std::get<Output>(verdict).sink, *sink) << c.name;
      // The payload starts after one stream byte and 16 id bytes.
      EXPECT_EQ(std::get<Output>(verdict).offset, 17u) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<ComputeError>(verdict)) << c.name;
      EXPECT_EQ(std::get<ComputeError>(verdict), connection_failed(std::get<const char*>(c.verdict))) << c.name;
    }
  }
}

}  // namespace
}  // namespace kavro::services::compute
