#pragma once
// One GraphQL call of a view's backend, up to the answer's "data": the POST, the status,
// the envelope read strictly, the "errors" joined, a missing "data" refused. Each backend
// keeps its own failure wording (`GraphqlTexts`) and reads its records from the data.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/http_client.hpp"

namespace kavro::view_contract {

// The failure texts of one call, as the backend words them. A text is its prefix with the
// cause appended as given, so that a name from the service inside a label is never read
// as a format directive.
struct GraphqlTexts {
  std::string request_failed;  // + the client's error text: no response arrived
  std::string refused;         // the subject of kavro::services::check_response
  std::string invalid;         // + the reading failure: the body is no envelope
  std::string no_data;         // neither errors nor data

  // Entries of "errors" without a "message" text are passed over instead of making the
  // answer invalid (the readers of conversations allow them).
  bool skip_errors_without_message = false;

  // When set, stands for every reading failure in place of the reader's own message.
  std::optional<std::string> invalid_cause;

  // A refusal worded by its status alone, "{refused} with HTTP 500 Internal Server Error",
  // in place of the service's own reading of it.
  bool refused_by_status = false;

  // A body that broke off once the answer had begun is an answer that could not be read
  // ("{invalid}{cause}"), not a request that failed.
  bool cut_body_invalid = false;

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

// A failed call's text with what kind of failure it was: a caller that retries in another
// form (a reduced query) tells the service's GraphQL errors apart from an answer it could
// not read.
struct GraphqlFailure {
  enum class Kind { NoAnswer, Refused, Invalid, Errors, NoData };
  Kind kind = Kind::Invalid;
  std::string text;
};

// Reads a GraphQL envelope from a whole body: the data (null when absent or null), or the
// joined messages of "errors" (", " between them, nothing added), or the reading failure
// worded with `texts`.
struct GraphqlAnswer {
  platform::json::Value data;  // null: no data
  std::string errors;          // the joined messages; empty: none
};
std::expected<GraphqlAnswer, std::string> read_envelope(std::string_view body, const GraphqlTexts& texts);

// POSTs {"query", "variables"} to the endpoint: the whole body of a 2xx answer, or the
// failure (NoAnswer, Refused, or Invalid for a body cut short where the texts say so).
platform::runtime::Task<std::expected<std::string, GraphqlFailure>> graphql_post(const services::client::HttpClient& client,
                                                                                 std::string endpoint,
                                                                                 std::string_view query,
                                                                                 platform::json::Value variables,
                                                                                 GraphqlTexts texts);
// graphql_post into `body`, which a caller fetching page after page keeps: where the texts
// have the answer gathered here (cut_body_invalid), its room stays from one page to the
// next instead of being grown again, and freed, for each. `body` must outlive the task.
platform::runtime::Task<std::expected<void, GraphqlFailure>> graphql_post_into(const services::client::HttpClient& client,
                                                                               std::string endpoint,
                                                                               std::string_view query,
                                                                               platform::json::Value variables,
                                                                               GraphqlTexts texts, std::string& body);

// POSTs {"query", "variables"} to the endpoint and answers the envelope's data, or the
// failure: no response, a refused status, an invalid envelope, GraphQL errors (with or
// without data), or no data.
platform::runtime::Task<std::expected<platform::json::Value, GraphqlFailure>> graphql_call(
    const services::client::HttpClient& client, std::string endpoint, std::string_view query,
    platform::json::Value variables, GraphqlTexts texts);

// graphql_call with the failure's text alone.
platform::runtime::Task<std::expected<platform::json::Value, std::string>> graphql_request(
    const services::client::HttpClient& client, std::string endpoint, std::string_view query,
    platform::json::Value variables, GraphqlTexts texts);

// ---- The strict envelope ----------------------------------------------------------
// A backend that reads the whole answer as one strict record reads its data with the
// data's own reader before the errors count: data that does not read makes the answer
// invalid even beside an error.

// The verdict on an envelope already read: its errors' messages joined (", " between
// them), else its data, else no data.
template <class Data, class ErrorEntry>
std::expected<Data, GraphqlFailure> judge_answer(std::optional<Data> data, const std::vector<ErrorEntry>& errors,
                                                   const GraphqlTexts& texts) {
  if (!errors.empty()) {
    std::string joined;
    for (const ErrorEntry& entry : errors) {
      if (!joined.empty()) joined += ", ";
      joined += entry.message;
    }
    return std::unexpected(GraphqlFailure{GraphqlFailure::Kind::Errors, std::move(joined)});
  }
  if (!data) return std::unexpected(GraphqlFailure{GraphqlFailure::Kind::NoData, texts.no_data});
  return std::move(*data);
}

// What a strict reader's envelope holds as its data.
template <class Read>
using strict_data_t =
    typename std::remove_cvref_t<decltype(std::declval<Read&>()(std::string_view())->data)>::value_type;

// `read` takes a whole body to an envelope record (`data`, an optional; `errors`, entries
// with a `message`) or to a failure that `to_string` words; then the verdict on it.
template <class Read>
std::expected<strict_data_t<Read>, GraphqlFailure> read_strict_answer(std::string_view body, const GraphqlTexts& texts,
                                                                       Read read) {
  auto envelope = read(body);
  if (!envelope) {
    return std::unexpected(
        GraphqlFailure{GraphqlFailure::Kind::Invalid, texts.invalid_because(to_string(envelope.error()))});
  }
  return judge_answer(std::move(envelope->data), envelope->errors, texts);
}

// graphql_post, then read_strict_answer.
template <class Read>
platform::runtime::Task<std::expected<strict_data_t<Read>, GraphqlFailure>> graphql_request_strict(
    const services::client::HttpClient& client, std::string endpoint, std::string_view query,
    platform::json::Value variables, GraphqlTexts texts, Read read) {
  auto body = co_await graphql_post(client, std::move(endpoint), query, std::move(variables), texts);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return read_strict_answer(*body, texts, std::move(read));
}

}  // namespace kavro::view_contract
