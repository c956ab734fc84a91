// Redirects followed hop by hop: the method and body each status keeps, the
// credentials that stay on the first origin, and the chains that end in an error.
#include <gtest/gtest.h>

#include <charconv>

#include "platform/http.hpp"
#include "platform/http/redirect.hpp"
#include "platform/http_test_server.hpp"

namespace http = kavro::platform::http;
using kavro::test::ReceivedRequest;
using kavro::test::TestHttpServer;
using kavro::test::tcp;

namespace {

// The default body is not empty on purpose: if a hop's own text leaked into the result, the exact
// body comparisons below would see "moved" in front of the echo.
void redirect_to(tcp::socket& s, int status, const std::string& location, std::string_view body = "moved") {
  kavro::test::write_response(s, status, "Redirect", {{"Location", location}}, body);
}

// "METHOD target\nContent-Type\nbody" of the request that reached the end of a chain.
void echo_with_type(const ReceivedRequest& r, tcp::socket& s) {
  // A missing Content-Type is written as "-", so a GET without a body comes back as "GET
  // /echo\n-\n", with nothing after the last newline.
  kavro::test::write_response(s, 200, "OK", {},
                              r.method + " " + r.target + "\n" + r.header("Content-Type").value_or("-") + "\n" + r.body);
}

// Parsing stops at the first character that is no digit, so the number may stand in the middle of
// a path: number_at("/chain/10/0", 7) is 10. Without a digit at that place the result stays 0.
// `at` must not lie past the end of the text.
int number_at(std::string_view text, std::size_t at) {
  int n = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), n);
  return n;
}

// The limit of 10 is what the "/chain" cases further down count against. The token is a default
// header of the client, so the tests can see whether it is put on each hop.
http::Client following_client() {
  http::ClientOptions options;
  options.follow_redirects = true;
  options.max_redirects = 10;
  options.default_headers.add("Authorization", "Bearer tok", true);
  return http::Client(options);
}

}  // namespace

TEST(HttpRedirect, EachStatusKeepsOrChangesTheMethodAsHttpSays) {
  // "/r/{status}" redirects to "/echo"; the echo shows what the second request was.
  TestHttpServer server([](const ReceivedRequest& r, tcp::socket& s) {
    // Index 3 is just past "/r/", so "/r/307" is answered with status 307.
    if (r.target.starts_with("/r/")) return redirect_to(s, number_at(r.target, 3), "/echo");
    echo_with_type(r, s);
  });
  auto client = following_client();
  struct Case {
    int status;
    std::string method;
    bool body;
    std::string arrives;  // the echo of the request after the redirect
  };
  // The 307 and 308 rows with a body expect method, Content-Type and body to arrive again
  // unchanged. The GET rows expect "-" and an empty body, so a type or body made up on the way
  // would show.
  const std::vector<Case> cases{
      {301, "GET", false, "GET /echo\n-\n"},
      {302, "GET", false, "GET /echo\n-\n"},
      {303, "GET", false, "GET /echo\n-\n"},
      {307, "POST", true, "POST /echo\napplication/json\n{\"a\":1}"},
      {307, "PATCH", true, "PATCH /echo\napplication/json\n{\"a\":1}"},
      {308, "PUT", true, "PUT /echo\napplication/json\n{\"a\":1}"},
      {308, "GET", false, "GET /echo\n-\n"},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.method = c.method;
    request.url = server.url("/r/" + std::to_string(c.status));
    if (c.body) {
      request.body = std::string("{\"a\":1}");
      request.content_type = "application/json";
    }
    auto response = http::perform(client, request);
    // An assertion that ends the test, because the lines after it dereference the response, which
    // must hold a value.
    ASSERT_TRUE(response) << c.status << " " << c.method << ": " << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.arrives) << c.status << " " << c.method;
    // The URL reported is that of the last hop, not the one that was asked for.
    EXPECT_EQ(response->effective_url, server.url("/echo"));
  }
  // Every hop stayed on one origin: every request carried the token.
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.header("Authorization"), "Bearer tok") << seen.target;
}

