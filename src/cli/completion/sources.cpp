/*
 * Builds the candidates that need no request to a server: fixed tables, local paths, configuration
 * profiles, and rewrites of candidates the caller already has. The typed text mostly decides which
 * form of candidate to build, for instance a "type=" value or a target with permissions. Only
 * local paths and mounts are also narrowed by it here; the other lists come back whole, and
 * candidate_matches is there to test one candidate against the text. Failures such as an
 * unreadable directory or configuration end in an empty or shorter list, not in an error.
 */
#include "cli/completion/sources.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/env_snapshot.hpp"
#include "platform/os.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "services/config/ini.hpp"
#include "services/config/location.hpp"
#include "services/config/profile.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

namespace fs = std::filesystem;
namespace rc = services::resource_catalog;

// A row without a kind is a request body type, offered when the caller has no resource kind.
struct TypeRow {
  std::optional<services::resource_catalog::Kind> kind;
  std::string_view value;
  std::string_view description;
};

// Rows are offered in table order, and one kind may have several, as Plot and Computer do.
constexpr TypeRow kTypes[] = {
    {std::nullopt, "text/plain", "plain text request body"},
    {std::nullopt, "application/json", "JSON request body"},
    {std::nullopt, "text/csv", "CSV request body"},
    {std::nullopt, "application/octet-stream", "binary request body"},
    {rc::Kind::Plot, "line", "line plot"},
    {rc::Kind::Plot, "bar", "bar plot"},
    {rc::Kind::Plot, "sbar", "stacked bar plot"},
    {rc::Kind::Plot, "gbar", "grouped bar plot"},
    {rc::Kind::Plot, "area", "area plot"},
    {rc::Kind::Plot, "scatter", "scatter plot"},
    {rc::Kind::Plot, "map", "map plot"},
    {rc::Kind::Grid, "grid", "grid layout"},
    {rc::Kind::Mail, "mail", "mail document"},
    {rc::Kind::Doc, "doc", "document"},
    {rc::Kind::Job, "chains", "chains grammar job"},
    {rc::Kind::Space, "space", "space"},
    {rc::Kind::Repo, "pod", "container image repository"},
    {rc::Kind::Computer, "permanent", "persistent computer"},
    {rc::Kind::Computer, "ephemeral", "ephemeral computer"},
    {rc::Kind::Image, "image", "image"},
};

// Each term carries its operator, so accepting one leaves the cursor where the value begins.
constexpr std::pair<std::string_view, std::string_view> kFilterTerms[] = {
    {"id=", "exact resource id"},         {"id~", "resource id regex"},
    {"name=", "exact name"},              {"name~", "name regex"},
    {"type=", "exact type"},              {"summary~", "summary regex"},
    {"shared=", "exact sharing marker set"}, {"shared~", "required sharing markers"},
    {"fav=", "favorite marker"},
};
constexpr std::pair<std::string_view, std::string_view> kJobFilterTerms[] = {
    {"status=", "exact last-run status"}, {"trigger~", "required trigger markers"},
    {"schedule~", "schedule regex"},      {"steps=", "exact step count"},
    {"runs=", "exact run count"},
};
constexpr std::pair<std::string_view, std::string_view> kQueryParameters[] = {
    {"cols", "output width"}, {"rows", "output height"}, {"theme", "rendering theme"}};
constexpr std::pair<std::string_view, std::string_view> kPermissions[] = {
    {"r", "read"},          {"w", "write"},          {"x", "execute"},           {"rw", "read/write"},
    {"rx", "read/execute"}, {"wx", "write/execute"}, {"rwx", "read/write/execute"},
};

using Pairs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::vector<Candidate> values(Pairs rows) {
  std::vector<Candidate> out;
  for (auto [value, description] : rows) out.push_back(Candidate::make(std::string(value), std::string(description), "value"));
  return out;
}

// An empty HOME counts as unset and falls back to the system's answer.
std::optional<fs::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  return platform::os::home_directory();
}

}  // namespace

