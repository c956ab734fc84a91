/*
 * Filters entries and reads their cells straight from the JSON through a FieldIndex. The filter
 * test comes first and may leave behind a half-made row with owner, markers, counts and build
 * state; entry_row makes it where the test did not. For a row that stays, resolve_entry_fields
 * must run next, then use_entry_owner_id where the owner form is wanted, and after these the sort
 * key, id and cells can be read. Rows hold views and pointers instead of copies, so what they
 * refer to must stay alive while they are used.
 */
#include "cli/listing/entry_rows.hpp"

#include "cli/listing/text.hpp"
#include "common/timestamps.hpp"
#include "services/filter/marks.hpp"

namespace kavro::cli::listing {

namespace {

namespace rc = services::resource_catalog;

// Filters and cells both choose the member here, so a computer's type is the same text in either.
Field type_field(const rc::ResourceKind& kind) {
  return kind.kind == rc::Kind::Computer ? Field::computer_type : Field::type;
}

// The entry as the record filter reads it: a flat record of the entry's own texts (under
// the names the table uses: "uri" for its "url"), copies of some members whatever their
// type, and worked-out ones ("_owner", "fav", "shared", the counts, a repository's "build"
// and "images").
// The row's members that are worked out (owner, markers, counts, build state) are made on
// the first question that needs them: most filters test the entry's own texts only.
class EntryFilterRow final : public services::filter::RowReader {
 public:
  // Keeps references, so the arguments must outlive the reader. `row` belongs to the caller:
  // whatever is worked out during the test is still there afterwards.
  EntryFilterRow(const Json& entry, const FieldIndex& fields, const rc::ResourceKind& kind,
                 const ImageGroups* groups, std::optional<EntryRow>& row)
      : entry_(entry), e_(fields), kind_(kind), groups_(groups), made_(row) {}

  // The returned view may point into `storage`, which must then live and stay unchanged as long as
  // the view is read. The marker and label branches append, so `storage` has to arrive empty.
  // Empty text answers an unknown column as well as an absent member.
  std::string_view member_text(const std::string& column, std::string& storage) const override {
    // Tried before row() so that a filter on the entry's own texts leaves the row unmade.
    if (auto field = text_field(column)) return e_.text(*field);
    const EntryRow& row_ = row();
    if (column == "_owner") return row_.owner;
    if (column == "fav") {
      if (row_.fav & kFavStar) storage += '*';
      if (row_.fav & kFavPlus) storage += '+';
      return storage;
    }
    if (column == "shared") {
      // Joined with single spaces: bits 13 read "public @ +".
      for (std::string_view marker : share_marker_texts(row_.shared)) {
        if (!storage.empty()) storage += ' ';
        storage += marker;
      }
      return storage;
    }
    const std::uint64_t* count = column == "_views"      ? &row_.counts.views
                                 : column == "_comments" ? &row_.counts.comments
                                 : column == "_likes"    ? &row_.counts.likes
                                 : column == "_dislikes" ? &row_.counts.dislikes
                                                         : nullptr;
    if (count) {
      // A count of zero gives "0", not empty text, so a filter can tell it from a missing member.
      storage = std::to_string(*count);
      return storage;
    }
    // Copies of the entry's members, whatever their kind; absent when the entry lacks them.
    for (auto [key, field] : {std::pair{"run_count", Field::run_count}, std::pair{"job_steps", Field::job_steps},
                              std::pair{"current_step", Field::current_step}, std::pair{"cpu", Field::cpu},
                              std::pair{"triggers", Field::triggers}, std::pair{"labels", Field::labels}}) {
      if (column != key) continue;
      const Json* value = e_.get(field);
      if (!value) return {};
      // A string is handed out where it stands; other JSON types are first written as text into
      // `storage`.
      if (value->is_string()) return value->get_ref<const std::string&>();
      storage = services::filter::value_text(*value);
      return storage;
    }
    if (column == "running" || column == "dirty") {
      const Json* value = e_.get(column == "running" ? Field::running : Field::dirty);
      // Absent and non-boolean values read "false", so these two columns are never empty.
      return value && value->is_boolean() && value->get<bool>() ? "true" : "false";
    }
    if (kind_.kind == rc::Kind::Repo) {
      if (column == "build") return row_.build;
      // Without a group the column falls through to the empty text at the end.
      if (column == "images" && row_.group) {
        for (const auto& label : row_.group->labels) {
          if (!storage.empty()) storage += ' ';
          storage += label;
        }
        return storage;
      }
    }
    return {};
  }

