/*
 * Tests the path of a listed resource from its JSON entry to what is shown on screen.
 * VisualResource::from_json turns an entry into a VisualRow, to_json turns the row into the object
 * that filters see, and format_cell turns it into coloured text segments. Column widths are
 * measured over the rows first, and the cells are then padded to them, so the two must agree on
 * the text of a count. Sorting is checked against a short hand-made list and against a plain
 * stable sort. Reading can copy from an entry or take from it, and the tests compare both ways.
 */
#include "domain/plots/visual_resource.hpp"

#include <array>
#include <tuple>

#include <gtest/gtest.h>

#include "common/ui/text.hpp"

namespace kavro::domain::plots {
namespace {

using visual_resource::format_cell;
using services::resource_catalog::Kind;

Json parse(const char* text) { return Json::parse(text); }

common::time_format::Instant at(std::string_view text) {
  auto t = common::time_format::parse_api_timestamp(text);
  return common::time_format::Instant{t->seconds} + t->fraction;
}

// Drops the tones, so a cell's text can be checked as a whole and its colours separately.
std::string joined(const std::vector<CellSegment>& cell) {
  std::string out;
  for (const auto& s : cell) out += s.text;
  return out;
}

// An entry of the wrong shape is neither skipped nor an error: it still gives a row, which keeps
// the kind it was asked for and has defaults elsewhere.
TEST(VisualResource, EntriesThatAreNotObjectsGiveEmptyRows) {
  for (const char* text : {R"("a string")", "[1,2]", "null", "7"}) {
    const VisualRow row = VisualResource::from_json(parse(text), Kind::Mail);
    EXPECT_EQ(row.kind, Kind::Mail);
    EXPECT_TRUE(row.id.empty());
    EXPECT_EQ(row.num_comments, 0u);
    EXPECT_EQ(row.share_scope, ShareScope{});
    EXPECT_FALSE(row.fav || row.like || row.mine || row.is_public);
  }
}

// The input mixes good items with broken ones to show that a bad item does not spoil its list. In
// shared, 5 and {"x": 1} add nothing; in tags, "x" adds nothing.
TEST(VisualResource, ReadsTextsSharesTagsAndCounts) {
  const VisualRow row = VisualResource::from_json(parse(R"({
    "id": "p1", "name": "Plot", "type": "line", "url": "u", "updated": "2024-05-01T00:00:00Z",
    "author": {"username": "demo", "name": "Demo"}, "public": true,
    "shared": [{"id": "g1", "name": "Team", "type": "User-Group"}, {"id": "o1", "type": "ORG"}, 5, {"x": 1}],
    "tags": [{"id": "fav", "name": "Favourite"}, {"name": "like"}, {"id": "Fav"}, "x"],
    "topics": [{"num_comments": 4}, {"num_comments": 0, "num_likes": 2, "num_dislikes": 1}, 7],
    "social": {"views": 12, "likes": 2.5, "favs": "3"}
  })"),
                                                    Kind::Plot);
  EXPECT_EQ(row.owner, "demo");
  EXPECT_EQ(row.owner_name, "Demo");
  // A share shows its name and falls back to its id, so the second one reads "o1".
  EXPECT_EQ(row.shared, (std::vector<std::string>{"Team", "o1"}));
  EXPECT_EQ(row.share_types, (std::vector<std::string>{"User-Group", "ORG"}));
  // Tags go the other way round: the id comes first ("fav", not "Favourite") and the name is the
  // fallback, which is how "like" gets in and sets the like flag.
  EXPECT_EQ(row.tags, (std::vector<std::string>{"fav", "like", "Fav"}));
  EXPECT_TRUE(row.fav);
  EXPECT_TRUE(row.like);
  // Share types are matched without regard to case: "ORG" here and "org" in the filter test both
  // mean an organisation.
  EXPECT_TRUE(row.share_scope.user_group);
  EXPECT_TRUE(row.share_scope.organisation);
  EXPECT_FALSE(row.share_scope.connected);
  EXPECT_TRUE(row.share_scope.is_public);
  // Each of the four flags has a byte of its own: three are set and connected is not, which gives
  // three 01 bytes and one 00.
  EXPECT_EQ(row.share_scope.packed(), 0x01010001u);
  // The bare 7 in topics counts as a topic although it has no counts to read, hence 3 + 4.
  EXPECT_EQ(row.num_comments, 7u);  // three topics, 4 + 0 comments
  EXPECT_EQ(row.num_likes, 2u);
  EXPECT_EQ(row.num_dislikes, 1u);
  EXPECT_EQ(row.views, 12u);
  // 2.5 is not rounded and "3" is not converted; both read as zero.
  EXPECT_EQ(row.likes, 0u);
  EXPECT_EQ(row.favs, 0u);
}

TEST(VisualResource, CountsIgnoreNegativeAndFractionalValuesAndSaturate) {
  for (const char* views : {"-3", "2.5", R"("7")"}) {
    const auto row = VisualResource::from_json(parse((std::string(R"({"social": {"views": )") + views + "}}").c_str()), Kind::Plot);
    EXPECT_EQ(row.views, 0u) << views;
  }
  // The sum stops at the largest 64-bit value. Plain unsigned addition would wrap round to 4.
  const auto row = VisualResource::from_json(
      parse(R"({"topics": [{"num_likes": 18446744073709551615}, {"num_likes": 5}]})"), Kind::Plot);
  EXPECT_EQ(row.num_likes, 18446744073709551615u);
}

// Only the exact lower-case words set the flags; a tag such as "Fav" is still kept in the row's
// tag list.
TEST(VisualResource, FavTagIsCaseSensitive) {
  const auto row = VisualResource::from_json(parse(R"({"tags": [{"id": "Fav"}, {"id": "LIKE"}]})"), Kind::Plot);
  EXPECT_FALSE(row.fav);
  EXPECT_FALSE(row.like);
}

TEST(VisualResource, FilterObjectKeysAndValues) {
  const auto row = VisualResource::from_json(parse(R"({
    "id": "p", "name": "n", "type": "t", "summary": "s", "url": "https://x", "updated": "u", "public": true,
    "shared": [{"type": "org"}], "tags": [{"id": "fav"}, {"id": "like"}], "social": {"views": 3}
  })"),
                                             Kind::Plot);
  // The comparison is made on the dumped text, so the order of the keys is fixed along with their
  // values. The row's url is written as "uri", shared holds one mark for each scope that is set,
  // and fav joins "*" for a favourite with "+" for a like.
  const Json doc = VisualResource::to_json(row);
  EXPECT_EQ(doc.dump(),
            R"({"id":"p","name":"n","type":"t","summary":"s","uri":"https://x","updated":"u","public":true,)"
            R"("shared":["public","+"],"fav":"*+","_comments":0,"_likes":0,"_dislikes":0,"_views":3})");
}

