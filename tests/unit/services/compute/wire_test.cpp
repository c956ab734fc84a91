/*
 * Pins down the compute wire format: request ids, channel ids, binary data frames, routing of
 * output streams, JSON control messages and the protocol name agreed at the upgrade. Both size
 * limits are tested at exactly 65536 bytes and one byte above. Encoders and decoders return either
 * a value or an error, so bad input is seen as a refusal and not as a shortened or repaired
 * result.
 */
#include "services/compute/wire.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kavro::services::compute {
namespace {

TEST(ComputeWire, RequestIdsAreNineteenLowercaseCharacters) {
  // Eight bytes become sixteen hex digits, and with the three characters of "kq-" that makes 19.
  // Leading zeros must stay, as in 0x0a giving "0a", or the length would vary.
  EXPECT_EQ(request_id_from({0x00, 0x0a, 0xff, 0x10, 0x01, 0xab, 0x7f, 0x80}), "kq-000aff1001ab7f80");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_request_id();
    ASSERT_EQ(id.size(), 19u);
    ASSERT_TRUE(id.starts_with("kq-"));
    // The search starts at index 3 because the prefix itself is not hexadecimal.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << id;
    EXPECT_NE(id, kPlaceholderRequestId);
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 64 means that no id came up twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(ComputeWire, ChannelIdsMustBeCanonicalSixteenBytes) {
  // "AAECAwQFBgcICQoLDA0ODw" is the bytes 0..15.
  auto decoded = decode_channel_id("AAECAwQFBgcICQoLDA0ODw");
  ASSERT_TRUE(decoded.has_value());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ((*decoded)[i], i);
  // Covers the two characters, - and _, that set the URL-safe alphabet apart from the standard
  // one.
  EXPECT_TRUE(decode_channel_id("_-_-_-_-_-_-_-_-_-_-_w").has_value());

  // Sixteen bytes are 128 bits, while 22 characters carry 132, so the last four bits must be zero.
  // The final w (110000) meets that and x (110001) does not. Refusing x leaves one spelling per
  // channel.
  const char* refused[] = {
      "AAECAwQFBgcICQoLDA0ODw==",  // padded
      "AAECAwQFBgcICQoLDA0OD+",    // standard alphabet
      "AAECAwQFBgcICQoLDA0OD/",
      "AAECAwQFBgcICQoLDA0ODx",    // non-zero trailing bits
      "AAECAwQFBgcICQoLDA0O",      // 15 bytes
      "AAECAwQFBgcICQoLDA0ODxA",   // 17 bytes
      "",
      "AAECAwQFBgcICQoLDA0OD ",
  };
  for (const char* text : refused) EXPECT_FALSE(decode_channel_id(text).has_value()) << text;
}

TEST(ComputeWire, DataFramesCarryOneToSixtyFourKibibytes) {
  ChannelBytes channel{};
  // Bytes from 0xf0 up are negative where char is signed, hence the casts to uint8_t in the checks
  // below.
  for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = static_cast<std::uint8_t>(0xf0 + i);

  auto smallest = DataFrame::encode(channel, "x");
  ASSERT_TRUE(smallest.has_value());
  // One leading zero byte, 16 channel bytes and the payload: 1 + 16 + 1 = 18. The largest frame is
  // likewise 17 + 65536 = 65553, so the limit counts the payload alone.
  EXPECT_EQ(smallest->size(), 18u);
  EXPECT_EQ((*smallest)[0], '\0');
  EXPECT_EQ(static_cast<std::uint8_t>((*smallest)[1]), 0xf0);
  EXPECT_EQ(static_cast<std::uint8_t>((*smallest)[16]), 0xff);
  EXPECT_EQ((*smallest)[17], 'x');

  auto largest = DataFrame::encode(channel, std::string(65'536, '\0'));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), 65'553u);

  auto empty = DataFrame::encode(channel, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), connection_failed("empty data frames are invalid"));
  auto over = DataFrame::encode(channel, std::string(65'537, 'a'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), connection_failed("payload exceeds 65536 bytes"));
}

TEST(ComputeWire, StreamsRouteByChannelKind) {
  struct Case {
    ChannelKind kind;
    std::uint8_t stream;
    std::optional<Sink> sink;
    const char* error;
  };
  // A PTY sends streams 1 and 2 both to Stdout, while exec keeps them apart. Other numbers are
  // refused with an error naming the channel kind. The error column is read only when sink is
  // empty.
  const Case cases[] = {
      {ChannelKind::Exec, 1, Sink::Stdout, ""},
      {ChannelKind::Exec, 2, Sink::Stderr, ""},
      {ChannelKind::Pty, 1, Sink::Stdout, ""},
      {ChannelKind::Pty, 2, Sink::Stdout, ""},
      {ChannelKind::Exec, 0, std::nullopt, "compute connection sent invalid exec stream 0"},
      {ChannelKind::Exec, 3, std::nullopt, "compute connection sent invalid exec stream 3"},
      {ChannelKind::Pty, 0, std::nullopt, "compute connection sent invalid PTY stream 0"},
      {ChannelKind::Pty, 255, std::nullopt, "compute connection sent invalid PTY stream 255"},
  };
  for (const auto& c : cases) {
    auto routed = route_stream(c.kind, c.stream);
    if (c.sink) {
      ASSERT_TRUE(routed.has_value()) << int(c.stream);
      EXPECT_EQ(*routed, *c.sink);
    } else {
      ASSERT_FALSE(routed.has_value()) << int(c.stream);
      EXPECT_EQ(routed.error(), connection_failed(c.error));
    }
  }
}

TEST(ComputeWire, ControlMessagesAreCompactAndLimitedTo64KiB) {
  platform::json::Value message = platform::json::Value::object();
  message["type"] = "stdin_eof";
  message["channel"] = "AAECAwQFBgcICQoLDA0ODw";
  // Members come out in the order they were set; sorted keys would put channel before type.
  EXPECT_EQ(encode_control(message).value(), R"({"type":"stdin_eof","channel":"AAECAwQFBgcICQoLDA0ODw"})");

  // {"type":"x","pad":"…"} is 21 bytes around the padding.
  auto sized = [](std::size_t total) {
    platform::json::Value m = platform::json::Value::object();
    m["type"] = "x";
    // total must be at least 21, as the unsigned subtraction would wrap below that. For 65536 the
    // padding is 65515 characters.
    m["pad"] = std::string(total - 21, 'p');
    return m;
  };
  auto exact = encode_control(sized(65'536));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 65'536u);
  auto over = encode_control(sized(65'537));
  ASSERT_FALSE(over.has_value());
  // An oversized control message is an invalid_request, whereas an oversized data frame above is a
  // connection_failed. The size reported is that of the encoded JSON.
  EXPECT_EQ(over.error(), invalid_request("the compute control message is 65537 bytes after JSON encoding; the "
                                          "maximum is 65536 bytes"));
}

TEST(ComputeWire, TheUpgradeMustNameTheProtocolExactly) {
  EXPECT_TRUE(negotiated_protocol("kavro.compute.v1"));
  // Case, surrounding spaces and a list containing the right name all count as a mismatch, and so
  // does a missing header.
  const std::optional<std::string_view> refused[] = {
      std::nullopt, "", "Kavro.Compute.V1", "kavro.compute.v1 ", " kavro.compute.v1", "kavro.compute.v2",
      "kavro.compute.v1, other",
  };
  for (const auto& header : refused) EXPECT_FALSE(negotiated_protocol(header)) << header.value_or("(none)");
}

}  // namespace
}  // namespace kavro::services::compute
