/*
 * Turns the JSON objects of a conversation's transcript into the plain records declared in the
 * header. The functions share one shape: open a reader over the value with the record's name and
 * keys, return early if that fails, fill a fresh record key by key, then hand it to finish.
 * Records nest through the same set of overloads: an item reads its injected batches, a batch its
 * user messages, and a message its images.
 */
#include "domain/assistant/items.hpp"

#include <utility>

namespace kavro::domain::assistant {

std::expected<SulvaneImage, json::Error> read_json(const json::Value& value, json::Tag<SulvaneImage>) {
  // The list holds the same names as the field reads below; keep the two in step when a key is
  // added or renamed.
  auto r = json::RecordReader::open(value, "SulvaneImage", {"media_type", "data_url"});
  if (!r) return std::unexpected(std::move(r.error()));
  SulvaneImage out;
  // A field read hands back a plain value, so it cannot report a failure here. The outcome for the
  // record as a whole is what finish returns.
  out.media_type = r->defaulted<std::string>("media_type");
  out.data_url = r->defaulted<std::string>("data_url");
  return r->finish(std::move(out));
}

std::expected<UserIntent, json::Error> read_json(const json::Value& value, json::Tag<UserIntent>) {
  auto r = json::RecordReader::open(value, "UserIntent", {"text", "images"});
  if (!r) return std::unexpected(std::move(r.error()));
  UserIntent out;
  out.text = r->defaulted<std::string>("text");
  out.images = r->defaulted<std::vector<SulvaneImage>>("images");
  return r->finish(std::move(out));
}

std::expected<InjectedBatch, json::Error> read_json(const json::Value& value, json::Tag<InjectedBatch>) {
  auto r = json::RecordReader::open(value, "InjectedBatch", {"messages", "afterFragment"});
  if (!r) return std::unexpected(std::move(r.error()));
  InjectedBatch out;
  out.messages = r->defaulted<std::vector<UserIntent>>("messages");
  // The service spells this key in camel case, unlike the others, and the lookup goes by the
  // service's spelling.
  out.after_fragment = r->defaulted<std::uint64_t>("afterFragment");
  return r->finish(std::move(out));
}

std::expected<SyncItem, json::Error> read_json(const json::Value& value, json::Tag<SyncItem>) {
  auto r = json::RecordReader::open(value, "SyncItem",
                                    {"qid", "pid", "order", "active", "status", "hash", "rev", "input", "images",
                                     "messages", "injections", "fragments", "ts", "response_ts"});
  if (!r) return std::unexpected(std::move(r.error()));
  SyncItem out;
  // The one key an item must have. The rest either take their type's default or stay unset.
  out.qid = r->required<std::string>("qid");
  out.pid = r->optional<std::string>("pid");
  out.order = r->defaulted<std::uint64_t>("order");
  out.active = r->defaulted<bool>("active");
  out.status = r->defaulted<std::string>("status");
  // Kept optional so that "no hash sent" stays distinct from an empty hash; a missing status, by
  // contrast, simply becomes "".
  out.hash = r->optional<std::string>("hash");
  out.rev = r->defaulted<std::uint64_t>("rev");
  out.input = r->defaulted<std::string>("input");
  out.images = r->defaulted<std::vector<SulvaneImage>>("images");
  out.messages = r->defaulted<std::vector<UserIntent>>("messages");
  out.injections = r->defaulted<std::vector<InjectedBatch>>("injections");
  out.fragments = r->defaulted<std::vector<Fragment>>("fragments");
  out.ts = r->optional<double>("ts");
  out.response_ts = r->optional<double>("response_ts");
  return r->finish(std::move(out));
}

// Reads the same seven keys that open a SyncItem, each with the same strictness, so an entry can
// be compared with its item field by field.
std::expected<ManifestEntry, json::Error> read_json(const json::Value& value, json::Tag<ManifestEntry>) {
  auto r = json::RecordReader::open(value, "ManifestEntry", {"qid", "pid", "order", "active", "status", "hash", "rev"});
  if (!r) return std::unexpected(std::move(r.error()));
  ManifestEntry out;
  out.qid = r->required<std::string>("qid");
  out.pid = r->optional<std::string>("pid");
  out.order = r->defaulted<std::uint64_t>("order");
  out.active = r->defaulted<bool>("active");
  out.status = r->defaulted<std::string>("status");
  out.hash = r->optional<std::string>("hash");
  out.rev = r->defaulted<std::uint64_t>("rev");
  return r->finish(std::move(out));
}

std::expected<ConversationSummary, json::Error> read_json(const json::Value& value,
                                                          json::Tag<ConversationSummary>) {
  auto r = json::RecordReader::open(value, "ConversationSummary",
                                    {"cid", "title", "messages", "rev", "last_activity", "readers", "here", "sandbox"});
  if (!r) return std::unexpected(std::move(r.error()));
  ConversationSummary out;
  out.cid = r->required<std::string>("cid");
  out.title = r->defaulted<std::string>("title");
  // A count here, whereas the key of the same name in a SyncItem holds the user messages
  // themselves.
  out.messages = r->defaulted<std::uint64_t>("messages");
  out.rev = r->defaulted<std::uint64_t>("rev");
  out.last_activity = r->defaulted<double>("last_activity");
  out.readers = r->defaulted<std::uint64_t>("readers");
  out.here = r->defaulted<std::uint64_t>("here");
  out.sandbox = r->defaulted<std::string>("sandbox");
  return r->finish(std::move(out));
}

}  // namespace kavro::domain::assistant
