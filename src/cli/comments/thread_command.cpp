/*
 * Fetches a resource's topics, asks again with deeper nesting while replies are missing, and
 * prints the rendered thread. Each round's answer is checked for shape and creators before it is
 * shown, and replaces the one before. The quotes in the bodies are then gathered as paths, those
 * the resource's own variables don't cover are grouped by resource and asked for in one further
 * query, and the results join the map the renderer reads. That last query is optional: when it
 * fails, the thread is printed without its values.
 */
#include "cli/comments/thread_command.hpp"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/comments/thread.hpp"
#include "cli/listing/query.hpp"
#include "cli/palette.hpp"
#include "services/client/graphql.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::comments {
namespace json = platform::json;

namespace {

constexpr std::pair<std::string_view, std::string_view> kLetters[] = {
    {"p", "plots"}, {"g", "grids"}, {"m", "mails"}, {"d", "docs"}, {"j", "jobs"}, {"r", "repos"}};

std::string_view plural_of_letter(std::string_view letter) {
  for (const auto& [l, plural] : kLetters) {
    if (l == letter) return plural;
  }
  return "";
}

bool positive_integer(const json::Value& value) {
  // Unsigned values are tested first, so a count above the signed range is read at its full width
  // and not through a signed type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
  return false;
}

// The pointer leads into `item` and holds only as long as that value lives unchanged; null stands
// for both a missing key and an item that is no object.
const json::Value* member(const json::Value& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

// "{/u/…}" quotes in a body: the paths without braces.
void scan_refs(std::string_view text, std::set<std::string>& refs) {
  for (std::size_t at = text.find("{/u/"); at != std::string_view::npos; at = text.find("{/u/", at + 1)) {
    const std::size_t close = text.find('}', at);
    // Without a closing brace after this opening there is none for a later one either, so the scan
    // can end.
    if (close == std::string_view::npos) return;
    const std::string candidate(text.substr(at, close - at + 1));
    // Reuse the markup's own reader of quotes so that both agree on what a quote is.
    const VariableMap none;
    const MentionMap no_names;
    const std::string rendered = render_inline(candidate, no_names, none, output::kPlainPalette);
    // With no variables and no names given, a quote counts only when the renderer hands back
    // exactly the text between the braces: "{/u/ann/p/sales/v/total}" must come out as
    // "/u/ann/p/sales/v/total". That is also the form in which paths are compared with the map's
    // keys.
    if (rendered == candidate.substr(1, candidate.size() - 2)) refs.insert(rendered);
  }
}

// Both lists start as empty arrays, so an answer without them can still be walked and rendered.
struct Thread {
  std::string viewer;
  json::Value topics = json::Value::array();
  json::Value vars = json::Value::array();
};

Thread read_thread(const json::Value& data, std::string_view plural) {
  Thread thread;
  if (const json::Value* me = member(data, "me")) {
    if (const json::Value* user = member(*me, "username"); user && user->is_string()) thread.viewer = user->get<std::string>();
  }
  const json::Value* list = member(data, plural);
  // Only the first entry of the list is read, since the query asks for one resource by its id.
  if (list && list->is_array() && !list->empty() && (*list)[0].is_object()) {
    const json::Value& resource = (*list)[0];
    if (const json::Value* t = member(resource, "topics"); t && t->is_array()) thread.topics = *t;
    if (const json::Value* v = member(resource, "vars"); v && v->is_array()) thread.vars = *v;
  }
  return thread;
}

// A list that is no list, where the thread is read from: a broken answer, never "No topics".
std::optional<std::string> invalid_thread(const json::Value& data, std::string_view plural) {
  const json::Value* list = member(data, plural);
  if (auto invalid = listing::invalid_listing_shape(list, plural)) return invalid;
  // An empty list passes this point; show_thread turns it into its "not found" error.
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
  for (std::string_view key : {"topics", "vars"}) {
    if (auto invalid = listing::invalid_listing_shape(member((*list)[0], key), key)) return invalid;
  }
  return std::nullopt;
}

bool any_unfetched(const json::Value& topics) {
  for (const auto& topic : topics) {
    const json::Value* list = member(topic, "comments");
    if (!list || !list->is_array()) continue;
    for (const auto& comment : *list) {
      if (has_unfetched_replies(comment)) return true;
    }
  }
  return false;
}

void add_vars(VariableMap& map, const json::Value& vars, std::string_view owner, std::string_view letter,
              std::string_view resource, bool need_non_empty_id) {
  if (!vars.is_array()) return;
  for (const auto& var : vars) {
    const json::Value* id = member(var, "id");
    if (!id || !id->is_string()) continue;
    const auto& text = id->get_ref<const std::string&>();
    if (need_non_empty_id && text.empty()) continue;
    // The key has the same form as the paths scan_refs collects, which is what lets a quote find
    // its value. A later variable with the same path replaces the earlier one.
    map.insert_or_assign(fmt::format("/u/{}/{}/{}/v/{}", owner, letter, resource, text), var);
  }
}

using GroupKey = std::tuple<std::string, std::string, std::string>;  // owner, letter, resource

// Splits each unknown path: "/u/ann/p/sales/v/total" loses its leading slash and gives the six
// parts u, ann, p, sales, v, total, so the group is ann, p, sales. Paths with another number of
// parts or an unknown letter are left out. The same refs and map give the same aliases, which
// show_thread relies on to match the answer with the query.
std::map<GroupKey, std::string> foreign_groups(const std::set<std::string>& refs, const VariableMap& known) {
  std::map<GroupKey, std::string> groups;
  for (const auto& ref : refs) {
    if (known.contains(ref)) continue;
    std::string_view rest = ref;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      const auto slash = rest.find('/', start);
      parts.emplace_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() != 6 || parts[0] != "u" || parts[4] != "v" || plural_of_letter(parts[2]).empty()) continue;
    GroupKey key{parts[1], parts[2], parts[3]};
    if (!groups.contains(key)) {
      // Taken before the insertion, so the first group is vde_0. Numbers follow the order in which
      // groups first turn up in the sorted refs, not the order of the returned map.
      const std::size_t number = groups.size();
      groups.emplace(std::move(key), fmt::format("vde_{}", number));
    }
  }
  return groups;
}

}  // namespace

