/*
 * Checks what a ComputeError tells the user and how a WebSocket close code becomes a transport
 * error. The first test compares the full user_message text, which joins the message with a hint
 * or a close code. The second looks at the stored fields behind close_error, including that none
 * of the listed codes asks for a retry.
 */
#include "services/compute/error.hpp"

#include <gtest/gtest.h>

namespace kavro::services::compute {
namespace {

TEST(ComputeError, UserMessageAddsTheHintUnlessTheMessageSaysIt) {
  struct Case {
    ComputeError error;
    const char* text;
  };
  TransportError busy{"limit_exceeded", "compute connection is temporarily at capacity"};
  TransportError busy_too_long = busy;
  // This flag alone changes the hint: the code and message stay those of the plain busy error.
  busy_too_long.retry_delay_too_long = true;
  // A hint follows the message on a new line, and an empty message still leaves that line break in
  // front. The timeout rows get no hint because the message already says it, whatever its case,
  // outer spaces, prefix or trailing dots; the message itself is returned unchanged. A code
  // without a hint, such as quota, gives the bare message.
  const Case cases[] = {
      {ComputeError::Server("not_found", "computer not found"),
       "computer not found\nThe computer was not found, or you do not have access to it."},
      {ComputeError::Server("timeout", "  THE OPERATION TIMED OUT  "), "  THE OPERATION TIMED OUT  "},
      {ComputeError::Server("timeout", "step failed: the operation timed out..."),
       "step failed: the operation timed out..."},
      {ComputeError::Server("not_started", "asleep"), "asleep\nStart it with: kavro -c <name> -w status online"},
      {ComputeError::Server("quota", "over quota"), "over quota"},
      {ComputeError::Server("invalid_request", ""),
       "\nThe compute request was rejected. Check the options and upgrade the CLI if it persists."},
      {ComputeError::Transport(busy),
       "compute connection is temporarily at capacity\nThe service is busy. Wait briefly and try again."},
      {ComputeError::Transport(busy_too_long),
       "compute connection is temporarily at capacity\nThe service requested a retry delay longer than "
       "--connect-timeout allows. Increase --connect-timeout and try again."},
      {connection_failed("compute connection failed"), "compute connection failed"},
      {close_error(1001), "The compute session ended. (WebSocket close code 1001)"},
      {close_error(1008),
       "The compute protocol was rejected. Upgrade the CLI and try again. (WebSocket close code 1008)"},
      {close_error(std::nullopt), "The connection to the computer was lost."},
      {ComputeError::interrupted(), "interrupted"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.user_message(), c.text) << c.text;
}

TEST(ComputeError, CloseCodesMapToTheirErrorsAndNeverRetry) {
  struct Case {
    std::optional<std::uint16_t> close;
    const char* code;
    const char* message;
  };
  // A normal close (1000) and an unlisted code (4000) both count as a lost connection, just like
  // having no code.
  const Case cases[] = {
      {std::nullopt, "connection_failed", "The connection to the computer was lost."},
      {1000, "connection_failed", "The connection to the computer was lost."},
      {1001, "session_ended", "The compute session ended."},
      {1006, "connection_failed", "The connection to the computer was lost."},
      {1008, "protocol_error", "The compute protocol was rejected. Upgrade the CLI and try again."},
      {1011, "upstream_unavailable", "The compute service ended the session."},
      {4000, "connection_failed", "The connection to the computer was lost."},
  };
  for (const auto& c : cases) {
    const ComputeError error = close_error(c.close);
    ASSERT_TRUE(error.is_transport());
    const auto& transport = std::get<TransportError>(error.value);
    EXPECT_EQ(transport.code, c.code);
    EXPECT_EQ(transport.message, c.message);
    // The code is kept even where the message is the general one, so 1000 and 1006 can still be
    // told apart.
    EXPECT_EQ(transport.close_code, c.close);
    // This holds for 1011 too, although a server error with the same upstream_unavailable code is
    // retryable.
    EXPECT_FALSE(transport.retryable);
    EXPECT_FALSE(transport.retry_after.has_value());
  }
}

}  // namespace
}  // namespace kavro::services::compute