  std::string_view string_member(std::string_view key) const override {
    if (key == "id") return e_.text(Field::id);
    if (key == "name") return e_.text(Field::name);
    if (key == "type") return e_.text(type_field(kind_));
    return {};
  }

  std::string mark_text(services::filter::ColumnRule rule) const override {
    namespace marks = services::filter::marks;
    // Called for its effect of filling made_, so that the pointer below is not null in the Shared
    // case. The other rules leave the row unmade and must not read `made`.
    if (rule == services::filter::ColumnRule::Shared) row();
    const EntryRow* made = made_ ? &*made_ : nullptr;
    switch (rule) {
      case services::filter::ColumnRule::Shared:
        // The slots are fixed, with a dash for a bit not set: bits 13 fill them with P, -, @ and
        // +.
        return marks::four_slots(made->shared & kSharePublic ? 'P' : '-', made->shared & kShareCode ? 'C' : '-',
                                 made->shared & kShareGroup ? '@' : '-', made->shared & kShareOrg ? '+' : '-');
      // The record has neither "public" nor relationship members.
      case services::filter::ColumnRule::Public: return "-";
      case services::filter::ColumnRule::Relation: return marks::four_slots('-', '-', '-', '-');
      case services::filter::ColumnRule::Triggers: return marks::triggers_of_member(e_.get(Field::triggers));
      case services::filter::ColumnRule::Member: break;
    }
    return {};
  }

 private:
  // Document members that hold the entry's text of a member.
  std::optional<Field> text_field(std::string_view column) const {
    static constexpr std::pair<std::string_view, Field> kTexts[] = {
        {"id", Field::id},         {"name", Field::name},           {"summary", Field::summary},
        {"uri", Field::url},       {"updated", Field::updated},     {"last_run_status", Field::last_run_status},
        {"last_run_time", Field::last_run_time}, {"schedule", Field::schedule}, {"enabled", Field::enabled},
        {"status", Field::status}, {"image_ref", Field::image_ref}, {"memory", Field::memory},
        {"disk", Field::disk},     {"repo", Field::repo}};
    // Kept out of the table because the member depends on the kind.
    if (column == "type") return type_field(kind_);
    for (const auto& [key, field] : kTexts) {
      if (key == column) return field;
    }
    return std::nullopt;
  }

  // Fills the caller's optional although the method is const, which works because made_ is a
  // reference. A row that is already there is reused unchecked, so it must have been made from
  // this same entry.
  const EntryRow& row() const {
    if (!made_) made_ = entry_row(entry_, e_, kind_, groups_);
    return *made_;
  }

