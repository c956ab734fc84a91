// The pieces an entry's markers, counts and build state are worked out with, seen through
// the row documents of the reference listing (see reference_listing.hpp).
#include "cli/listing/documents.hpp"

#include "cli/listing/field_index.hpp"
#include "cli/listing/reference_listing.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::listing {
namespace {

namespace rc = services::resource_catalog;
using reference::ListingDocument;

// Turns one entry, written as JSON text, into its row document for the given kind. The text has to
// be valid JSON, since the parse throws otherwise. Without groups a null pointer is passed on, so
// only the repository test supplies image data.
ListingDocument doc(services::resource_catalog::Kind kind, const char* entry, const ImageGroups* groups = nullptr) {
  return reference::listing_document(Json::parse(entry), rc::kind_row(kind), groups);
}

// The entry has nothing but an id, so the other values are defaults. The keys are compared as an
// ordered list: a key that is added, lost or moved fails here, even if its value is right.
TEST(ListingDocument, KeysInOrderWithDefaults) {
  const auto d = doc(rc::Kind::Job, R"({"id": "j"})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "_owner", "name", "summary", "uri", "updated", "type", "shared",
                                            "fav", "_views", "_comments", "_likes", "_dislikes", "last_run_status",
                                            "last_run_time", "schedule", "enabled", "status", "image_ref", "memory",
                                            "disk", "repo", "running", "dirty", "triggers", "labels"}));
  // Absent counts become the number 0, absent lists an empty array and absent flags false, so a
  // reader of the document finds a value of the expected type instead of null.
  EXPECT_EQ(d["_views"], 0u);
  EXPECT_EQ(d["triggers"], Json::array());
  EXPECT_EQ(d["running"], false);
}

// Counters pass through untouched: the text "7" stays text, and a null current_step still leaves
// its key, while the absent job_steps leaves none. Flags are stricter, so "yes" for running reads
// as false. For a computer, computer_type wins over type, and an author that is not an object
// gives an empty owner.
TEST(ListingDocument, CopiesCountersWhateverTheirType) {
  const auto d = doc(rc::Kind::Computer, R"({"run_count": "7", "cpu": 2.5, "current_step": null, "running": "yes",
                                        "dirty": true, "labels": "x", "computer_type": "gpu", "type": "no",
                                        "url": "https://u", "author": "not an object"})");
  EXPECT_EQ(d["run_count"], "7");
  EXPECT_EQ(d["cpu"], 2.5);
  EXPECT_TRUE(d.contains("current_step"));
  EXPECT_FALSE(d.contains("job_steps"));
  EXPECT_EQ(d["running"], false);
  EXPECT_EQ(d["dirty"], true);
  EXPECT_EQ(d["labels"], "x");
  EXPECT_EQ(d["type"], "gpu");
  EXPECT_EQ(d["uri"], "https://u");
  EXPECT_EQ(d["_owner"], "");
}

