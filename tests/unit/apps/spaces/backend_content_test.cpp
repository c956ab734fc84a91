// URLs of spaces and their paths, content types, permission letters and the strict
// reading of folder listings; then listings and remote deletes against the double.
#include <gtest/gtest.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::spaces::backend {
namespace {

using kavro::testing::run_task;
using spaces::testing::drain;
using spaces::testing::json;
using spaces::testing::SpacesDouble;

TEST(SpaceUrls, SegmentsAreEncodedOneEachAndDotSegmentsRefused) {
  struct Case {
    // Given in the order content_url takes them; the path alone may be empty.
    std::string root, owner, space, path;
    std::string expected;  // a URL, or the error text
    bool ok = true;
  };
  // Owner and space are one segment each, so a slash inside them becomes %2F. The path is split at
  // its slashes: empty parts vanish, a trailing slash stays, and the other parts are encoded byte
  // by byte in UTF-8. A query or fragment on the root is dropped. Dot segments are refused, not
  // encoded, because URL handling would resolve ".." and the request would then name another
  // resource.
  const Case cases[] = {
      {"https://h/v1", "a b", "x/y", "", "https://h/v1/users/a%20b/code/spaces/x%2Fy/content"},
      {"https://h/v1/", "o", "s", "docs/", "https://h/v1/users/o/code/spaces/s/content/docs/"},
      {"https://h/v1?q=1#f", "o", "s", "/docs", "https://h/v1/users/o/code/spaces/s/content/docs"},
      {"https://h/v1", "o", "s", "a//b/", "https://h/v1/users/o/code/spaces/s/content/a/b/"},
      {"https://h/v1", "o", "s", "/", "https://h/v1/users/o/code/spaces/s/content/"},
      {"https://h/", "o", "s", "", "https://h/users/o/code/spaces/s/content"},
      {"https://h/v1", "o", "s", "caf\xC3\xA9 #1?%.md", "https://h/v1/users/o/code/spaces/s/content/caf%C3%A9%20%231%3F%25.md"},
      {"https://h/v1", "o", "s", "a+b=c`{}<>\"\\", "https://h/v1/users/o/code/spaces/s/content/a+b=c%60%7B%7D%3C%3E%22%5C"},
      {"https://h/v1", "o", "s", "docs/../secret", "Invalid path segment `..`", false},
      {"https://h/v1", "..", "s", "", "Invalid path segment `..`", false},
      {"https://h/v1", "o", ".", "", "Invalid path segment `.`", false},
      {"mailto:x", "o", "s", "", "API root cannot contain space paths", false},
      {"not a url", "o", "s", "", "Invalid API root 'not a url': relative URL without a base", false},
  };
  for (const Case& c : cases) {
    auto url = content_url(c.root, c.owner, c.space, c.path);
    if (c.ok) {
      ASSERT_TRUE(url) << c.path << ": " << url.error();
      EXPECT_EQ(*url, c.expected);
    } else {
      ASSERT_FALSE(url) << c.path;
      EXPECT_EQ(url.error(), c.expected);
    }
  }
  // A trailing slash on the root makes no difference to the result.
  EXPECT_EQ(space_url("https://h/v1/", "o", "s"), space_url("https://h/v1", "o", "s"));
  // Unlike content_url, this one drops the trailing slashes of the path too.
  EXPECT_EQ(*space_path_url("https://h/v1", "o", "s", "/tags//"), "https://h/v1/users/o/code/spaces/s/tags");
  EXPECT_EQ(*owner_spaces_url("https://h/v1/", "a b"), "https://h/v1/users/a%20b/code/spaces");
}

TEST(ContentTypeFor, Table) {
  // The type depends on what follows the last dot, whatever its letter case. An unknown, empty or
  // absent ending falls back to the binary type: "archive.tar.gz" is judged by gz alone, and
  // "dir.d/file" by "d/file", which matches nothing. A leading dot counts as well, so ".sh" is a
  // shell file.
  const std::pair<std::string, std::string> cases[] = {
      {"README", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"main.RS", "text/plain; charset=utf-8"},
      {".sh", "text/plain; charset=utf-8"},
      {"docs/v1.2/notes.md", "text/plain; charset=utf-8"},
      {"app.MJS", "application/javascript"},
      {"a.json", "application/json"},
      {"a.xml", "application/xml"},
      {"a.yml", "application/x-yaml"},
      {"a.HTM", "text/html"},
      {"a.css", "text/css"},
      {"a.csv", "text/csv"},
      {"a.swift", "text/plain; charset=utf-8"},
      {"dir.d/file", "application/octet-stream"},  // the last "." of the whole text
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(NormalizePermissions, Table) {
  // The result has each letter at most once and in the fixed order r, w, d, whatever the order of
  // the input: d, w, r, r becomes "rwd".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"rw", "delete"}, "rwd"},
      {{"d", "w", "r", "r"}, "rwd"},
      {{"READ", "WD"}, ""},  // case-sensitive
      {{"x"}, ""},
      {{"write"}, "rw"},  // every letter counts, wherever it stands
  };
  for (const auto& [texts, letters] : cases) EXPECT_EQ(normalize_permissions(texts), letters);
}

TEST(ListingWritable, Table) {
  // An absent value means not writable, so a server that says nothing grants nothing.
  EXPECT_FALSE(listing_writable(std::nullopt));
  EXPECT_TRUE(listing_writable("rw"));
  // A w anywhere in the text is enough, and a tab between the words does not spoil it.
  EXPECT_TRUE(listing_writable("read,\twrite"));
  EXPECT_FALSE(listing_writable("r d"));
  EXPECT_FALSE(listing_writable("w\xC3\xA9"));  // not visible ASCII: counts as absent
}

TEST(ReadListing, StrictRecords) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: read
    std::size_t entries = 0;
  };
  // An entry without a name is dropped and the rest are kept, but a null name, a repeated key or a
  // wrong type refuses the whole listing. A positional entry is read by the order of its fields.
  // Text after the closing bracket is refused too, so a body is never half read.
  const Case cases[] = {
      {"empty", "[]", "", 0},
      {"nameless dropped", R"([{"type":"file"},{"name":"a"}])", "", 1},
      {"positional", R"([["a","dir",["rw"],"\"e\"","c","m",5,null]])", "", 1},
      {"duplicate key", R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
      {"null string", R"([{"name":null}])", "invalid type: null, expected a string"},
      {"size as text", R"([{"name":"a","size":"5"}])", "invalid type: string \"5\", expected u64"},
      {"negative size", R"([{"name":"a","size":-1}])", "invalid value: integer `-1`, expected u64"},
      {"object body", R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {"wrong element", R"([5])", "invalid type: integer `5`, expected struct RawContentEntry"},
      {"trailing text", "[] x", "trailing characters"},
  };
  for (const Case& c : cases) {
    // The second argument only labels errors, where it appears as @o/s.
    auto got = read_listing(c.body, "o/s");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->size(), c.entries) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with("Invalid directory response for @o/s: ")) << got.error();
      // The reason is searched for anywhere after the fixed prefix, so what the parser writes
      // around it may change.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    }
  }
  // The two entries differ in the spelling of the etag key and of the folder type, the two places
  // where letter case is put to the test.
  auto entries = read_listing(
      R"([{"name":"a","type":"DIR","etag":"\"x\"","permissions":["read","delete"],"size":7,"content_type":"text/csv"},
          {"name":"b","type":"dir","ETag":"\"y\""}])",
      "o/s");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[0].is_file);  // only "dir" exactly is a folder
  // The quotes belong to the etag and are kept as received.
  EXPECT_EQ((*entries)[0].etag, "\"x\"");
  // "read" holds an r and a d, "delete" a d; neither holds a w, which leaves "rd".
  EXPECT_EQ((*entries)[0].permissions, "rd");
  EXPECT_EQ((*entries)[0].content_type, "text/csv");
  EXPECT_EQ((*entries)[0].size, 7u);
  EXPECT_FALSE((*entries)[1].is_file);
  EXPECT_EQ((*entries)[1].etag, "\"y\"");
  EXPECT_EQ((*entries)[1].content_type, std::nullopt);
}