TEST(VisualResource, Cells) {
  VisualRow row;
  // The line break inside the id must not reach the table, where it would split the row; the Id
  // cell below shows "ab".
  row.id = "a\r\nb";
  row.name = "N";
  row.mine = true;
  row.like = true;
  row.is_public = true;
  row.share_scope = records::share_scope(true, {"user_group"});
  row.num_comments = 1200;
  row.num_likes = 3;
  row.views = 1520;
  row.updated = "2024-05-01T11:00:00Z";
  // In order: comments, likes, dislikes, gap, views, then whether any row needs a favourite or a
  // like marker.
  ActivityWidths widths{4, 1, 1, 2, 5, false, true};
  const auto now = at("2024-05-01T12:00:00Z");

  EXPECT_EQ(format_cell(row, ListColumn::Marker, widths, now),
            (std::vector<CellSegment>{{" ", 0}, {"+", 10}, {" ", 0}}));
  EXPECT_EQ(format_cell(row, ListColumn::Id, widths, now), (std::vector<CellSegment>{{"ab", 1}}));
  auto shared = format_cell(row, ListColumn::Shared, widths, now);
  // Four marks with three spaces between them make seven segments, so marks sit at the even
  // indexes: 0 is public and 4 is the user group.
  ASSERT_EQ(shared.size(), 7u);
  EXPECT_EQ(joined(shared), "P - @ -");
  EXPECT_EQ(shared[0].tone, 11);
  EXPECT_EQ(shared[4].tone, 13);
  // The gap of 2 is spent as one space after the comments and one between likes and dislikes, so
  // the cell is 4 + 1 + 1 + 2 = 8 wide. A count of zero is drawn as "-".
  EXPECT_EQ(format_cell(row, ListColumn::Activity, widths, now),
            (std::vector<CellSegment>{{"1.2k ", 0}, {"3", 10}, {" ", 0}, {"-", 15}}));
  // 1520 reads "1.5k" and is padded on the left to the views width of 5.
  EXPECT_EQ(format_cell(row, ListColumn::Views, widths, now), (std::vector<CellSegment>{{" 1.5k", 6}}));
  EXPECT_EQ(format_cell(row, ListColumn::Updated, widths, now), (std::vector<CellSegment>{{"1 hour ago", 7}}));

  VisualRow plain;
  auto none = format_cell(plain, ListColumn::Shared, widths, now);
  // A row that is not shared has the same seven segments, so the column keeps its shape and only
  // the marks and tones change.
  ASSERT_EQ(none.size(), 7u);
  EXPECT_EQ(joined(none), "- - - -");
  for (const auto& s : none) EXPECT_EQ(s.tone, 0);
}

