#include "apps/jobs/draw.hpp"

#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"
#include "platform/tui/buffer.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::jobs::draw {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;
namespace palette = view_contract::palette;

std::vector<std::string> rows_of(const Buffer& buf) {
  std::vector<std::string> out;
  const Rect a = buf.area();
  for (std::uint16_t y = a.y; y < a.y + a.height; ++y) {
    std::string line;
    for (std::uint16_t x = a.x; x < a.x + a.width; ++x) line += buf.cell(x, y)->symbol;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string text_of(const Line& line) {
  std::string s;
  for (const auto& span : line.spans) s += span.content;
  return s;
}

JobRow nightly_job(std::string owner, std::string id) {
  JobRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.shortname = r.id;
  r.name = "Nightly build";
  r.job_type = "chains";
  r.last_run_status = "success";
  r.schedule = "*/15 * * * *";
  r.updated = "2024-01-01T00:00:00Z";
  return r;
}

const Instant kNow = std::chrono::sys_days{std::chrono::year{2024} / 6 / 12} + std::chrono::hours(12);  // a Wednesday

TEST(JobsDrawPieces, TextsAndColours) {
  EXPECT_EQ(truncate("abcdef", 4), "abc…");
  EXPECT_EQ(truncate("abc", 3), "abc");
  EXPECT_EQ(truncate("abc", 1), "…");
  EXPECT_EQ(truncate("abc", 0), "");
  EXPECT_EQ(fit_cell("ab", 4), "ab  ");
  EXPECT_EQ(truncate("日本語x", 3), "日…") << "cells, not characters";
  EXPECT_EQ(fit_cell("日本", 5), "日本 ");
  EXPECT_EQ(align_right("日本", 5), " 日本");
  EXPECT_EQ(cells_of("\x1b[31mred\x1b[0m"), 3u);
  struct Duration {
    double seconds;
    const char* text;
  };
  for (const Duration& d : std::vector<Duration>{{-5, "0ms"}, {0.25, "250ms"}, {42.46, "42.5s"}, {59.96, "60.0s"},
                                                 {119.6, "1m 59s"}, {3599.9, "59m 59s"}, {3725, "1h 2m"}, {7200, "2h 0m"}}) {
    EXPECT_EQ(duration_text(d.seconds), d.text) << d.seconds;
  }
  EXPECT_EQ(run_status_colour("COMPLETED"), palette::kSuccess);
  EXPECT_EQ(run_status_colour("incomplete"), palette::kSuccess);
  EXPECT_EQ(run_status_colour("requeued"), palette::kAccent);
  EXPECT_EQ(run_status_colour("failed_run"), palette::kDanger);
  EXPECT_EQ(run_status_colour("paused"), palette::kWarning);
  EXPECT_EQ(run_status_colour("stopped"), palette::kMuted);
  EXPECT_EQ(heat_color(0), Color::hex(0x265C88));
  EXPECT_EQ(heat_color(0.4), Color::hex(0x2D7AAA));
  EXPECT_EQ(heat_color(0.7), Color::hex(0x379CC6));
  EXPECT_EQ(heat_color(1), Color::hex(0x45C9D8));
  EXPECT_EQ(age_text("2024-06-12T11:58:30Z", kNow), "1min ago");
  EXPECT_EQ(age_text("2024-06-13T00:00:00Z", kNow), "now");
  EXPECT_EQ(age_text("yesterday", kNow), "—");
  EXPECT_EQ(age_text("2023-05-09T12:00:00Z", kNow), "1y ago");
}

TEST(JobsDrawPieces, DetailBlockPanelWidths) {
  const JobRow row = nightly_job("me", "a");
  struct Case {
    std::size_t width;
    bool panel;
    const char* subtitle;
    std::size_t cells;  // calendar cells on the Sunday line
  };
  for (const Case& c : std::vector<Case>{{73, false, "", 0}, {74, true, "RECENT RUNS", 18}, {166, true, "RECENT RUNS", 0},
                                         {167, true, "12 MONTHS", 0}, {194, true, "12 MONTHS", 52}, {195, true, "12 MONTHS", 53}}) {
    const auto lines = job_detail_lines(row, nullptr, c.width, false, false, kNow, Clock::now());
    ASSERT_EQ(lines.size(), 11u);
    const std::string title = text_of(lines[1]);
    EXPECT_EQ(title.find("RUN HISTORY") != std::string::npos, c.panel) << c.width;
    if (c.panel) EXPECT_NE(title.find(c.subtitle), std::string::npos) << c.width << " " << title;
    if (c.cells) {
      const std::string sunday = text_of(lines[3]);
      std::size_t n = 0;
      for (std::size_t p = sunday.find("■"); p != std::string::npos; p = sunday.find("■", p + 1)) ++n;
      EXPECT_EQ(n, c.cells) << c.width;
    }
  }
  EXPECT_EQ(text_of(job_detail_lines(nightly_job("me", "a"), nullptr, 80, false, false, kNow, Clock::now())[0]), " JOB · Nightly build");
  JobRow unnamed = nightly_job("me", "a");
  unnamed.name = "  ";
  EXPECT_EQ(text_of(job_detail_lines(unnamed, nullptr, 80, false, false, kNow, Clock::now())[0]), " JOB DETAILS");
}

TEST(JobsDrawPieces, CalendarColoursAndWednesdayColumn) {
  RunHistory h;
  h.runs.push_back({});
  h.days["2024-06-10"] = {3, 1, 0, 0};  // Monday: a failure
  h.days["2024-06-11"] = {2, 0, 1, 1};  // Tuesday: running wins over canceled
  h.days["2024-06-09"] = {4, 0, 0, 0};
  const auto lines = job_detail_lines(nightly_job("me", "a"), &h, 120, false, false, kNow, Clock::now());
  const auto last_cell = [&](std::size_t weekday) -> const platform::tui::Span& {
    const Line& l = lines[3 + weekday];
    for (std::size_t i = l.spans.size(); i-- > 0;) {
      if (l.spans[i].content == "■ ") return l.spans[i];
    }
    return l.spans.back();
  };
  EXPECT_EQ(last_cell(1).style.fg, palette::kDanger);
  EXPECT_EQ(last_cell(2).style.fg, Color::White);
  EXPECT_EQ(last_cell(0).style.fg, heat_color(1));
  // Thursday to Saturday of this week are still to come.
  const Line& thursday = lines[3 + 4];
  EXPECT_EQ(thursday.spans.back().content, "  ");
}

TEST(JobsDrawPieces, BoxedCardJunctionsLineUp) {
  const auto lines = job_detail_lines(nightly_job("me", "a"), nullptr, 80, true, true, kNow, Clock::now());
  ASSERT_EQ(lines.size(), 12u);
  const std::string top = text_of(lines[0]);
  const std::string row = text_of(lines[1]);
  // Margin 2, inner 76, left 32: the junction sits 1 + 32 characters past the corner.
  std::u32string top32, row32;
  for (char32_t c : platform::text::utf8_code_points(top)) top32 += c;
  for (char32_t c : platform::text::utf8_code_points(row)) row32 += c;
  EXPECT_EQ(top32[2], U'╭');
  EXPECT_EQ(top32[2 + 1 + 32], U'┬');
  EXPECT_EQ(row32[2 + 1 + 32], U'│');
  EXPECT_EQ(lines[1].spans.back().style.bg, palette::kCardBg);
}

// A card's separator and right border stay in their columns whatever its texts hold:
// wide characters take two cells, an escape sequence none.
TEST(JobsDrawPieces, CardBordersKeepTheirColumnsWithWideAndEscapedNames) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {{"Nightly build", "a"},
                        {"夜間ビルド・日本語の名前がとても長いジョブ", "日本語"},
                        {"\x1b[31mred\x1b[0m \x1b]0;title\x07name", "\x1b[1mbold\x1b[0m"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRow row = nightly_job("me", c.id);
    row.name = c.name;
    row.summary = c.name;
    const auto lines = job_detail_lines(row, nullptr, 80, true, true, kNow, Clock::now());
    Buffer buf(Rect{0, 0, 80, static_cast<std::uint16_t>(lines.size())});
    for (std::size_t y = 0; y < lines.size(); ++y) platform::tui::set_line(buf, 0, static_cast<std::uint16_t>(y), lines[y], 80);
    const auto rows = kavro::test::rows_of(buf);
    // The box from its top border to its bottom one: the junction 1 + 32 cells past the
    // corner, the right border in the last cell.
    for (std::size_t y = 0; y < lines.size(); ++y) {
      const std::string joint = buf.cell(2 + 1 + 32, static_cast<std::uint16_t>(y))->symbol;
      const std::string edge = buf.cell(79, static_cast<std::uint16_t>(y))->symbol;
      // The top border's title may run over the junction: a long name is its text.
      if (y > 0) EXPECT_TRUE(joint == "┬" || joint == "│" || joint == "┴") << "row " << y << ": " << rows[y];
      EXPECT_TRUE(edge == "╮" || edge == "│" || edge == "╯") << "row " << y << ": " << rows[y];
    }
  }
}

// The job page's run cards and table measure in cells too.
TEST(JobsDrawPieces, RunCardRightBorderWithAWideName) {
  JobRunRow run;
  run.name = "夜間ビルド・日本語の名前";
  run.shortname = "\x1b[2mnightly\x1b[0m";
  run.status = "success";
  const auto lines = run_card(run, 60, true);
  Buffer buf(Rect{0, 0, 60, static_cast<std::uint16_t>(lines.size())});
  for (std::size_t y = 0; y < lines.size(); ++y) platform::tui::set_line(buf, 0, static_cast<std::uint16_t>(y), lines[y], 60);
  const auto rows = kavro::test::rows_of(buf);
  for (std::size_t y = 0; y < lines.size(); ++y) {
    const std::string edge = buf.cell(59, static_cast<std::uint16_t>(y))->symbol;
    EXPECT_TRUE(edge == "╮" || edge == "│" || edge == "╯") << "row " << y << ": " << rows[y];
  }
}

JobsState& with_rows(JobsState& s, std::vector<JobRow> rows) {
  s.show_all = true;
  s.replace_rows(std::move(rows), "me");
  return s;
}

TEST(JobsDrawList, ColumnsDropAndShrinkWithTheWidth) {
  JobsState s;
  JobRow r = nightly_job("me", "nightly-build");
  r.views = 12345;
  with_rows(s, {r});
  const auto visible = s.model().visible_rows();
  const auto titles = [&](std::size_t width) {
    return header_text(table_layout(s, visible, width, kNow), false);
  };
  EXPECT_NE(titles(240).find("NAME"), std::string::npos);
  const std::string narrow = titles(130);
  EXPECT_EQ(narrow.find("NAME"), std::string::npos);
  EXPECT_NE(narrow.find("VIEWS"), std::string::npos);
  const std::string narrower = titles(125);
  EXPECT_EQ(narrower.find("VIEWS"), std::string::npos);
  EXPECT_NE(narrower.find("ACTIVITY"), std::string::npos);
  const JobsTableLayout tight = table_layout(s, visible, 60, kNow);
  // At 60 whole columns go rather than narrow to stubs; the ID, STATUS and LAST RUN stay.
  for (const auto& [col, w] : tight.columns) EXPECT_GE(w, 3u);
  EXPECT_LT(tight.columns.size(), 10u);
  for (const JobColumn kept : {JobColumn::JobId, JobColumn::Status, JobColumn::LastRun}) {
    EXPECT_TRUE(std::ranges::any_of(tight.columns, [&](const auto& c) { return c.first == kept; }))
        << static_cast<int>(kept);
  }
  // Wide: what is left goes to NAME, so the header fills the width.
  EXPECT_EQ(cells_of(titles(240)), 240u);
}

// As in the other lists, a long ID (or name) is capped rather than taking the row, and
// SCHEDULE keeps its natural width or goes whole: a cron line cut short tells nothing.
TEST(JobsDrawList, LongIdsAreCappedAndScheduleNeverNarrows) {
  JobsState s;
  with_rows(s, {nightly_job("me", std::string(200, 'x')), nightly_job("me", "short")});
  const auto visible = s.model().visible_rows();
  const auto width_of_column = [](const JobsTableLayout& l, JobColumn c) {
    for (const auto& [col, w] : l.columns)
      if (col == c) return w;
    return std::size_t{0};
  };
  const JobsTableLayout wide = table_layout(s, visible, 160, kNow);
  EXPECT_LE(width_of_column(wide, JobColumn::JobId), 38u);
  for (const auto& [col, w] : wide.columns) EXPECT_GE(w, 4u) << static_cast<int>(col);
  const std::size_t natural = width_of_column(table_layout(s, visible, 400, kNow), JobColumn::Schedule);
  for (std::size_t width : {160u, 100u, 80u, 60u}) {
    const std::size_t schedule = width_of_column(table_layout(s, visible, width, kNow), JobColumn::Schedule);
    EXPECT_TRUE(schedule == 0 || schedule == natural) << width << ": " << schedule << " of " << natural;
  }
}

// Narrow windows: the job's ID keeps its width while the other columns give (SCHEDULE
// among them), down to where nothing else can.
TEST(JobsDrawList, TheJobIdKeepsItsWidthWhileOtherColumnsGive) {
  JobsState s;
  with_rows(s, {nightly_job("me", "nightly-build-2024")});
  const auto visible = s.model().visible_rows();
  const auto width_of_column = [](const JobsTableLayout& l, JobColumn c) {
    for (const auto& [col, w] : l.columns)
      if (col == c) return w;
    return std::size_t{0};
  };
  for (std::size_t width : {100u, 80u, 72u}) {
    const JobsTableLayout l = table_layout(s, visible, width, kNow);
    EXPECT_GE(width_of_column(l, JobColumn::JobId), 18u) << width;
    EXPECT_LE(width_of_column(l, JobColumn::Schedule), width_of_column(l, JobColumn::JobId)) << width;
    EXPECT_EQ(cells_of(header_text(l, false)), width) << width;
  }
  // Only once every other column is down to three does the ID narrow, to eight first.
  const JobsTableLayout tight = table_layout(s, visible, 50, kNow);
  EXPECT_GE(width_of_column(tight, JobColumn::JobId), 8u);
}

// At every width people use, SCHEDULE and LAST RUN show whole or not at all (a cron line
// or an age cut short tells nothing), and so does every other title; a schedule written
// as text is as wide as its longest value up to a cap.
TEST(JobsDrawList, ScheduleAndLastRunShowWholeAtEveryWidth) {
  JobsState s;
  JobRow cron = nightly_job("me", "nightly-build");
  cron.last_run_time = "2024-06-12T09:00:00Z";
  JobRow text = nightly_job("me", "weekly");
  text.schedule = "every monday";
  text.last_run_time = "2024-06-05T12:00:00Z";
  with_rows(s, {cron, text});
  for (const std::uint16_t width : {60, 80, 100, 120, 160}) {
    Buffer buf(Rect{0, 0, width, 4});
    render(buf, buf.area(), s, false, kNow);
    const auto rows = test::rows_of(buf);
    for (const std::string& line : rows) EXPECT_EQ(line.find("…"), std::string::npos) << width << "\n" << test::joined(rows);
    EXPECT_NE(rows[0].find("LAST RUN"), std::string::npos) << width;
    if (rows[0].find("SCHEDULE") != std::string::npos) {
      EXPECT_NE(rows[1].find("MIN HOUR DOM MON DOW"), std::string::npos) << width;
      EXPECT_NE(test::joined(rows).find("every monday"), std::string::npos) << width;
    }
  }
  // One long text does not take the row from every other column.
  JobRow long_text = nightly_job("me", "odd");
  long_text.schedule = std::string(120, 'w');
  with_rows(s, {long_text});
  const auto visible = s.model().visible_rows();
  const JobsTableLayout wide = table_layout(s, visible, 400, kNow);
  for (const auto& [col, w] : wide.columns) {
    if (col == JobColumn::Schedule) EXPECT_LE(w, 32u);
  }
}

// The list at the widths people use, with names that hold wide characters, combining
// marks and control characters: the cells are cut by display width after sanitising, so
// every column after them starts where its title does.
TEST(JobsDrawList, SnapshotsAt80And100Columns) {
  JobsState s;
  JobRow wide = nightly_job("me", "\u65e5\u672c\u8a9e");
  wide.name = "\u65e5\u672c\u8a9e\u306e\u540d\u524d";
  JobRow marks = nightly_job("ann", "cafe\u0301");
  marks.name = "Cafe\u0301 menu";
  JobRow controls = nightly_job("bob", "evil\x1b[31m");
  controls.name = "bad\x07name";
  controls.job_type = "ch\x1b]0;t\x07" "ains";
  with_rows(s, {wide, marks, controls});
  struct Case {
    std::uint16_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // SHARED and TRIGGER go whole rather than leave SCHEDULE cut short.
      {80,
       {"    JOB ID           TYPE    STATUS         SCHEDULE         NEXT RUN  LAST RUN",
        "                                       MIN HOUR DOM MON DOW",
        "›   @me/日本語       chains  success  */15    *   *   *   *   15m 00s",
        "    @ann/cafe\u0301        chains  success  */15    *   *   *   *   15m 00s",
        "    @bob/evil        chains  success  */15    *   *   *   *   15m 00s"}},
      {100,
       {"    JOB ID       TYPE    SHARED   STATUS   TRIGGER        SCHEDULE         NEXT RUN  RUNS  LAST RUN",
        "                                                     MIN HOUR DOM MON DOW",
        "›   @me/日本語   chains  - - - -  success  - - - -  */15    *   *   *   *   15m 00s     -",
        "    @ann/cafe\u0301    chains  - - - -  success  - - - -  */15    *   *   *   *   15m 00s     -",
        "    @bob/evil    chains  - - - -  success  - - - -  */15    *   *   *   *   15m 00s     -"}},
  };

  for (const Case& c : cases) {
    Buffer buf(Rect{0, 0, c.width, 5});
    render(buf, buf.area(), s, false, kNow);
    EXPECT_EQ(test::rows_of(buf), c.want) << c.width << "\n" << test::joined(test::rows_of(buf));
    const int type_x = test::x_of(buf, 0, "TY");
    ASSERT_GT(type_x, 0) << c.width;
    for (std::uint16_t y = 2; y < 5; ++y) {
      EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(type_x), y)->symbol, "c") << c.width << " row " << y;
    }
  }
}

