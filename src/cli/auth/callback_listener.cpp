/*
 * Waits for the browser's redirect: each accepted connection has one HTTP request head read,
 * judged and answered before the verdict is acted on. await_oauth_callback runs the loop,
 * handle_connection does the socket traffic, and judge_callback decides without any I/O. Malformed
 * requests, slow connections and other paths let the loop go on; an answered request for the
 * callback path ends it, with a code or with nothing. Only a failed accept reaches the caller as
 * an error.
 */
#include "cli/auth/callback_listener.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "cli/auth/console.hpp"
#include "cli/auth/form.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/terminal_safe.hpp"
#include "services/client/url.hpp"

namespace kavro::cli::auth {
namespace {

namespace loopback = platform::loopback_server;
namespace runtime = platform::runtime;

constexpr std::string_view kPageStart = "<html><body style='font-family:system-ui;text-align:center;padding:60px'>";
constexpr std::string_view kPageEnd = "</body></html>";

// Both arguments enter the HTML as they are, so text taken from the request must go through
// html_escape first, as the error description does.
std::string page(std::string_view heading, std::string_view paragraph) {
  return fmt::format("{}<h2>{}</h2><p>{}</p>{}", kPageStart, heading, paragraph, kPageEnd);
}

// The first fault of a UTF-8 text, worded the way the decoder words it.
std::optional<std::string> utf8_fault(std::string_view text) {
  // i stands at the start of a character here. Each lead byte fixes the sequence length and the
  // smallest code point that length may carry. C0 and C1 could only begin overlong forms, and F5
  // upward only values above U+10FFFF, so they are refused at once.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, min = 0x10000;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC gives 2, then 0x82, then 0x20AC, which is over the 0x800 minimum and passes.
    char32_t cp = b & (0xFF >> (len + 1));
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // k is below len when a byte was no continuation byte. Otherwise the sequence is whole and its
    // value decides: E0 80 80 yields 0, under the minimum of 0x800, and D800 to DFFF are
    // surrogates, which UTF-8 does not allow.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", std::max<std::size_t>(k - 1, 1), i);
    }
    i += len;
  }
  return std::nullopt;
}

// The second word of the request line, "/" when there is none.
std::string request_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  int word = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && platform::text::is_ascii_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !platform::text::is_ascii_space(line[i])) ++i;
    // "GET /callback?code=x HTTP/1.1" gives "/callback?code=x"; a lone "GET" falls through to "/",
    // which judge_callback answers with 404.
    if (i > start && ++word == 2) return std::string(line.substr(start, i - start));
  }
  return "/";
}

struct InvalidRequest {
  std::string reason;
};
// Held in a struct: racing a task whose value is itself a std::variant against a timer
// would merge the two variants' alternatives.
struct ConnectionOutcome {
  std::variant<InvalidRequest, CallbackVerdict> value;
};

runtime::Task<ConnectionOutcome> handle_connection(loopback::Connection& connection, std::string_view expected_state) {
  std::string head;
  std::array<char, kCallbackReadSize> buffer{};
  for (;;) {
    // The loop returns once head reaches the limit, so the subtraction cannot wrap and want is at
    // least 1. With 16000 bytes held it is 384.
    const std::size_t want = std::min(kCallbackReadSize, kCallbackHeadLimit - head.size());
    auto got = co_await connection.read_some(std::span<char>(buffer.data(), want));
    if (!got) co_return ConnectionOutcome{InvalidRequest{fmt::format("OAuth callback failed: {}", got.error())}};
    if (*got == 0) co_return ConnectionOutcome{InvalidRequest{"OAuth callback closed before the request headers were complete"}};
    head.append(buffer.data(), *got);
    if (head.size() >= 4) {
      // Searching the whole head finds a blank line split across two reads. This comes before the
      // limit check, so a head ending exactly at the limit still counts; bytes after the blank
      // line are dropped.
      if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
        head.resize(end + 4);
        break;
      }
    }
    if (head.size() >= kCallbackHeadLimit) {
      co_return ConnectionOutcome{
          InvalidRequest{fmt::format("OAuth callback headers exceeded {} bytes", kCallbackHeadLimit)}};
    }
  }
  auto verdict = judge_callback(head, expected_state);
  if (!verdict) co_return ConnectionOutcome{InvalidRequest{std::move(verdict.error())}};
  // The page must be sent before the verdict counts: if the write fails, even a callback with a
  // code becomes an InvalidRequest and the wait goes on.
  if (auto written = co_await connection.write_all(verdict->answer); !written) {
    co_return ConnectionOutcome{InvalidRequest{fmt::format("OAuth callback response failed: {}", written.error())}};
  }
  connection.close();
  co_return ConnectionOutcome{std::move(*verdict)};
}

}  // namespace

