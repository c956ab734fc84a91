/*
 * Decides which columns a document listing shows for each kind, in what order, and how each is
 * aligned, coloured, kept or dropped. Small helpers build one column each from a title and a key,
 * and kind_columns lists them from left to right. The key ties a column to its cells: the table's
 * cell store is set up from these keys before rows are added. The marker column is chosen only
 * once the rows are known, and chain_columns then puts it in front.
 */
#include <fmt/format.h>

#include <utility>

#include "cli/listing/order.hpp"
#include "cli/listing/rows.hpp"

namespace kavro::cli::listing {

namespace {

namespace rc = services::resource_catalog;
using output::Align;
using output::TableColumn;

TableColumn column(std::string title, std::string_view key) {
  TableColumn c;
  c.title = std::move(title);
  c.key = key;
  return c;
}

// Changes the caller's column and returns a reference to it, so the column needs a name first; the
// `shared` lambda returns by value and so copies it out before its local ends.
TableColumn& keep(TableColumn& c) {
  c.keep = true;
  return c;
}

// A shrink of 0 is the default; of the columns made here only the name passes 1. The priorities in
// use are 4 for activity, 3 for views and 2 for name.
TableColumn droppable(std::string title, std::string_view key, std::uint8_t priority, std::uint8_t shrink = 0,
                      Align align = Align::Left) {
  TableColumn c = column(std::move(title), key);
  c.drop_priority = priority;
  c.shrink = shrink;
  c.align = align;
  return c;
}

// With an empty colour the column stays the same as one made by column().
TableColumn coloured(std::string title, std::string_view key, std::string_view colour) {
  TableColumn c = column(std::move(title), key);
  if (!colour.empty()) c.color = colour;
  return c;
}

TableColumn aligned(std::string title, std::string_view key, Align align) {
  TableColumn c = column(std::move(title), key);
  c.align = align;
  return c;
}

}  // namespace

// The title is blanks alone: 3 when the rows hold only stars or only pluses, 4 when they hold
// both. With neither there is no column at all.
std::optional<TableColumn> marker_column(bool any_star, bool any_plus) {
  if (!any_star && !any_plus) return std::nullopt;
  TableColumn c = column(std::string(2 + (any_star ? 1 : 0) + (any_plus ? 1 : 0), ' '), "fav");
  c.blank_rule = true;
  c.no_gap = true;
  return c;
}

std::vector<TableColumn> kind_columns(const rc::ResourceKind& kind, const output::Palette& palette) {
  const std::string id_title = fmt::format("{} ID", kind.capital);
  std::vector<TableColumn> columns;
  auto shared = [] {
    TableColumn c = column("Shared", "shared");
    return keep(c);
  };
  auto activity = [](std::string title = "Activity", Align align = Align::Left) {
    return droppable(std::move(title), "activity", 4, 0, align);
  };
  auto views = [](std::string title = "Views", Align align = Align::Left) {
    return droppable(std::move(title), "views", 3, 0, align);
  };
  auto name = [](std::string title = "Name") { return droppable(std::move(title), "name", 2, 1); };
  switch (kind.kind) {
    case rc::Kind::Job: {
      // Named rather than built in the list because it needs both `keep` and a centred title,
      // which is set apart from the alignment of its cells.
      TableColumn schedule = column("Schedule", "schedule");
      keep(schedule);
      schedule.title_align = Align::Centre;
      columns = {column(id_title, "id"),
                 coloured("Type", "type", palette.cyan),
                 shared(),
                 column("Status", "last_run_status"),
                 column("Trigger", "triggers"),
                 schedule,
                 aligned("Next Run", "next_run", Align::Right),
                 aligned("Steps", "steps", Align::Right),
                 aligned("Runs", "runs", Align::Right),
                 activity(),
                 views(),
                 name(),
                 last_run_column()};
      break;
    }
    case rc::Kind::Space:
      columns = {column(id_title, "id"), shared(), activity(), views(), name(), column("Updated", "updated")};
      break;
    // Titles are upper case for this kind. `shared` takes no title, so its key and `keep` are
    // repeated here, while the other lambdas take the title and right alignment as arguments.
    case rc::Kind::Repo: {
      TableColumn shared_upper = column("SHARED", "shared");
      keep(shared_upper);
      TableColumn image = column("IMAGE", "images");
      keep(image);
      image.shrink = 1;
      columns = {column("REPO ID", "id"),
                 column("TYPE", "type"),
                 shared_upper,
                 column("BUILD", "build"),
                 image,
                 activity("ACTIVITY", Align::Right),
                 views("VIEWS", Align::Right),
                 name("NAME"),
                 aligned("UPDATED", "updated", Align::Right)};
      break;
    }
    case rc::Kind::Computer: {
      TableColumn image = column("Image", "image_ref");
      image.shrink = 1;
      columns = {column(id_title, "id"),
                 coloured("Type", "type", palette.cyan),
                 shared(),
                 name(),
                 column("Status", "status"),
                 image,
                 aligned("Cpu", "cpu", Align::Right),
                 aligned("Mem", "memory", Align::Right),
                 aligned("Disk", "disk", Align::Right),
                 column("Updated", "updated")};
      break;
    }
    case rc::Kind::Image: {
      TableColumn labels = column("Labels", "labels");
      labels.shrink = 1;
      columns = {column(id_title, "id"), shared(),       name(), column("Repo", "repo"), column("Status", "status"),
                 labels,                 column("Updated", "updated")};
      break;
    }
    default: {
      // The visual kinds' vocabulary, for callers that list them as documents.
      columns = {column(id_title, "id"), column("Type", "type"), shared(), activity(), views(), name(),
                 column("Updated", "updated")};
      break;
    }
  }
  return columns;
}

// Without a marker the columns pass through unchanged; with one, the 13 job columns become 14 and
// "fav" comes first, as in the key list of the document table.
std::vector<TableColumn> chain_columns(std::optional<TableColumn> marker, std::vector<TableColumn> columns) {
  if (!marker) return columns;
  columns.insert(columns.begin(), std::move(*marker));
  return columns;
}

}  // namespace kavro::cli::listing