// A row's texts are cleaned and measured once, when the rows change; a catalogue whose
// job changed shows the new texts, cleaned, in a column grown to them.
TEST(JobsDrawList, ARowThatChangedIsDrawnAnew) {
  JobsState s;
  JobRow r = nightly_job("me", "alpha");
  with_rows(s, {r});
  Buffer buf(Rect{0, 0, 240, 3});
  render(buf, buf.area(), s, false, kNow);
  EXPECT_NE(test::rows_of(buf)[2].find(" chains "), std::string::npos) << test::joined(test::rows_of(buf));
  EXPECT_NE(test::rows_of(buf)[2].find("Nightly build"), std::string::npos);
  r.name = "Weekly\r\nreport \x1b[31mfor all";
  r.job_type = "pipeline";
  with_rows(s, {r});
  buf.reset();
  render(buf, buf.area(), s, false, kNow);
  const std::string row = test::rows_of(buf)[2];
  EXPECT_EQ(row.find("Nightly build"), std::string::npos) << row;
  EXPECT_NE(row.find("Weeklyreport for all"), std::string::npos) << row;
  EXPECT_NE(row.find(" pipeline "), std::string::npos) << row;
  EXPECT_EQ(row.find(" chains "), std::string::npos) << row;
}

TEST(JobsDrawList, RowsEmptyAndLoadingScreens) {
  {
    JobsState s;
    Buffer buf(Rect{0, 0, 60, 8});
    render(buf, buf.area(), s, false, kNow);
    const auto rows = rows_of(buf);
    EXPECT_NE(rows[4].find("Loading your jobs…"), std::string::npos) << rows[4];
  }
  {
    JobsState s;
    with_rows(s, {});
    s.model().search.query = "/";
    Buffer buf(Rect{0, 0, 60, 8});
    render(buf, buf.area(), s, false, kNow);
    EXPECT_NE(rows_of(buf)[4].find("No jobs yet · press C to create one"), std::string::npos);
  }
  {
    JobsState s;
    JobRow a = nightly_job("me", "alpha");
    a.own_tags = {"fav"};
    with_rows(s, {a, nightly_job("ann", "beta")});
    s.model().marked.insert("me/alpha");
    Buffer buf(Rect{0, 0, 200, 6});
    render(buf, buf.area(), s, false, kNow);
    const auto rows = rows_of(buf);
    EXPECT_EQ(rows[0].substr(0, 10), "    JOB ID");
    EXPECT_NE(rows[1].find("MIN HOUR DOM MON DOW"), std::string::npos);
    EXPECT_EQ(rows[2].rfind("›*  @me/alpha         chains", 0), 0u) << rows[2];
    EXPECT_EQ(buf.cell(0, 2)->bg, palette::kMarkedCursorBg);
    EXPECT_EQ(rows[3].rfind("    @ann/beta", 0), 0u) << rows[3];
    EXPECT_NE(rows[2].find("*/15    *   *   *   *"), std::string::npos) << rows[2];
  }
}

