/*
 * Checks how layout_columns turns rows, column settings and a total width into the columns kept
 * and their widths. The first tests work through single stages by hand: natural widths, dropping,
 * proportional shrinking and stepping down one column at a time. The last test builds random
 * tables, works out the proportional stage itself and passes those widths to reference_step_down,
 * whose answer must match the layout exactly. A change to a stage's order or floors therefore has
 * to be made in the reference as well.
 */
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "cli/output.hpp"

namespace out = kavro::cli::output;

namespace {

// The title is the key, so its length counts towards the natural width unless a test clears it.
// Without a drop priority the column cannot be dropped.
out::TableColumn column(std::string_view key, std::uint8_t shrink = 0, std::optional<std::uint8_t> drop = std::nullopt,
                        bool keep = false) {
  out::TableColumn c;
  c.title = std::string(key);
  c.key = key;
  c.shrink = shrink;
  c.drop_priority = drop;
  c.keep = keep;
  return c;
}

out::TableRow row(std::initializer_list<std::pair<std::string_view, std::string>> cells) {
  out::TableRow r;
  for (const auto& [key, text] : cells) r.set(key, text);
  return r;
}

std::vector<std::string> keys(const out::TableLayout& layout) {
  std::vector<std::string> result;
  for (const auto& c : layout.columns) result.emplace_back(c.key);
  return result;
}

// Two spaces follow each column except the last and those marked no_gap.
std::size_t gaps(const std::vector<out::TableColumn>& columns) {
  std::size_t total = 0;
  for (std::size_t i = 0; i + 1 < columns.size(); ++i) total += columns[i].no_gap ? 0 : 2;
  return total;
}

// The fitting stages exactly as worded: one column narrowed by one at a time.
std::vector<std::size_t> reference_step_down(const std::vector<out::TableColumn>& columns,
                                             std::vector<std::size_t> widths, std::size_t width) {
  // Each pair is a shrink class and the floor its columns may reach in that step. Classes 2 and 1
  // go down to 5 and then 3 before class 0 is touched, and only then may columns go down to 1.
  const std::pair<int, std::size_t> steps[] = {{2, 5}, {1, 5}, {2, 3}, {1, 3}, {0, 3}, {2, 1}, {1, 1}, {0, 1}};
  // The sum starts from the gaps, so it is the width of the whole table.
  auto total = [&] { return std::accumulate(widths.begin(), widths.end(), gaps(columns)); };
  // The first pass leaves keep columns alone. The second repeats all steps with them included, and
  // matters only if the table is still too wide.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto [cls, floor] : steps) {
      while (total() > width) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (columns[i].shrink != cls || widths[i] <= floor || (pass == 0 && columns[i].keep)) continue;
          // The widest column is picked, and ">=" lets a later one win a tie, so the rightmost of
          // equals is narrowed first.
          if (!pick || widths[i] >= widths[*pick]) pick = i;
        }
        // Every column of this class is at the floor or spared, so the next step takes over.
        if (!pick) break;
        --widths[*pick];
      }
    }
  }
  return widths;
}

}  // namespace

TEST(OutputLayout, NaturalWidthsAndGaps) {
  std::vector<out::TableRow> rows{
      row({{"name", "abc"}, {"kind", "\x1b[92mready\x1b[39m"}}),
      row({{"name", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87"}}),  // 4 wide characters: 8 columns
  };
  auto mark = column("mark");
  mark.title = "";
  mark.no_gap = true;
  auto layout = out::layout_columns(rows, {mark, column("name"), column("kind"), column("missing")}, 200);
  ASSERT_TRUE(layout.has_value());
  // The mark column has neither title nor cells and gets 0. The escapes around "ready" count
  // nothing, leaving 5, and "missing" has only its title, 7 wide.
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{0, 8, 5, 7}));
  EXPECT_EQ(layout->width_of("kind"), 5u);
  EXPECT_EQ(layout->width_of("nope"), 0u);
}

TEST(OutputLayout, NothingWhenNoColumnRemains) {
  std::vector<out::TableRow> rows{row({{"a", "xxxx"}, {"b", "yyyy"}})};
  EXPECT_FALSE(out::layout_columns(rows, {}, 80).has_value());
  EXPECT_FALSE(out::layout_columns(rows, {column("a", 0, 1), column("b", 0, 2)}, 0).has_value());
  // A column that cannot be dropped stays, however narrow the table.
  auto kept = out::layout_columns(rows, {column("a", 0, 1), column("b")}, 0);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(keys(*kept), (std::vector<std::string>{"b"}));
  // The kept column goes down to the last floor of 1, though the width asked for is 0.
  EXPECT_EQ(kept->widths, (std::vector<std::size_t>{1}));
}

TEST(OutputLayout, DroppingOrder) {
  std::vector<out::TableRow> rows{row({{"a", "aaaaaaaaaa"}, {"b", "bbbbbbbbbb"}, {"c", "cccccccccc"}, {"d", "dddddddddd"}})};
  // Equal priorities: the left one goes first.
  auto layout = out::layout_columns(rows, {column("a"), column("b", 0, 3), column("c", 0, 3), column("d", 0, 4)}, 34);
  ASSERT_TRUE(layout.has_value());
  // All four columns take 40 plus 6 of gaps. Without "b" it is 30 + 4 = 34, an exact fit, so "d"
  // with the higher priority number is not reached.
  EXPECT_EQ(keys(*layout), (std::vector<std::string>{"a", "c", "d"}));
  // Flexible columns count with at most 5 columns when deciding what to drop.
  layout = out::layout_columns(rows, {column("a", 1), column("b", 2), column("c", 0, 1)}, 24);
  ASSERT_TRUE(layout.has_value());
  // Counted at 5 each, "a" and "b" make 5 + 5 + 10 + 4 = 24, which just fits. One column less,
  // below, costs "c" its place.
  EXPECT_EQ(keys(*layout), (std::vector<std::string>{"a", "b", "c"}));
  layout = out::layout_columns(rows, {column("a", 1), column("b", 2), column("c", 0, 1)}, 23);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(keys(*layout), (std::vector<std::string>{"a", "b"}));
}

TEST(OutputLayout, ProportionalShrinkRaisesFlexibleColumnsToFive) {
  std::vector<out::TableRow> rows{row({{"id", "0123456789"}, {"name", std::string(30, 'n')}, {"x", "abc"}})};
  auto x = column("x", 1);
  x.title = "";
  // After "x" is raised to 5 the table is 10 + 14 + 5 + 4 = 33 wide, which leaves three columns
  // for step-down to take.
  auto layout = out::layout_columns(rows, {column("id"), column("name", 1), x}, 30);
  ASSERT_TRUE(layout.has_value());
  // available 30 - (10 + 4) = 16; name 16*30/33 = 14, x 16*3/33 = 1 raised to 5 (wider
  // than its natural 3); then step-down narrows the widest class-1 column: name 14 -> 11.
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{10, 11, 5}));
}

