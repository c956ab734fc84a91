/*
 * Carries a GraphQL call from POST to data in layers: graphql_post_into sends and checks the
 * status, graphql_post owns the body, graphql_call reads the envelope and picks the failure kind,
 * and graphql_request keeps only the failure's text. Each layer returns at the first failure, so a
 * body is read as an envelope only after a 2xx status. The wording comes from the GraphqlTexts
 * handed down through the layers.
 */
#include "view_contract/graphql.hpp"

#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/transport.hpp"

namespace kavro::view_contract {
namespace {

using platform::json::Value;

// Yields the entry's message, or the reading failure as the unexpected value; read_envelope
// decides whether that failure counts.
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

// The refused text has no colon or trailing space, unlike the two prefixes, because the status
// wording is joined to it later.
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

// Errors and data are both kept when both are present; ranking them is left to the caller.
std::expected<GraphqlAnswer, std::string> read_envelope(std::string_view body, const GraphqlTexts& texts) {
  auto parsed = platform::json::parse_strict(body);
  if (!parsed) return std::unexpected(texts.invalid_because(platform::json::to_string(parsed.error())));
  Value& envelope = *parsed;
  if (!envelope.is_object()) {
    return std::unexpected(texts.invalid_because(platform::json::to_string(
        platform::json::invalid_type(envelope, platform::json::struct_expectation("GqlEnvelope")))));
  }
  GraphqlAnswer answer;
  // An absent "errors" and an empty array both mean no errors, but any other non-array value, null
  // included, makes the envelope invalid.
  if (auto errors = envelope.find("errors"); errors != envelope.end()) {
    if (!errors->is_array()) {
      return std::unexpected(
          texts.invalid_because(platform::json::to_string(platform::json::invalid_type(*errors, "a sequence"))));
    }
    for (const Value& entry : *errors) {
      auto message = error_message(entry);
      if (!message) {
        // A skipped entry leaves no trace: if every entry is skipped, the errors stay empty and
        // the data is used as if none had been reported.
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

// The client, query and body are a reference, a view and a reference, which a coroutine does not
// copy, so what they refer to must stay alive while the task uses them.
platform::runtime::Task<std::expected<void, GraphqlFailure>> graphql_post_into(const services::client::HttpClient& client,
                                                                               std::string endpoint,
                                                                               std::string_view query, Value variables,
                                                                               GraphqlTexts texts, std::string& body) {
  using Kind = GraphqlFailure::Kind;
  // Drops the previous page's text, since the chunk handler below only appends.
  body.clear();
  Value payload = Value::object();
  payload["query"] = query;
  payload["variables"] = std::move(variables);
  platform::http::Request request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.content_type = "application/json";
  request.body = payload.dump();
  bool answered = false;
  if (texts.cut_body_invalid) {
    request.on_body_may_block = false;
    // Gathering chunks here keeps what arrived before a break, and the flag records that the
    // answer had begun.
    request.on_body = [&body, &answered](int, std::string_view chunk) {
      answered = true;
      body.append(chunk);
      return true;
    };
  }
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) {
    // The flag can be set only in the gathering mode; otherwise every transport error is NoAnswer,
    // even one in mid-body.
    if (answered) co_return std::unexpected(GraphqlFailure{Kind::Invalid, texts.invalid + response.error().text});
    co_return std::unexpected(GraphqlFailure{Kind::NoAnswer, texts.request_failed + response.error().text});
  }
  // In the gathering mode the body already holds the chunks, and this assignment would overwrite
  // them.
  if (!texts.cut_body_invalid) body = std::move(response->body);
  if (response->status < 200 || response->status > 299) {
    if (texts.refused_by_status) {
      // Out-of-range codes become 0 before narrowing; a plain cast would turn 70000 into 4464.
      const auto status =
          response->status < 0 || response->status > 65535 ? 0 : static_cast<std::uint16_t>(response->status);
      co_return std::unexpected(
          GraphqlFailure{Kind::Refused, texts.refused + " with HTTP " + services::status_text(status)});
    }
    // Whichever mode ran, the text now sits in `body`, so it is copied back for check_response to
    // receive a complete response.
    response->body = body;
    co_return std::unexpected(GraphqlFailure{Kind::Refused, services::check_response(texts.refused, *response)});
  }
  co_return std::expected<void, GraphqlFailure>();
}

platform::runtime::Task<std::expected<std::string, GraphqlFailure>> graphql_post(const services::client::HttpClient& client,
                                                                                 std::string endpoint,
                                                                                 std::string_view query,
                                                                                 Value variables, GraphqlTexts texts) {
  std::string body;
  auto posted = co_await graphql_post_into(client, std::move(endpoint), query, std::move(variables), std::move(texts),
                                           body);
  if (!posted) co_return std::unexpected(std::move(posted.error()));
  co_return std::move(body);
}

platform::runtime::Task<std::expected<Value, GraphqlFailure>> graphql_call(const services::client::HttpClient& client,
                                                                           std::string endpoint,
                                                                           std::string_view query, Value variables,
                                                                           GraphqlTexts texts) {
  using Kind = GraphqlFailure::Kind;
  // The texts are copied, not moved, because the envelope reading below still needs them.
  auto body = co_await graphql_post(client, std::move(endpoint), query, std::move(variables), texts);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto answer = read_envelope(*body, texts);
  if (!answer) co_return std::unexpected(GraphqlFailure{Kind::Invalid, std::move(answer.error())});
  // Errors are tested before data, so a partial answer with both fails as Errors and its data is
  // dropped.
  if (!answer->errors.empty()) co_return std::unexpected(GraphqlFailure{Kind::Errors, std::move(answer->errors)});
  if (answer->data.is_null()) co_return std::unexpected(GraphqlFailure{Kind::NoData, std::move(texts.no_data)});
  co_return std::move(answer->data);
}

platform::runtime::Task<std::expected<Value, std::string>> graphql_request(const services::client::HttpClient& client,
                                                                           std::string endpoint,
                                                                           std::string_view query, Value variables,
                                                                           GraphqlTexts texts) {
  auto data = co_await graphql_call(client, std::move(endpoint), query, std::move(variables), std::move(texts));
  if (!data) co_return std::unexpected(std::move(data.error().text));
  co_return std::move(*data);
}

}  // namespace kavro::view_contract
