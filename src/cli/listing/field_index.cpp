/*
 * Turns a JSON object into a table of pointers indexed by Field, filled in one walk over its
 * members. Building from the object alone matches each member name against the known ones and
 * notes the position at which each field was found; building from such noted positions goes
 * straight to the members and compares no names. The accessors read through the table and give an
 * empty text or 0 when a member is missing or of another type. The table points into the object,
 * so the object has to outlive the index and keep its member list unchanged.
 */
#include "cli/listing/field_index.hpp"

#include <cstring>
#include <optional>

#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

// Whether `k` is `name`: with the length known when compiling, the comparison is a few
// word compares instead of a call.
template <std::size_t N>
bool is(std::string_view k, const char (&name)[N]) {
  // N counts the literal's terminating zero: "id" has N = 3 and is compared over 2 bytes. The size
  // test stands first so that memcmp does not read past the end of k.
  return k.size() == N - 1 && std::memcmp(k.data(), name, N - 1) == 0;
}

// By length first: a member name is then compared with at most a handful of names.
std::optional<Field> field_of(std::string_view k) {
  switch (k.size()) {
    case 2: return is(k, "id") ? std::optional(Field::id) : std::nullopt;
    case 3:
      if (is(k, "fav")) return Field::fav;
      if (is(k, "uri")) return Field::uri;
      if (is(k, "url")) return Field::url;
      if (is(k, "cpu")) return Field::cpu;
      return std::nullopt;
    case 4:
      if (is(k, "name")) return Field::name;
      if (is(k, "type")) return Field::type;
      if (is(k, "tags")) return Field::tags;
      if (is(k, "disk")) return Field::disk;
      if (is(k, "repo")) return Field::repo;
      return std::nullopt;
    case 5:
      if (is(k, "build")) return Field::build;
      if (is(k, "dirty")) return Field::dirty;
      return std::nullopt;
    case 6:
      switch (k[0]) {
        case 'a': return is(k, "author") ? std::optional(Field::author) : std::nullopt;
        case 's':
          if (is(k, "shared")) return Field::shared;
          if (is(k, "social")) return Field::social;
          if (is(k, "status")) return Field::status;
          return std::nullopt;
        case 'p': return is(k, "public") ? std::optional(Field::public_) : std::nullopt;
        case 't': return is(k, "topics") ? std::optional(Field::topics) : std::nullopt;
        case 'm': return is(k, "memory") ? std::optional(Field::memory) : std::nullopt;
        case 'i': return is(k, "images") ? std::optional(Field::images) : std::nullopt;
        case 'l': return is(k, "labels") ? std::optional(Field::labels) : std::nullopt;
        case '_':
          if (is(k, "_views")) return Field::views_;
          if (is(k, "_likes")) return Field::likes_;
          if (is(k, "_owner")) return Field::owner_;
          return std::nullopt;
        default: return std::nullopt;
      }
    case 7:
      if (is(k, "updated")) return Field::updated;
      if (is(k, "summary")) return Field::summary;
      if (is(k, "enabled")) return Field::enabled;
      if (is(k, "running")) return Field::running;
      return std::nullopt;
    case 8:
      if (is(k, "schedule")) return Field::schedule;
      if (is(k, "triggers")) return Field::triggers;
      return std::nullopt;
    case 9:
      if (is(k, "image_ref")) return Field::image_ref;
      if (is(k, "run_count")) return Field::run_count;
      if (is(k, "job_steps")) return Field::job_steps;
      if (is(k, "_comments")) return Field::comments_;
      if (is(k, "_dislikes")) return Field::dislikes_;
      return std::nullopt;
    case 12: return is(k, "current_step") ? std::optional(Field::current_step) : std::nullopt;
    case 13:
      if (is(k, "computer_type")) return Field::computer_type;
      if (is(k, "last_run_time")) return Field::last_run_time;
      return std::nullopt;
    case 15: return is(k, "last_run_status") ? std::optional(Field::last_run_status) : std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

FieldIndex::FieldIndex(const nlohmann::ordered_json& object) { read(object); }

FieldIndex::FieldIndex(const nlohmann::ordered_json& object, const FieldSlots& slots) {
  if (!slots.usable || !object.is_object()) {
    read(object);
    return;
  }
  const auto& members = object.get_ref<const nlohmann::ordered_json::object_t&>();
  for (std::size_t f = 0; f < at_.size(); ++f) {
    const std::uint8_t slot = slots.at[f];
    // The bound keeps the access inside the list. The name at that position is not compared, so
    // slots taken of another object would yield wrong members without any sign of it.
    if (slot != FieldSlots::kNone && slot < members.size()) at_[f] = &(members.begin() + slot)->second;
  }
  slots_ = slots;
}

void FieldIndex::read(const nlohmann::ordered_json& object) {
  slots_.at.fill(FieldSlots::kNone);
  // Holds until a known field turns up too far back. Something that is no object keeps usable
  // slots, all of them kNone.
  slots_.usable = true;
  if (!object.is_object()) return;
  std::size_t position = 0;
  for (const auto& [key, value] : object.get_ref<const nlohmann::ordered_json::object_t&>()) {
    // Counts unknown and repeated members too, because a slot is a position in the full member
    // list.
    const std::size_t here = position++;
    const auto field = field_of(key);
    if (!field) continue;
    auto& slot = at_[static_cast<std::size_t>(*field)];
    if (slot) continue;  // the first of a repeated key, as a lookup by name finds it
    slot = &value;
    // Positions 0 to 254 fit; 255 is kNone itself, so a known field first found there or later
    // makes the whole set unusable.
    if (here < FieldSlots::kNone) slots_.at[static_cast<std::size_t>(*field)] = static_cast<std::uint8_t>(here);
    else slots_.usable = false;
  }
}

std::string_view FieldIndex::text(Field field) const {
  const auto* value = get(field);
  if (!value || !value->is_string()) return {};
  // The view points into the string inside the JSON object and lives no longer than that string.
  return value->get_ref<const std::string&>();
}

std::uint64_t FieldIndex::count(Field field) const {
  const auto* value = get(field);
  std::uint64_t out = 0;
  // A missing member and a failed conversion both give 0; a caller that must tell them from a real
  // 0 has to use get.
  if (!value || !as_count(*value, out)) return 0;
  return out;
}

}  // namespace kavro::cli::listing
