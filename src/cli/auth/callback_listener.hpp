#pragma once
// The page the browser comes back to after the sign-in page: a minimal HTTP/1.1
// server on the loopback listener that takes one callback and answers with a small
// HTML page.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_server.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::auth {

inline constexpr std::size_t kCallbackHeadLimit = 16384;
inline constexpr std::size_t kCallbackReadSize = 1024;
inline constexpr std::chrono::seconds kCallbackConnectionTime{10};
inline constexpr std::string_view kCallbackPath = "/callback";

// "&" "<" ">" "\"" "'" as entities, the ampersand first.
std::string html_escape(std::string_view text);

// "HTTP/1.1 {status}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: …".
std::string callback_answer(std::string_view status, std::string_view body);

// What one well-formed request comes to.
struct CallbackVerdict {
  enum class Kind {
    NotCallback,    // another path (a page icon): 404, the wait goes on
    StateMismatch,  // 400, no code
    Error,          // 400, no code
    NoCode,         // 400, no code
    Code,           // 200, the code
  };
  Kind kind = Kind::NotCallback;
  std::string value;   // the code, or the `error` parameter
  std::string answer;  // the whole HTTP answer
};

// The request head (bytes up to and including the blank line) judged against the
// expected state; an error text for a head that is not UTF-8 or whose target is not a
// URL.
std::expected<CallbackVerdict, std::string> judge_callback(std::string_view head, std::string_view expected_state);

// Takes connections until one well-formed callback arrives or `deadline` passes; one
// connection at a time, each within 10 seconds (or the time left). Returns the code,
// nothing when the user must paste one instead, or "OAuth callback failed: {}" when
// accepting fails. Reports what it sees on standard output.
platform::runtime::Task<std::expected<std::optional<std::string>, std::string>> await_oauth_callback(
    platform::loopback_server::Listener& listener, std::string expected_state,
    platform::loopback_server::Clock::time_point deadline);

}  // namespace kavro::cli::auth
