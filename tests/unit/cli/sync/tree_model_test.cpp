/*
 * Tests of the code that reads a remote tree: its JSON listings, the type, permissions and default
 * flag in its response headers, the matching of excluded paths, the check on entry names, and the
 * requests of a walk. Cases sit in tables run through one loop, where a row pairs an input with
 * its expected result. Two tests instead hold a shortcut to a slower reference, read_listing to
 * read_listing_strictly and WalkRequests to ApiClient::request. Those two pin agreement between
 * the pair, not a given result, so a change to one side has to be matched on the other.
 */
#include "cli/sync/tree_model.hpp"

#include <gtest/gtest.h>

#include "common/path_segment.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::sync {
namespace {

using platform::http::Headers;

// A list of permissions is joined in order, so ["r","w","d"] gives "rwd", while a string keeps its
// own order and "wr" stays "wr". Null, an absent member and an empty list come out alike, as "".
// An unknown member such as size is passed over, but a repeated one is an error.
TEST(TreeListing, ReadsEntriesAndTheirPermissionForms) {
  struct Case {
    const char* body;
    std::string permissions;  // of the only entry, or the error text
    bool ok;
  };
  const Case table[] = {
      {R"([{"name":"a","type":"file","permissions":["r","w","d"]}])", "rwd", true},
      {R"([{"name":"a","type":"file","permissions":"wr"}])", "wr", true},
      {R"([{"name":"a","type":"file","permissions":null}])", "", true},
      {R"([{"name":"a","type":"file"}])", "", true},
      {R"([{"name":"a","type":"file","size":3,"permissions":[]}])", "", true},
      // A failure names the member and the entry (its place, and its name when it has one).
      {R"([{"name":"a","type":"file","permissions":5}])",
       "`permissions` is integer `5`, expected a string of letters, a list of strings or null in entry 1 \"a\"", false},
      {R"([{"name":"a","type":"file","permissions":["r",1]}])",
       "`permissions` is a list, expected a string of letters, a list of strings or null in entry 1 \"a\"", false},
      {R"([{"name":"a","type":"file","actions":null}])", "`actions` is null, expected a list of strings in entry 1 \"a\"", false},
      {R"([{"name":"a","type":"dir"},{"name":12345,"type":"file"}])", "`name` is integer `12345`, expected a string in entry 2", false},
      {R"([{"name":"a","type":"dir"},7])", "entry 2 is integer `7`, expected an object", false},
      {R"({"name":"a"})", "the listing is an object, expected a list of entries", false},
      {R"([{"type":"file"}])", "missing field `name`", false},
      {R"([{"name":"a"}])", "missing field `type`", false},
      {R"([{"name":"a","type":"file","name":"b"}])", "duplicate field `name`", false},
  };
  for (const Case& c : table) {
    auto nodes = read_listing(c.body);
    if (c.ok) {
      ASSERT_TRUE(nodes.has_value()) << c.body << ": " << nodes.error();
      // The size is asserted, not merely expected, because the next line indexes entry 0, which is
      // undefined for an empty vector. Rows marked ok must therefore hold exactly one entry.
      ASSERT_EQ(nodes->size(), 1u);
      EXPECT_EQ((*nodes)[0].permissions, c.permissions) << c.body;
    } else {
      ASSERT_FALSE(nodes.has_value()) << c.body;
      // Only the start of the error is compared, so a row may leave out what follows it. A failing
      // row needs a non-empty text, since an empty one is a prefix of anything.
      EXPECT_TRUE(nodes.error().starts_with(c.permissions)) << c.body << " gave " << nodes.error();
    }
  }
  EXPECT_EQ(invalid_listing_text("x"), "API tree directory was invalid: x");
}

// Header names match in any case, and x-kvr- is taken before x-kx- for the type. With neither
// header the type is "file", but a header sent empty counts as an answer and gives "". The default
// flag takes "TRUE" and refuses "true " with its trailing blank, and it has no x-kx- form.
TEST(TreeAnswer, TypePermissionsAndDefaultFromHeaders) {
  struct Case {
    Headers headers;
    std::string type;
    std::optional<std::string> permissions;
    bool is_default;
  };
  const Case table[] = {
      {{}, "file", std::nullopt, false},
      {{{"x-kvr-type", "dir"}, {"x-kvr-permissions", "rw"}}, "dir", "rw", false},
      {{{"X-KX-TYPE", "dir"}, {"x-kx-permissions", "r"}}, "dir", "r", false},
      {{{"x-kvr-type", "dir"}, {"x-kx-type", "file"}}, "dir", std::nullopt, false},
      // The chosen header breaks the byte rule: the other one is not consulted.
      {{{"x-kvr-type", "d\x01r"}, {"x-kx-type", "dir"}}, "file", std::nullopt, false},
      {{{"x-kvr-type", ""}}, "", std::nullopt, false},
      {{{"x-kvr-default", "TRUE"}}, "file", std::nullopt, true},
      {{{"x-kvr-default", "true "}}, "file", std::nullopt, false},
      {{{"x-kvr-default", "yes"}}, "file", std::nullopt, false},
      {{{"x-kx-default", "true"}}, "file", std::nullopt, false},
  };
  for (const Case& c : table) {
    EXPECT_EQ(answer_type(c.headers), c.type);
    EXPECT_EQ(answer_permissions(c.headers), c.permissions);
    EXPECT_EQ(answer_is_default(c.headers), c.is_default);
  }
}

// Excludes are written without a leading slash, the form normalise_excludes yields. "data" covers
// /data and what lies below it, but neither /database, which merely shares its letters, nor
// /x/data, which is not at the root. Extra leading slashes make no difference; letter case does.
TEST(TreeExcludes, MatchWholeSegmentsFromTheRoot) {
  const std::vector<std::string> excludes{"data", "a/b"};
  struct Case {
    const char* path;
    bool excluded;
  };
  const Case table[] = {{"/data", true},      {"/data/a", true},   {"//data", true},  {"/database", false},
                        {"/x/data", false},   {"/a/b/c", true},    {"/a/bc", false},  {"/Data", false}};
  for (const Case& c : table) EXPECT_EQ(is_excluded(c.path, excludes), c.excluded) << c.path;
}

// A backslash is refused like a slash because read_local_tree reads one in a local name as "/", so
// "a\b" would come back as two segments. Only "." and ".." are special among dotted names: "..."
// and ".hidden" pass.
TEST(TreeNames, OnlySingleSegmentsAreSafe) {
  for (const char* bad : {"", ".", "..", "../x", "/etc/passwd", "a/b", "a\\b"}) EXPECT_FALSE(is_safe_entry_name(bad)) << bad;
  // The length of 3 keeps the NUL inside the view. Built from the bare literal, the view would end
  // at "a", which is a good name.
  EXPECT_FALSE(is_safe_entry_name(std::string_view("a\0b", 3)));
  for (const char* good : {"a", "...", ".hidden", "caf\xc3\xa9.txt", "a b"}) EXPECT_TRUE(is_safe_entry_name(good)) << good;
  // The refusal shows what made the name unsafe, even when it cannot be printed.
  EXPECT_EQ(unsafe_name_text(std::string_view("nul\0byte.txt", 12), "/d\x1b"),
            "API tree entry name is not safe: \"nul\\0byte.txt\" in /d\\x1b");
  // A backslash in the input is doubled, so a real control byte, shown as \x7f, cannot be confused
  // with a name that spells those characters out. The bytes of the UTF-8 letter pass through
  // unchanged.
  EXPECT_EQ(visible_controls("a\\b\x7f\t\x01\xc3\xa9"), "a\\\\b\\x7f\\x09\\x01\xc3\xa9");
}

// read_listing reads the service's plain form without the JSON document; it must agree
// with the strict reader on every body, its failures and their texts included.
TEST(TreeListing, PlainReadingAgreesWithTheStrictReader) {
  const char* bodies[] = {
      R"([])",
      R"( [ ] )",
      "[\n]\n",
      R"([{"name":"f00.csv","type":"file","permissions":"rwd","actions":["DELETE"]}])",
      R"([{"name":"a","type":"dir","permissions":"rwd","actions":["DELETE"]},{"name":"b","type":"file"}])",
      "[ {\"name\" : \"a\" ,\t\"type\":\"file\",\r\n \"actions\" : [ \"DELETE\" , \"GET\" ] } ]",
      R"([{"type":"file","name":"a","actions":[],"permissions":[]}])",
      R"([{"name":"a","type":"file","permissions":["r","w","d"]}])",
      R"([{"name":"a","type":"file","permissions":null}])",
      R"([{"name":"a","type":"file","permissions":nul}])",
      R"([{"name":"a","type":"file","permissions":nullx}])",
      R"([{"name":"a","type":"file","permissions":5}])",
      R"([{"name":"a","type":"file","permissions":["r",1]}])",
      R"([{"name":"a","type":"file","permissions":[null]}])",
      R"([{"name":"a","type":"file","actions":null}])",
      R"([{"name":"a","type":"file","actions":"DELETE"}])",
      R"([{"name":"a","type":"file","actions":["DELETE",]}])",
      R"([{"name":"a","type":"file","size":3}])",
      R"([{"name":"a","type":"file","name":"b"}])",
      R"([{"name":"a","type":"file","actions":[],"actions":[]}])",
      R"([{"name":"a"}])",
      R"([{"type":"file"}])",
      R"([{}])",
      R"([{"name":"a","type":"file"},])",
      R"([{"name":"a","type":"file"}] x)",
      R"([{"name":"a","type":"file"})",
      R"([{"name":"a","type":"file"})" "]]",
      R"({"name":"a","type":"file"})",
      R"("a")",
      "",
      " ",
      R"([{"name":"a\"b","type":"file"}])",
      R"([{"name":"a\b","type":"file"}])",
      R"([{"name":"\u0061","type":"file"}])",
      R"([{"na\u006de":"a","type":"file"}])",
      "[{\"name\":\"caf\xc3\xa9\",\"type\":\"file\"}]",
      "[{\"name\":\"bad\xff\",\"type\":\"file\"}]",
      "[{\"name\":\"tab\there\",\"type\":\"file\"}]",
      "[{\"name\":\"del\x7f\",\"type\":\"file\"}]",
      R"([{"name":"a","type":"file"},{"name":"b","type":7}])",
      R"([{"name":"a","type":"file"} {"name":"b","type":"file"}])",
      R"([{"name":"a" "type":"file"}])",
      R"([{"name":"a","type":"file",}])",
      R"([{"name""a","type":"file"}])",
      R"([{"name":"","type":""}])",
      "\xef\xbb\xbf[]",
      "[]\f",
      R"([{"name":"a","type":"file","actions":[["DELETE"]]}])",
  };
  for (const char* body : bodies) {
    const auto read = read_listing(body);
    const auto strict = read_listing_strictly(body);
    // Both sides must have the same outcome before either branch runs, as each reads the value or
    // the error of both results.
    ASSERT_EQ(read.has_value(), strict.has_value()) << body;
    if (read) {
      EXPECT_EQ(*read, *strict) << body;
    } else {
      EXPECT_EQ(read.error(), strict.error()) << body;
    }
  }
}

