/*
 * Checks how the API client forms URLs and headers, judges statuses, bounds its request log and
 * turns answers into tree entries. Hand-made ApiResponse values take the place of a server: they
 * go to check_status() or classify_answer(), while parse_listing_entry() gets parsed JSON. Most
 * checks are tables in which success and failure are both reduced to one string, so a single
 * comparison covers either result. The log tests start from empty_client() and feed record(),
 * watching the entries and the byte counter together.
 */
#include "apps/explorer/worker/api.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/inspect.hpp"
#include "platform/json/parse.hpp"

namespace kavro::apps::explorer::worker::api {
namespace {

// Reports a failed connect as a non-fatal failure and hands back an empty client, so the calling
// test can go on. ASSERT_TRUE cannot be used here, since it needs a function that returns void.
ExplorerApiClient client_for(std::string_view root, std::string token = "tok") {
  auto client = connect(root, token, services::config::CaBundleSetting{}, 5);
  EXPECT_TRUE(client) << (client ? "" : to_string(client.error()));
  return client ? std::move(*client) : empty_client();
}

TEST(ExplorerApi, ResolveUrlDropsPrefixAndSlashes) {
  struct Case {
    std::string root;
    std::string path;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"http://h/v1", "/v1/users/ann", "http://h/v1/users/ann"},
      {"http://h/v1", "/users/ann", "http://h/v1/users/ann"},
      {"http://h/v1", "users/ann", "http://h/v1/users/ann"},
      {"http://h/v1", "/v1", "http://h/v1/"},
      {"http://h/v1/", "/v1/x", "http://h/v1/x"},
      {"http://h/v1/", "//x", "http://h/v1/x"},
      {"http://h", "/v1/x", "http://h/v1/x"},
      {"http://h", "", "http://h/"},
  };
  for (const auto& c : cases) {
    const auto client = client_for(c.root);
    EXPECT_EQ(resolve_url(client, c.path), c.url) << c.root << " + " << c.path;
  }
  // Trailing slashes are removed from the root and the prefix alike, which keeps a joined URL free
  // of double slashes.
  EXPECT_EQ(client_for("http://h/v1//").path_prefix, "/v1");
  EXPECT_EQ(client_for("http://h/v1//").api_root, "http://h/v1");
  EXPECT_EQ(client_for("http://h").path_prefix, "");

  auto bad = connect("not a url", "", services::config::CaBundleSetting{}, 5);
  ASSERT_FALSE(bad);
  // Just the start is compared, as the reason after the colon is the URL parser's own wording.
  EXPECT_TRUE(to_string(bad.error()).starts_with("Invalid API root 'not a url': ")) << to_string(bad.error());
}

TEST(ExplorerApi, HeadersEveryRequestCarries) {
  // An empty token still yields the authorization entry, with nothing after "Bearer ", so the
  // count stays at two.
  auto headers = default_headers(client_for("http://h/v1", ""));
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 2u);
  EXPECT_EQ(headers->entries()[0].name, "User-Agent");
  EXPECT_EQ(headers->entries()[0].value, "kavro/1.0.1");
  EXPECT_EQ(headers->entries()[1].value, "Bearer ");
  EXPECT_TRUE(headers->entries()[1].sensitive);