// Drops leading marks in whatever order they come: "+/@ana" gives "ana". The result is a view into
// the caller's text and must not outlive it.
std::string_view skip_marks(std::string_view text) {
  while (!text.empty() && (text[0] == '+' || text[0] == '/' || text[0] == '=' || text[0] == '@')) text.remove_prefix(1);
  return text;
}

bool candidate_matches(const Candidate& candidate, std::string_view typed) {
  return candidate_matches(CandidateView{candidate.value, candidate.description, candidate.kind}, typed);
}

bool candidate_matches(const CandidateView& candidate, std::string_view typed) {
  return CandidateMatcher(typed)(candidate);
}

std::vector<Candidate> fixed_value_candidates(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Candidate> out;
  out.reserve(pairs.size());
  for (const auto& [value, description] : pairs) out.push_back(Candidate::make(value, description, "value"));
  return out;
}

std::vector<Candidate> type_value_candidates(std::optional<services::resource_catalog::Kind> kind) {
  std::vector<Candidate> out;
  for (const auto& row : kTypes) {
    // Two empty optionals compare equal, so no kind selects exactly the four body types, while
    // Computer selects "permanent" and "ephemeral". A kind without a row gives an empty list.
    if (row.kind == kind) out.push_back(Candidate::make(std::string(row.value), std::string(row.description), "type"));
  }
  return out;
}

std::vector<Candidate> filter_candidates(std::optional<services::resource_catalog::Kind> kind, std::string_view typed) {
  if (typed.starts_with("type=")) {
    auto out = type_value_candidates(kind);
    // A candidate stands for the whole typed word, so the prefix goes back in front: "line"
    // becomes "type=line".
    for (auto& c : out) c.value.insert(0, "type=");
    return out;
  }
  std::vector<Candidate> out;
  for (auto [term, description] : kFilterTerms) out.push_back(Candidate::make(std::string(term), std::string(description), "filter"));
  // An absent kind does not equal Job, so the job terms appear only when the kind is known.
  if (kind == rc::Kind::Job) {
    for (auto [term, description] : kJobFilterTerms) {
      out.push_back(Candidate::make(std::string(term), std::string(description), "filter"));
    }
  }
  return out;
}

std::vector<Candidate> query_parameter_candidates(std::string_view typed) {
  std::vector<std::string_view> used;
  // Only pieces before the last comma count as used. For "cols=80,rows=24,th" these are "cols" and
  // "rows", which leaves "theme="; for "cols=80" there is no comma and all three keys are offered.
  if (const auto last = typed.rfind(','); last != std::string_view::npos) {
    std::string_view before = typed.substr(0, last);
    while (true) {
      const auto comma = before.find(',');
      const std::string_view piece = before.substr(0, comma);
      if (const auto eq = piece.find('='); eq != std::string_view::npos) used.push_back(piece.substr(0, eq));
      // This has to come before the step past the comma: npos + 1 wraps to 0, nothing would be
      // removed and the loop would not end.
      if (comma == std::string_view::npos) break;
      before.remove_prefix(comma + 1);
    }
  }
  std::vector<Candidate> out;
  for (auto [key, description] : kQueryParameters) {
    if (std::ranges::find(used, key) != used.end()) continue;
    out.push_back(Candidate::make(std::string(key) + "=", std::string(description), "query parameter"));
  }
  return out;
}