// Each topic counts as a comment itself, on top of its num_comments. Negative numbers add nothing,
// so the likes are 2 + 0 and the views are 0. The share marks have an order of their own:
// User-Group comes first in the entry, but its "+" comes last. Shares that are plain text or of an
// unknown type leave no mark.
TEST(ListingDocument, TopicCountsSharesAndTags) {
  const auto d = doc(rc::Kind::Space, R"({
    "topics": [{"num_comments": 3, "num_likes": 2}, {"num_comments": 3, "num_dislikes": 1}, {"num_likes": -4}],
    "shared": [{"type": "User-Group"}, {"type": "ORG"}, {"type": "code"}, "x", {"type": "nothing"}],
    "public": true,
    "tags": [{"id": "Fav"}, {"id": "like"}, {"id": "LIKE"}, {"id": "fav"}],
    "social": {"views": -3}})");
  EXPECT_EQ(d["_comments"], 9u);  // three topics, 3 + 3 comments
  EXPECT_EQ(d["_likes"], 2u);
  EXPECT_EQ(d["_dislikes"], 1u);
  EXPECT_EQ(d["shared"], Json::parse(R"(["public", "code", "@", "+"])"));
  EXPECT_EQ(d["fav"], "*+");
  EXPECT_EQ(d["_views"], 0u);
  // Topics given as an object instead of an array are not counted, although a num_comments sits
  // inside.
  EXPECT_EQ(doc(rc::Kind::Space, R"({"social": {"views": 2.5}, "topics": {"num_comments": 3}})")["_comments"], 0u);
  // Tag ids match byte for byte and only under "id", so neither "Fav" nor a tag named "fav" marks
  // the entry. The "*+" above therefore comes from "fav" and "like" alone.
  EXPECT_EQ(doc(rc::Kind::Space, R"({"tags": [{"id": "Fav"}, {"name": "fav"}]})")["fav"], "");
  // The count is already the largest 64-bit value. Adding one for the topic would wrap round to 0,
  // so the sum has to stop at the maximum.
  EXPECT_EQ(doc(rc::Kind::Space, R"({"topics": [{"num_comments": 18446744073709551615}]})")["_comments"],
            18446744073709551615u);
}

// Images are grouped by repository name, trimmed, in lower case and without leading "@" signs, so
// i1 and i2 both land in demo/webapp. Where repo is missing or not text, author and id make the
// name, giving ada/i7 and ada/i8. A bare "/" and an image without repo, author or id join no
// group. With demo/builder that makes four groups.
TEST(ListingDocument, RepositoryBuildStateFromImageGroups) {
  const ImageGroups groups = image_groups(Json::parse(R"([
    {"id": "i1", "repo": " @Demo/WebApp ", "status": "ready", "labels": ["latest", 5, " v1 "]},
    {"id": "i2", "repo": "@@demo/webapp", "status": "stale", "labels": ["v0"]},
    {"id": "i3", "repo": "demo/builder", "status": "failed"},
    {"id": "i4", "repo": "demo/builder", "status": "BUILDING"},
    {"id": "i5", "repo": "/", "status": "ready"},
    {"status": "ready"},
    {"id": "i7", "author": {"username": "Ada"}, "status": "odd"},
    {"id": "i8", "repo": 5, "author": {"username": "ada"}, "status": "success"}
  ])"));
  EXPECT_EQ(groups.size(), 4u);
  EXPECT_TRUE(groups.contains("ada/i7"));
  // Passes the groups by address, so they have to outlive the calls made through this lambda.
  auto repo = [&](const char* entry) { return doc(rc::Kind::Repo, entry, &groups); };
  const auto web = repo(R"({"id": "webapp", "author": {"username": "demo"}, "type": "code"})");
  // One image is ready and one stale, and the stale one decides the state of the whole repository.
  EXPECT_EQ(web["build"], "stale");
  // Labels are gathered across the group in image order. The number 5 is skipped, and " v1 " keeps
  // its spaces.
  EXPECT_EQ(web["images"], Json::parse(R"(["latest", " v1 ", "v0"])"));
  // A build in progress outranks a failed one, and the status is matched whatever its case.
  EXPECT_EQ(repo(R"({"id": "builder", "author": {"username": "demo"}})")["build"], "building");
  EXPECT_EQ(repo(R"({"id": "i7", "author": {"username": "ada"}})")["build"], "n/a");  // "odd" counts as unbuilt
  // The same group as in the line before: only the type differs. Image and pod repositories show
  // "unbuilt" where others show "n/a", and the next two lines give the same split for repositories
  // that have no images.
  EXPECT_EQ(repo(R"({"id": "i7", "author": {"username": "ada"}, "type": "pod"})")["build"], "unbuilt");
  EXPECT_EQ(repo(R"({"id": "x", "author": {"username": "demo"}, "type": " Image "})")["build"], "unbuilt");
  EXPECT_EQ(repo(R"({"id": "x", "author": {"username": "demo"}, "type": "code"})")["build"], "n/a");
  EXPECT_EQ(repo(R"({"id": "x", "author": {"username": "demo"}})")["images"], Json::array());
  EXPECT_FALSE(doc(rc::Kind::Job, R"({"id": "x"})").contains("build"));
}

