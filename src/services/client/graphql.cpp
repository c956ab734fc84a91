/*
 * Posts GraphQL documents and turns the answers into data or a failure. The work is layered: fetch
 * the text, parse it to JSON, then let take_graphql_data judge it, and a caller may stop after any
 * layer. The two session calls also write the client's feature cache before they return, with the
 * flags of a readable session or with nothing.
 */
#include "services/client/graphql.hpp"

#include "platform/text.hpp"
#include "services/client/json_text.hpp"

namespace kavro::services::client {
namespace {

// Has to agree with the test inside take_graphql_data, which sees the same answer next. An error
// noticed only there would lose the "Session check failed" wording. A string or a non-empty list
// counts as errors.
bool holds_errors(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("errors");
  // As in take_graphql_data: null or an empty list reports nothing.
  return it != answer.end() && !it->is_null() && !(it->is_array() && it->empty());
}

}  // namespace

ApiTask<std::string> post_graphql_text(const ApiClient& client, std::string_view document,
                                      std::optional<Json> variables) {
  const Json body = graphql_body(document, variables);
  if (client.debug) {
    // exchange sets the flag and returns its old value in one step, so only the call that finds it
    // false prints the endpoint.
    if (!client.endpoint_printed->exchange(true)) print_stdout(fmt::format("GQL endpoint: {}\n", client.graphql_url));
    print_stdout(fmt::format("GQL query: {}\n", platform::text::trim(document)));
    // graphql_body leaves the key out for empty variables, and the const operator[] of nlohmann's
    // Json must not be asked for a missing key, so contains comes first.
    if (body.contains("variables")) print_stdout(fmt::format("GQL variables: {}\n", compact_json(body["variables"])));
  }
  auto request = client.request_url("POST", client.graphql_url);
  request.json(body);
  // Tied to the token because another origin, which the token does not reach, would answer with a
  // null "me", and that reads as a refused token.
  request.first_origin_only = client.has_token;
  auto answer = co_await fetch_text(client, std::move(request), "GraphQL request failed");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->body);
}

std::expected<Json, ApiFailure> read_graphql_answer(std::string body, platform::json::ItemHook* items) {
  auto parsed = parse_json_value(body, items);
  if (!parsed) {
    // Braced initialisers run left to right, so the message is formatted before the body moves
    // into the failure.
    return std::unexpected(ApiFailure{fmt::format("GraphQL response was invalid: {}", parsed.error()), std::move(body), 0});
  }
  return std::move(*parsed);
}

ApiTask<Json> post_graphql(const ApiClient& client, std::string_view document, std::optional<Json> variables,
                           platform::json::ItemHook* items) {
  auto body = co_await post_graphql_text(client, document, std::move(variables));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return read_graphql_answer(std::move(*body), items);
}

ApiTask<std::optional<Json>> query_data(const ApiClient& client, std::string_view document,
                                        std::optional<Json> variables, bool show_answer) {
  auto answer = co_await post_graphql(client, document, std::move(variables));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (show_answer) {
    print_stdout(platform::json::dump_pretty(*answer) + "\n");
    co_return std::optional<Json>();
  }
  auto data = take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return std::optional<Json>(std::move(*data));
}

ApiTask<Json> query_with_session(const ApiClient& client, std::string_view document, std::optional<Json> variables) {
  // The spliced string is a temporary that lives to the end of this full expression, so the view
  // of it holds across the co_await. Keeping the task in a variable and awaiting it later would
  // leave the view dangling.
  auto answer = co_await post_graphql(client, splice_session(document), std::move(variables));
  if (!answer) {
    feature_cache::store(client.feature_cache, std::nullopt);
    co_return std::unexpected(std::move(answer.error()));
  }
  std::optional<features::FlagSet> flags;
  if (answer->is_object()) {
    auto data = answer->find("data");
    if (data != answer->end() && data->is_object()) {
      if (auto session = data->find("kavroSession"); session != data->end()) {
        if (auto info = read_session_info(*session); info && !platform::text::trim(info->username).empty()) {
          flags = std::move(info->feature_flags);
        }
      }
    }
  }
  // Stored before the answer is judged and moved from, so an answer that fails on its errors but
  // still holds a readable session records its flags. A null or malformed session, or a blank user
  // name, records none.
  feature_cache::store(client.feature_cache, flags);
  co_return take_graphql_data(client.has_token, std::move(*answer));
}

ApiTask<SessionInfo> check_tui_session(const ApiClient& client) {
  // Each failure below returns through this, so none of them skips recording that there are no
  // flags.
  auto fail = [&](ApiFailure failure) -> std::expected<SessionInfo, ApiFailure> {
    feature_cache::store(client.feature_cache, std::nullopt);
    return std::unexpected(std::move(failure));
  };
  auto answer = co_await post_graphql(client, kSessionQuery, std::nullopt);
  if (!answer) co_return fail(std::move(answer.error()));
  if (holds_errors(*answer)) {
    co_return fail(ApiFailure{
        fmt::format("Session check failed: {}", feature_flags_unsupported((*answer)["errors"])), std::nullopt, 0});
  }
  // With a token, a null "me" fails here with the hint of a 401. Without one it passes, and
  // parse_session reports the unreadable flags instead.
  auto data = take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return fail(std::move(data.error()));
  auto session = parse_session(*data);
  if (!session) co_return fail(ApiFailure{fmt::format("Session check failed: {}", session.error()), std::nullopt, 0});
  feature_cache::store(client.feature_cache, session->feature_flags);
  co_return std::move(*session);
}

}  // namespace kavro::services::client