TEST(OutputLayout, StepDownTakesTheRightmostOfEquallyWideAndSparesKeep) {
  std::vector<out::TableRow> rows{row({{"a", std::string(10, 'a')}, {"b", std::string(10, 'b')}, {"c", std::string(10, 'c')}})};
  auto layout = out::layout_columns(rows, {column("a", 2), column("b", 2), column("c")}, 33);
  ASSERT_TRUE(layout.has_value());
  // 34 wide: one too many. Proportional: available 33-14 = 19 < 20: 9 and 9... then fits.
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{9, 9, 10}));

  // No flexible columns: step-down alone; class 0, floor 3, rightmost first.
  layout = out::layout_columns(rows, {column("a"), column("b"), column("c")}, 33);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{10, 10, 9}));
  layout = out::layout_columns(rows, {column("a"), column("b"), column("c", 0, std::nullopt, true)}, 32);
  ASSERT_TRUE(layout.has_value());
  // Two columns must go and "c" is spared, so "b" gives one first and then "a", by then the widest
  // left.
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{9, 9, 10}));
  // Everything at its last floor of 1: the table stays wider than asked.
  layout = out::layout_columns(rows, {column("a"), column("b"), column("c", 0, std::nullopt, true)}, 2);
  ASSERT_TRUE(layout.has_value());
  // Here the second pass narrows "c" too. With its gaps the table is still 7 wide.
  EXPECT_EQ(layout->widths, (std::vector<std::size_t>{1, 1, 1}));
}

TEST(OutputLayout, StepDownMatchesTheOneAtATimeRule) {
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::size_t count = 1 + random() % 6;
    std::vector<out::TableColumn> columns;
    std::vector<out::TableRow> rows(1);
    static const char* const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5"};
    for (std::size_t i = 0; i < count; ++i) {
      auto c = column(kKeys[i], static_cast<std::uint8_t>(random() % 3), std::nullopt, random() % 4 == 0);
      // With no title, the cell alone sets the natural width.
      c.title = "";
      c.no_gap = random() % 5 == 0;
      columns.push_back(c);
      rows[0].set(kKeys[i], std::string(random() % 40, 'x'));
    }
    std::size_t width = random() % 120;
    auto layout = out::layout_columns(rows, columns, width);
    ASSERT_TRUE(layout.has_value());
    // Rebuild the widths before stage 4 (no column is droppable here).
    std::vector<std::size_t> natural;
    // The cells hold only the letter x, so their size in bytes is their width in columns.
    for (const auto& c : columns) natural.push_back(rows[0].get(c.key).size());
    std::vector<std::size_t> before = natural;
    std::size_t fixed = gaps(columns);
    std::size_t flex = 0;
    // Gaps and class 0 columns count as fixed; only the others share what is left.
    for (std::size_t i = 0; i < count; ++i) (columns[i].shrink ? flex : fixed) += natural[i];
    if (fixed + flex > width) {
      // The sizes are unsigned, so a width below the fixed part must become 0 rather than wrap
      // round.
      std::size_t available = width > fixed ? width - fixed : 0;
      // This also keeps the division below from dividing by zero when no column is flexible.
      if (flex > available) {
        for (std::size_t i = 0; i < count; ++i) {
          // The share is rounded down and then raised to at least 5, even for a column that was
          // narrower, such as an empty one.
          if (columns[i].shrink) before[i] = std::max<std::size_t>(available * natural[i] / flex, 5);
        }
      }
    }
    EXPECT_EQ(layout->widths, reference_step_down(columns, before, width)) << "round " << round;
  }
}