std::string html_escape(std::string_view text) {
  // Each input character is replaced once and the output is not scanned again, so the "&" of an
  // added entity is never escaped a second time.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string callback_answer(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

std::expected<CallbackVerdict, std::string> judge_callback(std::string_view head, std::string_view expected_state) {
  if (auto fault = utf8_fault(head)) return std::unexpected(fmt::format("OAuth callback was not valid UTF-8: {}", *fault));
  // The target is normally just a path and query, so a fixed scheme and host are put in front to
  // give the parser a full URL.
  auto url = services::client::parse_url(fmt::format("http://localhost{}", request_target(head)));
  if (!url) return std::unexpected(fmt::format("OAuth callback was invalid: {}", url.error()));

  constexpr std::string_view kBadRequest = "400 Bad Request";
  CallbackVerdict verdict;
  // Browsers ask for a page icon and other things on their own: only the callback
  // address may end the wait.
  if (url->path != kCallbackPath) {
    verdict.kind = CallbackVerdict::Kind::NotCallback;
    verdict.answer = callback_answer(
        "404 Not Found", page("Not found", "This address only receives the sign-in callback."));
    return verdict;
  }
  const FormPairs query = parse_form(url->query.value_or(""));
  const auto state = last_value(query, "state");
  const auto error = last_value(query, "error");
  const auto code = last_value(query, "code");
  // State is compared before error or code is acted on, so a callback from another sign-in can
  // neither deliver a code nor have its error shown. A missing state counts as a mismatch, and an
  // error wins over a code in the same query.
  if (!state || *state != expected_state) {
    verdict.kind = CallbackVerdict::Kind::StateMismatch;
    verdict.answer = callback_answer(
        kBadRequest, page("Authentication failed", "State validation failed. Return to the terminal and try again."));
  } else if (error) {
    const auto description = last_value(query, "error_description");
    verdict.kind = CallbackVerdict::Kind::Error;
    // value keeps the parameter unescaped; await_oauth_callback passes it through terminal_safe
    // before printing.
    verdict.value = *error;
    verdict.answer = callback_answer(
        kBadRequest, page("Authentication failed", description ? html_escape(*description) : "Unknown error"));
  } else if (!code) {
    verdict.kind = CallbackVerdict::Kind::NoCode;
    verdict.answer = callback_answer(
        kBadRequest, page("Authentication failed", "The callback did not contain an authorization code."));
  } else {
    verdict.kind = CallbackVerdict::Kind::Code;
    verdict.value = *code;
    verdict.answer = callback_answer(
        "200 OK", page("Authentication successful", "You can close this tab and return to the terminal."));
  }
  return verdict;
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> await_oauth_callback(
    loopback::Listener& listener, std::string expected_state, loopback::Clock::time_point deadline) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  for (;;) {
    // Ignored requests lead back here, so the time left is worked out again for each round.
    const auto remaining = deadline - loopback::Clock::now();
    if (remaining <= loopback::Clock::duration::zero()) co_return Result(std::nullopt);
    auto accepted = co_await listener.accept(deadline);
    if (!accepted) co_return std::unexpected(fmt::format("OAuth callback failed: {}", accepted.error()));
    if (!*accepted) co_return Result(std::nullopt);
    loopback::Connection connection = std::move(**accepted);

    const auto limit = std::min<loopback::Clock::duration>(remaining, kCallbackConnectionTime);
    auto outcome = co_await runtime::timeout(limit, handle_connection(connection, expected_state));
    if (!outcome) {
      say("  OAuth callback timed out before receiving a complete request.\n");
      connection.close();
      continue;
    }
    if (auto* invalid = std::get_if<InvalidRequest>(&outcome->value)) {
      say(fmt::format("  Ignoring an invalid OAuth callback: {}\n", invalid->reason));
      continue;
    }
    auto& verdict = std::get<CallbackVerdict>(outcome->value);
    switch (verdict.kind) {
      case CallbackVerdict::Kind::NotCallback: continue;
      case CallbackVerdict::Kind::StateMismatch:
        say("  State mismatch — possible CSRF attack.\n");
        co_return Result(std::nullopt);
      case CallbackVerdict::Kind::Error:
        say(fmt::format("  Authentication error: {}\n", platform::text::terminal_safe(verdict.value)));
        co_return Result(std::nullopt);
      case CallbackVerdict::Kind::NoCode: co_return Result(std::nullopt);
      case CallbackVerdict::Kind::Code: co_return Result(std::move(verdict.value));
    }
  }
}

}  // namespace kavro::cli::auth
