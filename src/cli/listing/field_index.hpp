#pragma once
// The members of a listing entry or row document by name, found in one pass over the
// object: rows are read field by field, and looking each field up by name would walk the
// member list once per field.
#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::cli::listing {

enum class Field : std::uint8_t {
  id, author, name, summary, url, uri, updated, type, computer_type, shared, public_, tags, social, topics,
  fav, views_, comments_, likes_, dislikes_, owner_,
  last_run_status, last_run_time, schedule, enabled, status, image_ref, memory, disk, repo,
  run_count, job_steps, current_step, cpu, running, dirty, triggers, labels, build, images,
  count_  // number of fields
};

class FieldIndex {
 public:
  explicit FieldIndex(const nlohmann::ordered_json& object);

  // The member, or null when the object lacks it (or is no object).
  const nlohmann::ordered_json* get(Field field) const { return at_[static_cast<std::size_t>(field)]; }
  // The member's text when it is a string, else empty.
  std::string_view text(Field field) const;
  // The member when it is a non-negative integer, else 0.
  std::uint64_t count(Field field) const;

 private:
  std::array<const nlohmann::ordered_json*, static_cast<std::size_t>(Field::count_)> at_{};
};

}  // namespace kavro::cli::listing
