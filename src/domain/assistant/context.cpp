/*
 * Reads the service's account of an attached context from JSON: a mode and a list of resources.
 * Both read_json overloads open a record reader with the known field names, fill a plain struct
 * field by field, and let finish produce the result.
 */
#include "domain/assistant/context.hpp"

#include <utility>

namespace kavro::domain::assistant {

namespace {

// Only checks the word. The `true` is a placeholder that the caller discards, since the struct has
// no field for the kind.
std::expected<bool, json::Error> read_space_kind(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  const auto& word = value.get_ref<const std::string&>();
  if (word != "space") return std::unexpected(json::unknown_variant(word, {"space"}));
  return true;
}

}  // namespace

std::expected<VerifiedVeltrinResource, json::Error> read_json(const json::Value& value,
                                                              json::Tag<VerifiedVeltrinResource>) {
  auto r = json::RecordReader::open(value, "VerifiedVeltrinResource",
                                    {"kind", "path", "selected_paths", "mount_path", "mount_mode"});
  if (!r) return std::unexpected(std::move(r.error()));
  VerifiedVeltrinResource out;
  (void)r->required_with("kind", read_space_kind);
  // No field is checked on its own after reading; what the caller gets, record or error, is what
  // finish returns.
  out.path = r->required<std::string>("path");
  out.selected_paths = r->defaulted<std::vector<std::string>>("selected_paths");
  out.mount_path = r->defaulted<std::string>("mount_path");
  out.mount_mode = r->defaulted<std::string>("mount_mode");
  return r->finish(std::move(out));
}

// The unused tag argument is what tells the two overloads apart, as C++ cannot overload on the
// return type alone.
std::expected<VerifiedVeltrinContext, json::Error> read_json(const json::Value& value,
                                                             json::Tag<VerifiedVeltrinContext>) {
  auto r = json::RecordReader::open(value, "VerifiedVeltrinContext", {"mode", "resources"});
  if (!r) return std::unexpected(std::move(r.error()));
  VerifiedVeltrinContext out;
  out.mode = r->defaulted<std::string>("mode");
  out.resources = r->defaulted<std::vector<VerifiedVeltrinResource>>("resources");
  return r->finish(std::move(out));
}

}  // namespace kavro::domain::assistant
