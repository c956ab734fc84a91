#pragma once
// GraphQL request bodies and the reading of answers: errors, an expired token, the
// "data" object, the session (user name and feature flags), and the literal notation
// in which the service's errors are shown.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/client/api_failure.hpp"
#include "services/features.hpp"

namespace kavro::services::client {

using Json = nlohmann::ordered_json;

struct SessionInfo {
  std::string username;  // as received
  features::FlagSet feature_flags;

  bool operator==(const SessionInfo&) const = default;
};

// The document of the session check.
inline constexpr std::string_view kSessionQuery = "query TuiSession { me { username feature_flags } }";
// Put in place of a document's first "{" so that the session is read along with it.
inline constexpr std::string_view kSessionSplice = "{ kavroSession: me { username feature_flags } ";

// null, false, 0, "", [] and {} count as no variables.
bool variables_are_empty(const Json& variables);

// {"query": document} plus "variables" when they are present and not empty.
Json graphql_body(std::string_view document, const std::optional<Json>& variables);

// The document with its first "{" replaced by the session splice; unchanged without one.
std::string splice_session(std::string_view document);

// The "data" object of an answer (empty when the answer is not an object or has none);
// a failure when the answer carries a non-empty "errors" member, or when a token was
// sent and "data"."me" is null.
std::expected<Json, ApiFailure> take_graphql_data(bool token_sent, const Json& answer);
// The same, with the data moved out of the answer.
std::expected<Json, ApiFailure> take_graphql_data(bool token_sent, Json&& answer);

// The session held by `value` (an object with "username" and "feature_flags", or the
// two as an array), or nothing when it has another shape.
std::optional<SessionInfo> read_session_info(const Json& value);

// The session of "me" in a data object: "Could not read account feature flags" or
// "The session has no username" when it cannot be used.
std::expected<SessionInfo, std::string> parse_session(const Json& data);

// Whether the GraphQL errors say the server has no feature_flags field; the texts
// "This server does not support account feature flags; upgrade the server and retry"
// and "Account feature verification failed".
std::string feature_flags_unsupported(const Json& errors);

// The literal text of a JSON value: None, True, False, quoted strings, [..], {..}.
std::string python_repr(const Json& value);
// A quoted string literal: apostrophes unless the text holds one and no double quote.
std::string repr_quote(std::string_view text);

}  // namespace kavro::services::client
