/*
 * Checks the cells of job tables along two paths. The schedule tests number their schedule texts,
 * have the distinct ones prepared for a viewer's zone and a fixed moment, and read them back in
 * row order. The cell tests send one entry through the program's own table code and read a single
 * cell. The last test looks at the reference's schedule text, which involves neither a viewer zone
 * nor alignment with other rows.
 */
#include "cli/listing/job_rows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/listing/api_instant.hpp"
#include "cli/listing/program_table.hpp"
#include "cli/listing/reference_listing.hpp"
#include "cli/listing/rows.hpp"
#include "support/scoped_env.hpp"

namespace kavro::cli::listing {
namespace {

namespace rc = services::resource_catalog;

using api_instant::at;

// The local zone is an input here, because a viewer zone that is unknown or absent falls back to
// it. Setting TZ before each test body makes those results the same on every machine.
class JobRows : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TZ", "UTC"); }
  kavro::testing::ScopedEnv env_;
};

// The schedule cells of a table of jobs with these schedules, in order.
std::vector<std::string> texts(std::initializer_list<const char*> schedules, std::optional<std::string_view> viewer,
                               std::string_view now) {
  // Numbering has to finish before distinct() is read, since the table is prepared from the whole
  // set of texts. The result is indirect too: of_row gives a row's number, and that number, not
  // the row, indexes the cells.
  ScheduleNumbers numbers;
  std::vector<std::uint32_t> of_row;
  for (const char* s : schedules) of_row.push_back(numbers.number(s));
  const JobSchedules table = job_schedules(numbers.distinct(), of_row, viewer, at(now));
  std::vector<std::string> out;
  for (const std::uint32_t distinct : table.of_row) out.push_back(table.cells[distinct]);
  return out;
}

using Texts = std::vector<std::string>;

TEST_F(JobRows, FieldsAlignAndZonesMoveIntoTheViewersZone) {
  // 06:00 in Kolkata, five and a half hours ahead of UTC, is 00:30 in London in winter. The hour
  // is padded to two characters because the other row has 12 there. The second schedule names no
  // zone and stays as it is.
  EXPECT_EQ(texts({"TZ=Asia/Kolkata 0 6 * * *", "30 12 1 * *"}, "Europe/London", "2025-01-15T12:00:00Z"),
            (Texts{"30  0 * * *", "30 12 1 * *"}));
  // Summer: London is an hour ahead of UTC.
  EXPECT_EQ(texts({"TZ=Asia/Kolkata 0 6 * * *"}, "Europe/London", "2025-07-15T12:00:00Z"), (Texts{"30 1 * * *"}));
  // An unknown viewer zone falls back to the local zone (UTC here).
  EXPECT_EQ(texts({"TZ=Asia/Kolkata 0 6 * * *"}, "Nowhere/Town", "2025-01-15T12:00:00Z"), (Texts{"30 0 * * *"}));
  EXPECT_EQ(texts({"TZ=Asia/Kolkata 0 6 * * *"}, std::nullopt, "2025-01-15T12:00:00Z"), (Texts{"30 0 * * *"}));
}

// In each case the zone prefix is dropped from the cell and the fields stay. A time moves only if
// the zone is known and both minute and hour are plain numbers, so steps and ranges block it.
// 03:00 in Tokyo is 18:00 UTC the day before, which neither a fixed day of the month nor a weekday
// written as a name can follow.
TEST_F(JobRows, FieldsStayAsWrittenWhenTheyCannotMove) {
  const char* now = "2025-01-15T12:00:00Z";
  EXPECT_EQ(texts({"Tz=Asia/Tokyo 0 6 * * *"}, "UTC", now), (Texts{"0 6 * * *"}));  // only TZ= and tz= name a zone
  EXPECT_EQ(texts({"TZ=Mars/Base 0 6 * * *"}, "UTC", now), (Texts{"0 6 * * *"}));
  EXPECT_EQ(texts({"TZ= 0 6 * * *"}, "UTC", now), (Texts{"0 6 * * *"}));
  EXPECT_EQ(texts({"TZ=Asia/Tokyo */5 6 * * *"}, "UTC", now), (Texts{"*/5 6 * * *"}));
  EXPECT_EQ(texts({"TZ=Asia/Tokyo 0 1-3 * * *"}, "UTC", now), (Texts{"0 1-3 * * *"}));
  EXPECT_EQ(texts({"TZ=Asia/Tokyo 0 3 1 * *"}, "UTC", now), (Texts{"0 3 1 * *"}));  // day shift with a day of month
  EXPECT_EQ(texts({"TZ=Asia/Tokyo 0 3 * * MON"}, "UTC", now), (Texts{"0 3 * * MON"}));
}

// A time that crosses midnight takes a numeric weekday with it, modulo 7. Sunday 0 at 03:00 in
// Tokyo becomes 18:00 on day 6, and Saturday 6 at 22:00 in New York becomes 03:00 on day 0. A "*"
// needs no change. Signed numbers wrap first: -1 is day 6, and one day back gives 5.
TEST_F(JobRows, DayShiftMovesTheWeekday) {
  const char* now = "2025-01-15T12:00:00Z";
  EXPECT_EQ(texts({"TZ=Asia/Tokyo 0 3 * * 0"}, "UTC", now), (Texts{"0 18 * * 6"}));
  EXPECT_EQ(texts({"TZ=Asia/Tokyo 0 3 * * *"}, "UTC", now), (Texts{"0 18 * * *"}));
  EXPECT_EQ(texts({"TZ=America/New_York 0 22 * * 6"}, "UTC", now), (Texts{"0 3 * * 0"}));
  EXPECT_EQ(texts({"TZ=Asia/Tokyo +0 +27 * * -1"}, "UTC", now), (Texts{"0 18 * * 5"}));  // 27 mod 24 = 3
}

TEST_F(JobRows, DaylightSavingGapKeepsTheFields) {
  // 02:30 does not exist in Oslo on 31 March 2024.
  EXPECT_EQ(texts({"TZ=Europe/Oslo 30 2 * * *"}, "UTC", "2024-03-31T12:00:00Z"), (Texts{"30 2 * * *"}));
  // One day later 02:30 exists again, two hours ahead of UTC, so it becomes 00:30. The offset thus
  // depends on the date of "now".
  EXPECT_EQ(texts({"TZ=Europe/Oslo 30 2 * * *"}, "UTC", "2024-04-01T12:00:00Z"), (Texts{"30 0 * * *"}));
  // 02:30 happens twice on 27 October 2024: the earlier one (CEST) is used.
  EXPECT_EQ(texts({"TZ=Europe/Oslo 30 2 * * *"}, "UTC", "2024-10-27T12:00:00Z"), (Texts{"30 0 * * *"}));
}

TEST_F(JobRows, SchedulesThatAreNotFiveFieldsAreShownAsWritten) {
  EXPECT_EQ(texts({"*/5 * * *", "0 12 * * *", "  ", "a b c d e f"}, "UTC", "2025-01-15T12:00:00Z"),
            (Texts{"*/5 * * *", "0 12 * * *", "-  - - - -", "a b c d e f"}));
}

// The cell of a job table with this one entry.
std::string job_cell(const char* entry, std::string_view key, const output::Palette& palette = output::kPlainPalette) {
  // The clock stands at 12:00 UTC, and the expected times below are counted from it. An empty
  // result can mean an empty cell or a key the table lacks.
  testing::ProgramOptions options;
  options.palette = palette;
  const std::string entries = std::string("[") + entry + "]";
  return testing::program_table(rc::Kind::Job, Json::parse(entries), at("2025-06-15T12:00:00Z"), options).cell(0, key);
}

TEST_F(JobRows, Cells) {
  // The text is trimmed and matched in any case, so this job counts as paused and has no next run,
  // while its schedule is still shown.
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 0 13 * * *", "enabled": " Paused "})", "next_run"), "--");
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 0 13 * * *", "enabled": " Paused "})", "schedule"), "0 13 * * *");
  // The boolean false does not pause a job, unlike the text "off" below. From 12:00 to 13:00 is
  // one hour.
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 0 13 * * *", "enabled": false})", "next_run"), "1h 00m");
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 0 13 * * *", "enabled": "off"})", "next_run"), "--");
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 0 13 * * *", "enabled": "yes"})", "next_run"), "1h 00m");
  // A missing schedule is decided before the enabled state, so the cell is empty instead of "--".
  EXPECT_EQ(job_cell(R"({"schedule": "", "enabled": "0"})", "next_run"), "");
  // Minute 99 can't occur, so no next run can be worked out.
  EXPECT_EQ(job_cell(R"({"schedule": "TZ=UTC 99 * * * *"})", "next_run"), "?");
  // Triggers have fixed places, in the order mail, schedule, api, commit, with a dash for those
  // not set. The order in the entry plays no part, and the number 3 is ignored.
  EXPECT_EQ(job_cell(R"({"triggers": ["MAIL", "api", 3]})", "triggers"), "M - A -");
  EXPECT_EQ(job_cell(R"({"triggers": ["schedule", "commit"]})", "triggers", output::kColourPalette),
            "- \x1b[94mS\x1b[39m - \x1b[93mC\x1b[39m");
  EXPECT_EQ(job_cell(R"({"job_steps": 4})", "steps"), ":4");
  // A current step without a total shows 0 for the total. A negative step, below, counts as not
  // given.
  EXPECT_EQ(job_cell(R"({"current_step": 2})", "steps"), "2:0");
  EXPECT_EQ(job_cell(R"({"current_step": -1, "job_steps": 3})", "steps"), ":3");
  EXPECT_EQ(job_cell(R"({"run_count": 1234})", "runs"), "1.2k");
  EXPECT_EQ(job_cell(R"({"run_count": 0})", "runs"), "-");
  EXPECT_EQ(job_cell(R"("not a record")", "runs"), "-");  // as the rows of any entry without a count
  EXPECT_EQ(job_cell(R"({"last_run_time": "2025-06-15T07:00:00Z"})", "last_run"), "5 hrs ago");
  EXPECT_EQ(job_cell(R"({"last_run_time": "2025-06-15T11:00:00Z"})", "last_run"), "1 hour ago");
  EXPECT_EQ(job_cell(R"({})", "last_run"), "");
  // The colour is chosen whatever the case of the status, but the text is shown as it was written.
  // An unlisted or missing status gets no colour codes at all.
  for (auto [status, colour] : {std::pair{"Success", "\x1b[92m"}, {"running", "\x1b[94m"}, {"FAILURE", "\x1b[91m"},
                                {"disable", "\x1b[93m"}, {"Disabled", "\x1b[93m"}}) {
    const std::string doc = std::string(R"({"last_run_status": ")") + status + "\"}";
    EXPECT_EQ(job_cell(doc.c_str(), "last_run_status", output::kColourPalette),
              std::string(colour) + status + "\x1b[39m");
  }
  EXPECT_EQ(job_cell(R"({"last_run_status": "queued"})", "last_run_status", output::kColourPalette), "queued");
  EXPECT_EQ(job_cell(R"({})", "last_run_status", output::kColourPalette), "");
}

// The reference's schedule text of a job without the table's prepared texts.
TEST_F(JobRows, ScheduleTextWithoutPreparedTexts) {
  EXPECT_EQ(reference::plain_schedule_text(" tz=Europe/Oslo 1 2 3 4 5 "), "1 2 3 4 5");
  // With four fields this is not a schedule that can be split, so only the outer spaces go and the
  // double space inside stays.
  EXPECT_EQ(reference::plain_schedule_text(" 1 2  3 4 "), "1 2  3 4");
  EXPECT_EQ(reference::plain_schedule_text(""), "- - - - -");
  EXPECT_EQ(reference::plain_schedule_text("Tz=x 1  2 3 4 5"), "1 2 3 4 5");
}

}  // namespace
}  // namespace kavro::cli::listing
