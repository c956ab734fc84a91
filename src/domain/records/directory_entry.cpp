/*
 * Reads one directory entry from JSON through a record reader, and offers the same reading under
 * the tagged read_json name with the default form.
 */
#include "domain/records/directory_entry.hpp"

namespace kavro::domain::records {

std::expected<DirectoryEntry, json::Error> read_directory_entry(const json::Value& value, json::RecordForm form) {
  auto r = json::RecordReader::open(value, "DirectoryEntry", {"name", "permissions"}, form);
  if (!r) return std::unexpected(std::move(r.error()));
  DirectoryEntry entry;
  // The name is required, while permissions are read as defaulted. Neither read is checked here;
  // the outcome is what finish returns.
  entry.name = r->required<std::string>("name");
  entry.permissions = r->defaulted<std::vector<std::string>>("permissions");
  return r->finish(std::move(entry));
}

std::expected<DirectoryEntry, json::Error> read_json(const json::Value& value, json::Tag<DirectoryEntry>) {
  return read_directory_entry(value);
}

}  // namespace kavro::domain::records
