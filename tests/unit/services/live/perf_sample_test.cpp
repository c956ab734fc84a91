/*
 * Pins how a ComputerPerfSample is read from JSON, in object or array form, and which stream ids
 * are valid. The tests go through decode(), which turns a reader error into text, so the exact
 * wording of each refusal is part of what is checked.
 */
#include "services/live/perf_sample.hpp"

#include <gtest/gtest.h>

namespace kavro::services::live {
namespace {

namespace json = platform::json;

// The prefix and 22 more characters, 25 in all.
const std::string kStream = "cs_abcdefghijklmnopqrstuv";

std::expected<ComputerPerfSample, std::string> decode(std::string_view text) {
  auto sample = json::read_text<ComputerPerfSample>(text);
  if (!sample) return std::unexpected(json::to_string(sample.error()));
  return *sample;
}

TEST(ComputerPerfSample, ReadsObjectsAndArrays) {
  // Unknown fields are skipped, and optional ones that are absent stay empty.
  auto minimal = decode(R"({"stream_id":"cs_abcdefghijklmnopqrstuv","sampled_at":"2026-01-02T03:04:05Z","interval_ms":1000,"other":[1,{}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->stream_id, kStream);
  EXPECT_EQ(minimal->interval_ms, 1000u);
  EXPECT_FALSE(minimal->sequence);
  EXPECT_FALSE(minimal->cpu_percent);
  EXPECT_FALSE(minimal->received_at);

  // The array form is positional: the sequence comes second, and a null holds the place of an
  // absent value. The integer 12 is accepted where a double is wanted.
  auto full = decode(R"(["cs_abcdefghijklmnopqrstuv",7,"2026-01-02T03:04:05Z",500,12,null,-3.5,1e20,0])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->sequence, 7u);
  EXPECT_EQ(full->cpu_percent, 12.0);
  EXPECT_FALSE(full->memory_current_bytes);
  EXPECT_EQ(full->memory_peak_bytes, -3.5);  // no range check here
  EXPECT_EQ(full->network_rx_bytes_per_second, 1e20);
}

TEST(ComputerPerfSample, RefusesBadValues) {
  // Left without its closing brace so that each case can finish the object. It is 34 characters
  // long, which puts the closing quote of the repeated interval_ms at column 63.
  const std::string head = R"({"stream_id":"s","sampled_at":"t",)";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {head + R"("interval_ms":1000,"sequence":-1})", "invalid value: integer `-1`, expected u64"},
      {head + R"("interval_ms":1000,"sequence":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {head + R"("interval_ms":1000.0})", "invalid type: floating point `1000.0`, expected u64"},
      {head + R"("interval_ms":null})", "invalid type: null, expected u64"},
      {head + R"("interval_ms":1,"cpu_percent":"12"})", "invalid type: string \"12\", expected f64"},
      {head + R"("sequence":3})", "missing field `interval_ms`"},
      {head + R"("interval_ms":1,"interval_ms":2})", "duplicate field `interval_ms` at line 1 column 63"},
      {R"(["s",1,"t",1])", "invalid length 4, expected struct ComputerPerfSample with 9 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct ComputerPerfSample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decode(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_FALSE(decode(R"(["s",1,"t",1,null,null,null,null,null,null])"));  // one too many
}

// Null is accepted here because the field is optional; the required interval_ms refuses it.
TEST(ComputerPerfSample, NullSequenceIsAbsent) {
  auto got = decode(R"({"stream_id":"s","sampled_at":"t","interval_ms":1,"sequence":null})");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->sequence);
}

// The first two bad ids have 21 and 23 characters after the prefix. The last two have the right
// length in bytes, so it is the space and the non-ASCII letter that fail them.
TEST(StreamId, Validity) {
  EXPECT_TRUE(is_stream_id(kStream));
  EXPECT_TRUE(is_stream_id("cs_ABCDEFGHIJ0123456789_-"));
  for (std::string_view bad : {"cs_abcdefghijklmnopqrstu", "cs_abcdefghijklmnopqrstuvw", "CS_abcdefghijklmnopqrstuv",
                               "cs_abcdefghij lmnopqrstuv", "cs_abcdefghij\xc3\xa9lmnopqrstu"}) {
    EXPECT_FALSE(is_stream_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace kavro::services::live