TEST(JobsDrawPage, RunsTableNarrowAndWide) {
  JobsState s;
  with_rows(s, {nightly_job("me", "a")});
  s.open_page();
  JobRunRow run;
  run.name = "run-1";
  run.status = "failed";
  run.duration = 3725;
  run.created_by = "ann";
  s.store_runs("me/a", {run}, {}, 1);
  for (std::uint16_t width : {91, 92}) {  // the table is the frame's inside: 89 and 90
    Buffer buf(Rect{0, 0, width, 30});
    render(buf, buf.area(), s, false, kNow);
    const auto rows = rows_of(buf);
    std::string header, line;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i].find("STATUS") != std::string::npos && rows[i].find("STARTED") != std::string::npos) {
        header = rows[i];
        line = rows[i + 1];
      }
    }
    ASSERT_FALSE(header.empty()) << width;
    if (width == 91) {
      EXPECT_NE(header.find("OUT "), std::string::npos);
      EXPECT_EQ(header.find("OUTPUT"), std::string::npos);
    } else {
      EXPECT_NE(header.find("OUTPUT"), std::string::npos);
    }
    EXPECT_NE(line.find("FAILED"), std::string::npos) << line;
    EXPECT_NE(line.find("1h 2m"), std::string::npos);
    EXPECT_NE(line.find("@ann"), std::string::npos);
  }
}

