/*
 * Pins down the exact text of listing cells, colour codes included, and the titles and layout
 * hints of the columns. Most cell checks send small JSON entries through the program's table with
 * a fixed clock and read one cell back by row and key, while text, count and index helpers are
 * called directly. The last test starts from ready-made row documents instead: it takes the
 * table-wide context and the row fields from the reference listing, then compares a row built in
 * one go with the same row built in two steps.
 */
#include "cli/listing/rows.hpp"

#include <gtest/gtest.h>

#include "cli/listing/api_instant.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/program_table.hpp"
#include "cli/listing/reference_listing.hpp"
#include "cli/listing/text.hpp"
#include "common/ui/text.hpp"

namespace kavro::cli::listing {
namespace {

namespace rc = services::resource_catalog;
using output::kColourPalette;
using output::kPlainPalette;

using api_instant::at;

// Relative times are measured from this fixed instant, so an "updated" of 10:00 the same day reads
// "2 hours ago" whenever the tests run.
const Instant kNow = at("2025-06-15T12:00:00Z");

std::vector<Json> parse_list(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

// The program's table of a listing of these entries.
testing::ProgramTable table(services::resource_catalog::Kind kind, const char* entries, const output::Palette& palette = kPlainPalette,
                            const char* images = "[]") {
  testing::ProgramOptions options;
  options.palette = palette;
  options.images = Json::parse(images);
  return testing::program_table(kind, Json::parse(entries), kNow, options);
}

// The cell of one entry's row.
std::string cell(services::resource_catalog::Kind kind, const char* entry, std::string_view key,
                 const output::Palette& palette = kPlainPalette, const char* images = "[]") {
  // The entry is wrapped as a one-element array, so widths and marker slots that depend on the
  // whole table come from this row alone. Checks on alignment between rows need table() with
  // several entries.
  const std::string entries = std::string("[") + entry + "]";
  return table(kind, entries.c_str(), palette, images).cell(0, key);
}

// The marker column, when there is one, stands first. The empty check has to come before front(),
// which is undefined on an empty vector.
bool has_marker_column(const testing::ProgramTable& t) {
  return !t.rows.columns.empty() && t.rows.columns.front().key == "fav";
}

TEST(ListingRows, MarkerCellAndColumn) {
  // A "tags" that is not an array, here 5, counts as no tags and does not bring in the marker
  // column.
  const auto none = table(rc::Kind::Space, R"([{"tags": []}, {"tags": 5}])");
  EXPECT_FALSE(has_marker_column(none));
  EXPECT_FALSE(marker_column(false, false));
  // The row still carries a "fav" cell of two blanks when the table has no marker column, so the
  // cell's presence says nothing about the column.
  EXPECT_EQ(none.cell(0, "fav"), "  ");

  // One marked entry is enough to give the whole table the column. The unmarked row is then padded
  // to the same three characters, keeping the next column aligned.
  const auto plus_only = table(rc::Kind::Space, R"([{"tags": [{"id": "like"}]}, {"tags": []}])");
  EXPECT_TRUE(has_marker_column(plus_only));
  EXPECT_EQ(plus_only.cell(0, "fav"), " + ");
  EXPECT_EQ(plus_only.cell(1, "fav"), "   ");
  const auto column = marker_column(false, true);
  ASSERT_TRUE(column);
  // The title is blank and as wide as the cells: two blanks plus one for each kind of marker in
  // use, so 3 for "+" alone and 4 for both.
  EXPECT_EQ(column->title, "   ");
  EXPECT_TRUE(column->blank_rule && column->no_gap);
  EXPECT_EQ(marker_column(true, true)->title, "    ");

  const auto coloured =
      table(rc::Kind::Space, R"([{"tags": [{"id": "fav"}, {"id": "like"}]}, {"tags": [{"id": "like"}]}])", kColourPalette);
  EXPECT_EQ(coloured.cell(0, "fav"), " \x1b[93m*\x1b[39m\x1b[94m+\x1b[39m ");
  // This row has no star, but another row does, so a blank holds the star's place and "+" lines up
  // with the row above.
  EXPECT_EQ(coloured.cell(1, "fav"), "  \x1b[94m+\x1b[39m ");
}

TEST(ListingRows, RepositoryCells) {
  // A repository "r" of the signed-in user whose images have these states and labels.
  auto repo = [](const char* images, std::string_view key, const output::Palette& palette = kPlainPalette,
                 const char* type = "code") {
    // The owner "demo" and id "r" matter: images are matched to the repository through their
    // "repo" text, "demo/r". Changing either name here would make the image cases below find
    // nothing.
    const std::string entry = std::string(R"({"id": "r", "author": {"username": "demo"}, "type": ")") + type + "\"}";
    return cell(rc::Kind::Repo, entry.c_str(), key, palette, images);
  };
  EXPECT_EQ(repo("[]", "build"), "\u2014");  // "n/a"
  EXPECT_EQ(repo("[]", "build", kColourPalette), "\x1b[38;5;246m\u2014\x1b[39m");
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "status": "ready"}])", "build"), "\u2713 ready");
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "status": "building"}])", "build", kColourPalette),
            "\x1b[94m\u25CF building\x1b[39m");
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "status": "failed"}])", "build"), "\u2717 failed");
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "status": "stale"}])", "build"), "~ stale");
  // Without images the type decides the text: "image" reads as unbuilt, while the default "code"
  // used above gives just a dash.
  EXPECT_EQ(repo("[]", "build", kPlainPalette, "image"), "\u00B7 unbuilt");
  // Labels are trimmed, repeats merged, and empty or non-text ones dropped. The result is in text
  // order, not input order: "b" comes first in the list but second in the cell.
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "labels": ["b", " a ", "b", "", 5]}])", "images"), "a, b");
  EXPECT_EQ(repo(R"([{"repo": "demo/r", "labels": []}])", "images"), "\u2014");
  EXPECT_EQ(cell(rc::Kind::Repo, R"({"type": " Image "})", "type", kColourPalette), "\x1b[94mimage\x1b[39m");
  EXPECT_EQ(cell(rc::Kind::Repo, R"({"type": "JOB"})", "type", kColourPalette), "\x1b[96mjob\x1b[39m");
  EXPECT_EQ(cell(rc::Kind::Repo, R"({"type": "code"})", "type", kColourPalette), "\x1b[38;5;246mcode\x1b[39m");
  EXPECT_EQ(cell(rc::Kind::Job, R"({"type": " Image "})", "type"), " Image ");  // other kinds show it as written
}

