#pragma once
// One GraphQL call of a view's backend, up to the answer's "data": the POST, the status,
// the envelope read strictly, the "errors" joined, a missing "data" refused. Each backend
// keeps its own failure wording (`GraphqlTexts`) and reads its records from the data.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/client/http_client.hpp"
#include "platform/json.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::view_contract {

// The failure texts of one call, as the backend words them. A text is its prefix with the
// cause appended as given, so that a name from the service inside a label is never read
// as a format directive.
struct GraphqlTexts {
  std::string request_failed;  // + the client's error text: no response arrived
  std::string refused;         // the subject of apps::service::check_response
  std::string invalid;         // + the reading failure: the body is no envelope
  std::string no_data;         // neither errors nor data

  // Entries of "errors" without a "message" text are passed over instead of making the
  // answer invalid (the readers of conversations allow them).
  bool skip_errors_without_message = false;

  // When set, stands for every reading failure in place of the reader's own message.
  std::optional<std::string> invalid_cause;

  std::string invalid_because(std::string_view why) const {
    return invalid + (invalid_cause ? *invalid_cause : std::string(why));
  }
};

// The wording of a label L: "L request failed: …", "L failed (HTTP …)", "L response was
// invalid: …", "L response contained no data".
GraphqlTexts labelled_texts(std::string_view label);
// The wording of a context C: "C: …", "C (HTTP …)", "C: invalid response: …",
// "C: response contained no data".
GraphqlTexts context_texts(std::string_view context);

// Reads a GraphQL envelope from a whole body: the data (null when absent or null), or the
// joined messages of "errors" (", " between them, nothing added), or the reading failure
// worded with `texts`.
struct GraphqlAnswer {
  platform::json::Value data;  // null: no data
  std::string errors;          // the joined messages; empty: none
};
std::expected<GraphqlAnswer, std::string> read_envelope(std::string_view body, const GraphqlTexts& texts);

// POSTs {"query", "variables"} to the endpoint and answers the envelope's data, or one
// failure text: no response, a refused status, an invalid envelope, GraphQL errors (with
// or without data), or no data.
platform::runtime::Task<std::expected<platform::json::Value, std::string>> graphql_request(
    const cli::client::HttpClient& client, std::string endpoint, std::string_view query,
    platform::json::Value variables, GraphqlTexts texts);

}  // namespace kavro::apps::view_contract
