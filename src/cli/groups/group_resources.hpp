#pragma once
// The table of the resources shared into a group, and the topics of a group: whether an
// answer left replies out, and the text the threads are shown as.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/table.hpp"
#include "cli/listing/order.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::groups {

// What the table shows of a row of group_resource_row.
struct GroupResourceRow {
  std::string username, id, type, name, updated, uri, summary, last_run_time;
  bool fav = false;   // its "fav" holds "*"
  bool like = false;  // and "+"
  // Shared publicly, with collaborators, with a user group, with an organisation (the
  // first letter of each "shared" text: "p", "c", "@", "+").
  std::array<bool, 4> shared{};
  friend bool operator==(const GroupResourceRow&, const GroupResourceRow&) = default;
};
GroupResourceRow group_resource_compact(const Json& row);

// The rows of a long listing: each row's texts end to end in one buffer and a small
// record of where they end and of its marks, instead of eight strings a row.
class GroupResourceRows {
 public:
  enum Field : std::uint8_t { Username, Id, Type, Name, Updated, Uri, Summary, LastRunTime, kFields };
  struct Marks {
    bool fav = false;
    bool like = false;
    std::array<bool, 4> shared{};
  };

  // A row of these texts (in Field order) and marks; its texts are copied in.
  void add(const std::array<std::string_view, kFields>& texts, const Marks& marks);
  void add(const GroupResourceRow& row);
  // Room for texts of `bytes` in all: a buffer grown step by step copies every text made
  // so far into fresh memory at each step.
  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }

  std::size_t size() const { return rows_.size(); }
  std::string_view text(std::size_t row, Field field) const {
    const Entry& e = rows_[row];
    const std::uint32_t begin = field == 0 ? 0 : e.ends[field - 1];
    return std::string_view(text_.data() + e.begin + begin, e.ends[field] - begin);
  }
  const Marks& marks(std::size_t row) const { return rows_[row].marks; }
  GroupResourceRow row(std::size_t row) const;

  // The group-resource order: favourites, then liked ones, then the rest; newest first
  // within each (unreadable times last); rows alike keep the order they came in.
  std::vector<std::size_t> order() const;

 private:
  struct Entry {
    std::size_t begin = 0;                  // where the row's texts start in text_
    std::array<std::uint32_t, kFields> ends{};  // where each field ends, from begin
    Marks marks;
  };
  std::string text_;
  std::vector<Entry> rows_;
};

// The table of rows given as group_resource_row objects, in the order given (a test's
// view of the cells below).
Table group_resource_table(services::resource_catalog::Kind kind, std::span<const Json> rows, const Look& look);
// The table's cells, in one buffer, rows shown in `order` (each row once), and its columns.
output::TableCells group_resource_cells(services::resource_catalog::Kind kind, const GroupResourceRows& rows,
                                        std::span<const std::size_t> order, const Look& look);
std::vector<output::TableColumn> group_resource_columns(services::resource_catalog::Kind kind, const GroupResourceRows& rows,
                                                        const Look& look);

// A row's place in the group-resource order, from its marks and its "updated".
listing::FavUpdatedKey group_resource_order_key(bool fav, bool like, std::string_view updated);

// Whether a comment reports replies that the answer does not hold, here or below.
bool has_unfetched_replies(const Json& comment);

// The group's topics and their comment threads as text for the terminal, through the
// thread renderer of the resource comments.
std::string render_group_thread(const Json& topics, std::string_view me, const output::Palette& palette);

}  // namespace kavro::cli::groups