TEST(ListingRows, StatusColours) {
  struct Case {
    const char* status;
    std::string cell;
  };
  // Matching ignores case, and the text is shown as written. "Ready (stale)" holds two known words
  // and takes yellow, the stale colour, instead of the green of "READY". "stopped" stays without
  // codes even under the colour palette.
  const Case table[] = {
      {"Ready (stale)", "\x1b[93mReady (stale)\x1b[39m"},
      {"READY", "\x1b[92mREADY\x1b[39m"},
      {"online", "\x1b[92monline\x1b[39m"},
      {"Failure", "\x1b[91mFailure\x1b[39m"},
      {"booting", "\x1b[94mbooting\x1b[39m"},
      {"stopped", "stopped"},
  };
  for (const auto& c : table) {
    const std::string doc = std::string(R"({"status": ")") + c.status + "\"}";
    EXPECT_EQ(cell(rc::Kind::Computer, doc.c_str(), "status", kColourPalette), c.cell) << c.status;
  }
  EXPECT_EQ(cell(rc::Kind::Computer, R"({})", "status", kColourPalette), "");
}

TEST(ListingRows, SharedFlags) {
  // The four places are fixed as P, C, @ and +, with a dash for each unset one. "User-Group" fills
  // the @ place.
  EXPECT_EQ(cell(rc::Kind::Space, R"({"public": true, "shared": [{"type": "User-Group"}]})", "shared"), "P - @ -");
  EXPECT_EQ(cell(rc::Kind::Space, R"({"shared": []})", "shared"), "- - - -");
  // The empty type and the bare 5 are skipped. A share of type "Public" does not set P here; in
  // the cases above and below P comes with the entry's own "public": true.
  EXPECT_EQ(cell(rc::Kind::Space,
                 R"({"shared": [{"type": "code"}, {"type": "+"}, {"type": ""}, 5, {"type": "Public"}]})", "shared"),
            "- C - +");
  EXPECT_EQ(cell(rc::Kind::Space, R"({"public": true, "shared": [{"type": "@"}]})", "shared", kColourPalette),
            "\x1b[91mP\x1b[39m - \x1b[92m@\x1b[39m -");
}

