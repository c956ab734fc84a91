// How a list's table gives way at narrow widths: the view's drop order, the columns it
// narrows first, and the identifying columns that keep their width while others give.
#include "view_contract/table_columns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::view_contract {
namespace {

enum Col : int { Id, Type, Shared, Activity, Views, Name, Updated, Schedule };

std::string layout(const std::vector<TableColumn>& columns) {
  static constexpr const char* kNames[] = {"ID", "TYPE", "SHARED", "ACTIVITY", "VIEWS", "NAME", "UPDATED", "SCHEDULE"};
  std::string out;
  for (const TableColumn& c : columns) {
    if (!out.empty()) out += ' ';
    out += kNames[c.id] + std::string(":") + std::to_string(c.width);
  }
  return out;
}

TableNarrowing rules() {
  TableNarrowing r;
  r.drop = {Name, Views, Activity};
  r.counted_at_most = {{Name, 5}};
  r.narrow_first = {{Updated, 8}};
  r.identifying = {{Name, 5}, {Id, 8}};
  r.narrow_last = {Schedule};
  r.grow = {Name, Id};
  return r;
}

TEST(TableColumns, NarrowingKeepsTheIdentifyingColumnsLast) {
  // Gutter 4, gaps 2: 4 + 67 + 2 * 7 = 85 cells when everything fits.
  const std::vector<TableColumn> natural = {{Id, 14},     {Type, 6}, {Shared, 7}, {Activity, 8},
                                            {Views, 5},   {Name, 12}, {Updated, 9}, {Schedule, 6}};
  ASSERT_EQ(table_need(natural, rules()), 85u);
  struct Case {
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      // Room to spare goes to NAME.
      {90, "ID:14 TYPE:6 SHARED:7 ACTIVITY:8 VIEWS:5 NAME:17 UPDATED:9 SCHEDULE:6"},
      {85, "ID:14 TYPE:6 SHARED:7 ACTIVITY:8 VIEWS:5 NAME:12 UPDATED:9 SCHEDULE:6"},
      // NAME counts as 5 when deciding drops, so 78 keeps it whole: UPDATED narrows to
      // its floor first, then the widest others, the rightmost of equals.
      {78, "ID:14 TYPE:6 SHARED:6 ACTIVITY:6 VIEWS:5 NAME:12 UPDATED:5 SCHEDULE:6"},
      // Dropped in the view's order, NAME, VIEWS, ACTIVITY; the spare width goes to ID.
      {70, "ID:20 TYPE:6 SHARED:7 ACTIVITY:8 UPDATED:9 SCHEDULE:6"},
      {62, "ID:22 TYPE:6 SHARED:7 UPDATED:9 SCHEDULE:6"},
      // The others narrow to 3 while ID keeps 14 and SCHEDULE gives last.
      {44, "ID:14 TYPE:4 SHARED:4 UPDATED:4 SCHEDULE:6"},
      {40, "ID:14 TYPE:3 SHARED:3 UPDATED:3 SCHEDULE:5"},
      // Then ID, down to 8.
      {32, "ID:8 TYPE:3 SHARED:3 UPDATED:3 SCHEDULE:3"},
      // Then the others down to one cell, SCHEDULE last, then any column.
      {28, "ID:8 TYPE:2 SHARED:2 UPDATED:1 SCHEDULE:3"},
      {20, "ID:4 TYPE:1 SHARED:1 UPDATED:1 SCHEDULE:1"},
      {0, "ID:1 TYPE:1 SHARED:1 UPDATED:1 SCHEDULE:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(fit_table(natural, c.width, rules())), c.want) << c.width;
}

// With columns to shed, whole columns go, in their order, before any column would narrow
// under its readable width: no column is left as a stub of two or three cells.
TEST(TableColumns, SheddingLeavesNoColumnUnderItsReadableWidth) {
  const std::vector<TableColumn> natural = {{Id, 14},     {Type, 6}, {Shared, 7}, {Activity, 8},
                                            {Views, 5},   {Name, 12}, {Updated, 9}, {Schedule, 6}};
  TableNarrowing r = rules();
  r.shed = {Shared, Type, Schedule};
  r.readable = 6;
  struct Case {
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      // Wide enough: as without shedding.
      {85, "ID:14 TYPE:6 SHARED:7 ACTIVITY:8 VIEWS:5 NAME:12 UPDATED:9 SCHEDULE:6"},
      {62, "ID:22 TYPE:6 SHARED:7 UPDATED:9 SCHEDULE:6"},
      // SHARED goes whole where it would have narrowed to 4 (compare 44 above).
      {44, "ID:14 TYPE:6 UPDATED:8 SCHEDULE:6"},
      // Then TYPE; ID gives down to its floor last.
      {32, "ID:10 UPDATED:8 SCHEDULE:6"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(fit_table(natural, c.width, r)), c.want) << c.width;
  for (std::size_t width = 30; width <= 90; ++width) {
    for (const TableColumn& c : fit_table(natural, width, r)) {
      const std::size_t floor = c.id == Id ? 8 : c.id == Updated ? 8 : c.id == Name ? 5 : 6;
      EXPECT_GE(c.width, std::min(floor, natural[static_cast<std::size_t>(c.id)].width)) << width << " " << layout(fit_table(natural, width, r));
    }
  }
}

// A column that reads only whole (a cron line, an age) keeps its natural width or goes:
// others narrow to their readable width first, and it is shed in its turn.
TEST(TableColumns, AColumnThatReadsOnlyWholeIsNeverCut) {
  const std::vector<TableColumn> natural = {{Id, 14},   {Type, 6},  {Shared, 7},  {Activity, 8},
                                            {Views, 5}, {Name, 12}, {Updated, 12}, {Schedule, 20}};
  TableNarrowing r = rules();
  r.narrow_first.clear();
  r.narrow_last.clear();
  r.shed = {Shared, Type, Schedule};
  r.whole = {Schedule, Updated};
  struct Case {
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      {71, "ID:14 TYPE:6 SHARED:7 UPDATED:12 SCHEDULE:20"},
      // SCHEDULE would be the widest to narrow: SHARED and TYPE go, then ID gives.
      {50, "ID:10 UPDATED:12 SCHEDULE:20"},
      {47, "ID:29 UPDATED:12"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(fit_table(natural, c.width, r)), c.want) << c.width;
  for (std::size_t width = 30; width <= 110; ++width) {
    for (const TableColumn& c : fit_table(natural, width, r)) {
      if (c.id == Schedule || c.id == Updated) EXPECT_GE(c.width, natural[static_cast<std::size_t>(c.id)].width) << width;
    }
  }
}

TEST(TableColumns, JoinedColumnsAndTheGutterCountInTheNeed) {
  TableNarrowing r;
  r.gutter = 1;
  const std::vector<TableColumn> columns = {{Shared, 3}, {Id, 10, true}, {Type, 4}};
  EXPECT_EQ(table_need(columns, r), 1u + 3 + 10 + 4 + 2);  // no gap before the joined column
  EXPECT_EQ(shown_width(columns, Id), 10u);
  EXPECT_EQ(shown_width(columns, Name), 0u);
  EXPECT_EQ(table_need(std::vector<TableColumn>{}, r), 1u);
}

}  // namespace
}  // namespace kavro::view_contract