bool has_unfetched_replies(const json::Value& comment) {
  if (!comment.is_object()) return false;
  const json::Value* replies = member(comment, "replies");
  const bool none = !replies || !replies->is_array() || replies->empty();
  const json::Value* count = member(comment, "num_replies");
  // A positive count with no replies beside it means the answer stopped short at this comment;
  // when replies did come, the search goes on inside them.
  if (count && positive_integer(*count) && none) return true;
  if (none) return false;
  for (const auto& reply : *replies) {
    if (has_unfetched_replies(reply)) return true;
  }
  return false;
}

std::string_view kind_letter(std::string_view plural) {
  for (const auto& [letter, p] : kLetters) {
    if (p == plural) return letter;
  }
  return "";
}

VariableMap variable_map(const json::Value& vars, std::string_view owner, std::string_view plural,
                         std::string_view resource) {
  VariableMap map;
  add_vars(map, vars, owner, kind_letter(plural), resource, true);
  return map;
}

void collect_variable_refs(const json::Value& item, std::set<std::string>& refs) {
  if (!item.is_object()) return;
  if (const json::Value* message = member(item, "message"); message && message->is_string()) {
    scan_refs(message->get_ref<const std::string&>(), refs);
  }
  for (std::string_view key : {"comments", "replies"}) {
    const json::Value* list = member(item, key);
    if (!list || !list->is_array()) continue;
    for (const auto& child : *list) collect_variable_refs(child, refs);
  }
}

std::set<std::string> referenced_variables(const json::Value& topics) {
  std::set<std::string> refs;
  if (!topics.is_array()) return refs;
  for (const auto& topic : topics) collect_variable_refs(topic, refs);
  return refs;
}

