#pragma once
// GraphQL requests of the command line and the session check (user name and feature
// flags), which records the account's flags in the feature cache.
#include <optional>
#include <string_view>

#include "platform/json/parse.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/client/send.hpp"

namespace kavro::services::client {

// Posts the document (and the variables when not empty) to the GraphQL endpoint and
// returns the answer. With debug set, prints "GQL endpoint: …" (once per client),
// "GQL query: …" and "GQL variables: …" on standard output first. With `items`, the
// items of the array it names go to it while the answer is parsed (see
// platform::json::ItemHook); it must outlive the task.
ApiTask<Json> post_graphql(const ApiClient& client, std::string_view document, std::optional<Json> variables,
                           platform::json::ItemHook* items = nullptr);

// post_graphql in two steps, for a listing that first tries to read the answer's text
// itself: the answer's text (request failures as post_graphql words them), then that text
// read as post_graphql reads it.
ApiTask<std::string> post_graphql_text(const ApiClient& client, std::string_view document,
                                      std::optional<Json> variables);
// The text is let go once read.
std::expected<Json, ApiFailure> read_graphql_answer(std::string body, platform::json::ItemHook* items = nullptr);

// The data object of the answer; with `show_answer`, prints the whole answer indented
// by two spaces and returns nothing (errors in it are printed, not raised).
ApiTask<std::optional<Json>> query_data(const ApiClient& client, std::string_view document,
                                        std::optional<Json> variables, bool show_answer);

// The data object of the document with the session spliced in; the session's flags
// (or none) go to the feature cache whatever the outcome.
ApiTask<Json> query_with_session(const ApiClient& client, std::string_view document, std::optional<Json> variables);

// The session query alone: "Session check failed: …" when it cannot be read; the flags
// of a good answer (or none after a failure) go to the feature cache.
ApiTask<SessionInfo> check_tui_session(const ApiClient& client);

}  // namespace kavro::services::client
