#pragma once
// The records the computers backend reads from the service's answers: the GraphQL
// envelope of the catalogue and create-options queries, and folder listings. Values are
// kept exactly as sent (nothing trimmed or parsed); what they mean is for the readers'
// callers. Any rule broken anywhere fails the whole answer with one decoding failure,
// "error decoding response body", whose cause says which rule and where.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/records/directory_entry.hpp"
#include "domain/records/sharing.hpp"
#include "platform/json/read.hpp"

namespace kavro::domain::computers {

struct GqlError {
  std::string message;
};

using records::GqlAuthor;
using records::GqlShare;
using records::GqlTag;

// One computer of "query AccessibleComputers"; the reduced query leaves `network` and
// `booted_at` absent.
struct GqlComputer {
  std::string id;
  std::optional<std::string> shortname;
  std::optional<std::string> name;
  std::optional<std::string> summary;
  std::string updated;
  bool is_public = false;  // "public"
  std::optional<std::string> computer_type;
  std::optional<std::string> status;
  std::optional<bool> running;
  std::optional<bool> dirty;
  std::optional<std::string> image_ref;
  std::optional<double> cpu;  // any JSON number
  std::optional<std::string> memory;
  std::optional<std::string> disk;
  std::optional<std::string> network;
  std::optional<std::string> booted_at;
  std::vector<GqlShare> shared;
  std::vector<GqlTag> tags;
  GqlAuthor author;
};

struct GqlImage {
  std::string id;
  std::string repo;
  std::string status;
  std::vector<std::string> labels;
  GqlAuthor author;
};

struct GqlSpace {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> summary;
  GqlAuthor author;
};

// One record for both queries: the lists a query does not ask for stay empty.
struct GqlData {
  std::vector<GqlComputer> computers;
  std::vector<GqlImage> images;
  std::vector<GqlSpace> spaces;
};

struct GqlEnvelope {
  std::optional<GqlData> data;
  std::vector<GqlError> errors;
};

using records::DirectoryEntry;

// Why an answer did not read; shown only as "error decoding response body".
struct DecodeError {
  std::string cause;
};
std::string to_string(const DecodeError& error);

std::expected<GqlEnvelope, DecodeError> decode_envelope(std::string_view body);
std::expected<std::vector<DirectoryEntry>, DecodeError> decode_directory_entries(std::string_view body);

// How a consumer judges a read envelope: the reader's failure, the joined GraphQL
// error messages, or no data. `subject` is "Computer list" or "Create options".
struct EnvelopeFailure {
  enum class Kind { Invalid, Errors, NoData };
  Kind kind = Kind::Invalid;
  std::string text;
};
std::expected<GqlData, EnvelopeFailure> judge_envelope(std::expected<GqlEnvelope, DecodeError> envelope,
                                                       std::string_view subject);

// The readers of the records above, for platform::json::read.
namespace json = platform::json;
std::expected<GqlError, json::Error> read_json(const json::Value& value, json::Tag<GqlError>);
std::expected<GqlComputer, json::Error> read_json(const json::Value& value, json::Tag<GqlComputer>);
std::expected<GqlImage, json::Error> read_json(const json::Value& value, json::Tag<GqlImage>);
std::expected<GqlSpace, json::Error> read_json(const json::Value& value, json::Tag<GqlSpace>);
std::expected<GqlData, json::Error> read_json(const json::Value& value, json::Tag<GqlData>);
std::expected<GqlEnvelope, json::Error> read_json(const json::Value& value, json::Tag<GqlEnvelope>);

}  // namespace kavro::domain::computers
