/*
 * Turns one text frame into one alternative of the ServerMessage variant. The text is first parsed
 * into a whole document, then the root object is read twice: once for its "type" alone, and once
 * more with the key list of the kind that word names. Parsing everything first is what lets "type"
 * stand at any place in the object. A word with no branch gives Unknown and no error, whereas a
 * missing or non-string "type" fails the read.
 */
#include "domain/assistant/server_message.hpp"

#include <utility>

#include "platform/json/parse.hpp"

namespace kavro::domain::assistant {

namespace {

using Reader = json::RecordReader;

// Checks the type before taking the reference, because get_ref is only valid for the type the
// value really holds. A tag of 5 is therefore a reading error and not an Unknown message.
std::expected<std::string, json::Error> read_tag(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  return value.get_ref<const std::string&>();
}

// The steps common to the message kinds: open, let fill build the kind's struct, then ask the
// reader for the verdict. Fill returns the bare struct, and it becomes a variant only here.
template <class Fill>
auto read_kind(const json::Value& value, std::string_view name, std::initializer_list<std::string_view> fields,
               Fill fill) -> std::expected<ServerMessage, json::Error> {
  auto r = Reader::open(value, name, fields);
  if (!r) return std::unexpected(std::move(r.error()));
  // Fill has no way to report a bad field, so its result counts for nothing until finish has
  // succeeded; on failure the half-read message is dropped.
  auto message = fill(*r);
  auto done = r->finish();
  if (!done) return std::unexpected(std::move(done.error()));
  return ServerMessage(std::move(message));
}

std::expected<ServerMessage, json::Error> read_body(const json::Value& value, std::string_view tag) {
  // The key lists of the branches leave out "type", although the object carries it: the caller has
  // already consumed it.
  if (tag == "conversation") {
    return read_kind(value, "Conversation",
                     {"status", "cid", "username", "fname", "name", "reason", "message", "context"}, [](Reader& r) {
                       server::Conversation m;
                       m.status = r.defaulted<std::string>("status");
                       m.cid = r.defaulted<std::string>("cid");
                       m.username = r.defaulted<std::string>("username");
                       m.fname = r.defaulted<std::string>("fname");
                       m.name = r.defaulted<std::string>("name");
                       m.reason = r.optional<std::string>("reason");
                       m.message = r.optional<std::string>("message");
                       // Absent for a conversation that brings no context, as against a context
                       // whose fields are empty.
                       m.context = r.optional<VerifiedVeltrinContext>("context");
                       return m;
                     });
  }
  if (tag == "message") {
    return read_kind(value, "Message", {"qid", "rev", "ts", "response_ts", "conv_hash", "item_hash", "message"},
                     [](Reader& r) {
                       server::Message m;
                       m.qid = r.optional<std::string>("qid");
                       m.rev = r.optional<std::uint64_t>("rev");
                       m.ts = r.optional<double>("ts");
                       m.response_ts = r.optional<double>("response_ts");
                       m.conv_hash = r.optional<std::string>("conv_hash");
                       m.item_hash = r.optional<std::string>("item_hash");
                       // Required, so a "message" frame without its fragment list is an error. The
                       // identifying keys above may all be missing.
                       m.message = r.required<std::vector<Fragment>>("message");
                       return m;
                     });
  }
  if (tag == "sync") {
    return read_kind(value, "Sync", {"rev", "conv_hash", "cur", "streaming_qid", "manifest", "items"}, [](Reader& r) {
      server::Sync m;
      // The revision and hash must be present here, while the "items" kind below lets a missing
      // revision become 0.
      m.rev = r.required<std::uint64_t>("rev");
      m.conv_hash = r.required<std::string>("conv_hash");
      m.cur = r.optional<std::string>("cur");
      m.streaming_qid = r.optional<std::string>("streaming_qid");
      // An absent list and an empty one read the same.
      m.manifest = r.defaulted<std::vector<ManifestEntry>>("manifest");
      m.items = r.defaulted<std::vector<SyncItem>>("items");
      return m;
    });
  }
  if (tag == "items") {
    return read_kind(value, "Items", {"rev", "items"}, [](Reader& r) {
      server::Items m;
      m.rev = r.defaulted<std::uint64_t>("rev");
      m.items = r.defaulted<std::vector<SyncItem>>("items");
      return m;
    });
  }
  if (tag == "list") {
    return read_kind(value, "List", {"conversations"}, [](Reader& r) {
      server::List m;
      m.conversations = r.defaulted<std::vector<ConversationSummary>>("conversations");
      return m;
    });
  }
  if (tag == "user_message") {
    return read_kind(value, "UserMessage", {"qid", "text", "images", "messages", "ts"}, [](Reader& r) {
      server::UserMessage m;
      m.qid = r.optional<std::string>("qid");
      m.text = r.defaulted<std::string>("text");
      m.images = r.defaulted<std::vector<SulvaneImage>>("images");
      m.messages = r.defaulted<std::vector<UserIntent>>("messages");
      m.ts = r.optional<double>("ts");
      return m;
    });
  }
  if (tag == "question") {
    return read_kind(value, "Question", {"rid", "status", "reason"}, [](Reader& r) {
      server::Question m;
      m.rid = r.optional<std::string>("rid");
      m.status = r.defaulted<std::string>("status");
      m.reason = r.optional<std::string>("reason");
      return m;
    });
  }
  if (tag == "status") {
    return read_kind(value, "Status", {"sandbox"}, [](Reader& r) {
      server::Status m;
      m.sandbox = r.defaulted<std::string>("sandbox");
      return m;
    });
  }
  if (tag == "computer_snapshot") {
    return read_kind(value, "ComputerSnapshot",
                     {"computer", "space", "spaces", "stream_id", "supported", "capacity", "configuration", "samples"},
                     [](Reader& r) {
                       server::ComputerSnapshot m;
                       m.computer = r.defaulted<ComputerDescriptor>("computer");
                       m.space = r.defaulted<SessionSpaceDescriptor>("space");
                       m.spaces = r.defaulted<std::vector<SessionSpaceDescriptor>>("spaces");
                       m.stream_id = r.optional<std::string>("stream_id");
                       m.supported = r.optional<bool>("supported");
                       // Both keys go through the named capacity reader, and each stays unset when
                       // the service does not send it.
                       m.capacity = r.optional_with("capacity", read_capacity);
                       m.configuration = r.optional_with("configuration", read_capacity);
                       m.samples = r.defaulted<std::vector<ComputerPerfSample>>("samples");
                       return m;
                     });
  }
  if (tag == "computer_perf") {
    return read_kind(value, "ComputerPerf", {"sample"}, [](Reader& r) {
      server::ComputerPerf m;
      // The sample is the whole content of this kind, so a frame without one is refused.
      m.sample = r.required<ComputerPerfSample>("sample");
      return m;
    });
  }
  if (tag == "queue") {
    return read_kind(value, "Queue", {"status", "ids"}, [](Reader& r) {
      server::Queue m;
      m.status = r.defaulted<std::string>("status");
      m.ids = r.defaulted<std::vector<std::string>>("ids");
      return m;
    });
  }
  // The object is not opened for an unlisted word, so none of its other keys can make the read
  // fail. A new kind from the service passes through quietly until it gets a branch.
  return ServerMessage(server::Unknown{});
}

std::expected<ServerMessage, json::Error> read_message_value(const json::Value& value) {
  auto r = Reader::open(value, "ServerMessage", {"type"});
  if (!r) return std::unexpected(std::move(r.error()));
  std::string tag = r->required_with("type", read_tag);
  // Must come before the dispatch: a failed tag read still leaves some string in tag, and without
  // this check it would pass for an unlisted word and come out as Unknown.
  auto done = r->finish();
  if (!done) return std::unexpected(std::move(done.error()));
  return read_body(value, tag);
}

}  // namespace

// Looks only at which alternative is held. Status belongs here because its one field is about the
// sandbox, not the conversation.
bool is_machine_message(const ServerMessage& message) {
  return std::holds_alternative<server::ComputerSnapshot>(message) || std::holds_alternative<server::Status>(message) ||
         std::holds_alternative<server::ComputerPerf>(message);
}

std::expected<ServerMessage, json::Error> read_server_message(std::string_view text) {
  auto document = json::parse_document(text, kMaxMessageDepth);
  if (!document) return std::unexpected(std::move(document.error()));
  // A named local, so it stays in force during the read in the next statement. The document must
  // also outlive that read, which works on a reference to its root.
  json::detail::DuplicateScope scope(*document);
  return read_message_value(document->root);
}

}  // namespace kavro::domain::assistant