// The typed text is split into mark, directory and start of a name, and values are put together
// from the same parts. "@src/ma" gives "@", "src/" and "ma", so a file main.cpp there becomes
// "@src/main.cpp".
std::vector<Candidate> local_path_candidates(std::string_view typed) {
  std::string_view prefix;
  std::string_view rest = typed;
  if (rest.starts_with('@')) {
    prefix = "@";
    rest.remove_prefix(1);
  }
  const auto sep_at = rest.find_last_of("\\/");
  std::string_view typed_dir, name_part = rest;
  char separator = '/';
  if (sep_at != std::string_view::npos) {
    typed_dir = rest.substr(0, sep_at + 1);
    name_part = rest.substr(sep_at + 1);
    // A directory's value ends in the separator the user typed last, so the style of the path is
    // kept.
    separator = rest[sep_at];
  }
  fs::path directory = typed_dir.empty() ? fs::path(".") : fs::path(std::string(typed_dir));
  // Only the directory that is searched gets the home path; the values keep the typed "~/". The
  // separator at index 1 means typed_dir has at least two characters, so substr(2) stays in range.
  if (rest.size() >= 2 && rest[0] == '~' && (rest[1] == '/' || rest[1] == '\\')) {
    auto base = home();
    if (!base) return {};
    directory = *base / std::string(typed_dir.substr(2));
  }
  std::vector<Candidate> out;
  std::error_code ec;
  fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way through ends the listing, but the names found so far are still returned.
    if (ec) break;
    const std::string raw = it->path().filename().string();
    const std::string name = platform::text::is_valid_utf8(raw) ? raw : platform::text::utf8_lossy(raw);
    // Hidden entries appear only once the typed name itself starts with a dot.
    if (name.starts_with('.') && !(name_part.starts_with('.'))) continue;
    if (!std::string_view(name).starts_with(name_part)) continue;
    // Uses an error code of its own, so an entry whose type cannot be read is offered as a file
    // and does not end the loop.
    std::error_code type_ec;
    bool dir = it->is_directory(type_ec);  // follows links, as a directory named through one
    if (type_ec) dir = false;
    std::string value = fmt::format("{}{}{}", prefix, typed_dir, name);
    if (dir) value += separator;
    const char* kind = dir ? "directory" : "file";
    out.push_back(Candidate::make(std::move(value), kind, kind));
  }
  // Directory order is unspecified; sorting before the cut makes the kept entries the first by
  // value, the same ones each time.
  std::ranges::sort(out, {}, &Candidate::value);
  if (out.size() > kMaxLocalPaths) out.resize(kMaxLocalPaths);
  return out;
}

std::vector<Candidate> at_file_candidates(std::string_view typed) {
  // One mark is removed and one added, so "data" and "@data" both search for "data" and give
  // values starting with "@".
  if (typed.starts_with('@')) typed.remove_prefix(1);
  return local_path_candidates("@" + std::string(typed));
}

std::vector<Candidate> profile_candidates(const CompletionScope& scope) {
  const common::EnvSnapshot env = common::EnvSnapshot::capture();
  fs::path file;
  // A path given by the scope wins over the one found through the environment; the last resort is
  // a name relative to the current directory.
  if (scope.config_path) {
    file = *scope.config_path;
  } else if (auto found = services::config::config_file_path(env)) {
    file = *found;
  } else {
    file = "kavro.conf";
  }
  auto parsed = services::config::parse_config_text(file);
  if (!parsed) return {};
  auto profiles = services::config::list_profiles(*parsed);
  if (!profiles) return {};
  std::vector<Candidate> out;
  for (const auto& [name, user] : *profiles) {
    out.push_back(Candidate::make(name, user.empty() ? "configuration profile" : fmt::format("profile for @{}", user),
                                  "profile"));
  }
  return out;
}