// Owner and id are trimmed before they are joined, so " ada " and " x " give "@ada/x". If either
// is blank the id stays exactly as it was, spaces included, so no half-formed "@ada/" appears.
TEST(ListingDocument, OwnerIdentifiers) {
  auto with_owner = [](const char* owner, const char* id) {
    ListingDocument d = {{"id", id}, {"_owner", owner}};
    reference::use_owner_id(d);
    return d["id"].get<std::string>();
  };
  EXPECT_EQ(with_owner(" ada ", " x "), "@ada/x");
  EXPECT_EQ(with_owner("", "x"), "x");
  EXPECT_EQ(with_owner("ada", "  "), "  ");
}

// The target gets the key in each case: text is copied, while a number or a missing member becomes
// "". Later readers can then rely on finding a string.
TEST(ListingDocument, CopyStringField) {
  Json target = Json::object();
  reference::copy_string_field(Json::parse(R"({"a": "x", "b": 1})"), target, "a");
  reference::copy_string_field(Json::parse(R"({"a": "x", "b": 1})"), target, "b");
  reference::copy_string_field(Json::parse(R"({})"), target, "c");
  EXPECT_EQ(target, Json::parse(R"({"a": "x", "b": "", "c": ""})"));
}

// The reference keeps each row's activity counts by position: a row past the table's end has none.
TEST(ListingDocument, ReferenceRowsArePlacedInTheirTable) {
  // The two rows hold different counts, so a row built with the wrong position would show no 7
  // under views.
  const std::vector<Json> documents{Json::parse(R"({"_comments": 1200})"), Json::parse(R"({"_views": 7})")};
  const auto context = reference::row_context(documents, rc::kind_row(rc::Kind::Space), output::kPlainPalette,
                                              std::nullopt, Instant{});
  EXPECT_EQ(reference::build_row(context, 1, documents[1]).get("views"), "    7");
  // The document handed over is a valid one. It is position 2, in a table of two rows, that makes
  // this throw.
  EXPECT_THROW(reference::build_row(context, 2, documents[1]), std::out_of_range);
}

// A row keeps where its entry's members lie and finds them again from that; an entry with
// more members than a slot can number is read again instead of pointed into at random.
TEST(FieldIndex, SlotsFindTheSameMembers) {
  // The wanted members are mixed with an unknown one, "x", so a slot has to lead to the right
  // member and not merely to the first.
  const Json small = Json::parse(R"({"x": 1, "name": "n", "id": "first", "schedule": "@daily"})");
  Json large = Json::object();
  // With name and id added below, this object has 302 members.
  for (int i = 0; i < 300; ++i) large["pad" + std::to_string(i)] = i;
  large["name"] = "late";
  large["id"] = 7;
  // Pointers avoid copying the entries, so both indexes below look into the very same object.
  for (const Json* entry : std::initializer_list<const Json*>{&small, &large}) {
    const FieldIndex read(*entry);
    const FieldIndex again(*entry, read.slots());
    // count_ closes the enumeration, so a field added before it is covered here without a change.
    for (std::size_t f = 0; f < static_cast<std::size_t>(Field::count_); ++f) {
      EXPECT_EQ(again.get(static_cast<Field>(f)), read.get(static_cast<Field>(f))) << f;
    }
  }
  EXPECT_EQ(FieldIndex(small, FieldIndex(small).slots()).text(Field::id), "first");
  EXPECT_FALSE(FieldIndex(large).slots().usable);
  EXPECT_EQ(FieldIndex(large, FieldIndex(large).slots()).text(Field::name), "late");
  // Slots never taken read the object.
  EXPECT_EQ(FieldIndex(small, FieldSlots{}).text(Field::schedule), "@daily");
}

}  // namespace
}  // namespace kavro::cli::listing