// The one rule both tables measure their activity and views columns by.
TEST(VisualResource, ActivityWidthsFitTheWidestCounts) {
  struct Case {
    visual_resource::WidestCounts widest;
    std::uint64_t comments, likes, dislikes, gap, views;
  };
  // Each count is at least 1 wide and views at least 5. The gap is 8 minus the three counts, but
  // never below 2: counts of 2, 2 and 1 leave 3, while 6, 5 and 4 make 15 and give a column of 17.
  const Case cases[] = {
      {{0, 0, 0, 0}, 1, 1, 1, 5, 5},        // no rows: the minimums, the column 8 wide
      {{1, 1, 1, 5}, 1, 1, 1, 5, 5},
      {{2, 2, 1, 6}, 2, 2, 1, 3, 6},        // the gap fills the column to 8
      {{4, 1, 1, 4}, 4, 1, 1, 2, 5},        // counts of 6: the gap is at its floor of 2
      {{4, 2, 1, 0}, 4, 2, 1, 2, 5},        // counts of 7: 8 would leave 1, the floor holds
      {{6, 5, 4, 7}, 6, 5, 4, 2, 7},        // past 8: the column grows, the gap stays 2
  };
  for (const Case& c : cases) {
    const ActivityWidths w = visual_resource::activity_widths(c.widest);
    EXPECT_EQ((std::array{w.comments, w.likes, w.dislikes, w.gap, w.views}),
              (std::array{c.comments, c.likes, c.dislikes, c.gap, c.views}))
        << c.widest.comments << " " << c.widest.likes << " " << c.widest.dislikes << " " << c.widest.views;
    // This overload sees only widths and no rows, so it has nothing to set the marker flags from.
    EXPECT_FALSE(w.show_fav || w.show_like);
  }
}

// Measured over rows, the widths read each count's compact text, and a marker slot is kept
// for each flag that some row has.
TEST(VisualResource, ActivityWidthsOfRowsReadCompactTextsAndFlags) {
  struct Case {
    const char* what;
    std::vector<std::array<std::uint64_t, 4>> counts;  // comments, likes, dislikes, views
    std::vector<std::pair<bool, bool>> flags;           // fav, like of each row
    std::array<std::uint64_t, 5> widths;                // comments, likes, dislikes, gap, views
    bool show_fav, show_like;
  };
  // Widths follow the text, not the size of the number: 1500 reads "1.5k" and takes 4. Each column
  // has its own maximum, so in the "widest of each column" case the 3 for comments comes from the
  // first row (999) and the 2 for likes from the second (99).
  const Case cases[] = {
      {"no rows", {}, {}, {1, 1, 1, 5, 5}, false, false},
      {"zeros read as one", {{0, 0, 0, 0}}, {{false, false}}, {1, 1, 1, 5, 5}, false, false},
      {"1.5k, 12, 1.2M", {{1500, 12, 0, 1'234'567}}, {{false, true}}, {4, 2, 1, 2, 5}, false, true},
      {"widest of each column over rows",
       {{999, 0, 5, 0}, {0, 99, 0, 123'456'789}},
       {{true, false}, {false, false}},
       {3, 2, 1, 2, 6},
       true,
       false},
      {"both flags from different rows", {{1, 1, 1, 1}, {2, 2, 2, 2}}, {{true, false}, {false, true}},
       {1, 1, 1, 5, 5}, true, true},
  };
  for (const Case& c : cases) {
    std::vector<VisualRow> rows(c.counts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].num_comments = c.counts[i][0];
      rows[i].num_likes = c.counts[i][1];
      rows[i].num_dislikes = c.counts[i][2];
      rows[i].views = c.counts[i][3];
      // The counts and flags of a case are parallel lists, so they must have the same length:
      // entry i of both describes row i.
      std::tie(rows[i].fav, rows[i].like) = c.flags[i];
    }
    const ActivityWidths w = visual_resource::activity_widths(rows);
    EXPECT_EQ((std::array{w.comments, w.likes, w.dislikes, w.gap, w.views}), c.widths) << c.what;
    EXPECT_EQ(w.show_fav, c.show_fav) << c.what;
    EXPECT_EQ(w.show_like, c.show_like) << c.what;
  }
}

