#include "cli/listing/field_index.hpp"

#include <algorithm>
#include <utility>

#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

struct Name {
  std::string_view key;
  Field field;
};

// Sorted by key, for a binary search.
constexpr auto kNames = [] {
  std::array<Name, static_cast<std::size_t>(Field::count_)> names{{
      {"_comments", Field::comments_},
      {"_dislikes", Field::dislikes_},
      {"_likes", Field::likes_},
      {"_owner", Field::owner_},
      {"_views", Field::views_},
      {"author", Field::author},
      {"build", Field::build},
      {"computer_type", Field::computer_type},
      {"cpu", Field::cpu},
      {"current_step", Field::current_step},
      {"dirty", Field::dirty},
      {"disk", Field::disk},
      {"enabled", Field::enabled},
      {"fav", Field::fav},
      {"id", Field::id},
      {"image_ref", Field::image_ref},
      {"images", Field::images},
      {"job_steps", Field::job_steps},
      {"labels", Field::labels},
      {"last_run_status", Field::last_run_status},
      {"last_run_time", Field::last_run_time},
      {"memory", Field::memory},
      {"name", Field::name},
      {"public", Field::public_},
      {"repo", Field::repo},
      {"run_count", Field::run_count},
      {"running", Field::running},
      {"schedule", Field::schedule},
      {"shared", Field::shared},
      {"social", Field::social},
      {"status", Field::status},
      {"summary", Field::summary},
      {"tags", Field::tags},
      {"topics", Field::topics},
      {"triggers", Field::triggers},
      {"type", Field::type},
      {"updated", Field::updated},
      {"uri", Field::uri},
      {"url", Field::url},
  }};
  return names;
}();

static_assert(std::is_sorted(kNames.begin(), kNames.end(), [](const Name& a, const Name& b) { return a.key < b.key; }));

}  // namespace

FieldIndex::FieldIndex(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.get_ref<const nlohmann::ordered_json::object_t&>()) {
    const std::string_view k = key;
    auto it = std::lower_bound(kNames.begin(), kNames.end(), k, [](const Name& n, std::string_view x) { return n.key < x; });
    if (it == kNames.end() || it->key != k) continue;
    auto& slot = at_[static_cast<std::size_t>(it->field)];
    if (!slot) slot = &value;  // the first of a repeated key, as a lookup by name finds it
  }
}

std::string_view FieldIndex::text(Field field) const {
  const auto* value = get(field);
  if (!value || !value->is_string()) return {};
  return value->get_ref<const std::string&>();
}

std::uint64_t FieldIndex::count(Field field) const {
  const auto* value = get(field);
  std::uint64_t out = 0;
  if (!value || !as_count(*value, out)) return 0;
  return out;
}

}  // namespace kavro::cli::listing
