/*
 * Orders and describes repository rows for a list, and keeps the cursors of the list and of a
 * one-repository browser valid while their data changes. The free functions are the comparators
 * and the texts derived from a row; the list's constructor hands the key, search and filter
 * functions to the shared list component, which calls back into them. Row changes go through
 * edit_rows, which raises the revision that the component reads. In the browser, refs arrive
 * first, a commit choice then resets the tree, and folder listings are stored one by one as they
 * load. Cursors are plain positions, so they are clamped or found again after a change.
 */
#include "apps/repos/list_state.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "services/filter.hpp"

namespace kavro::apps::repos::state {

namespace text = platform::text;

namespace {

// The list component and remove_key both use this key, so a row is found by the same text it was
// listed under.
std::string key_of(const RepoRow& row) { return domain::repos::repo_key(row.owner, row.id); }

bool has_tag(const RepoRow& row, std::string_view tag) { return std::ranges::find(row.tags, tag) != row.tags.end(); }

// The lower rank sorts first. A row tagged both "fav" and "like" ranks 0, because "fav" is tested
// first.
int tag_rank(const RepoRow& row) {
  if (has_tag(row, "fav")) return 0;
  if (has_tag(row, "like")) return 1;
  return 2;
}

// "%a, %d %b %Y %H:%M:%S UTC", the weekday read but not checked against the date.
std::optional<std::int64_t> rfc2822_utc(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  const std::string copy(text);
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (std::sscanf(copy.c_str(), "%3s %d %3s %d %d:%d:%d UTC%n", weekday, &day, month, &year, &hour, &minute, &second,
                  &used) != 7 ||
      static_cast<std::size_t>(used) != copy.size() || copy.find(',') != 3)
    return std::nullopt;
  (void)tm;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (kMonths[i] == month) m = i;
  if (m < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(m + 1)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::int64_t timestamp_seconds(std::string_view text) {
  if (auto parsed = common::time_format::parse_api_timestamp(text)) return parsed->seconds.time_since_epoch().count();
  if (auto legacy = rfc2822_utc(text)) return *legacy;
  // The comparators put larger times first, so the smallest value sends unreadable times to the
  // end. Two such rows tie and are ordered by the next criterion.
  return std::numeric_limits<std::int64_t>::min();
}

bool compare_rows(const RepoRow& a, const RepoRow& b) {
  if (a.mine != b.mine) return a.mine;
  if (int ra = tag_rank(a), rb = tag_rank(b); ra != rb) return ra < rb;
  if (auto ta = timestamp_seconds(a.updated), tb = timestamp_seconds(b.updated); ta != tb) return ta > tb;
  if (a.owner != b.owner) return a.owner < b.owner;
  // Owner and id settle what is left, so rows with equal times keep a fixed order between
  // refreshes.
  return a.id < b.id;
}

bool compare_branches(const BranchItem& a, const BranchItem& b) {
  auto group = [](const BranchItem& x) { return x.name == "main" ? 0 : x.name == "master" ? 1 : 2; };
  if (int ga = group(a), gb = group(b); ga != gb) return ga < gb;
  return a.name < b.name;
}

bool compare_commits(const CommitItem& a, const CommitItem& b) {
  if (auto ta = timestamp_seconds(a.last_modified), tb = timestamp_seconds(b.last_modified); ta != tb) return ta > tb;
  return a.id < b.id;
}

bool compare_tree_entries(const TreeEntry& a, const TreeEntry& b) {
  if (a.is_file != b.is_file) return !a.is_file;
  const int lowered = text::to_ascii_lower(a.name).compare(text::to_ascii_lower(b.name));
  if (lowered != 0) return lowered < 0;
  // Names that differ only in case still need an order: "README" and "readme" tie above, and the
  // byte comparison puts "README" first.
  return a.name < b.name;
}

// Reduces the statuses of a row's images to one, the most pressing winning: one Ready and one
// Failed image give Failed. A status that does not parse counts as Unbuilt.
std::optional<BuildStatus> build_status(const RepoRow& row) {
  // Indexed by the enum's value, so the array must grow with any status numbered 5 or higher.
  bool seen[5] = {};
  for (const domain::repos::RepoImage& image : row.images) {
    const BuildStatus s = parse_build_status(image.status).value_or(BuildStatus::Unbuilt);
    seen[static_cast<int>(s)] = true;
  }
  for (BuildStatus s : {BuildStatus::Building, BuildStatus::Failed, BuildStatus::Stale, BuildStatus::Ready})
    if (seen[static_cast<int>(s)]) return s;
  // Reached with no images or with only unbuilt ones. The type then decides: "image" and "pod"
  // rows are Unbuilt, and other types have no status even if they list unbuilt images.
  const std::string type = text::to_ascii_lower(text::trim(row.type));
  if (type == "image" || type == "pod") return BuildStatus::Unbuilt;
  return std::nullopt;
}

std::string_view build_word(const RepoRow& row) {
  const auto status = build_status(row);
  return status ? status_word(*status) : std::string_view("n/a");
}

std::vector<std::string> image_labels(const RepoRow& row) {
  std::vector<std::string> labels;
  for (const domain::repos::RepoImage& image : row.images)
    for (const std::string& label : image.labels)
      if (std::string_view t = text::trim(label); !t.empty()) labels.emplace_back(t);
  std::ranges::sort(labels);
  // unique drops only neighbouring duplicates, so the sort has to come first.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

// The keys are the names a filter can refer to and differ from the fields in places: "uri" holds
// the url, and "fav" holds the marks derived from the tags. The ordered object keeps the keys in
// the order set here.
nlohmann::ordered_json filter_record(const RepoRow& row) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["id"] = row.id;
  record["name"] = row.name;
  record["type"] = row.type;
  record["summary"] = row.summary;
  record["uri"] = row.url;
  record["updated"] = row.updated;
  record["public"] = row.is_public;
  record["shared"] = services::filter::share_names(row.is_public, row.shared);
  record["fav"] = services::filter::social_marks(row.tags);
  record["status"] = std::string(build_word(row));
  return record;
}

// Joins the fields with spaces so that words of neighbouring fields don't run together. The build
// word is included, so a search for "n/a" matches rows without a status.
std::string search_text(const RepoRow& row) {
  std::string out;
  for (const std::string* field : {&row.owner, &row.id, &row.name, &row.summary, &row.description, &row.type})
    out.append(*field).push_back(' ');
  for (std::size_t i = 0; i < row.tags.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(row.tags[i]);
  }
  out.push_back(' ');
  out.append(build_word(row));
  out.push_back(' ');
  const std::vector<std::string> labels = image_labels(row);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(labels[i]);
  }
  return out;
}

// The text must not point into the vector itself, because erasing moves the strings while they are
// still being compared.
void remove_text(std::vector<std::string>& texts, std::string_view t) {
  std::erase_if(texts, [&](const std::string& x) { return x == t; });
}

// ---- The list ----

ReposState::ReposState()
    : list(view_contract::List<RepoRow>::Config{
          .key = key_of,
          .search_text = search_text,
          .filter_record = filter_record,
          .in_scope = [this](const RepoRow& row) { return !own_scope || all_owners || row.mine; },
          .expanded_height = kExpandedHeight,
          .revision = [this] { return revision(); },
          .rows_revision = [this] { return rows_revision_; }}) {}

void ReposState::select_key(const std::optional<std::string>& key) {
  model().select_key(key);
}

void ReposState::replace_rows(std::vector<RepoRow> rows, std::string_view user) {
  // Read before the rows change, since the cursor's position may belong to another row afterwards.
  const auto kept = selected_key();
  // Must precede the sort, which looks at this flag first.
  for (RepoRow& row : rows) row.mine = text::equals_ignoring_ascii_case(row.owner, user);
  std::erase_if(rows, [](const RepoRow& row) { return has_tag(row, "ignore"); });
  std::ranges::stable_sort(rows, compare_rows);
  edit_rows() = std::move(rows);
  model().rows_replaced();
  model().loading = false;
  // Without an earlier selection, or when its row can't be selected any more, the cursor goes to
  // the top.
  if (!kept || !model().select_visible_key(*kept)) {
    model().selected = 0;
    model().clamp_selection();
  }
}

void ReposState::set_user(std::string_view user) {
  for (RepoRow& row : edit_rows()) row.mine = row.owner == user;
  // The flag decides which rows are in scope, so the visible list may have become shorter than the
  // cursor's position.
  model().clamp_selection();
}

void ReposState::remove_key(std::string_view key) {
  std::erase_if(edit_rows(), [&](const RepoRow& row) { return key_of(row) == key; });
  model().expanded.erase(std::string(key));
  model().clamp_selection();
}

// ---- The browser ----

view_contract::lazy_tree::TreeAccess<TreeEntry> tree_access() {
  view_contract::lazy_tree::TreeAccess<TreeEntry> access;
  // The view points into the entry, so it is valid only as long as the entry is.
  access.name = [](const TreeEntry& e) { return std::string_view(e.name); };
  access.is_folder = [](const TreeEntry& e) { return !e.is_file; };
  access.glyphs = &view_contract::lazy_tree::kNarrowGlyphs;
  return access;
}

RepoBrowser::RepoBrowser(RepoRow row) : repo(std::move(row)), tree(tree_access()) {}

void RepoBrowser::apply_refs(std::vector<BranchItem> new_branches, std::vector<CommitItem> new_commits) {
  std::ranges::stable_sort(new_branches, compare_branches);
  std::ranges::stable_sort(new_commits, compare_commits);
  branches = std::move(new_branches);
  commits = std::move(new_commits);
  refs_loading = false;
  // Keeps the position, not the branch: cursor 5 with three branches becomes 2. The empty case is
  // separate because 0 - 1 would wrap to a huge index.
  branch_cursor = std::min(branch_cursor, branches.empty() ? 0 : branches.size() - 1);
  commit_cursor = std::min(commit_cursor, commits.empty() ? 0 : commits.size() - 1);
}

// An explicit candidate wins over the commit under the cursor. With neither, as before any commits
// have arrived, there is nothing to open.
std::optional<std::string> RepoBrowser::commit_to_open(std::optional<std::string> candidate) const {
  if (candidate) return candidate;
  if (commit_cursor < commits.size()) return commits[commit_cursor].id;
  return std::nullopt;
}

// Moves both ref cursors to the first entry matching the commit; a cursor without a match stays
// where it is. The loops compare against the argument, so it is moved from only after them.
void RepoBrowser::reset_for_commit(std::string new_commit) {
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].id == new_commit) {
      commit_cursor = i;
      break;
    }
  for (std::size_t i = 0; i < branches.size(); ++i)
    if (branches[i].commit == new_commit) {
      branch_cursor = i;
      break;
    }
  commit = std::move(new_commit);
  message.clear();
  tree.reset();
  tree_cursor = 0;
  preview = FilePreview{};
  view = PreviewView{};
  // Comes after the reset so that the loading mark belongs to the new commit's tree. The empty
  // path is the top folder.
  tree.mark_loading("");
}

void RepoBrowser::store_listing(const std::string& path, std::vector<TreeEntry> entries) {
  std::optional<std::string> remembered;
  if (auto line = selected_line()) remembered = line->path;
  std::ranges::stable_sort(entries, compare_tree_entries);
  tree.store_listing(path, std::move(entries));
  if (remembered) {
    const TreeLines lines = tree_lines();
    if (auto at = view_contract::lazy_tree::find_line(*lines, *remembered)) tree_cursor = *at;
  }
  // Covers the case where the remembered path is no longer among the lines.
  clamp_tree_cursor();
}

void RepoBrowser::fail_listing(const std::string& path, std::string text) { tree.fail_listing(path, std::move(text)); }

TreeLines RepoBrowser::tree_lines() const {
  // The lines depend on the search query, so a tree cursor counts lines of the filtered tree and
  // needs clamping when the query changes.
  return tree.lines(view_contract::lazy_tree::search_text(search.query));
}

std::optional<TreeLine> RepoBrowser::selected_line() const {
  const TreeLines lines = tree_lines();
  if (tree_cursor >= lines->size()) return std::nullopt;
  return (*lines)[tree_cursor];
}

std::optional<std::string> RepoBrowser::toggle_folder() {
  const auto line = selected_line();
  if (!line || line->entry.is_file) return std::nullopt;
  if (tree.expanded.contains(line->path)) {
    tree.collapse(line->path);
    // Closing a folder removes the lines below it, which can leave fewer lines than before.
    clamp_tree_cursor();
    return std::nullopt;
  }
  tree.expanded.insert(line->path);
  // The expanded set is edited directly here, so the generation is raised by hand.
  ++tree.generation;
  // A path is returned only if the caller still has to fetch the listing; a folder loaded earlier
  // opens at once.
  if (!tree.is_loaded(line->path)) return line->path;
  return std::nullopt;
}

void RepoBrowser::clamp_tree_cursor() {
  const std::size_t n = tree_lines()->size();
  tree_cursor = std::min(tree_cursor, n == 0 ? 0 : n - 1);
}

std::size_t RepoBrowser::loaded_entry_total() const {
  std::size_t total = 0;
  // Counts closed folders' entries too and ignores the search, so the total can exceed the number
  // of visible lines.
  for (const auto& [path, entries] : tree.listings) total += entries.size();
  return total;
}

std::uint64_t RepoBrowser::preview_line_count() const {
  const std::string& t = preview.content;
  if (t.empty()) return 0;
  std::uint64_t n = static_cast<std::uint64_t>(std::ranges::count(t, '\n'));
  // Adds the last line when no newline ends it: "a\nb" and "a\nb\n" both give 2, and "\n" alone
  // gives 1.
  if (t.back() != '\n') ++n;
  return n;
}

platform::tui::Line PreviewLines::line(std::size_t index) const {
  // The highlighting leaves out a last line holding nothing; it shows blank.
  if (code && index < code->size()) return code->line(index);
  // The index must be below line_count(), as it is not checked here.
  const std::size_t start = starts[index];
  const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : text.size();
  return platform::tui::Line(platform::tui::Span(text.substr(start, end - start)));
}

}  // namespace kavro::apps::repos::state