// Turns cached "owner/space" candidates into mount expressions: "@ana/my-app" becomes "my_app =>
// /u/ana/s/my-app,ro". Candidates without a slash are dropped, since they name no space.
std::vector<Candidate> mount_candidates(std::vector<Candidate> cached, std::string_view typed) {
  std::vector<Candidate> out;
  std::string_view bare_typed = typed;
  while (bare_typed.starts_with('@')) bare_typed.remove_prefix(1);
  for (auto& c : cached) {
    std::string_view v = c.value;
    while (v.starts_with('@')) v.remove_prefix(1);
    const auto slash = v.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view owner = v.substr(0, slash), space = v.substr(slash + 1);
    std::string mount;
    // Works on bytes, so a two-byte UTF-8 letter becomes two underscores. Only the mount name is
    // changed; the path keeps the space as it was.
    for (char ch : space) {
      const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
      mount += keep ? ch : '_';
    }
    const auto first = mount.find_first_not_of('_');
    // Trims underscores at both ends: "-x-" becomes "_x_" and then "x". If nothing else is left,
    // the name is "space".
    mount = first == std::string::npos ? std::string() : mount.substr(first, mount.find_last_not_of('_') - first + 1);
    if (mount.empty()) mount = "space";
    Candidate rewritten = Candidate::make(fmt::format("{} => /u/{}/s/{},ro", mount, owner, space),
                                          fmt::format("{} · read-only mount; change ro to rw", c.description),
                                          "space mount");
    // The rewritten value starts with the mount name, so the typed text is also searched for
    // anywhere in it, without its "@": "@ana" still finds "/u/ana/". A lone "@" leaves an empty
    // search text and keeps every mount.
    if (!typed.empty() && !candidate_matches(rewritten, typed) && rewritten.value.find(bare_typed) == std::string::npos) {
      continue;
    }
    out.push_back(std::move(rewritten));
  }
  return out;
}

std::vector<Candidate> share_permission_candidates(std::vector<Candidate> targets, std::string_view typed) {
  std::vector<Candidate> out;
  for (auto& c : targets) {
    // True once the typed text is this target followed by "~". For "@ana~r" and "@ana" the sizes
    // are 6 and 4 and typed[4] is "~"; the size test also keeps that index in range. The target
    // then expands to itself plus one value per permission, from "@ana~r" to "@ana~rwx", whichever
    // letters were typed.
    const bool expands = !c.value.empty() && (c.value[0] == '@' || c.value[0] == '+') && typed.size() > c.value.size() &&
                         typed.starts_with(c.value) && typed[c.value.size()] == '~';
    if (!expands) {
      out.push_back(std::move(c));
      continue;
    }
    out.push_back(Candidate::make(c.value, fmt::format("{} · default permissions", c.description), c.kind));
    for (auto [letters, word] : kPermissions) {
      out.push_back(Candidate::make(fmt::format("{}~{}", c.value, letters), fmt::format("{} · {}", c.description, word),
                                    c.kind));
    }
  }
  return out;
}

// The two empty results differ: no value means the path has no fixed values here, while an empty
// list means the path is known but nothing fits, as with "status" for a kind other than Computer.
// Leading slashes are ignored, so "/config/cpu" and "config/cpu" are the same.
std::optional<std::vector<Candidate>> setting_value_candidates(std::string_view path, std::optional<services::resource_catalog::Kind> kind) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path == "status") {
    if (kind != rc::Kind::Computer) return std::vector<Candidate>{};
    return values({{"online", "start computer"}, {"offline", "shut down computer"}, {"reboot", "restart computer"}});
  }
  if (path == "config/type") return type_value_candidates(kind);
  if (path == "config/enabled") return values({{"true", "enable scheduled runs"}, {"false", "disable scheduled runs"}});
  if (path == "config/idle" || path == "config/ttl") {
    return values({{"off", "no automatic timeout"}, {"5m", "five minutes"}, {"15m", "fifteen minutes"}, {"1h", "one hour"},
                   {"1d", "one day"}});
  }
  if (path == "config/network") return values({{"off", "network disabled"}, {"egress", "outbound network access"}});
  if (path == "config/cpu") {
    return values({{"1", "one virtual CPU"}, {"2", "two virtual CPUs"}, {"4", "four virtual CPUs"}, {"8", "eight virtual CPUs"}});
  }
  if (path == "config/memory") {
    return values({{"1Gi", "1 GiB memory"}, {"2Gi", "2 GiB memory"}, {"4Gi", "4 GiB memory"}, {"8Gi", "8 GiB memory"},
                   {"16Gi", "16 GiB memory"}});
  }
  if (path == "config/disk") {
    return values({{"10Gi", "10 GiB disk"}, {"20Gi", "20 GiB disk"}, {"50Gi", "50 GiB disk"}, {"100Gi", "100 GiB disk"}});
  }
  return std::nullopt;
}

}  // namespace kavro::cli::completion
