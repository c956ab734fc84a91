/*
 * Pins the URLs derived from the API root and the one-line message built from a failed HTTP
 * response. The URL functions return either the result or an error text, while check_response
 * returns plain text. The response cases run from small JSON bodies to huge and deeply nested
 * ones, because the body comes from the server and may hold anything.
 */
#include "services/service.hpp"

#include <gtest/gtest.h>

namespace service = kavro::services;

TEST(GraphqlBase, ReplacesTheVersionSegment) {
  struct Case {
    const char* root;
    const char* base;
    const char* endpoint;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/", "https://api.example.com/gql", "https://api.example.com/gql"},
      {"https://api.example.com/v1", "https://api.example.com/gql", "https://api.example.com/gql"},
      {"https://api.example.com/v1//", "https://api.example.com/gql", "https://api.example.com/gql"},
      {"https://h/api/v2/", "https://h/api/gql", "https://h/api/gql"},
      {"https://h", "https://h", "https://h/gql"},
      {"https://h/api/", "https://h/api", "https://h/gql"},
      {"https://h/v/", "https://h/v", "https://h/gql"},
      {"https://h/v1beta", "https://h/v1beta", "https://h/gql"},
      {"https://h/V1", "https://h/V1", "https://h/gql"},
      {"http://127.0.0.1:8080/v1?x=1", "http://127.0.0.1:8080/v1?x=1", "http://127.0.0.1:8080/gql"},
  };
  for (const auto& c : cases) {
    auto base = service::graphql_base(c.root);
    ASSERT_TRUE(base) << c.root << ": " << base.error();
    EXPECT_EQ(*base, c.base) << c.root;
    auto endpoint = service::graphql_endpoint(c.root);
    ASSERT_TRUE(endpoint) << c.root;
    EXPECT_EQ(*endpoint, c.endpoint) << c.root;
  }
  // The ending looks like a version, but the root must still parse as a URL.
  auto bad = service::graphql_base("not a url/v1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid API root: relative URL without a base");
  EXPECT_EQ(service::graphql_endpoint("http://:1/v1").error(), "Invalid API root: empty host");
}

// The query and fragment are dropped and a trailing slash is not doubled. A mailto URL parses but
// has no path to extend, hence its separate error.
TEST(TagsUrl, AppendsTagsToTheRoot) {
  EXPECT_EQ(service::tags_url("https://h/v1/").value(), "https://h/v1/tags");
  EXPECT_EQ(service::tags_url("https://h/v1").value(), "https://h/v1/tags");
  EXPECT_EQ(service::tags_url("https://h/v1/?q=1#f").value(), "https://h/v1/tags");
  EXPECT_EQ(service::tags_url("https://h").value(), "https://h/tags");
  EXPECT_EQ(service::tags_url("nope").error(), "Invalid API root 'nope': relative URL without a base");
  EXPECT_EQ(service::tags_url("mailto:x").error(), "API root cannot contain tag paths");
}

TEST(CheckResponse, WordsTheRefusal) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  // Longer than the 240-character limit, with line breaks and indents that have to collapse to
  // single spaces.
  const std::string page =
      "<html>\n  <head><title>502 Bad Gateway</title></head>\n  <body>\n    <center><h1>502 Bad "
      "Gateway</h1></center>\n" +
      std::string(300, 'x') + "\n  </body>\n</html>\n";
  // A string in message is used first, then one in error. If message is present but not a string,
  // the whole body is shown, even when error would have served. A body that is blank after
  // cleaning drops the colon too. Some literals are split before a b, which would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {404, R"({"message":"not here"})", "Load (HTTP 404 Not Found): not here"},
      {400, R"({"error":"bad"})", "Load (HTTP 400 Bad Request): bad"},
      {400, R"({"message":3,"error":"bad"})", R"(Load (HTTP 400 Bad Request): {"message":3,"error":"bad"})"},
      {400, R"({"message":null})", R"(Load (HTTP 400 Bad Request): {"message":null})"},
      {500, "  \n\t ", "Load (HTTP 500 Internal Server Error)"},
      {500, "", "Load (HTTP 500 Internal Server Error)"},
      {599, "x", "Load (HTTP 599 <unknown status code>): x"},
      {500, "\x1b[31mred\x1b[0m  text", "Load (HTTP 500 Internal Server Error): red text"},
      {500, "\x1b]0;title\x07ok\x1b]8;;x\x1b\\link", "Load (HTTP 500 Internal Server Error): oklink"},
      {500, "a\x1b" "Zb\x1b[31", "Load (HTTP 500 Internal Server Error): ab"},
      {500, "a\xc2\xa0\xe2\x80\x83" "b\xc2\x85", "Load (HTTP 500 Internal Server Error): a b"},
      {500, "bad \xff bytes", "Load (HTTP 500 Internal Server Error): bad \xef\xbf\xbd bytes"},
      {500, "[[[[", "Load (HTTP 500 Internal Server Error): [[[["},
  };
  for (const auto& c : cases) EXPECT_EQ(service::check_response("Load", c.status, c.body), c.text) << c.body;

  std::string html = service::check_response("Load", 502, page);
  EXPECT_TRUE(html.starts_with("Load (HTTP 502 Bad Gateway): <html> <head><title>502 Bad Gateway</title></head> <body>"));
  EXPECT_TRUE(html.ends_with("xxx\u2026"));
}

TEST(CheckResponse, CutsAt240Characters) {
  const std::string prefix = "C (HTTP 500 Internal Server Error): ";
  // Exactly at the limit, so it is kept whole.
  std::string exact(240, 'e');
  EXPECT_EQ(service::check_response("C", 500, exact), prefix + exact);
  // 241 characters: the cut keeps 239 and adds the ellipsis, 240 in all. The count is in
  // characters, not bytes, so a two-byte letter is not split.
  std::string longer = std::string(239, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(service::check_response("C", 500, longer), prefix + std::string(239, 'a') + "\u2026");
  // A huge body is looked at only up to 64 KiB and never fully decoded.
  std::string huge(10 * 1024 * 1024, '[');
  auto text = service::check_response("C", 500, huge);
  EXPECT_EQ(text, prefix + std::string(239, '[') + "\u2026");
  // Well-formed JSON nested 100,000 levels deep must come back as cut text and not exhaust the
  // stack.
  std::string deep = std::string(100000, '[') + "1" + std::string(100000, ']');
  EXPECT_EQ(service::check_response("C", 500, deep), prefix + std::string(239, '[') + "\u2026");
}

TEST(CheckResponse, FromAResponse) {
  kavro::platform::http::Response response;
  response.status = 404;
  response.body = R"({"message":"not here"})";
  EXPECT_EQ(service::check_response("Load", response), "Load (HTTP 404 Not Found): not here");
}
