#pragma once
// What the jobs window derives from one job row: its status word, whether its enabled
// setting reads as enabled, the list order, the record the filters read and the text the
// search looks in; and the key of a run inside its job. Pure functions of the rows.
#include <compare>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/jobs/records.hpp"

namespace kavro::domain::jobs::state {

using records::JobRow;
using records::JobRunRow;

// False exactly for "0", "off", "false", "paused" and "disabled" (trimmed, any letter case).
bool is_enabled(std::string_view text);
// "paused", "disabled", else the last run's status, else "never".
std::string status_label(const JobRow& row);
// Mine first, then favourites, then liked, then the latest update, owner and id.
std::weak_ordering compare_rows(const JobRow& a, const JobRow& b);
// The record the list's filters are evaluated on.
nlohmann::ordered_json filter_record(const JobRow& row);
// Owner, id, name, summary, description, type, status word, schedule, triggers and own
// tags, joined by blanks.
std::string search_text(const JobRow& row);
// The short name when it is not blank, else the name, a NUL and the start time: two
// pages name the same run alike.
std::string run_key(const JobRunRow& run);
// Sorted, repeats dropped.
void sort_unique(std::vector<std::string>& texts);

}  // namespace kavro::domain::jobs::state