TEST(VisualResource, CountsReadAsTheCompactCountPadded) {
  std::vector<std::uint64_t> counts;
  for (std::uint64_t c = 0; c < 101'000; ++c) counts.push_back(c);  // every rounding of one decimal
  // These sit on both sides of a million, where rounding meets the change of unit, and at the top
  // of the 64-bit range.
  for (std::uint64_t c : {999'499ull, 999'999ull, 1'000'000ull, 1'050'000ull, 18'446'744'073'709'551'615ull}) {
    counts.push_back(c);
  }
  for (const std::uint64_t c : counts) {
    // The leading bar shows that append_count adds to the text already there instead of replacing
    // it; it is taken off again when the width is compared.
    std::string text = "|";
    visual_resource::append_count(text, c, 0);
    // ASSERT stops at the first wrong count, since a general mistake would otherwise report many
    // thousands of lines.
    ASSERT_EQ(text, "|" + common::ui::compact_count(c)) << c;
    ASSERT_EQ(visual_resource::count_text_width(c), text.size() - 1) << c;
  }
  // The width is a minimum, not a limit: "1.5k" gets three spaces to reach 7, while "123k" is
  // written in full although only 2 were asked for.
  std::string padded;
  visual_resource::append_count(padded, 1520, 7);
  visual_resource::append_count(padded, 123456, 2);
  EXPECT_EQ(padded, "   1.5k123k");
}

TEST(VisualResource, SortPutsFavouritesThenLikesThenNewest) {
  auto make = [](const char* id, bool fav, bool like, const char* updated) {
    VisualRow r;
    r.id = id;
    r.fav = fav;
    r.like = like;
    r.updated = updated;
    return r;
  };
  // C leads as a favourite in spite of its unreadable date, and B follows as a like although it is
  // the oldest. D comes before A because dates are compared as instants: D is 22:00 UTC on 31 May.
  // E and F have no readable date, so they go last and keep their order.
  std::vector<VisualRow> rows{make("A", false, false, "2024-05-01T00:00:00Z"),
                              make("B", false, true, "2023-01-01T00:00:00Z"), make("C", true, false, "soon"),
                              make("D", false, false, "2024-06-01T00:00:00+02:00"),
                              make("E", false, false, "never"), make("F", false, false, "later")};
  visual_resource::sort_by_updated(rows);
  std::string order;
  for (const auto& r : rows) order += r.id;
  EXPECT_EQ(order, "CBDAEF");
}

TEST(VisualResource, TakingAnEntryGivesTheSameRowAsCopyingIt) {
  // The long name does not fit in a string's inner buffer, so taking it really moves storage and a
  // wrongly emptied text would show.
  const Json entry = parse(R"({
    "id": "p1", "name": "A name longer than the short-string buffer", "type": "line", "url": "u",
    "author": {"username": "demo", "name": "Demo"}, "public": true, "summary": "s", "description": "d",
    "shared": [{"id": "g1", "name": "Team", "type": "User-Group"}], "tags": [{"id": "fav"}],
    "topics": [{"num_comments": 4}], "social": {"views": 12}, "updated": "2024-01-01T00:00:00Z"})");
  const VisualRow copied = VisualResource::from_json(entry, Kind::Grid);
  // Reading from an rvalue may empty the entry, so it works on a copy and the original stays whole
  // for the comparison.
  Json consumed = entry;
  const VisualRow taken = VisualResource::from_json(std::move(consumed), Kind::Grid);
  EXPECT_EQ(VisualResource::to_json(copied), VisualResource::to_json(taken));
  // These members are not part of the filter object, so the comparison above would miss a
  // difference in them.
  EXPECT_EQ(copied.owner, taken.owner);
  EXPECT_EQ(copied.description, taken.description);
  EXPECT_EQ(copied.shared, taken.shared);
}