// A write answered 301, 302 or 303 would be repeated as a GET at the new place and look
// done; it is an error naming the status and the place, and nothing more is requested.
TEST(HttpRedirect, WritesFollowOnlyRedirectsThatKeepTheMethod) {
  TestHttpServer server([](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target.starts_with("/r/")) return redirect_to(s, number_at(r.target, 3), "/echo");
    echo_with_type(r, s);
  });
  auto client = following_client();
  const std::string echo_url = server.url("/echo");
  const std::vector<std::pair<int, std::string>> cases{
      {301, "POST"}, {302, "POST"}, {303, "POST"}, {301, "PUT"}, {302, "PUT"},
      {303, "PUT"},  {301, "DELETE"}, {302, "DELETE"}, {303, "DELETE"}, {302, "PATCH"},
  };
  for (const auto& [status, method] : cases) {
    http::Request request;
    request.method = method;
    request.url = server.url("/r/" + std::to_string(status));
    request.body = std::string("{\"a\":1}");
    request.content_type = "application/json";
    // The server's list grows over all cases, so each one compares with the count just before it.
    // One more means that the redirecting answer was fetched and "/echo" was not.
    const auto before = server.requests().size();
    auto response = http::perform(client, request);
    ASSERT_FALSE(response) << status << " " << method;
    EXPECT_EQ(response.error().kind, http::ErrorKind::redirect);
    // The whole message is compared. For 301 and POST it starts with "301 Moved Permanently to ",
    // then the absolute URL, although the Location header held just "/echo".
    EXPECT_EQ(response.error().message, http::redirect::status_text(status) + " to " + echo_url + ": a " + method +
                                            " is not repeated as a GET at the new place");
    EXPECT_EQ(server.requests().size(), before + 1) << status << " " << method;
  }
}

TEST(HttpRedirect, CredentialsStayOnTheFirstOrigin) {
  // The first server sends the request to another port, which sends it back.
  TestHttpServer home([](const ReceivedRequest& r, tcp::socket& s) { echo_with_type(r, s); });
  // The servers are declared last hop first. Each handler holds a reference to the server it
  // points at, so that one must exist earlier and be destroyed later.
  TestHttpServer other([&](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/away") return redirect_to(s, 307, home.url("/back"));
    echo_with_type(r, s);
  });
  // The request makes four stops on three ports: "/same" and "/elsewhere" here, "/away" on
  // `other`, "/back" on `home`. The statuses are all 307 or 308, so the POST and its body survive
  // to the end.
  TestHttpServer start([&](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/same") return redirect_to(s, 308, "/elsewhere");
    if (r.target == "/elsewhere") return redirect_to(s, 307, other.url("/away"));
    echo_with_type(r, s);
  });
  auto client = following_client();
  http::Request request;
  request.method = "POST";
  request.url = start.url("/same");
  request.body = std::string("payload");
  request.content_type = "text/plain";
  // The cookie is not marked sensitive while the key is, and both have to be dropped at a new
  // origin. X-Trace is neither a credential nor marked, so it has to arrive everywhere.
  request.headers.add("Cookie", "session=1");
  request.headers.add("X-Api-Key", "key", /*sensitive=*/true);
  request.headers.add("X-Trace", "t1");
  auto response = http::perform(client, request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "POST /back\ntext/plain\npayload");

  auto first = start.requests();
  // Two requests, "/same" and "/elsewhere": a relative Location stays on the origin, so the second
  // still carries every credential.
  ASSERT_EQ(first.size(), 2u);
  for (const auto& seen : first) {
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok") << seen.target;
    EXPECT_EQ(seen.header("Cookie"), "session=1") << seen.target;
    EXPECT_EQ(seen.header("X-Api-Key"), "key") << seen.target;
  }
  // Another port is another origin, and so is the first port again after it.
  auto away = other.requests();
  auto back = home.requests();
  // The sizes are asserted before the first elements are taken below.
  ASSERT_EQ(away.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  for (const auto& seen : {away[0], back[0]}) {
    EXPECT_FALSE(seen.header("Authorization")) << seen.target;
    EXPECT_FALSE(seen.header("Cookie")) << seen.target;
    EXPECT_FALSE(seen.header("X-Api-Key")) << seen.target;
    EXPECT_EQ(seen.header("X-Trace"), "t1") << seen.target;
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "payload");
  }
}

