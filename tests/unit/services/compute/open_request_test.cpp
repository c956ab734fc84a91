/*
 * Checks how a session spec becomes the JSON open request: which specs are refused, in what order,
 * and what the accepted ones look like once encoded. Exec specs are validated and can fail,
 * whereas PTY sizes are clamped into range. Some tests compare the encoded text and not the parsed
 * JSON, so member order is part of what they hold fixed.
 */
#include "services/compute/open_request.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {
namespace {

constexpr std::string_view kTarget = "/v1/users/ada/code/computers/box";

SessionSpec exec(std::vector<std::string> argv) { return SessionSpec{SessionSpec::Exec{std::move(argv)}}; }

TEST(ComputeOpenRequest, ExecMembersComeInTheirFixedOrder) {
  auto request = open_request(exec({"ls"}), "kq-0123456789abcdef", kTarget);
  ASSERT_TRUE(request.has_value());
  // The first argv entry becomes "command" and the rest "args". The spec sets neither cwd nor
  // timeout, so the empty string and 600 are defaults.
  EXPECT_EQ(encode_control(*request).value(),
            R"({"type":"open","request_id":"kq-0123456789abcdef","target":"/v1/users/ada/code/computers/box",)"
            R"("kind":"exec","mode":"argv","command":"ls","args":[],"cwd":"","timeout_seconds":600})");
  // An empty argument after the command is legal and keeps its place in the list.
  auto with_args = open_request(exec({"/usr/bin/env", "", "a b"}), kPlaceholderRequestId, kTarget);
  ASSERT_TRUE(with_args.has_value());
  EXPECT_EQ((*with_args)["args"].dump(), R"(["","a b"])");
}

TEST(ComputeOpenRequest, ExecSpecsAreCheckedInOrder) {
  // The command is not counted as an argument: 258 entries make 257 arguments, one too many, and
  // the 257 entries of "most" make exactly 256.
  std::vector<std::string> many(258, "a");
  many[0] = "ls";
  std::vector<std::string> most(257, "a");
  most[0] = "ls";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* error;  // empty: accepted
  };
  // Where a spec breaks two rules, the row fixes which is reported: 40,000 NUL bytes fail on
  // length, not on the NUL. Arguments are numbered from 1, the command being entry 0. The total
  // covers arguments alone, since two of 16,384 bytes reach 32,768 and pass despite the two bytes
  // of "ls". Only "/" makes a command a path, so a backslash is accepted.
  const Case cases[] = {
      {"empty vector", {}, "a computer command cannot be empty"},
      {"empty command", {"", "x"}, "the compute command cannot be empty"},
      {"command at limit", {std::string(32'768, 'c')}, ""},
      {"command over limit", {std::string(32'769, 'c')}, "the compute command is 32769 bytes; the maximum is 32768 bytes"},
      {"NUL in command", {std::string("l\0s", 3)}, "the compute command contains a NUL byte"},
      {"relative path", {"./run.sh"}, "an executable path must be absolute (or use a command name without '/')"},
      {"path without root", {"bin/tool"}, "an executable path must be absolute (or use a command name without '/')"},
      {"backslash", {"bin\\tool"}, ""},
      {"absolute path", {"/usr/bin/env"}, ""},
      {"256 arguments", most, ""},
      {"257 arguments", many, "the compute command has 257 arguments; the maximum is 256"},
      {"NUL in second argument", {"ls", "a", std::string("b\0", 2)}, "compute argument 2 contains a NUL byte"},
      {"length before NUL", {"ls", std::string(40'000, '\0')},
       "compute argument 1 is 40000 bytes; the maximum per argument is 32768 bytes"},
      {"total over limit", {"ls", std::string(16'384, 'a'), std::string(16'385, 'b')},
       "the compute arguments total 32769 bytes; the maximum is 32768 bytes"},
      {"total at limit", {"ls", std::string(16'384, 'a'), std::string(16'384, 'b')}, ""},
  };
  for (const auto& c : cases) {
    auto request = open_request(exec(c.argv), kPlaceholderRequestId, kTarget);
    if (*c.error == '\0') {
      EXPECT_TRUE(request.has_value()) << c.name << ": " << request.error().message();
    } else {
      ASSERT_FALSE(request.has_value()) << c.name;
      EXPECT_EQ(request.error(), invalid_request(c.error)) << c.name;
    }
  }
}

TEST(ComputeOpenRequest, EscapedTextCanStillExceedTheEncodedLimit) {
  // Each control character is six bytes once escaped, so limits on raw bytes pass.
  auto request = open_request(exec({"ls", std::string(12'000, '\x01')}), kPlaceholderRequestId, kTarget);
  // 12,000 raw bytes are within the 32,768 limit but grow to 72,000 when escaped, so the size is
  // checked again on the encoded message.
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().code(), "invalid_request");
  // Only the start is compared, which leaves the byte count in the message free to change with the
  // other members.
  EXPECT_TRUE(request.error().message().starts_with("the compute control message is ")) << request.error().message();
}

TEST(ComputeOpenRequest, PtySizesAreClamped) {
  struct Case {
    std::uint16_t rows, cols;
    int sent_rows, sent_cols;
  };
  // Both sizes are held to 1 through 1000: 0 rows become 1, and 5000 or 1001 columns become 1000.
  const Case cases[] = {{0, 5000, 1, 1000}, {24, 80, 24, 80}, {1000, 1001, 1000, 1000}};
  for (const auto& c : cases) {
    auto request = open_request(SessionSpec{SessionSpec::Pty{c.rows, c.cols}}, "kq-0000000000000001", kTarget);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(encode_control(*request).value(),
              fmt::format(R"({{"type":"open","request_id":"kq-0000000000000001","target":"{}","kind":"pty",)"
                          R"("rows":{},"cols":{},"timeout_seconds":28800}})",
                          kTarget, c.sent_rows, c.sent_cols));
  }
}

TEST(ComputeOpenRequest, ALocalSizeNobodyReportsIsTwentyFourByEighty) {
  // With a terminal attached, its real size would be sent and the fixed numbers below would not
  // apply.
  if (platform::console::size()) GTEST_SKIP() << "a standard stream is a terminal";
  auto request = open_request(SessionSpec{SessionSpec::PtyLocalSize{}}, kPlaceholderRequestId, kTarget);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["rows"], 24);
  EXPECT_EQ((*request)["cols"], 80);
}

}  // namespace
}  // namespace kavro::services::compute