// The command line's readings leave in the entry what its table and filters never read,
// and keep everything they do read as the full reading has it.
TEST(VisualResource, ListingReadingsKeepWhatTheListingReads) {
  const Json entry = parse(R"({
    "id": "p1", "name": "A name longer than the short-string buffer", "type": "line", "url": "https://example.test/u",
    "author": {"username": "demo", "name": "Demo"}, "public": true, "summary": "a summary past the buffer",
    "description": "a description past the buffer", "created": "2023-01-01T00:00:00Z",
    "shared": [{"id": "g1", "name": "Team", "type": "User-Group"}], "tags": [{"id": "fav"}, {"id": "like"}],
    "topics": [{"num_comments": 4, "num_likes": 2}], "social": {"views": 12}, "updated": "2024-01-01T00:00:00Z"})");
  const VisualRow full = VisualResource::from_json(entry, Kind::Grid);
  // Each taking read gets an entry of its own, because the first could leave texts missing for the
  // next.
  Json plain_entry = entry, filtered_entry = entry;
  const VisualRow plain = VisualResource::from_json(std::move(plain_entry), Kind::Grid, RowTexts::Listing);
  const VisualRow filtered = VisualResource::from_json(std::move(filtered_entry), Kind::Grid, RowTexts::ListingFiltered);
  VisualRow copied;
  // read_copy fills a row the caller already has and takes the entry as const, so the original can
  // be used directly here.
  VisualResource::read_copy(copied, entry, Kind::Grid, RowTexts::ListingFiltered);
  // Filters read the summary and the url through this object, so ListingFiltered must keep both;
  // plain Listing leaves them out, as checked further down.
  EXPECT_EQ(VisualResource::to_json(filtered), VisualResource::to_json(full));
  EXPECT_EQ(VisualResource::to_json(copied), VisualResource::to_json(full));
  for (const VisualRow* row : std::initializer_list<const VisualRow*>{&plain, &filtered, &copied}) {
    EXPECT_EQ(row->id, full.id);
    EXPECT_EQ(row->name, full.name);
    EXPECT_EQ(row->type, full.type);
    EXPECT_EQ(row->updated, full.updated);
    EXPECT_EQ(row->owner, "demo");
    EXPECT_EQ(row->tags, full.tags);
    EXPECT_TRUE(row->fav && row->like);
    EXPECT_EQ(row->share_scope, full.share_scope);
    EXPECT_EQ(row->num_comments, full.num_comments);
    EXPECT_EQ(row->num_likes, full.num_likes);
    EXPECT_EQ(row->views, full.views);
    // The full reading fills these, but neither listing reading does. The names of the shares are
    // left out too, although share_scope is still worked out from their types.
    EXPECT_TRUE(row->description.empty() && row->created.empty() && row->owner_name.empty() && row->shared.empty());
  }
  EXPECT_TRUE(plain.summary.empty() && plain.url.empty());
  // What a reading leaves stays in the entry, which is freed whole.
  EXPECT_EQ(plain_entry["description"], entry["description"]);
  EXPECT_EQ(plain_entry["summary"], entry["summary"]);
}

TEST(VisualResource, SortMatchesAStableSortOnManyRows) {
  // The in-place reordering against the plain definition, over a few thousand rows with
  // many equal keys.
  std::vector<VisualRow> rows;
  // The periods 7, 5 and 11 share no factor, so the flags and unreadable dates occur in all
  // combinations. The readable dates fall on only 28 days (row 1 gets 1 + 13 = 14 January), which
  // makes many ties.
  for (int i = 0; i < 3000; ++i) {
    VisualRow r;
    r.id = std::to_string(i);
    r.fav = i % 7 == 0;
    r.like = i % 5 == 0;
    r.updated = i % 11 == 0 ? "unreadable" : fmt::format("2024-01-{:02}T00:00:00Z", 1 + (i * 13) % 28);
    rows.push_back(std::move(r));
  }
  // The copy is taken before either sort runs, so both start from the same order.
  auto expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [](const VisualRow& a, const VisualRow& b) {
    auto rank = [](const VisualRow& r) { return r.fav ? 0 : (r.like ? 1 : 2); };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    const bool ra = a.updated != "unreadable", rb = b.updated != "unreadable";
    if (ra != rb) return ra;
    // The dates share one zero-padded format and zone, so comparing them as text gives time order.
    // Two unreadable dates compare as equal, which leaves them in their first order.
    return ra && a.updated > b.updated;
  });
  visual_resource::sort_by_updated(rows);
  ASSERT_EQ(rows.size(), expected.size());
  // The id is the row's first position, so comparing ids also proves that rows with equal keys
  // kept their order.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].id, expected[i].id) << i;
}

}  // namespace
}  // namespace kavro::domain::plots
