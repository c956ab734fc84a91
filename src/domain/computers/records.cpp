/*
 * Turns response text into typed records, and an envelope into either its data or a worded
 * failure. Each reader opens a RecordReader with its record's name and member names, fills the
 * record member by member and lets finish settle the result; nested records and lists are read by
 * their own types' readers. The two decode functions run this over a whole body and carry a
 * json::Error on as a DecodeError. judge_envelope comes last, taking that result as it stands,
 * failure included.
 */
#include "domain/computers/records.hpp"

#include <fmt/format.h>

namespace kavro::domain::computers {

// The argument goes unnamed because the cause is left out on purpose of this text: whoever needs
// the detail has to read DecodeError::cause.
std::string to_string(const DecodeError&) { return "error decoding response body"; }

std::expected<GqlError, json::Error> read_json(const json::Value& value, json::Tag<GqlError>) {
  auto r = json::RecordReader::open(value, "GqlError", {"message"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlError e;
  e.message = r->required<std::string>("message");
  // The getters above hand back plain values with no check after them, so a failed member can only
  // come to light here; finish has to be the last step.
  return r->finish(std::move(e));
}

std::expected<GqlComputer, json::Error> read_json(const json::Value& value, json::Tag<GqlComputer>) {
  // The names match the getters below one for one, so a member added to or dropped from one must
  // change in the other too.
  auto r = json::RecordReader::open(
      value, "GqlComputer",
      {"id", "shortname", "name", "summary", "updated", "public", "computer_type", "status", "running", "dirty",
       "image_ref", "cpu", "memory", "disk", "network", "booted_at", "shared", "tags", "author"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlComputer c;
  c.id = r->defaulted<std::string>("id");
  c.shortname = r->optional<std::string>("shortname");
  c.name = r->optional<std::string>("name");
  c.summary = r->optional<std::string>("summary");
  c.updated = r->defaulted<std::string>("updated");
  c.is_public = r->defaulted<bool>("public", false);
  c.computer_type = r->optional<std::string>("computer_type");
  c.status = r->optional<std::string>("status");
  // Kept optional so that an answer without the member stays distinct from one that says false,
  // unlike "public", which falls back to false.
  c.running = r->optional<bool>("running");
  c.dirty = r->optional<bool>("dirty");
  c.image_ref = r->optional<std::string>("image_ref");
  c.cpu = r->optional<double>("cpu");
  c.memory = r->optional<std::string>("memory");
  c.disk = r->optional<std::string>("disk");
  c.network = r->optional<std::string>("network");
  c.booted_at = r->optional<std::string>("booted_at");
  c.shared = r->defaulted<std::vector<GqlShare>>("shared");
  c.tags = r->defaulted<std::vector<GqlTag>>("tags");
  c.author = r->required_with("author", &records::read_named_author);
  return r->finish(std::move(c));
}

std::expected<GqlImage, json::Error> read_json(const json::Value& value, json::Tag<GqlImage>) {
  auto r = json::RecordReader::open(value, "GqlImage", {"id", "repo", "status", "labels", "author"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlImage i;
  i.id = r->defaulted<std::string>("id");
  i.repo = r->defaulted<std::string>("repo");
  i.status = r->defaulted<std::string>("status");
  i.labels = r->defaulted<std::vector<std::string>>("labels");
  i.author = r->required_with("author", &records::read_named_author);
  return r->finish(std::move(i));
}

std::expected<GqlSpace, json::Error> read_json(const json::Value& value, json::Tag<GqlSpace>) {
  auto r = json::RecordReader::open(value, "GqlSpace", {"id", "name", "summary", "author"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlSpace s;
  s.id = r->defaulted<std::string>("id");
  s.name = r->optional<std::string>("name");
  s.summary = r->optional<std::string>("summary");
  s.author = r->required_with("author", &records::read_named_author);
  return r->finish(std::move(s));
}

std::expected<GqlData, json::Error> read_json(const json::Value& value, json::Tag<GqlData>) {
  auto r = json::RecordReader::open(value, "GqlData", {"computers", "images", "spaces"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlData d;
  d.computers = r->defaulted<std::vector<GqlComputer>>("computers");
  d.images = r->defaulted<std::vector<GqlImage>>("images");
  d.spaces = r->defaulted<std::vector<GqlSpace>>("spaces");
  return r->finish(std::move(d));
}

std::expected<GqlEnvelope, json::Error> read_json(const json::Value& value, json::Tag<GqlEnvelope>) {
  auto r = json::RecordReader::open(value, "GqlEnvelope", {"data", "errors"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlEnvelope e;
  // Optional where the lists are defaulted: judge_envelope has to tell missing data from data
  // whose lists are all empty.
  e.data = r->optional<GqlData>("data");
  e.errors = r->defaulted<std::vector<GqlError>>("errors");
  return r->finish(std::move(e));
}

namespace {

template <class T>
std::expected<T, DecodeError> decode(std::string_view body) {
  auto read = json::read_text<T>(body);
  if (!read) return std::unexpected(DecodeError{json::to_string(read.error())});
  // The value is moved into a new expected because `read` carries a different error type and
  // cannot be returned as it is.
  return std::move(*read);
}

}  // namespace

std::expected<GqlEnvelope, DecodeError> decode_envelope(std::string_view body) { return decode<GqlEnvelope>(body); }

std::expected<std::vector<DirectoryEntry>, DecodeError> decode_directory_entries(std::string_view body) {
  return decode<std::vector<DirectoryEntry>>(body);
}

// The order of the tests decides the outcome: a failed decode first, since there is no envelope to
// look into, then errors, then missing data.
std::expected<GqlData, EnvelopeFailure> judge_envelope(std::expected<GqlEnvelope, DecodeError> envelope,
                                                       std::string_view subject) {
  using Kind = EnvelopeFailure::Kind;
  if (!envelope) {
    return std::unexpected(
        EnvelopeFailure{Kind::Invalid, fmt::format("{} response was invalid: {}", subject, to_string(envelope.error()))});
  }
  // Errors win over data: an answer with both, and messages "a" and "b", fails with the text "a,
  // b" and its data is dropped.
  if (!envelope->errors.empty()) {
    std::string joined;
    for (const GqlError& e : envelope->errors) {
      if (!joined.empty()) joined += ", ";
      joined += e.message;
    }
    // The text is empty when every message is, so callers should tell failures apart by kind.
    return std::unexpected(EnvelopeFailure{Kind::Errors, std::move(joined)});
  }
  if (!envelope->data) {
    return std::unexpected(EnvelopeFailure{Kind::NoData, fmt::format("{} response contained no data", subject)});
  }
  return std::move(*envelope->data);
}

}  // namespace kavro::domain::computers