std::string foreign_variables_query(const std::set<std::string>& refs, const VariableMap& known) {
  const auto groups = foreign_groups(refs, known);
  if (groups.empty()) return "";
  std::vector<std::string> pieces;
  for (const auto& [key, alias] : groups) {
    const auto& [owner, letter, resource] = key;
    // The group ann, p, sales under vde_0 gives `vde_0: plots(id: "sales", author: "ann")`
    // followed by its vars; a doubled brace is fmt's way to print a single one.
    pieces.push_back(fmt::format("{}: {}(id: \"{}\", author: \"{}\") {{ vars {{ id value format type threshold }} }}", alias,
                                 plural_of_letter(letter), resource, owner));
  }
  return fmt::format("query {{\n  me {{ username }}\n  {}\n}}", fmt::join(pieces, "\n  "));
}

// The arguments are taken by value so that they live in the coroutine's own frame across each
// co_await.
platform::runtime::Task<execute::Outcome> show_thread(services::resource_catalog::Kind kind, argv::RawCliArgs args,
                                                      services::client::ApiClient client, std::string name) {
  const auto& row = services::resource_catalog::kind_row(kind);
  const std::string plural(row.plural);
  json::Value variables = json::Value::object();
  variables["id"] = name;
  if (auto user = args.for_user.text()) variables["author"] = std::string(*user);

  Thread thread;
  for (std::size_t depth : kReplyDepths) {
    const std::string document = fmt::format(
        "query GetTopics($id: ID!, $author: String) {{\n  me {{ username }}\n  {}(id: $id, author: $author) {{\n    "
        "vars {{ id value format type threshold }}\n    topics {{\n      {}\n      comments {{\n        {}\n      "
        "}}\n    }}\n  }}\n}}",
        plural, kTopicFields, comment_fields(depth));
    auto data = co_await services::client::query_data(client, document, variables, args.gql.is_bare());
    if (!data) co_return execute::fail(services::client::to_string(data.error()));
    if (!*data) co_return 0;  // the answer was shown as it came
    if (auto invalid = invalid_thread(**data, plural)) co_return execute::fail(std::move(*invalid));
    if (const json::Value* list = member(**data, plural); list && (list->is_null() || (list->is_array() && list->empty()))) {
      // Asked by its name, a resource that is there answers itself: none is no thread at all.
      std::string word(row.singular);
      if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
      co_return execute::fail(fmt::format("{} '{}' not found", word, name));
    }
    thread = read_thread(**data, plural);
    std::uint64_t number = 0;
    for (const json::Value& topic : thread.topics) {
      if (auto invalid = invalid_creators(topic, ++number)) co_return execute::fail(std::move(*invalid));
    }
    // The last depth ends the loop whatever is still missing: the thread is then shown with the
    // replies it has.
    if (depth == kReplyDepths[std::size(kReplyDepths) - 1] || !any_unfetched(thread.topics)) break;
  }

  const std::string owner(args.for_user.text().value_or(""));
  VariableMap map = variable_map(thread.vars, owner, plural, name);
  const std::set<std::string> refs = referenced_variables(thread.topics);
  const std::string query = foreign_variables_query(refs, map);
  if (!query.empty()) {
    auto answer = co_await services::client::post_graphql(client, query, std::nullopt);
    if (answer) {
      auto data = services::client::take_graphql_data(client.has_token, std::move(*answer));
      if (data) {
        // Called with the same refs and map as the query, so the aliases agree. The groups are
        // computed once before the loop starts, and the variables added inside it cannot renumber
        // them.
        for (const auto& [key, alias] : foreign_groups(refs, map)) {
          const json::Value* found = member(*data, alias);
          if (!found) continue;
          const json::Value* resource = found;
          // The field may come back as a list or as the resource itself; of a list the first entry
          // is taken.
          if (found->is_array()) {
            if (found->empty()) continue;
            resource = &(*found)[0];
          }
          if (const json::Value* vars = member(*resource, "vars")) {
            add_vars(map, *vars, std::get<0>(key), std::get<1>(key), std::get<2>(key), false);
          }
        }
      }
    }
  }
  const output::Palette palette = output::palette(args.color);
  execute::print_out(render_thread(thread.topics, thread.viewer, map, palette) + "\n");
  co_return 0;
}

}  // namespace kavro::cli::comments