TEST(ListingRows, CpuMemoryDiskLabels) {
  EXPECT_EQ(cpu_text(Json(4)), "4");
  EXPECT_EQ(cpu_text(Json(2.5)), "2.5");
  // A whole number stored as a float loses its fraction here, unlike in value_text, where 2.0
  // stays "2.0". The 1e-7 case below checks that no exponent is written.
  EXPECT_EQ(cpu_text(Json(4.0)), "4");
  EXPECT_EQ(cpu_text(Json(0.1)), "0.1");
  EXPECT_EQ(cpu_text(Json(1e-7)), "0.0000001");
  EXPECT_EQ(cpu_text(Json("8")), "8");
  EXPECT_EQ(cpu_text(Json(nullptr)), "-");
  EXPECT_EQ(cpu_text(Json("")), "-");
  EXPECT_EQ(cpu_text(Json::parse("[1,true]")), "[1,true]");
  EXPECT_EQ(cell(rc::Kind::Computer, R"({})", "cpu"), "-");
  EXPECT_EQ(cell(rc::Kind::Computer, R"({"memory": "", "disk": "10G"})", "memory"), "-");
  EXPECT_EQ(cell(rc::Kind::Computer, R"({"memory": "", "disk": "10G"})", "disk"), "10G");
  // Null becomes an empty text but keeps its place, hence the two commas in a row. Numbers and
  // objects are written as JSON.
  EXPECT_EQ(cell(rc::Kind::Image, R"({"labels": ["a", 1, null, {"k": 2}]})", "labels"), R"(a, 1, , {"k":2})");
  // A plain string is not taken as a single label; the cell is empty.
  EXPECT_EQ(cell(rc::Kind::Image, R"({"labels": "a"})", "labels"), "");
}

