#pragma once
// `--comments` on a named plot, grid, mail or doc: the resource's topics fetched over
// GraphQL with replies nested as deep as they go (asking deeper while some are missing),
// the variables the bodies quote, and the rendered thread on standard output.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "cli/argv.hpp"
#include "cli/comments/thread.hpp"
#include "cli/execute/answer.hpp"
#include "platform/json.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::comments {

// The depths of nested replies asked for, one request each while replies are missing.
inline constexpr std::size_t kReplyDepths[] = {3, 6, 9, 12};

// Whether the comment, or a reply below it, says it has replies the answer left out.
bool has_unfetched_replies(const platform::json::Value& comment);

// The kind letter of reference paths: p g m d j r; empty for the other kinds.
std::string_view kind_letter(std::string_view plural);

// The resource's own variables under "/u/{owner}/{letter}/{resource}/v/{id}".
VariableMap variable_map(const platform::json::Value& vars, std::string_view owner, std::string_view plural,
                         std::string_view resource);

// The reference paths quoted in the bodies of the topics, their comments and replies.
std::set<std::string> referenced_variables(const platform::json::Value& topics);
void collect_variable_refs(const platform::json::Value& item, std::set<std::string>& refs);

// The query for the variables of other resources that `refs` quote and `known` lacks, with
// one alias per resource ("vde_0", ...); empty when there is none.
std::string foreign_variables_query(const std::set<std::string>& refs, const VariableMap& known);

platform::runtime::Task<execute::Outcome> show_thread(services::resource_catalog::Kind kind, argv::RawCliArgs args,
                                                      services::client::ApiClient client, std::string name);

}  // namespace kavro::cli::comments