TEST(HttpRedirect, ChainsThatCannotEndWell) {
  TestHttpServer server([](const ReceivedRequest& r, tcp::socket& s) {
    const std::string& t = r.target;
    if (t == "/loop") return redirect_to(s, 302, "/loop");
    if (t == "/a") return redirect_to(s, 301, "/b");
    // Together with "/a" this is a loop over two URLs. It is noticed when this answer points back
    // to the first request, so the expected message names 308 and not 301.
    if (t == "/b") return redirect_to(s, 308, "/a");
    if (t.starts_with("/chain/")) {  // "/chain/{length}/{hop}"
      // "/chain/" is 7 characters long. In "/chain/10/0" the next slash is at 9, which gives
      // length 10 and hop 0, and the redirect goes to "/chain/10/1".
      const auto slash = t.find('/', 7);
      const int length = number_at(t, 7), hop = number_at(t, slash + 1);
      // The chain ends when hop equals length, so the length is the number of redirects.
      // "/chain/10/0" needs exactly the 10 allowed; "/chain/11/0" is refused at its eleventh,
      // which would lead to "/chain/11/11".
      if (hop < length) return redirect_to(s, 302, t.substr(0, slash + 1) + std::to_string(hop + 1));
      return echo_with_type(r, s);
    }
    if (t == "/prg") {
      // A GET of the same path succeeds, so a client that turned the POST into a GET would end
      // with a 200 here and the error would be missed.
      if (r.method == "POST") return redirect_to(s, 303, "/prg");
      return echo_with_type(r, s);
    }
    if (t == "/nolocation") return kavro::test::write_response(s, 302, "Found", {}, "");
    if (t == "/ftp") return redirect_to(s, 301, "ftp://127.0.0.1/file");
    // The Location holds a raw escape byte and a space. The expected message spells the byte as
    // the characters \x1b, so it does not reach a terminal that prints the error.
    if (t == "/junk") return redirect_to(s, 302, "/x\x1b[2J y");
    if (t == "/badport") return redirect_to(s, 302, "http://127.0.0.1:99999/");
    if (t == "/temporary") return redirect_to(s, 307, "/echo");
    echo_with_type(r, s);
  });
  auto client = following_client();
  const std::string root = server.url("");
  struct Case {
    std::string path;
    std::string method;
    std::optional<std::string> error;  // the redirect error, or success
  };
  const std::vector<Case> cases{
      {"/loop", "GET", "redirect loop: 302 Found to " + root + "/loop, which was already requested"},
      {"/a", "GET", "redirect loop: 308 Permanent Redirect to " + root + "/a, which was already requested"},
      // The same URL once more, but with another method: a write is not made a GET.
      {"/prg", "POST", "303 See Other to " + root + "/prg: a POST is not repeated as a GET at the new place"},
      {"/prg", "GET", std::nullopt},
      {"/chain/10/0", "GET", std::nullopt},
      {"/chain/11/0", "GET", "too many redirects (more than 10): 302 Found to " + root + "/chain/11/11"},
      {"/nolocation", "GET", "302 Found without a Location header"},
      {"/ftp", "GET", "301 Moved Permanently to ftp://127.0.0.1/file: only http and https URLs are followed"},
      {"/junk", "GET", "302 Found to `/x\\x1b[2J y`, which is not a usable URL: Bad path"},
      {"/badport", "GET",
       "302 Found to `http://127.0.0.1:99999/`, which is not a usable URL: Port number was not a decimal number "
       "between 0 and 65535"},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.method = c.method;
    request.url = server.url(c.path);
    auto response = http::perform(client, request);
    if (!c.error) {
      ASSERT_TRUE(response) << c.path << ": " << response.error().message;
      EXPECT_EQ(response->status, 200) << c.path;
      continue;
    }
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().kind, http::ErrorKind::redirect) << c.path;
    EXPECT_EQ(response.error().message, *c.error);
  }

  // A streamed body cannot be sent a second time.
  http::StreamedBody stream;
  // The source gives one byte on its first call and 0, the end, on any later one. It has no
  // rewind, so a second sending would find it used up.
  stream.read = [sent = false](std::span<char> out) mutable -> std::expected<std::size_t, std::string> {
    if (sent) return 0;
    sent = true;
    out[0] = 'x';
    return 1;
  };
  http::Request upload;
  upload.method = "PUT";
  // A 307 keeps the PUT, so the refusal comes from the body and not from the method rule tested
  // above.
  upload.url = server.url("/temporary");
  upload.body = stream;
  auto refused = http::perform(client, upload);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "307 Temporary Redirect to " + root + "/echo: the request body was streamed and cannot be sent again");
}