class SpaceContent : public SpacesDouble {};

TEST_F(SpaceContent, ListingReadsEntriesAndTheWriteFlag) {
  auto listing = run_task(list_directory(client(), root(), "alice", "notes", "docs/"));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->writable);
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].name, "a.txt");
  EXPECT_TRUE(listing->entries[0].is_file);
  EXPECT_FALSE(listing->entries[1].is_file);
  auto requests = requests_to("/content");
  ASSERT_EQ(requests.size(), 1u);
  // The slash at the end of the requested path reaches the server unchanged.
  EXPECT_EQ(requests[0]["path"], "/v1/users/alice/code/spaces/notes/content/docs/");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");

  auto read_only = run_task(list_directory(client(), root(), "bob", "data", ""));
  ASSERT_TRUE(read_only) << read_only.error();
  // The flag follows what the answer says about the space; being able to list it is not enough.
  EXPECT_FALSE(read_only->writable);

  // This answer is a valid empty listing without a permission header, so the listing succeeds and
  // the space counts as read-only.
  double_->inject({{"path", "/v1/users/alice/code/spaces/notes/content"}, {"status", 200}, {"body", "[]"}});
  auto no_header = run_task(list_directory(client(), root(), "alice", "notes", ""));
  ASSERT_TRUE(no_header);
  EXPECT_FALSE(no_header->writable);

  auto missing = run_task(list_directory(client(), root(), "alice", "notes", "nope/"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not browse @alice/notes (HTTP 404 Not Found): No such file or folder: /nope");
}

TEST_F(SpaceContent, RemoteDeleteSendsOneRequestPerItemAndReportsEach) {
  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  // Each item pairs a key chosen by the caller with a path; the trailing slash is what marks docs/
  // as a folder.
  std::vector<DeleteTarget> items = {{"k1", "readme.md"}, {"k2", "docs/"}, {"k3", "missing.txt"}};
  run_task(delete_remote_paths(client(), root(), "alice", "notes", items, tx, wake));
  // Requests go out in the order of the items, and only the folder's asks for a recursive delete.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "DELETE /v1/users/alice/code/spaces/notes/content/readme.md",
                                 "DELETE /v1/users/alice/code/spaces/notes/content/docs/?recursive=true",
                                 "DELETE /v1/users/alice/code/spaces/notes/content/missing.txt",
                             }));
  auto events = drain(rx);
  // One event per item, then one for the whole operation, which is sent even though the last item
  // failed.
  ASSERT_EQ(events.size(), 4u);
  const auto& first = std::get<SpacesEvent::OperationItemDone>(events[0].value);
  EXPECT_EQ(first.item_key, "k1");
  // No message means the item was deleted; a failure carries its text here instead. The key comes
  // back as it was given, so the caller can match the outcome to its row.
  EXPECT_EQ(first.message, std::nullopt);
  EXPECT_EQ(std::get<SpacesEvent::OperationItemDone>(events[1].value).message, std::nullopt);
  EXPECT_EQ(std::get<SpacesEvent::OperationItemDone>(events[2].value).message,
            "Could not delete /missing.txt (HTTP 404 Not Found): No such file or folder: /missing.txt");
  const auto& changed = std::get<SpacesEvent::ContentChanged>(events[3].value);
  EXPECT_EQ(changed.owner, "alice");
  EXPECT_EQ(changed.space, "notes");
  EXPECT_TRUE(wake.try_take());

  // An empty list says only that the content may have changed.
  run_task(delete_remote_paths(client(), root(), "alice", "notes", {}, tx, wake));
  auto alone = drain(rx);
  ASSERT_EQ(alone.size(), 1u);
  // No item events come, yet the caller still gets the closing event it may be waiting for.
  EXPECT_TRUE(std::holds_alternative<SpacesEvent::ContentChanged>(alone[0].value));
}

TEST(SendEvent, OrderKeptAndNoWakeOnceTheViewHasGone) {
  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  for (int i = 0; i < 10; ++i) {
    send_event(tx, wake, SpacesEvent{SpacesEvent::OperationItemDone{std::to_string(i), std::nullopt}});
    // Taking the signal also clears it, so every round needs a fresh one from its own send.
    EXPECT_TRUE(wake.try_take()) << i;  // signalled after each one
  }
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::get<SpacesEvent::OperationItemDone>(events[i].value).item_key, std::to_string(i));
  }
  { auto gone = std::move(rx); }
  // The receiver was destroyed at the end of the block above, which closes the channel. The last
  // round of the loop took the pending signal, so a wake found now could come only from this send.
  send_event(tx, wake, SpacesEvent{SpacesEvent::CatalogLoading{}});
  EXPECT_FALSE(wake.try_take());
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
