/*
 * Reads one fragment of an assistant's answer from JSON. The "type" word is looked up in a table
 * to give the kind, the other fields are optional, and those that may hold either text or
 * structured data are brought to one string by read_text_or_json. An unfamiliar word becomes
 * Unknown instead of failing the read, so callers have to handle that kind.
 */
#include "domain/assistant/fragment.hpp"

#include <array>
#include <utility>

#include "platform/json/write.hpp"

namespace kavro::domain::assistant {

namespace {

// The words of the JSON, which differ from the names to_string gives: "function_call" is read as
// ApiQuery and printed as "ApiQuery". Keep the array size equal to the number of rows, as spare
// rows would hold an empty word that matches an empty "type".
constexpr std::array<std::pair<std::string_view, FragmentKind>, 10> kWords{{
    {"text", FragmentKind::Text},
    {"markdown", FragmentKind::Markdown},
    {"function_call", FragmentKind::ApiQuery},
    {"function_response", FragmentKind::ApiResponse},
    {"code_execution", FragmentKind::CodeExecution},
    {"code_result", FragmentKind::CodeResult},
    {"embed", FragmentKind::VisEmbed},
    {"message_start", FragmentKind::MessageStart},
    {"message_end", FragmentKind::MessageComplete},
    {"thought", FragmentKind::Thought},
}};

// A "type" that is not a string is an error, while a string with an unlisted word is not.
std::expected<FragmentKind, json::Error> read_kind(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  return fragment_kind_from_word(value.get_ref<const std::string&>());
}

}  // namespace

std::string_view to_string(FragmentKind kind) {
  switch (kind) {
    case FragmentKind::Text: return "Text";
    case FragmentKind::Markdown: return "Markdown";
    case FragmentKind::ApiQuery: return "ApiQuery";
    case FragmentKind::ApiResponse: return "ApiResponse";
    case FragmentKind::CodeExecution: return "CodeExecution";
    case FragmentKind::CodeResult: return "CodeResult";
    case FragmentKind::VisEmbed: return "VisEmbed";
    case FragmentKind::MessageStart: return "MessageStart";
    case FragmentKind::MessageComplete: return "MessageComplete";
    case FragmentKind::Thought: return "Thought";
    case FragmentKind::Unknown: return "Unknown";
  }
  // Covers a value outside the enumerators, which the switch lets through.
  return "Unknown";
}

FragmentKind fragment_kind_from_word(std::string_view word) {
  for (const auto& [text, kind] : kWords) {
    // The match is exact and minds the case, so "Text" gives Unknown.
    if (text == word) return kind;
  }
  return FragmentKind::Unknown;
}

std::expected<std::string, json::Error> read_text_or_json(const json::Value& value) {
  // A string is taken without its quotes; anything else becomes its JSON text. The number 5 and
  // the string "5" therefore both end as "5" and cannot be told apart later.
  if (value.is_string()) return value.get_ref<const std::string&>();
  return json::dump(value);
}

std::expected<Fragment, json::Error> read_json(const json::Value& value, json::Tag<Fragment>) {
  auto r = json::RecordReader::open(value, "Fragment",
                                    {"type", "id", "fid", "content", "order", "response", "state", "response_type",
                                     "response_status", "response_content", "name", "path", "subject", "data",
                                     "status", "ref", "cancelled"});
  if (!r) return std::unexpected(std::move(r.error()));
  Fragment f;
  f.kind = r->required_with("type", read_kind);
  // "id", "fid" and "order" are kept as raw JSON values, so this step does not settle whether they
  // are numbers or strings.
  f.id = r->optional<json::Value>("id");
  f.fid = r->optional<json::Value>("fid");
  f.content = r->optional_with("content", read_text_or_json);
  f.order = r->optional<json::Value>("order");
  f.response = r->optional_with("response", read_text_or_json);
  f.state = r->optional<std::string>("state");
  f.response_type = r->optional<std::string>("response_type");
  f.response_status = r->optional<std::string>("response_status");
  f.response_content = r->optional_with("response_content", read_text_or_json);
  f.name = r->optional<std::string>("name");
  f.path = r->optional<std::string>("path");
  f.subject = r->optional<std::string>("subject");
  f.data = r->optional_with("data", read_text_or_json);
  f.status = r->optional<std::string>("status");
  f.ref = r->optional<std::string>("ref");
  f.cancelled = r->optional<bool>("cancelled");
  return r->finish(std::move(f));
}

}  // namespace kavro::domain::assistant
