/*
 * Checks the browser side of a sign-in at two levels. The first tests hand request heads to
 * judge_callback as plain strings and compare the verdict and the HTTP answer it builds; the later
 * ones drive await_oauth_callback over real loopback sockets. There wait_with runs the listener
 * while a scripted client, built on browse, connects from a second thread, and a Waited brings
 * back the result, the printed text and what the client received. Every request is judged against
 * the expected state "S".
 */
#include "cli/auth/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "cli/auth/console_harness.hpp"
#include "support/loopback.hpp"

namespace kavro::cli::auth {
namespace {

namespace loopback = platform::loopback_server;
namespace runtime = platform::runtime;
using Clock = loopback::Clock;
using Verdict = CallbackVerdict::Kind;
using test::StdoutCapture;

std::string head_for(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n";
}

// The answer must contain the blank line that ends its head: find gives npos otherwise, and adding
// 4 wraps that round to offset 3.
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// The ampersand has to be replaced before the other characters, or the "&" of a fresh "&lt;" would
// be escaped again. Input that already holds an entity gets no exception: "&amp;" becomes
// "&amp;amp;".
TEST(HtmlEscape, AmpersandFirst) {
  EXPECT_EQ(html_escape("<b>No</b> & \"x\" 'y' &amp;"), "&lt;b&gt;No&lt;/b&gt; &amp; &quot;x&quot; &#39;y&#39; &amp;amp;");
}

TEST(JudgeCallback, VerdictsAndPages) {
  // `value` is the code for Code and the error name for Error, empty otherwise; `status` leaves
  // out the "HTTP/1.1 " prefix, which the loop adds.
  struct Case {
    std::string target;
    Verdict kind;
    std::string value;
    std::string status;
    std::string body_part;
  };
  // With a repeated state the last one counts, so S then X fails while X then S passes. An error
  // outranks a code in the same query; its description goes into the page escaped, with "Unknown
  // error" standing in when there is none. A code need only be present, so "code=" yields an empty
  // one. Values are form-decoded: "a+b%2Bc" gives "a b+c".
  const Case cases[] = {
      {"/callback?state=S&code=abc", Verdict::Code, "abc", "200 OK", "<h2>Authentication successful</h2>"},
      {"/callback?code=abc", Verdict::StateMismatch, "", "400 Bad Request", "State validation failed."},
      {"/callback?state=s&code=abc", Verdict::StateMismatch, "", "400 Bad Request", "State validation failed."},
      {"/callback?state=S&state=X&code=a", Verdict::StateMismatch, "", "400 Bad Request", "State validation"},
      {"/callback?state=X&state=S&code=a", Verdict::Code, "a", "200 OK", "Authentication successful"},
      {"/callback?state=S&error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E&code=a", Verdict::Error,
       "access_denied", "400 Bad Request", "<p>&lt;b&gt;No&lt;/b&gt;</p>"},
      {"/callback?state=S&error=x", Verdict::Error, "x", "400 Bad Request", "<p>Unknown error</p>"},
      {"/callback?state=S", Verdict::NoCode, "", "400 Bad Request", "did not contain an authorization code"},
      {"/callback?state=S&code=", Verdict::Code, "", "200 OK", "Authentication successful"},
      {"/callback?state=S&code=a+b%2Bc", Verdict::Code, "a b+c", "200 OK", "Authentication successful"},
      {"/callback?state=S&code=x#frag", Verdict::Code, "x", "200 OK", "Authentication successful"},
      // Only the callback address counts: a page icon or a stray request leaves the wait on.
      {"/favicon.ico", Verdict::NotCallback, "", "404 Not Found", "only receives the sign-in callback"},
      {"/other?state=S&code=abc", Verdict::NotCallback, "", "404 Not Found", "Not found"},
      {"//callback?state=S&code=abc", Verdict::NotCallback, "", "404 Not Found", "Not found"},
  };
  for (const auto& c : cases) {
    auto verdict = judge_callback(head_for(c.target), "S");
    ASSERT_TRUE(verdict) << c.target << ": " << verdict.error();
    EXPECT_EQ(verdict->kind, c.kind) << c.target;
    EXPECT_EQ(verdict->value, c.value) << c.target;
    EXPECT_TRUE(verdict->answer.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.target;
    EXPECT_NE(body_of(verdict->answer).find(c.body_part), std::string::npos) << c.target;
  }
}

// The byte counts pin the page texts: 186 for a state mismatch, 175 for a missing code and 178 for
// success. The last must agree with the Content-Length in the head checked below, so a reworded
// page needs both numbers changed.
TEST(JudgeCallback, AnswerHeadAndFixedBodyLengths) {
  auto page_length = [](const std::string& target) {
    auto verdict = judge_callback(head_for(target), "S");
    return body_of(verdict->answer).size();
  };
  EXPECT_EQ(page_length("/callback"), 186u);
  EXPECT_EQ(page_length("/callback?state=S"), 175u);
  EXPECT_EQ(page_length("/callback?state=S&code=1"), 178u);
  auto success = judge_callback(head_for("/callback?state=S&code=1"), "S");
  EXPECT_EQ(success->answer.substr(0, success->answer.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 178\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
}

TEST(JudgeCallback, MalformedHeads) {
  // A request line with only a method names "/", which is not the callback.
  auto bare = judge_callback("GET\r\n\r\n", "S");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, Verdict::NotCallback);
  // The reported index counts from the start of the whole head, not of the target: "GET " is 4
  // bytes, "/callback" 9 and "?state=" 7, which puts the bad byte at 20.
  auto not_utf8 = judge_callback("GET /callback?state=\xff HTTP/1.1\r\n\r\n", "S");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "OAuth callback was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 20");
  auto bad_url = judge_callback("GET :99999 HTTP/1.1\r\n\r\n", "S");
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().starts_with("OAuth callback was invalid: ")) << bad_url.error();
}

// ---- Over real connections --------------------------------------------------------

// One scripted browser connection: sends the pieces, then reads the answer to its end.
std::string browse(std::uint16_t port, const std::vector<std::string>& pieces, bool ipv6 = false,
                   bool keep_silent = false) {
  const int fd = kavro::testing::connect_loopback(port, ipv6);
  if (fd < 0) return "connect failed";
  for (const auto& piece : pieces) {
    (void)!::write(fd, piece.data(), piece.size());
    // The pause makes it likely that each piece reaches the listener as a read of its own instead
    // of being merged with the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With nothing to send, closing only the write half shows the listener an end of input while the
  // answer can still be read. With keep_silent the connection stays open and idle, so the read
  // below blocks until the other side closes.
  if (pieces.empty() && !keep_silent) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// `result` has three outcomes: a code, nullopt when the wait ended without one, or an error text.
// `answers` holds one entry for each connection the script made, in its order.
struct Waited {
  std::expected<std::optional<std::string>, std::string> result;
  std::string printed;
  std::vector<std::string> answers;
  bool ipv6 = false;
};

// Runs the wait with `browser` (given the port, returning the answers it got) on a thread.
Waited wait_with(Clock::duration limit,
                 const std::function<std::vector<std::string>(std::uint16_t port, bool ipv6)>& browser) {
  Waited waited;
  StdoutCapture output;
  runtime::Runtime rt = runtime::Runtime::current_thread();
  // The closure is a temporary holding references to locals. It outlives the coroutine only
  // because block_on finishes within this same full expression; storing the task and running it
  // later would leave those references dangling.
  waited.result = runtime::block_on(rt, [&]() -> runtime::Task<std::expected<std::optional<std::string>, std::string>> {
    auto listener = co_await loopback::Listener::bind();
    // EXPECT rather than ASSERT, because a fatal assertion expands to a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(listener);
    auto port = listener->port();
    EXPECT_TRUE(port);
    waited.ipv6 = listener->listens_on_ipv6();
    // Port and address family are copied, but the answers are written straight into `waited`, so
    // they may be read only after the join.
    std::thread client([&, p = *port, v6 = waited.ipv6] { waited.answers = browser(p, v6); });
    auto result = co_await await_oauth_callback(*listener, "S", Clock::now() + limit);
    // Close before joining: a client still waiting on a connection that was not accepted would
    // otherwise keep the join from returning.
    listener->close();
    client.join();
    co_return result;
  }());
  // finish() joins the reader thread after restoring standard output, so the text is complete by
  // the time it is compared.
  waited.printed = output.finish();
  return waited;
}

TEST(AwaitOAuthCallback, CodeOverEitherLoopbackAddress) {
  for (bool v6 : {false, true}) {
    Waited waited = wait_with(std::chrono::seconds(60), [v6](std::uint16_t port, bool has_v6) {
      // The second round uses IPv6 only if the listener has it, and otherwise repeats the IPv4
      // connection, so the test also passes on machines without IPv6.
      return std::vector<std::string>{browse(port, {head_for("/callback?state=S&code=c-1")}, v6 && has_v6)};
    });
    ASSERT_TRUE(waited.result) << waited.result.error();
    EXPECT_EQ(*waited.result, std::optional<std::string>("c-1"));
    EXPECT_TRUE(waited.answers[0].starts_with("HTTP/1.1 200 OK\r\n")) << waited.answers[0];
    EXPECT_EQ(waited.printed, "");
  }
  // Machines with an IPv6 loopback address listen there too, so "localhost" works either way.
  Waited probe = wait_with(std::chrono::milliseconds(1), [](std::uint16_t, bool) { return std::vector<std::string>{}; });
  if (::access("/proc/net/if_inet6", R_OK) == 0) EXPECT_TRUE(probe.ipv6);
}

TEST(AwaitOAuthCallback, StrayRequestsDoNotEndTheWait) {
  Waited waited = wait_with(std::chrono::seconds(60), [](std::uint16_t port, bool) {
    std::vector<std::string> answers;
    answers.push_back(browse(port, {"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"}));
    answers.push_back(browse(port, {}));  // closes at once
    // The cuts fall inside the parameter name "code" and inside the closing blank line, so both
    // the query and the end of the head must be found across reads.
    answers.push_back(browse(port, {"GET /callback?state=S&co", "de=split HTTP/1.1\r\n\r", "\n"}));
    return answers;
  });
  ASSERT_TRUE(waited.result) << waited.result.error();
  EXPECT_EQ(*waited.result, std::optional<std::string>("split"));
  EXPECT_TRUE(waited.answers[0].starts_with("HTTP/1.1 404 Not Found\r\n")) << waited.answers[0];
  EXPECT_EQ(waited.answers[1], "");
  EXPECT_TRUE(waited.answers[2].starts_with("HTTP/1.1 200 OK\r\n"));
  // An exact match: the 404 for the icon prints nothing, and only the connection that closed early
  // leaves a line.
  EXPECT_EQ(waited.printed,
            "  Ignoring an invalid OAuth callback: OAuth callback closed before the request headers were complete\n");
}

TEST(AwaitOAuthCallback, HeadLimit) {
  Waited waited = wait_with(std::chrono::seconds(60), [](std::uint16_t port, bool) {
    std::vector<std::string> answers;
    // Exactly as many bytes as the limit with no blank line among them is already too much; the
    // connection gets no answer and the wait goes on.
    answers.push_back(browse(port, {std::string(kCallbackHeadLimit, 'a')}));
    std::string fits = "GET /callback?state=S&code=big HTTP/1.1\r\nX: ";
    // The start is 44 bytes long, so with the limit of 16384 this adds 16332 of 'b' and the 4
    // closing bytes: a head of 16380, just within the limit. The 24 bytes of body sent after it
    // pass the limit, but must not count against the head.
    fits += std::string(kCallbackHeadLimit - 4 - fits.size() - 4, 'b') + "\r\n\r\n";
    answers.push_back(browse(port, {fits + "trailing body is dropped"}));
    return answers;
  });
  ASSERT_TRUE(waited.result) << waited.result.error();
  EXPECT_EQ(*waited.result, std::optional<std::string>("big"));
  EXPECT_EQ(waited.answers[0], "");
  EXPECT_EQ(waited.printed, "  Ignoring an invalid OAuth callback: OAuth callback headers exceeded 16384 bytes\n");
}

TEST(AwaitOAuthCallback, OutcomesThatEndTheWaitWithoutCode) {
  struct Case {
    std::string target;
    std::string printed;
  };
  // The middle error name decodes to one with the terminal's clear-screen sequence (ESC, "[2J")
  // inside it; the whole sequence must be gone from the printed name. A callback with neither code
  // nor error ends the wait without a message.
  const Case cases[] = {
      {"/callback?state=wrong&code=c", "  State mismatch — possible CSRF attack.\n"},
      {"/callback?state=S&error=access%1B%5B2J_denied", "  Authentication error: access_denied\n"},
      {"/callback?state=S", ""},
  };
  for (const auto& c : cases) {
    Waited waited = wait_with(std::chrono::seconds(60), [&](std::uint16_t port, bool) {
      return std::vector<std::string>{browse(port, {head_for(c.target)})};
    });
    // These endings are not failures of the wait: the result holds a value, and that value is
    // nullopt.
    ASSERT_TRUE(waited.result) << waited.result.error();
    EXPECT_EQ(*waited.result, std::nullopt) << c.target;
    EXPECT_TRUE(waited.answers[0].starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.target;
    EXPECT_EQ(waited.printed, c.printed);
  }
}

TEST(AwaitOAuthCallback, SilentConnectionAndDeadline) {
  // The connection may take only what is left of the wait; then the wait ends.
  Waited waited = wait_with(std::chrono::milliseconds(500), [](std::uint16_t port, bool) {
    // The client never closes first, so its read returns only once the listener side drops the
    // connection at the deadline.
    return std::vector<std::string>{browse(port, {}, false, /*keep_silent=*/true)};
  });
  ASSERT_TRUE(waited.result) << waited.result.error();
  EXPECT_EQ(*waited.result, std::nullopt);
  EXPECT_EQ(waited.answers[0], "");
  EXPECT_EQ(waited.printed, "  OAuth callback timed out before receiving a complete request.\n");

  // The timeout message belongs to a connection that was opened but not completed. When nobody
  // connects, the same nullopt comes back with nothing printed.
  Waited nobody = wait_with(std::chrono::milliseconds(200), [](std::uint16_t, bool) { return std::vector<std::string>{}; });
  ASSERT_TRUE(nobody.result);
  EXPECT_EQ(*nobody.result, std::nullopt);
  EXPECT_EQ(nobody.printed, "");
}

}  // namespace
}  // namespace kavro::cli::auth
