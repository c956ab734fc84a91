/*
 * Offers event patterns, paths of the form /u/user/letter/resource/e/action, one step at a time.
 * event_candidates gives the rows that need no cache, while the three path tests tell how far the
 * typed text has got and so which cached list is needed next. The two append functions turn the
 * cached users or resources into longer paths that end in a slash, ready for the next step.
 */
#include "cli/completion/events.hpp"

#include <fmt/format.h>

#include "platform/text/white_space.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = services::resource_catalog;

// Empty pieces are kept, so a leading slash gives an empty first piece and a trailing one an empty
// last piece. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto slash = text.find('/');
    pieces.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return pieces;
    text.remove_prefix(slash + 1);
  }
}

// The user between "/u/" and the next "/", when it is followed by one.
std::optional<std::string_view> typed_user(std::string_view typed) {
  if (!typed.starts_with("/u/")) return std::nullopt;
  const std::string_view rest = typed.substr(3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view user = rest.substr(0, slash);
  // "/u//" names no user, and "*" stands for all of them, so neither leads to rows for one user.
  if (user.empty() || user == "*") return std::nullopt;
  return user;
}

}  // namespace

// The typed text does not filter these rows, it only adds more: a complete user adds one row for
// each kind, and a path that has reached "/e" adds the actions.
std::vector<Candidate> event_candidates(std::string_view typed) {
  std::vector<Candidate> out = {
      Candidate::make("/u/", "user event namespace", "FQNP"),
      Candidate::make("/e/created", "created events", "event"),
      Candidate::make("/e/updated", "updated events", "event"),
      Candidate::make("/e/deleted", "deleted events", "event"),
      Candidate::make("/*", "wildcard", "event"),
  };
  for (const auto& row : rc::kResourceKinds) {
    out.push_back(Candidate::make(fmt::format("/u/*/{}/*/e/*", row.letter), fmt::format("all {} events", row.long_name),
                                  "event wildcard"));
  }
  if (auto user = typed_user(typed)) {
    for (const auto& row : rc::kResourceKinds) {
      out.push_back(Candidate::make(fmt::format("/u/{}/{}/", *user, row.letter),
                                    fmt::format("{} events for @{}", row.long_name, *user), "FQNP namespace"));
    }
  }
  if (auto prefix = resource_event_prefix(typed)) {
    out.push_back(Candidate::make(*prefix + "created", "created events", "event"));
    out.push_back(Candidate::make(*prefix + "updated", "updated events", "event"));
    out.push_back(Candidate::make(*prefix + "deleted", "deleted events", "event"));
    out.push_back(Candidate::make(*prefix + "*", "all event actions", "event wildcard"));
  }
  return out;
}

// Six pieces mean the path ends at "e", seven that an action has been begun, even an empty one.
// With L as a kind letter, "/u/bob/L/r1/e/cr" gives "/u/bob/L/r1/e/". Unlike typed_user, this
// accepts "*" as the user.
std::optional<std::string> resource_event_prefix(std::string_view typed) {
  const auto p = split(typed);
  if (p.size() < 6 || p.size() > 7) return std::nullopt;
  if (!p[0].empty() || p[1] != "u" || p[2].empty() || !rc::kind_by_letter(p[3]) || p[4].empty() || p[5] != "e") {
    return std::nullopt;
  }
  return fmt::format("/u/{}/{}/{}/e/", p[2], p[3], p[4]);
}

std::optional<std::pair<std::string, services::resource_catalog::Kind>> user_kind_path(std::string_view typed) {
  auto user = typed_user(typed);
  if (!user) return std::nullopt;
  // Skips "/u/", the user and the slash behind it, 7 characters for "/u/bob/". typed_user has made
  // sure that slash exists, so the cut stays in range.
  std::string_view rest = typed.substr(3 + user->size() + 1);
  const std::string_view letter = rest.substr(0, rest.find('/'));
  auto kind = rc::kind_by_letter(letter);
  if (!kind) return std::nullopt;
  return std::pair{std::string(*user), *kind};
}

// True while the user name is still being typed: "/u/" and "/u/bo" pass, "/u/bob/" does not.
bool is_partial_user_path(std::string_view typed) {
  if (!typed.starts_with("/u/")) return false;
  const std::string_view rest = typed.substr(3);
  return rest.find('/') == std::string_view::npos && rest != "*";
}

// Leading "@" signs are dropped, so a user cached as "@bob" becomes "/u/bob/".
void append_user_namespace_candidates(std::vector<Candidate>& list, std::vector<Candidate> users) {
  for (auto& c : users) {
    std::string_view name = c.value;
    while (name.starts_with('@')) name.remove_prefix(1);
    list.push_back(Candidate::make(fmt::format("/u/{}/", name), std::move(c.description), "user FQNP"));
  }
}

void append_resource_event_candidates(std::vector<Candidate>& list, std::string_view user, services::resource_catalog::Kind kind,
                                      std::vector<Candidate> resources) {
  const std::string owned = fmt::format("@{}/", user);
  for (auto& c : resources) {
    std::string_view name = c.value;
    // The owner is already in the path, so "@bob/r1" is cut to "r1" for the user bob; a value with
    // another beginning is kept whole.
    if (name.starts_with(owned)) name.remove_prefix(owned.size());
    name = platform::text::trim(name);
    // A blank name would leave an empty piece in the path, which resource_event_prefix refuses.
    if (name.empty()) continue;
    list.push_back(Candidate::make(fmt::format("/u/{}/{}/{}/e/", user, rc::kind_row(kind).letter, name),
                                   std::move(c.description), "FQNP"));
  }
}

}  // namespace kavro::cli::completion