TEST(HttpRedirect, OnlyTheFinalAnswerReachesTheBodySink) {
  TestHttpServer server([](const ReceivedRequest& r, tcp::socket& s) {
    // The redirect carries a large body of its own; any piece of it passed on would make
    // `received` differ from "final".
    if (r.target == "/old") return redirect_to(s, 301, "/new", std::string(100000, 'r'));
    kavro::test::write_response(s, 200, "OK", {}, "final");
  });
  std::string received;
  std::vector<int> statuses;
  http::Request request;
  request.url = server.url("/old");
  request.on_body = [&](int status, std::string_view chunk) {
    statuses.push_back(status);
    received += chunk;
    return true;
  };
  auto response = http::perform(following_client(), request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(received, "final");
  // The loop would also pass with no calls at all, but `received` above already proves that the
  // sink was called.
  for (int status : statuses) EXPECT_EQ(status, 200);

  // A client that does not follow sees the redirect as an answer.
  http::Client plain;
  // Following is off unless the options ask for it, so the 301 and its Location are handed to the
  // caller.
  auto answer = http::perform(plain, http::Request{.url = server.url("/old")});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 301);
  EXPECT_EQ(answer->headers.get("Location"), "/new");
}

TEST(HttpRedirect, OriginsComparedAsTransfersSeeThem) {
  auto a = http::redirect::parse_target("HTTP://Example.COM/v1/");
  auto b = http::redirect::parse_target("http://example.com:80/other");
  auto c = http::redirect::parse_target("https://example.com/v1/");
  auto d = http::redirect::parse_target("http://example.com:8080/v1/");
  ASSERT_TRUE(a && b && c && d);
  // The two differ in letter case, in a written default port and in path, and none of these makes
  // another origin.
  EXPECT_TRUE(http::redirect::same_origin(*a, *b));
  // The same host under another scheme is another origin; the next line checks the same for
  // another port.
  EXPECT_FALSE(http::redirect::same_origin(*a, *c));
  EXPECT_FALSE(http::redirect::same_origin(*a, *d));
  // Against the base path "/v1/" the ".." removes "v1", which leaves "/x"; host and port 8080 come
  // from the base.
  auto relative = http::redirect::resolve(*d, "../x?y=1");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->url, "http://example.com:8080/x?y=1");
  // A target starting with "//" takes just the scheme from the base. The base's port 8080 is not
  // carried over, so the port is the default 80.
  auto absolute = http::redirect::resolve(*d, "//other.example/p");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->url, "http://other.example/p");
  EXPECT_EQ(absolute->port, 80);
}