TEST(ListingRows, TextCells) {
  // The \n in the raw string is a JSON escape, so the parsed name holds a real line break. It is
  // removed without leaving a blank, unlike a tab.
  EXPECT_EQ(cell(rc::Kind::Space, R"({"name": "two\nlines", "id": "a\nb"})", "name"), "twolines");
  EXPECT_EQ(cell(rc::Kind::Space, R"({"name": "two\nlines", "id": "a\nb"})", "id"), "ab");
  // Escape sequences and control characters from the service never reach the terminal; a
  // tab is a space, so that the columns after it stay in place.
  EXPECT_EQ(cell(rc::Kind::Space, R"({"name": "x\u001b[2Jy\u0085z\u007f\tw"})", "name"), "xyz w");
  // An empty name shows as a dash for computers but stays empty for spaces, as checked below.
  EXPECT_EQ(cell(rc::Kind::Computer, R"({"name": ""})", "name"), "-");
  EXPECT_EQ(cell(rc::Kind::Computer, R"({"name": "box"})", "name"), "box");
  EXPECT_EQ(cell(rc::Kind::Space, R"({"name": ""})", "name"), "");
  EXPECT_EQ(cell(rc::Kind::Space, R"({"updated": "2025-06-15T10:00:00Z"})", "updated"), "2 hours ago");
  // A time that cannot be read is shown as written.
  EXPECT_EQ(cell(rc::Kind::Space, R"({"updated": "yesterday-ish"})", "updated"), "yesterday-ish");
}

TEST(ListingRows, ActivityAndViews) {
  // Each topic counts as a comment besides its own count.
  const char* entries = R"([
    {"topics": [{"num_comments": 1199, "num_likes": 3, "num_dislikes": 0}], "social": {"views": 250000}},
    {"topics": [{"num_comments": 4, "num_likes": 12, "num_dislikes": 1}], "social": {"views": 7}}])";
  // The first row has 1199 comments plus 1 topic, so 1200, written "1.2k" and 4 wide. Widths 4 + 2
  // + 1 make 7, and 8 - 7 = 1 is below the least padding, so 2 is used. A count of zero prints as
  // a dash.
  const auto plain = table(rc::Kind::Space, entries);
  // widths 4, 2, 1: padding 2, one space plus one before the likes, one after
  EXPECT_EQ(plain.cell(0, "activity"), "1.2k   3 -");
  EXPECT_EQ(plain.cell(1, "activity"), "   5  12 1");
  EXPECT_EQ(table(rc::Kind::Space, entries, kColourPalette).cell(1, "activity"), "   5  \x1b[94m12\x1b[39m 1");
  // 8 - 3 leaves a padding of 5, split with the odd blank in front: 1 + 3 blanks before the likes
  // and 2 after.
  EXPECT_EQ(table(rc::Kind::Space, "[{}]").cell(0, "activity"), "-    -  -");  // widths 1, 1, 1: padding 5
  // Views are at least 5 wide.
  EXPECT_EQ(plain.cell(0, "views"), " 250k");
  EXPECT_EQ(plain.cell(1, "views"), "    7");
}

