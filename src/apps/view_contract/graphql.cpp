/*
 * Sends a GraphQL query over HTTP and reduces the outcome to the answer's data or a single failure
 * text. The caller first picks a wording with labelled_texts or context_texts, and graphql_request
 * carries it through the transport, status and envelope checks in that order. read_envelope does
 * the parsing alone and returns errors and data side by side; graphql_request then decides which
 * of them wins.
 */
#include "apps/view_contract/graphql.hpp"

#include <fmt/format.h>

#include "apps/service.hpp"
#include "cli/client/transport.hpp"

namespace kavro::apps::view_contract {
namespace {

using platform::json::Value;

// The expected value is the entry's own message; the unexpected one says why the entry could not
// be read, which the caller either skips or reports.
std::expected<std::string, std::string> error_message(const Value& entry) {
  if (!entry.is_object()) {
    return std::unexpected(platform::json::to_string(
        platform::json::invalid_type(entry, platform::json::struct_expectation("GqlError"))));
  }
  auto message = entry.find("message");
  if (message == entry.end()) return std::unexpected(platform::json::to_string(platform::json::missing_field("message")));
  if (!message->is_string()) {
    return std::unexpected(platform::json::to_string(platform::json::invalid_type(*message, "a string")));
  }
  return message->get<std::string>();
}

}  // namespace

GraphqlTexts labelled_texts(std::string_view label) {
  return GraphqlTexts{.request_failed = fmt::format("{} request failed: ", label),
                      .refused = fmt::format("{} failed", label),
                      .invalid = fmt::format("{} response was invalid: ", label),
                      .no_data = fmt::format("{} response contained no data", label)};
}

GraphqlTexts context_texts(std::string_view context) {
  return GraphqlTexts{.request_failed = fmt::format("{}: ", context),
                      .refused = std::string(context),
                      .invalid = fmt::format("{}: invalid response: ", context),
                      .no_data = fmt::format("{}: response contained no data", context)};
}

// Reported GraphQL errors still count as a successful read here, so a caller must look at `errors`
// before using `data`.
std::expected<GraphqlAnswer, std::string> read_envelope(std::string_view body, const GraphqlTexts& texts) {
  auto parsed = platform::json::parse_strict(body);
  if (!parsed) return std::unexpected(texts.invalid_because(platform::json::to_string(parsed.error())));
  Value& envelope = *parsed;
  if (!envelope.is_object()) {
    return std::unexpected(texts.invalid_because(platform::json::to_string(
        platform::json::invalid_type(envelope, platform::json::struct_expectation("GqlEnvelope")))));
  }
  GraphqlAnswer answer;
  if (auto errors = envelope.find("errors"); errors != envelope.end()) {
    // A present "errors" must be an array: null is refused as invalid, while an empty array passes
    // as no errors.
    if (!errors->is_array()) {
      return std::unexpected(
          texts.invalid_because(platform::json::to_string(platform::json::invalid_type(*errors, "a sequence"))));
    }
    for (const Value& entry : *errors) {
      auto message = error_message(entry);
      if (!message) {
        // If every entry is skipped, `errors` stays empty and the answer is judged by its data
        // alone.
        if (texts.skip_errors_without_message) continue;
        return std::unexpected(texts.invalid_because(message.error()));
      }
      if (!answer.errors.empty()) answer.errors += ", ";
      answer.errors += *message;
    }
  }
  if (auto data = envelope.find("data"); data != envelope.end()) answer.data = std::move(*data);
  return answer;
}

platform::runtime::Task<std::expected<Value, std::string>> graphql_request(const cli::client::HttpClient& client,
                                                                           std::string endpoint,
                                                                           std::string_view query, Value variables,
                                                                           GraphqlTexts texts) {
  Value body = Value::object();
  // Copied into the body before the first suspension; `client` is a reference and has to outlive
  // the whole call.
  body["query"] = query;
  body["variables"] = std::move(variables);
  platform::http::Request request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.content_type = "application/json";
  request.body = body.dump();
  auto response = co_await cli::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(texts.request_failed + response.error().text);
  // Checked before parsing, so a 502 with an HTML body is reported as a refused status and not as
  // an invalid envelope.
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(apps::service::check_response(texts.refused, *response));
  }
  auto answer = read_envelope(response->body, texts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Errors take precedence: partial data that arrives with them is dropped.
  if (!answer->errors.empty()) co_return std::unexpected(std::move(answer->errors));
  // An absent "data" and an explicit null both end here, so a successful result is never null.
  if (answer->data.is_null()) co_return std::unexpected(std::move(texts.no_data));
  co_return std::move(answer->data);
}

}  // namespace kavro::apps::view_contract