// The walk builds its URLs from one parsed prefix; the client parses each whole URL.
// Both must give the same request for every prefix and every tail a walk can send.
TEST(TreeWalkRequests, SameAsTheClientsForEveryPrefixAndName) {
  services::config::Profile profile;
  profile.api_root = "http://127.0.0.1:9/v1/";
  profile.token = "token";
  auto made = services::client::ApiClient::create(profile, false, 10, std::chrono::seconds(20));
  ASSERT_TRUE(made.has_value());
  // The client lives inside made, so this reference is good only as long as made is.
  services::client::ApiClient& client = *made;
  const char* roots[] = {
      "http://127.0.0.1:9/v1/", "HTTP://Example.COM:80/v1/", "https://h:443/a/b/", "http://h", "http://h/",
      "http://h/a/..", "http://h/a/.", "http://h/a/%2E%2e/", "http://h/a\\b/", "http://h/ a b /",
      "http://h/v1/ ", "http://h/v1/\t", "http://user:pw@h:8080/x/", "http://h:/x", "http://h/x?q=1/",
      "http://h/x#f/", "http:", "http://", "http:///", "foo://h/a/", "foo:bar/", "mailto:x", "not a url",
      "http://[::1]:9/v1/", "http://0x7f.1/", "http://h/{x}`|^/",
  };
  const char* resources[] = {"vis/plots/big", "", "/", "a/../b", "./x", "a?b", "a#b", "a%2e", "sp ace", "..", "\\"};
  const char* paths[] = {"",      "/d03",    "/d03/f62.csv", "/a b/c'd", "/%2e/%2E%2e", "/.../..a",   "/\\x",
                         "/é/ü", "/?#[]", "/`{}|^\"",      "/\x01\x7f", "/~!$&()*+,;=:@", "//x"};
  for (const char* root : roots) {
    // Replaces the root taken from the profile, and must come before WalkRequests is built from
    // the client.
    client.base_url = root;
    for (const char* resource : resources) {
      // One object serves the whole loop over paths, as in a walk, so a tail that altered the
      // shared prefix would show up in the next comparison.
      const WalkRequests requests(client, resource);
      for (const char* path : paths) {
        // Both sides get this same tail, so the test compares how the URLs are joined and parsed,
        // not how the segments are encoded.
        auto tail = common::path_segments(path);
        ASSERT_TRUE(tail.has_value()) << path;
        const services::client::ApiRequest fast = requests.get(*tail);
        const services::client::ApiRequest whole = client.request("GET", std::string(resource) + "/" + *tail);
        EXPECT_EQ(fast.http.url, whole.http.url) << root << " | " << resource << " | " << path;
        EXPECT_EQ(fast.url_error, whole.url_error) << root << " | " << resource << " | " << path;
        EXPECT_EQ(fast.http.method, whole.http.method);
      }
    }
  }
}

}  // namespace
}  // namespace kavro::cli::sync