TEST(ListingRows, HelperTexts) {
  EXPECT_EQ(value_text(Json(nullptr)), "");
  EXPECT_EQ(value_text(Json("t")), "t");
  EXPECT_EQ(value_text(Json(true)), "true");
  EXPECT_EQ(value_text(Json(2.0)), "2.0");
  EXPECT_EQ(value_text(Json::parse(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");
  // Image labels: texts trimmed, empty ones and others left out.
  const char* repo = R"({"id": "r", "author": {"username": "demo"}})";
  EXPECT_EQ(cell(rc::Kind::Repo, repo, "images", kPlainPalette, R"([{"repo": "demo/r", "labels": [" x ", "", 3, "y"]}])"),
            "x, y");
  // Labels given as a bare string count as none, so the cell is the same dash as for an empty
  // list.
  EXPECT_EQ(cell(rc::Kind::Repo, repo, "images", kPlainPalette, R"([{"repo": "demo/r", "labels": "x"}])"), "\u2014");
}

TEST(ListingRows, ColumnSets) {
  auto titles = [](services::resource_catalog::Kind kind) {
    std::string out;
    // Joining the titles with "|" lets one string check wording, order and number of columns
    // together.
    for (const auto& c : kind_columns(rc::kind_row(kind), kColourPalette)) out += c.title + "|";
    return out;
  };
  EXPECT_EQ(titles(rc::Kind::Job), "Job ID|Type|Shared|Status|Trigger|Schedule|Next Run|Steps|Runs|Activity|Views|Name|Last Run|");
  EXPECT_EQ(titles(rc::Kind::Space), "Space ID|Shared|Activity|Views|Name|Updated|");
  EXPECT_EQ(titles(rc::Kind::Repo), "REPO ID|TYPE|SHARED|BUILD|IMAGE|ACTIVITY|VIEWS|NAME|UPDATED|");
  EXPECT_EQ(titles(rc::Kind::Computer), "Computer ID|Type|Shared|Name|Status|Image|Cpu|Mem|Disk|Updated|");
  EXPECT_EQ(titles(rc::Kind::Image), "Image ID|Shared|Name|Repo|Status|Labels|Updated|");

  const auto job = kind_columns(rc::kind_row(rc::Kind::Job), kColourPalette);
  // Positions follow the title strings above: 1 is Type, 5 Schedule, 6 Next Run, 9 Activity and 11
  // Name. Adding or moving a job column shifts these indexes too.
  EXPECT_EQ(job[1].color, std::optional<std::string_view>("\x1b[96m"));
  EXPECT_TRUE(job[5].keep);
  EXPECT_EQ(job[5].title_align, output::Align::Centre);
  EXPECT_EQ(job[6].align, output::Align::Right);
  EXPECT_EQ(job[9].drop_priority, std::optional<std::uint8_t>(4));
  EXPECT_EQ(job[11].shrink, 1);
  EXPECT_FALSE(kind_columns(rc::kind_row(rc::Kind::Job), kPlainPalette)[1].color);
  const auto repo = kind_columns(rc::kind_row(rc::Kind::Repo), kPlainPalette);
  EXPECT_TRUE(repo[4].keep);
  EXPECT_EQ(repo[4].shrink, 1);
  EXPECT_EQ(repo[5].align, output::Align::Right);
  EXPECT_EQ(repo[8].align, output::Align::Right);

  const auto chained = chain_columns(marker_column(true, false), kind_columns(rc::kind_row(rc::Kind::Space), kPlainPalette));
  EXPECT_EQ(chained.front().key, "fav");
  // The marker column plus the six columns of a space.
  EXPECT_EQ(chained.size(), 7u);
}

TEST(ListingText, CountTextsAgreeWithCompactCounts) {
  // The values sit around changes of length and unit, such as 9/10 and 999/1000, and end at the
  // largest 64-bit number. The width is checked apart from the text because columns are padded by
  // it: a mismatch would push cells out of line.
  for (std::uint64_t n : {0ull, 1ull, 9ull, 10ull, 99ull, 100ull, 999ull, 1000ull, 1049ull, 99'999ull, 100'000ull,
                          999'999ull, 1'050'000ull, 18'446'744'073'709'551'615ull}) {
    EXPECT_EQ(count_text(n), common::ui::compact_count(n)) << n;
    EXPECT_EQ(count_width(n), common::ui::compact_count(n).size()) << n;
  }
  // Every count written with one decimal, exact halves (1.25k, 2.75k) among them.
  for (std::uint64_t n = 990; n <= 100'010; ++n) {
    // The leading "x" shows that the count is added to the text and does not replace it.
    std::string appended = "x";
    append_count_text(appended, n);
    ASSERT_EQ(appended, "x" + common::ui::compact_count(n)) << n;
  }
}

TEST(ListingText, CleaningInPlace) {
  std::string plain = "nothing to do";
  const char* before = plain.data();
  clean_cell_text_in_place(plain);
  EXPECT_EQ(plain, "nothing to do");
  EXPECT_EQ(plain.data(), before);
  // U+00E9 and U+0085 both take two bytes in UTF-8, yet only the second, a control character, is
  // removed, so cleaning has to go by character and not by byte.
  std::string dirty = "a\nb\x1b[1mc\u00e9\u0085";
  clean_cell_text_in_place(dirty);
  EXPECT_EQ(dirty, "abc\u00e9");
  // A no-break space is trimmed like an ordinary blank or tab.
  EXPECT_EQ(trim_white("\u00a0 x \t"), "x");
  EXPECT_EQ(trim_white("x"), "x");
}

TEST(ListingText, FieldIndexFindsTheFirstOfEachName) {
  const Json object = Json::parse(R"({"id": "a", "cpu": 2, "zzz": 1, "_views": 7, "schedule": 5})");
  const FieldIndex index(object);
  EXPECT_EQ(index.text(Field::id), "a");
  EXPECT_EQ(index.count(Field::views_), 7u);
  // The member exists but is a number, and text() answers with an empty text instead of failing.
  EXPECT_EQ(index.text(Field::schedule), "");
  EXPECT_EQ(index.get(Field::cpu)->get<int>(), 2);
  EXPECT_EQ(index.get(Field::name), nullptr);
  const FieldIndex none(Json::array());
  EXPECT_EQ(none.get(Field::id), nullptr);
}

}  // namespace
}  // namespace kavro::cli::listing

namespace kavro::cli::listing {
namespace {

// A table made in two steps (the cells of a row's own members as it is read, the cells
// that depend on the whole table afterwards) holds exactly the cells of a row made at once:
// each cell is written by one part, never both, for every kind, running or not.
TEST(ListingRows, OwnAndSharedPartsMakeTheWholeRow) {
  // These are row documents, with keys such as "fav" and "_likes", not service entries with "tags"
  // and "topics". The first fills members of several kinds at once, and the last is nearly bare,
  // to reach the fallback texts.
  const auto documents = parse_list(R"([
    {"id": "a", "name": "one", "fav": "*", "_comments": 3, "_likes": 1200, "_views": 40, "type": "Image",
     "schedule": "TZ=UTC 0 13 * * *", "enabled": "true", "last_run_status": "failure", "status": "ready",
     "updated": "2025-06-15T10:00:00Z", "last_run_time": "2025-06-14T10:00:00Z", "triggers": ["api"],
     "job_steps": 3, "current_step": 1, "run_count": 7, "cpu": 2, "memory": "1G", "labels": ["x"],
     "images": ["i1"], "build": "ready", "shared": ["public", "@"]},
    {"id": "b", "fav": "+", "schedule": "*/5 * * * *", "enabled": " Paused "},
    {"id": "c", "schedule": "", "enabled": "0"}])");
  for (rc::Kind kind : {rc::Kind::Job, rc::Kind::Space, rc::Kind::Repo, rc::Kind::Computer, rc::Kind::Image}) {
    for (const auto* palette : {&kPlainPalette, &kColourPalette}) {
      // The context covers the three documents together: "a" brings the star and "b" the plus, so
      // "c" gets blanks for both. Likes of 1200 are 4 wide, giving a padding of 8 - (1 + 4 + 1) =
      // 2, and the views width rises from 2 to 5.
      const auto reference = reference::row_context(documents, rc::kind_row(kind), *palette, std::nullopt, kNow);
      const RowContext& context = reference.cells;
      for (std::size_t position = 0; position < documents.size(); ++position) {
        // The local variable named reference does not hide the namespace, since a name before ::
        // is looked up among namespaces, types and templates only. The fields point into the
        // document, which must stay alive and unchanged while they are used.
        DocumentFields fields = reference::document_fields(documents[position]);
        fields.activity = reference.activity[position];
        const std::vector<std::string> labels = reference::image_labels(documents[position]);
        // Only the address is stored, so labels has to live until the last build_row call below.
        fields.image_labels = &labels;
        output::TableRow whole;
        reference::RowCells whole_cells(whole);
        build_row(whole_cells, context, position, fields, RowPart::All);
        output::TableRow parts;
        reference::RowCells part_cells(parts);
        // Both parts go through the same sink, which appends, so the cells of the second step land
        // behind those of the first and own marks the border.
        build_row(part_cells, context, position, fields, RowPart::Own);
        const std::size_t own = parts.cells.size();
        build_row(part_cells, context, position, fields, RowPart::Shared);
        EXPECT_GT(own, 0u);
        EXPECT_GT(parts.cells.size(), own) << rc::kind_row(kind).singular;
        // The sink also appends repeated keys, so a cell written by both parts would make the
        // counts differ. Stopping here avoids a run of follow-on failures.
        ASSERT_EQ(parts.cells.size(), whole.cells.size()) << rc::kind_row(kind).singular << " row " << position;
        // Cells are compared by key because the two steps may write them in another order than the
        // single pass.
        for (const auto& [key, text] : whole.cells) {
          EXPECT_EQ(parts.get(key), text) << rc::kind_row(kind).singular << " row " << position << " " << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavro::cli::listing