TEST(JobsDrawPage, MissingHistoryShowsLoadingAndAGoneJobClosesThePage) {
  JobsState s;
  with_rows(s, {nightly_job("me", "a")});
  s.open_page();
  Buffer buf(Rect{0, 0, 100, 30});
  render(buf, buf.area(), s, false, kNow);
  bool loading = false;
  for (const auto& row : rows_of(buf)) loading = loading || row.find("RUNS  0 · ⠋ LOADING") != std::string::npos;
  EXPECT_TRUE(loading);
  s.replace_rows({nightly_job("me", "b")}, "me");
  s.page = s.page_of("me/a");
  Buffer again(Rect{0, 0, 100, 30});
  render(again, again.area(), s, false, kNow);
  EXPECT_FALSE(s.page.has_value());
}

// A count of one reads in the singular, and a name ending in a control introducer keeps
// the blank after it in the card's title.
TEST(JobsDrawPieces, OneViewOneRunAndATitleAfterAControl) {
  JobRow row = nightly_job("me", "a");
  row.views = 1;
  row.name = "xyzC1\u009b";
  const auto card = job_detail_lines(row, nullptr, 160, true, true, kNow, Clock::now());
  EXPECT_NE(text_of(card[0]).find("JOB · xyzC1 ─"), std::string::npos) << text_of(card[0]);
  std::string all;
  for (const Line& line : card) all += text_of(line) + "\n";
  EXPECT_NE(all.find("· 1 view"), std::string::npos) << all;
  EXPECT_EQ(all.find("1 views"), std::string::npos) << all;

  JobsState state;
  state.replace_rows({row}, "me");
  ASSERT_TRUE(state.open_page());
  state.store_runs(JobsState::row_key(row), {JobRunRow{}}, {}, 0);
  Buffer buf(Rect{0, 0, 100, 20});
  render_page(buf, buf.area(), state, row, false, kNow, Clock::now(), false);
  const std::string title = rows_of(buf)[0];
  EXPECT_NE(title.find("1 run "), std::string::npos) << title;
  EXPECT_EQ(title.find("1 runs"), std::string::npos) << title;
}

}  // namespace
}  // namespace kavro::apps::jobs::draw
