#pragma once
// One piece of a streamed assistant answer, as the assistant service sends it inside
// live answer messages and transcript items. Reading interprets nothing; the merging
// into a conversation gives the fields their meaning.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/read.hpp"

namespace kavro::domain::assistant {

namespace json = platform::json;

enum class FragmentKind : std::uint8_t {
  Text,
  Markdown,
  ApiQuery,
  ApiResponse,
  CodeExecution,
  CodeResult,
  VisEmbed,
  MessageStart,
  MessageComplete,
  Thought,
  Unknown,
};

// The variant name, as log lines print a kind ("ApiQuery", "MessageComplete").
std::string_view to_string(FragmentKind kind);
// Exact, case-sensitive; every word outside the table is Unknown.
FragmentKind fragment_kind_from_word(std::string_view word);

struct Fragment {
  FragmentKind kind = FragmentKind::Unknown;
  std::optional<json::Value> id;
  std::optional<json::Value> fid;
  std::optional<std::string> content;
  std::optional<json::Value> order;
  std::optional<std::string> response;
  std::optional<std::string> state;
  std::optional<std::string> response_type;
  std::optional<std::string> response_status;
  std::optional<std::string> response_content;
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::optional<std::string> subject;
  std::optional<std::string> data;
  std::optional<std::string> status;
  std::optional<std::string> ref;
  std::optional<bool> cancelled;

  bool operator==(const Fragment&) const = default;
};

// A string as it stands; any other value (but null) as its compact JSON text.
std::expected<std::string, json::Error> read_text_or_json(const json::Value& value);

std::expected<Fragment, json::Error> read_json(const json::Value& value, json::Tag<Fragment>);

}  // namespace kavro::domain::assistant
