/*
 * Checks the path from JSON text to the rows used for repositories, images, access rights, git
 * listings and file contents. A reader first turns the text into raw records or an error text, and
 * a mapper then turns a raw record into a row, or into nothing when a needed value is blank.
 * Readers are tested for which nulls, gaps and repeated keys they accept, mappers for trimming,
 * defaults and fallbacks. Error texts are compared by their start, so their tails may change
 * freely.
 */
#include "domain/repos/records.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::repos {
namespace {

// Wraps one repository object in a full envelope, so mapping tests also pass through the real
// reader. The text must hold at least one object, since at(0) throws on an empty list. An
// unreadable envelope is recorded as a failure and gives a default record.
GqlRepo repo_from(const std::string& text) {
  auto envelope = read_envelope(R"({"data":{"repos":[)" + text + "]}}");
  EXPECT_TRUE(envelope) << envelope.error();
  return envelope ? envelope->data->repos.at(0) : GqlRepo{};
}

TEST(RepoRecords, EnvelopeNullRules) {
  struct Case {
    const char* body;
    bool readable;
    const char* error = "";  // the start of the reader's text
  };
  // Null is accepted for data, shared, social and labels, but not for errors, repos, tags or
  // author. An author object is required too, although the name inside it may be absent.
  const Case cases[] = {
      {R"({"data":null})", true},
      {R"({"data":{"repos":[{"author":{"username":"a"},"shared":null,"social":null}]}})", true},
      {R"({"data":{"images":[{"author":{"username":"a"},"labels":null}]}})", true},
      {R"({"errors":null,"data":{}})", false, "invalid type: null, expected a sequence"},
      {R"({"data":{"repos":null}})", false, "invalid type: null, expected a sequence"},
      {R"({"data":{"repos":[{"author":{"username":"a"},"tags":null}]}})", false, "invalid type: null"},
      {R"({"data":{"repos":[{"id":"x"}]}})", false, "missing field `author`"},
      {R"({"data":{"repos":[{"author":null}]}})", false, "invalid type: null"},
      {R"({"data":{"repos":[{"author":{"username":"a"},"social":{"views":-1}}]}})", false, "invalid value: integer `-1`"},
      {R"({"data":{"repos":[{"author":{"username":"a"},"id":"x","id":"y"}]}})", false, "duplicate field `id`"},
      {R"({"data":{}} {"data":{}})", false, "trailing characters"},
  };
  for (const Case& c : cases) {
    auto got = read_envelope(c.body);
    EXPECT_EQ(got.has_value(), c.readable) << c.body;
    if (!c.readable && !got) {
      // rfind with position 0 looks at the start of the text alone, so 0 means that the error
      // begins with the expected words.
      EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.body << " -> " << got.error();
    }
  }
}

TEST(RepoRecords, RepositoryMapping) {
  // The first share has neither id nor name and is listed by its type, "org". The share "h" has a
  // type with a leading blank: it is still listed, but adds nothing to the scope. The scope flags
  // come from org, user-group, code and the public field.
  auto row = repo_row(repo_from(R"({"id":" web ","name":"  ","author":{"username":" demo "},
    "tags":[{"id":" fav "},{"id":"","name":"Work"},{"id":""},{"id":"fav"}],
    "shared":[{"id":"","name":"","type":"org"},{"id":"g","type":"ORG"},{"id":"h","type":" org"},
              {"id":"u","type":"user-group"},{"id":"c","type":"code"}],
    "topics":[{},{"num_likes":2,"num_dislikes":1}], "public":true})"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, "web");
  EXPECT_EQ(row->owner, "demo");
  EXPECT_EQ(row->name, "web");  // a blank name falls back to the id
  // An absent type becomes "pod", while a type sent as empty text stays empty, as the next record
  // shows.
  EXPECT_EQ(row->type, "pod");
  EXPECT_EQ(row->tags, (std::vector<std::string>{"Work", "fav"}));
  EXPECT_EQ(row->shared, (std::vector<std::string>{"c", "g", "h", "org", "u"}));
  EXPECT_EQ(row->scope, (ShareScope{true, true, true, true}));
  EXPECT_EQ(row->comments, 2u);  // two topics, each opening post counted
  EXPECT_EQ(row->topic_likes, 2u);
  EXPECT_EQ(row->views, 0u);
  EXPECT_TRUE(row->is_public);
  EXPECT_FALSE(row->mine);

  auto typed = repo_row(repo_from(R"({"id":"a","type":"","name":"Shown","author":{"username":"o"},"social":{}})"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->type, "");
  EXPECT_EQ(typed->name, "Shown");
  EXPECT_EQ(typed->scope, ShareScope{});

  // " org" (not trimmed) sets nothing.
  auto spaced = repo_row(repo_from(R"({"id":"a","author":{"username":"o"},"shared":[{"id":"h","type":" org"}]})"));
  EXPECT_FALSE(spaced->scope.organisation);

  // No row is made without an id and an owner, and a value of blanks counts as missing.
  EXPECT_FALSE(repo_row(repo_from(R"({"id":"  ","author":{"username":"o"}})")));
  EXPECT_FALSE(repo_row(repo_from(R"({"id":"a","author":{"username":" "}})")));
  EXPECT_FALSE(repo_row(repo_from(R"({"id":"a","author":{}})")));  // the missing author name

  // The opening posts count as well, so the first topic alone passes the largest count; the sum
  // has to stay there instead of wrapping to a small number.
  auto saturated = repo_row(repo_from(
      R"({"id":"a","author":{"username":"o"},"topics":[{"num_comments":18446744073709551615},{"num_comments":3}]})"));
  EXPECT_EQ(saturated->comments, 18446744073709551615u);
}

TEST(RepoRecords, ImageMapping) {
  struct Case {
    const char* repo;  // null: absent
    const char* key;   // null: no row
  };
  // The key is owner/name. Blanks and any number of leading @ signs are dropped first, so "@"
  // leaves nothing and gives no row.
  const Case cases[] = {
      {"@ops/web", "ops/web"},
      {"@@ops/web", "ops/web"},
      {" web ", "dev/web"},  // no owner in the reference: the author's repository it names
      {"@", nullptr},
      {"  ", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    GqlImage image;
    image.id = " runner ";
    image.author.username = "dev";
    // Without this assignment the reference stays unset, which stands for a record that has no
    // repo field.
    if (c.repo) image.repo = c.repo;
    auto got = repo_image(image);
    ASSERT_EQ(got.has_value(), c.key != nullptr) << (c.repo ? c.repo : "(absent)");
    if (got) {
      EXPECT_EQ(got->first, c.key);
      EXPECT_EQ(got->second.id, "runner");
      // An image that reports no status gets a word of its own instead of empty text.
      EXPECT_EQ(got->second.status, "unbuilt");
      EXPECT_TRUE(got->second.labels.empty());
    }
  }
}

TEST(RepoRecords, AccessLetters) {
  struct Case {
    std::vector<std::string> permissions;
    const char* letters;
  };
  // The letters come out in the fixed order r, w, d, x whatever the input order, so x, d, r gives
  // "rdx". Full words match in any case. Other words grant nothing, even "owner" with its w.
  const Case cases[] = {
      {{"r", "w"}, "rw"},
      {{"x", "d", "r"}, "rdx"},
      {{"rwdx"}, "rwdx"},
      {{"read", "write"}, "rw"},  // "read" holds a d, and grants no delete
      {{"Delete", "EXECUTE"}, "dx"},
      {{"admin", "owner"}, ""},
      {{"R", "W"}, ""},  // letters are lower case
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(access_letters(c.permissions), c.letters);
  // The entry's name is joined to the owner as it stands, with its leading blank kept.
  EXPECT_EQ(repo_access("ops", DirectoryEntry{" web", {"r"}}), (RepoAccess{"ops/ web", "r"}));
  auto listing = read_directory_entries(R"([{"name":"a"},{"name":"b","permissions":["r"],"extra":1}])");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->at(0).permissions.empty());
  EXPECT_FALSE(read_directory_entries(R"([{"permissions":[]}])"));
}

TEST(RepoRecords, GitRowsAndItems) {
  // A row may be an object or an array whose elements are taken by position: name, type, target,
  // size, mode, last_modified.
  auto rows = read_git_entries(
      R"([{"name":"main","target":"commits/abc/"},["feature","branch","refs/x/def",5,"100644","t1"],["short"],
          {"name":"","target":"abc"},{"name":"solo","target":"abc"},{"name":"slashes","target":"///"}])");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 6u);
  EXPECT_EQ(rows->at(1).size, 5u);
  EXPECT_EQ(rows->at(1).last_modified, "t1");
  EXPECT_EQ(rows->at(2).name, "short");  // trailing elements take their defaults
  std::vector<BranchItem> branches;
  // A branch needs a name and the last non-empty part of its target: "commits/abc/" gives "abc"
  // and "refs/x/def" gives "def". The row "short" has no target, one row has no name and "///" has
  // no usable part, so three of the six rows remain.
  for (const RawGitEntry& row : *rows) {
    if (auto item = branch_item(row)) branches.push_back(*item);
  }
  EXPECT_EQ(branches, (std::vector<BranchItem>{{"main", "abc", ""}, {"feature", "def", "t1"}, {"solo", "abc", ""}}));
  EXPECT_FALSE(commit_item(rows->at(3)));
  EXPECT_EQ(commit_item(rows->at(0)), (CommitItem{"main", ""}));

  struct Bad {
    const char* text;
    const char* error;
  };
  // Numbers are not converted: a fraction or a quoted number is refused as a size. Text after the
  // closing bracket also makes the whole listing fail.
  const Bad bad[] = {
      {R"([{"name":null}])", "invalid type: null, expected a string"},
      {R"([{"last_modified":null}])", "invalid type: null, expected a string"},
      {R"([{"size":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"size":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"size":"1"}])", "invalid type: string \"1\", expected u64"},
      {R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
      {R"({"path":"a"})", "invalid type: map, expected a sequence"},
      {R"([] [])", "trailing characters"},
  };
  for (const Bad& b : bad) {
    auto got = read_git_entries(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().rfind(b.error, 0), 0u) << b.text << " -> " << got.error();
  }
}

TEST(RepoRecords, FolderEntriesAndModes) {
  struct Case {
    const char* row;
    bool is_file;
    const char* mode;
  };
  // Just the exact types "tree" and "dir" make a folder, so "Tree" and an absent type count as
  // files. A mode sent as text is kept, and 16384 is written in decimal, not octal. The other
  // kinds of value, -1 among them, give an empty mode without failing the row.
  const Case cases[] = {
      {R"({"name":"a","type":"tree","mode":16384})", false, "16384"},
      {R"({"name":"a","type":"dir","mode":"040000"})", false, "040000"},
      {R"({"name":"a","type":"Tree","mode":-1})", true, ""},
      {R"({"name":"a","mode":1.5})", true, ""},
      {R"({"name":"a","mode":true})", true, ""},
      {R"({"name":"a","mode":null})", true, ""},
      {R"({"name":"a","mode":[1]})", true, ""},
      {R"({"name":"a","mode":{"x":1}})", true, ""},
  };
  for (const Case& c : cases) {
    auto rows = read_git_entries(std::string("[") + c.row + "]");
    ASSERT_TRUE(rows) << c.row;
    auto entry = tree_entry(rows->at(0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->is_file, c.is_file) << c.row;
    EXPECT_EQ(entry->mode, c.mode) << c.row;
  }
  // An entry with default values has no name and yields nothing.
  EXPECT_FALSE(tree_entry(RawGitEntry{}));
}

TEST(RepoRecords, Blobs) {
  // Null content and absent content both read as no content, which a caller can tell apart from an
  // empty file.
  auto blob = read_blob(R"({"content":null,"extra":[1]})");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_FALSE(blob->content);
  EXPECT_EQ(blob->size, 0u);
  // The array stops before the content element, so content takes its default, as with short git
  // rows.
  auto positional = read_blob(R"(["p", 3, "100644", true])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->path, "p");
  EXPECT_TRUE(positional->binary);
  EXPECT_FALSE(positional->content);
  EXPECT_FALSE(read_blob(R"({"binary":"yes"})"));
  EXPECT_FALSE(read_blob(R"({"path":"a","path":"a"})"));
}

}  // namespace
}  // namespace kavro::domain::repos
