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

// Where each member lies in its object's member list: small enough to keep with every row
// of a long listing, so that the row's object is found again without reading its names.
struct FieldSlots {
  static constexpr std::uint8_t kNone = 0xff;
  std::array<std::uint8_t, static_cast<std::size_t>(Field::count_)> at{};
  // False when a member lies beyond what a slot holds (or the slots were never taken).
  bool usable = false;
};

class FieldIndex {
 public:
  explicit FieldIndex(const nlohmann::ordered_json& object);
  // The same index from slots taken of this very object (FieldIndex::slots); unusable slots
  // read the object again.
  FieldIndex(const nlohmann::ordered_json& object, const FieldSlots& slots);

  // The member, or null when the object lacks it (or is no object).
  const nlohmann::ordered_json* get(Field field) const { return at_[static_cast<std::size_t>(field)]; }
  // The member's text when it is a string, else empty.
  std::string_view text(Field field) const;
  // The member when it is a non-negative integer, else 0.
  std::uint64_t count(Field field) const;
  const FieldSlots& slots() const { return slots_; }

 private:
  void read(const nlohmann::ordered_json& object);

  std::array<const nlohmann::ordered_json*, static_cast<std::size_t>(Field::count_)> at_{};
  FieldSlots slots_;
};

}  // namespace kavro::cli::listing