  // A newline is not allowed in a header value. Connecting with such a token succeeds, and the
  // error appears when the headers are built.
  auto broken = default_headers(client_for("http://h/v1", "a\nb"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(to_string(broken.error()), "failed to parse header value");

  // Without confirmation the header is left out altogether instead of being sent as "false".
  EXPECT_FALSE(write_headers(client_for("http://h/v1"), false)->contains("x-kvr-confirm"));
  EXPECT_EQ(write_headers(client_for("http://h/v1"), true)->get("x-kvr-confirm"), "true");
}

TEST(ExplorerApi, ServiceHeaderPrefersTheNewName) {
  // The x-kx- header stands first in the list and still loses, so the choice goes by prefix and
  // not by position.
  Headers both{{"X-Kx-Type", "file"}, {"x-kvr-type", "dir"}};
  EXPECT_EQ(service_header(both, "type"), "dir");
  Headers legacy{{"x-kx-type", "file"}};
  EXPECT_EQ(service_header(legacy, "type"), "file");
  EXPECT_FALSE(service_header(legacy, "target"));
}

TEST(ExplorerApi, StatusRuleAndErrorTexts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;  // empty: success
  };
  // Any 2xx status passes, even an unassigned one such as 299. A 428 becomes a confirmation
  // request when the body is JSON with error "confirmation_required" and a string message; plain
  // text, another error code or the number 3 as message falls back to the ordinary status text.
  // 599 has no known reason phrase, so a placeholder follows the number.
  const std::vector<Case> cases = {
      {204, "", ""},
      {299, "x", ""},
      {428, R"({"error":"confirmation_required","message":"Sure?"})", "Confirmation required: Sure?"},
      {428, "plain", "HTTP error: 428 Precondition Required"},
      {428, R"({"error":"other","message":"Sure?"})", "HTTP error: 428 Precondition Required"},
      {428, R"({"error":"confirmation_required","message":3})", "HTTP error: 428 Precondition Required"},
      {404, "", "HTTP error: 404 Not Found"},
      {599, "", "HTTP error: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    auto checked = check_status(ApiResponse{c.status, {}, c.body});
    EXPECT_EQ(checked ? std::string() : to_string(checked.error()), c.text) << c.status << " " << c.body;
  }
  EXPECT_EQ(to_string(ApiError{ApiError::Unauthorized{}}), "Unauthorized");
  // A message replaces the status text completely, so the 500 is not shown.
  EXPECT_EQ(to_string(ApiError{ApiError::Http{500, "Broken"}}), "Broken");
  EXPECT_EQ(to_string(ApiError{ApiError::Network{"refused"}}), "Network error: refused");
  EXPECT_EQ(debug_string(ApiError{ApiError::Http{404, std::nullopt}}), "Http { status: 404, message: None }");
}

TEST(ExplorerApi, BodiesAreReadAsLossyUtf8) {
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The stray FF becomes one replacement character, EF BF BD, and the unfinished pair E2 82 at the
  // end becomes one as well, not two. The literals are split because b is a hex digit and would
  // otherwise be read as part of the escape before it.
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Builds a finished exchange: setting stop is what ends its pending state. body_bytes is the size
// before logged_body() cuts it, so a large value is stored shorter, with the cut notice at its
// end.
RequestLogEntry entry(std::string url, std::size_t body_bytes) {
  RequestLogItem item = RequestLogItem::make("GET", std::move(url), {});
  item.stop = item.start;
  item.response = ApiResponse{200, {}, logged_body(std::string(body_bytes, 'x'))};
  return std::make_shared<const RequestLogItem>(std::move(item));
}

// The log keeps only its newest entries, within an entry count and a byte
// bound on the bodies it stores; each body is cut to its own bound and says so.
TEST(ExplorerRequestLog, BoundedByEntriesAndStoredBodyBytes) {
  ExplorerApiClient client = empty_client();
  for (std::size_t i = 0; i < kRequestLogEntries + 20; ++i) record(client, entry(std::to_string(i), 10));
  ASSERT_EQ(client.request_log.size(), kRequestLogEntries);
  // Entries 0 to 19 were pushed out by the 20 extra ones, so the oldest left is 20.
  EXPECT_EQ(client.request_log.front()->url, "20");
  EXPECT_EQ(client.request_log_body_bytes, kRequestLogEntries * 10);

  // Big bodies: each stored cut, the oldest dropped once the bytes run over.
  ExplorerApiClient big = empty_client();
  // 2 << 20 is 2097152 bytes, of which 262144 are kept. A hundred such bodies exceed the byte
  // bound long before the entry count matters.
  for (int i = 0; i < 100; ++i) record(big, entry(std::to_string(i), 2 << 20));
  std::size_t stored = 0;
  for (const auto& e : big.request_log) stored += e->response->body.size();
  // The running counter must equal the sum of the stored bodies, cut notices included; if it
  // drifted, entries would be dropped too early or too late.
  EXPECT_EQ(stored, big.request_log_body_bytes);
  EXPECT_LE(stored, kRequestLogBodyBytes);
  EXPECT_EQ(big.request_log.back()->url, "99");
  EXPECT_LT(big.request_log.size(), 40u);
  const std::string& body = big.request_log.back()->response->body;
  EXPECT_TRUE(body.ends_with("\n[… cut: 262144 of 2097152 bytes kept]")) << body.substr(body.size() - 60);

  // A body within the bound stays whole; a cut never splits a character.
  EXPECT_EQ(logged_body("short"), "short");
  // é takes two bytes, so a limit of 2 falls inside it and the cut moves back to 1 of the 3 bytes.
  EXPECT_EQ(logged_body("aé", 2), "a\n[… cut: 1 of 3 bytes kept]");
}

// A finished exchange replaces its pending entry in place; the items
// themselves are shared, so a copy of the log copies no text.
TEST(ExplorerRequestLog, FinishedEntryReplacesItsPendingOne) {
  ExplorerApiClient client = empty_client();
  auto pending = std::make_shared<const RequestLogItem>(RequestLogItem::make("GET", "a", {}));
  record(client, pending);
  record(client, entry("b", 3));
  EXPECT_TRUE(client.request_log[0]->pending());
  auto done = entry("a", 5);
  // The third argument is the entry to replace. The finished one takes over its index, so "a"
  // stays ahead of "b" although it ended later.
  record(client, done, pending);
  ASSERT_EQ(client.request_log.size(), 2u);
  EXPECT_EQ(client.request_log[0], done);
  // The pending entry had no response and counted nothing, so the total is 3 for "b" plus 5 for
  // the finished "a".
  EXPECT_EQ(client.request_log_body_bytes, 8u);
  std::vector<RequestLogEntry> copy = client.request_log;
  EXPECT_EQ(copy[1].get(), client.request_log[1].get());
}

// The type header picks the kind of entry, even on a 404: a directory is then empty, a file has no
// content and a link keeps its target. Other failures, such as 403 or 500, become errors instead
// of entries.
TEST(ExplorerInspect, ClassifiesAnswersByTheirHeaders) {
  const auto client = client_for("http://h/v1");
  struct Case {
    std::string what;
    std::string path;
    std::uint16_t status;
    Headers headers;
    std::string body;
    std::string outcome;  // "kind name uri r w d rename / content" or the error text
  };
  auto describe = [](const tree::TreeEntry& e) {
    std::string text = fmt::format("{} {} {} {}{}{}{}", tree::kind_name(e.info.type_), e.info.name, e.info.uri,
                                   int(e.info.permissions.read), int(e.info.permissions.write),
                                   int(e.info.permissions.dir), int(e.info.permissions.rename));
    if (const auto* dir = std::get_if<tree::Directory>(&e.node)) text += fmt::format(" children={}", dir->children.size());
    // The marker keeps a missing content apart from an empty one, which prints as nothing after
    // the equals sign.
    if (const auto* file = std::get_if<tree::File>(&e.node)) text += " content=" + file->content.value_or("<none>");
    if (const auto* link = std::get_if<tree::Link>(&e.node)) text += " target=" + link->target.value_or("<none>");
    return text;
  };
  // Permissions are split at commas and matched exactly: "r, w" gives "r" and " w", and the second
  // is ignored, hence 1000. "rwd" is one unknown item and grants nothing. The Allow list is more
  // lenient, trimming its items and ignoring case, so " patch " sets rename, but a longer word
  // does not. The name is the last path segment without a trailing slash, while the uri keeps that
  // slash. "[1," ends after three characters, hence column 3.
  const std::vector<Case> cases = {
      {"directory listing", "/v1/users/ann/", 200, {{"x-kvr-type", "dir"}, {"x-kvr-permissions", "r,w,d"}},
       R"([{"type":"file","name":"a","uri":"/v1/users/ann/a"}])", "Directory ann /v1/users/ann/ 1110 children=1"},
      {"uri loses the API root", "http://h/v1/x", 200, {{"x-kvr-type", "file"}}, "t", "File x /x 0000 content=t"},
      {"permission items are not trimmed", "/a", 200, {{"x-kvr-type", "file"}, {"x-kvr-permissions", "r, w"}}, "",
       "File a /a 1000 content="},
      {"letters must stand alone", "/a", 200, {{"x-kvr-type", "file"}, {"x-kvr-permissions", "rwd"}}, "",
       "File a /a 0000 content="},
      {"Allow with PATCH renames", "/a", 200, {{"x-kvr-type", "file"}, {"Allow", " get ,  patch "}}, "",
       "File a /a 0001 content="},
      {"PATCHES is not PATCH", "/a", 200, {{"x-kvr-type", "file"}, {"Allow", "GET, PATCHES"}}, "",
       "File a /a 0000 content="},
      {"legacy prefix", "/a", 200, {{"x-kx-type", "system_file"}}, "s", "SystemFile a /a 0000 content=s"},
      {"missing directory is empty", "/d", 404, {{"x-kvr-type", "dir"}}, "nope", "Directory d /d 0000 children=0"},
      {"non-array listing is empty", "/d", 200, {{"x-kvr-type", "dir"}}, "{}", "Directory d /d 0000 children=0"},
      {"missing file has no content", "/f", 404, {{"x-kvr-type", "file"}}, "", "File f /f 0000 content=<none>"},
      {"link keeps its target on 404", "/l", 404, {{"x-kvr-type", "link"}, {"x-kvr-target", "/v1/t"}}, "",
       "Link l /l 0000 target=/v1/t"},
      {"refused file", "/f", 403, {{"x-kvr-type", "file"}}, "", "HTTP error: 403 Forbidden"},
      {"refused link", "/l", 500, {{"x-kvr-type", "link"}}, "", "HTTP error: 500 Internal Server Error"},
      {"no type header", "/x", 200, {}, "", "Missing x-kvr-type header for '/x'"},
      {"unknown type", "/x", 200, {{"x-kvr-type", "Dir"}}, "", "Invalid API type: Dir"},
      {"empty type", "/x", 200, {{"x-kvr-type", ""}}, "", "Invalid API type: "},
      {"unreadable type", "/x", 200, {{"x-kvr-type", "d\xC3\xAFr"}}, "",
       "Unreadable x-kvr-type header: failed to convert header to a str"},
      {"listing that is no JSON", "/d", 200, {{"x-kvr-type", "dir"}}, "[1,",
       "Invalid directory listing for '/d': EOF while parsing a value at line 1 column 3"},
      {"listing of a number", "/d", 200, {{"x-kvr-type", "dir"}}, "[1]",
       "Malformed directory entry '1': missing field 'type'"},
  };
  for (const auto& c : cases) {
    auto entry = classify_answer(client, c.path, ApiResponse{c.status, c.headers, c.body});
    EXPECT_EQ(entry ? describe(*entry) : to_string(entry.error()), c.outcome) << c.what;
  }
}

TEST(ExplorerInspect, ListingEntries) {
  struct Case {
    std::string json;
    std::string outcome;  // "kind name uri perms order" or the error text
  };
  // Long enough to pass the 120 characters of JSON quoted in an error. The text before the first n
  // takes 23 of them, so 120 - 23 = 97 letters remain before the ellipsis.
  const std::string long_name(130, 'n');
  // An error names the entry by its uri, then by its name, and failing both by its JSON text.
  // Fields are checked in the order type, name, uri, so an entry lacking the last two complains
  // about the name. The order value keeps its low 32 bits: 4294967297 is 2^32 + 1 and gives 1,
  // while 2.5 is no integer and gives none. Permissions of the wrong shape are an error, but
  // actions given as a plain string are ignored.
  const std::vector<Case> cases = {
      {R"({"type":"dir","name":"a","uri":"/v1/a","permissions":["r","w","d"],"actions":["get"," patch "],"order":7})",
       "Directory a /v1/a 1111 7"},
      {R"({"type":"link","name":"l","uri":"/l","target":"/v1/t","order":4294967297})", "Link l /l 0000 1 /v1/t"},
      {R"({"type":"file","name":"f","uri":"/f","order":2.5,"actions":"PATCH"})", "File f /f 0000 -"},
      {R"({"type":"file","name":"f","uri":"/f","order":-1,"permissions":["rw","x"]})", "File f /f 0000 -1"},
      {R"({"type":"file","name":"a"})", "Malformed directory entry 'a': missing field 'uri'"},
      {R"({"type":"folder","name":"a","uri":"/a"})", "Malformed directory entry '/a': unknown type 'folder'"},
      {R"({"type":1,"uri":"/a"})", "Malformed directory entry '/a': field 'type' should be a string, got 1"},
      {R"({"type":"file","name":"a","uri":"/a","permissions":"r"})",
       "Malformed directory entry '/a': 'permissions' should be an array, got \"r\""},
      {R"({"type":"file","name":"a","uri":"/a","permissions":[1]})",
       "Malformed directory entry '/a': permission should be a string, got 1"},
      {R"({"type":"file","name":3,"uri":"/a"})", "Malformed directory entry '/a': field 'name' should be a string, got 3"},
      {R"(["file"])", "Malformed directory entry '[\"file\"]': missing field 'type'"},
      {R"({"type":"file","junk":")" + long_name + R"("})",
       "Malformed directory entry '{\"type\":\"file\",\"junk\":\"" + std::string(120 - 23, 'n') +
           "…': missing field 'name'"},
  };
  for (const auto& c : cases) {
    auto value = platform::json::parse(c.json);
    // Stops on a row whose JSON does not parse, so a typo in the table is not taken for a parser
    // result.
    ASSERT_TRUE(value) << c.json;
    auto entry = parse_listing_entry(*value);
    std::string outcome;
    if (entry) {
      const auto& i = entry->info;
      outcome = fmt::format("{} {} {} {}{}{}{} {}", tree::kind_name(i.type_), i.name, i.uri, int(i.permissions.read),
                            int(i.permissions.write), int(i.permissions.dir), int(i.permissions.rename),
                            i.order ? std::to_string(*i.order) : std::string("-"));
      // Adds the target for links alone, which is why the link row has one more word than the
      // others.
      if (const auto* link = std::get_if<tree::Link>(&entry->node)) outcome += " " + link->target.value_or("");
    } else {
      // This error is already a string, unlike the ApiError values above, which go through
      // to_string().
      outcome = entry.error();
    }
    EXPECT_EQ(outcome, c.outcome) << c.json;
  }
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::api