  const Json& entry_;
  const FieldIndex& e_;
  const rc::ResourceKind& kind_;
  const ImageGroups* groups_;
  std::optional<EntryRow>& made_;
};

}  // namespace

// The owner has to be set before the repository branch, which looks the images up by it. With null
// `groups` a repository still gets a state, "unbuilt" or "n/a" by its type. The id and sort key
// stay at their defaults until resolve_entry_fields.
EntryRow entry_row(const Json& entry, const FieldIndex& e, const rc::ResourceKind& kind, const ImageGroups* groups) {
  EntryRow row;
  row.entry = &entry;
  if (const Json* author = e.get(Field::author)) row.owner = member_text(*author, "username");
  row.shared = share_marker_bits(e);
  row.fav = fav_bits(e);
  row.counts = entry_counts(e);
  if (kind.kind == rc::Kind::Repo) {
    row.group = repo_image_group(groups, row.owner, e.text(Field::id));
    row.build = repo_build_state(row.group, e.text(Field::type));
  }
  return row;
}

bool entry_matches(const Json& entry, const FieldIndex& fields, const rc::ResourceKind& kind,
                   const ImageGroups* groups, std::span<const services::filter::PreparedFilter> filters,
                   std::optional<EntryRow>& row) {
  // The reader is a temporary that ends with this call; what it worked out survives in `row`.
  return services::filter::matches_all(EntryFilterRow(entry, fields, kind, groups, row), filters);
}

FavUpdatedKey entry_sort_key(const EntryRow& row) { return row.sort_key; }

// The owner form is a view into the row itself, so moving or changing the row can invalidate it.
std::string_view entry_id(const EntryRow& row) {
  return row.owner_id.empty() ? row.id : std::string_view(row.owner_id);
}

// Reads row.id, so it has no effect before resolve_entry_fields. Owner " Ann" and id "tool" give
// "@Ann/tool"; if either is blank the row keeps its plain id. Calling it again rebuilds the same
// text.
void use_entry_owner_id(EntryRow& row) {
  const std::string_view owner = trim_white(row.owner);
  const std::string_view id = trim_white(row.id);
  if (owner.empty() || id.empty()) return;
  // Appended piece by piece: assigning the literal made g++ 12 warn of a copy of
  // impossible size.
  row.owner_id.clear();
  row.owner_id += '@';
  row.owner_id += owner;
  row.owner_id += '/';
  row.owner_id += id;
}

void resolve_entry_fields(EntryRow& row, const FieldIndex& e) {
  row.id = e.text(Field::id);
  // Rank 0 is a star, 1 a plus, 2 neither; an entry with both marks ranks 0. The fav bits must
  // therefore be set already.
  row.sort_key = FavUpdatedKey{(row.fav & kFavStar) ? 0 : (row.fav & kFavPlus) ? 1 : 2, std::nullopt};
  // A time that does not parse leaves `updated` empty, and the row keeps its rank.
  if (auto t = common::time_format::parse_api_timestamp(e.text(Field::updated))) {
    row.sort_key.updated = std::pair{t->seconds, t->fraction};
  }
}

DocumentFields entry_fields(const EntryRow& row, const FieldIndex& e, const rc::ResourceKind& kind,
                            std::uint32_t shown_keys) {
  // Each member read is a visit to the entry's memory: only those of shown cells are read.
  auto shown = [shown_keys](std::size_t key) { return shown_keys == 0 || (shown_keys >> key & 1u) != 0; };
  auto text_if = [&](std::size_t key, Field field) { return shown(key) ? e.text(field) : std::string_view(); };
  // These three cells draw on a common set of job members, so showing one of them loads the whole
  // set.
  const bool job = shown(key_number("last_run_status")) || shown(key_number("schedule")) || shown(key_number("next_run"));
  DocumentFields f;
  // Values already in the row are copied whether shown or not, as they cost no read of the entry.
  f.star = row.fav & kFavStar;
  f.plus = row.fav & kFavPlus;
  f.id = entry_id(row);
  f.type = text_if(key_number("type"), type_field(kind));
  f.name = text_if(key_number("name"), Field::name);
  f.summary = text_if(key_number("summary"), Field::summary);
  f.uri = text_if(key_number("uri"), Field::url);
  f.image_ref = text_if(key_number("image_ref"), Field::image_ref);
  f.repo = text_if(key_number("repo"), Field::repo);
  f.build = row.build;
  f.status = text_if(key_number("status"), Field::status);
  f.updated = text_if(key_number("updated"), Field::updated);
  f.memory = text_if(key_number("memory"), Field::memory);
  f.disk = text_if(key_number("disk"), Field::disk);
  f.shared = row.shared;
  f.views = row.counts.views;
  if (job) {
    f.last_run_status = e.text(Field::last_run_status);
    f.schedule = e.text(Field::schedule);
    f.enabled = e.text(Field::enabled);
    f.last_run_time = e.text(Field::last_run_time);
    f.job_steps = e.count(Field::job_steps);
    f.run_count = e.count(Field::run_count);
    f.triggers = e.get(Field::triggers);
    f.current_step = e.get(Field::current_step);
  }
  if (shown(key_number("cpu"))) f.cpu = e.get(Field::cpu);
  if (shown(key_number("labels"))) f.labels = e.get(Field::labels);
  // Static, so the pointer stays valid after the return. A repository without images gets this
  // empty list instead of null, while other kinds keep the field's default.
  static const std::vector<std::string> kNoLabels;
  if (kind.kind == rc::Kind::Repo) f.image_labels = row.group ? &row.group->labels : &kNoLabels;
  return f;
}

}  // namespace kavro::cli::listing
