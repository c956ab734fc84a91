/*
 * Decides which option names to offer for a partly typed command and how to describe each one.
 * option_candidates gathers the known spellings, sorts them and removes duplicates, then passes
 * each through offered_option, which asks offers for the decision and describe for the text.
 * offers settles the broad cases first and leaves the rest to per-mode tables, where the first
 * matching rule wins, so the order of the tests carries meaning. Apart from one list of names
 * built on first use, nothing is kept between calls; the command's shape determines the result.
 */
#include "cli/completion/options.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "cli/argv.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/resource_views.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = services::resource_catalog;
using Names = std::initializer_list<std::string_view>;

// Both overloads compare whole names, one for lists written in place and one for the named tables.
// Neither accepts a prefix, so "--co" is not found where "--color" is listed.
bool in(std::string_view name, Names set) { return std::find(set.begin(), set.end(), name) != set.end(); }
bool in(std::string_view name, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}
// A kind's selector, as completion offers it.
bool is_selector(std::string_view name) {
  // Selectors come from the resource catalogue, so a change to a row's offered selector changes
  // the options without an edit here.
  return std::ranges::any_of(rc::kResourceKinds,
                             [name](const rc::ResourceKind& row) { return rc::offered_selector(row) == name; });
}

// Offered when the native view is requested, and in modes 10 and 11.
constexpr std::string_view kStartup[] = {"-P", "--debug", "--config", "--profile", "--ca-bundle", "--config-path"};
constexpr std::string_view kLaunchExtras[] = {"--editor", "--path", "--timeout"};
constexpr std::string_view kConnection[] = {"--debug", "--token", "--config", "--api-url", "--profile", "--ca-bundle", "--config-path"};
// A typed prefix of two or more letters brings these names in even where the mode's own table
// leaves them out; see offers.
constexpr std::string_view kPrefixNames[] = {"--color", "--debug", "--token", "--config", "--api-url", "--profile", "--config-path"};

// Used for "--" once something is selected, because the general table has only a generic text for
// it.
constexpr std::string_view kRemoteCommand = "end Kavro options and begin the remote command";

// General texts, used when describe has no wording for the mode. The array size must follow the
// number of rows: an extra row does not compile, and a missing one leaves a pair with an empty
// name at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 83> kHelp{{
    {"--accept", "accept selected invitation"},
    {"--add-auto-completion", "enable persistent completion for the detected shell"},
    {"--add-ssh-key", "upload an SSH public key from stdin"},
    {"--all", "include every accessible visual resource, job, space, or repo"},
    {"--api-url", "override the API URL for this command"},
    {"--bcc", "mail Bcc recipients"},
    {"--ca-bundle", "trust extra certificate authorities from a PEM bundle"},
    {"--cc", "mail Cc recipients"},
    {"--color", "preserve ANSI colors when redirected"},
    {"--comments", "show topics and comments"},
    {"--computer", "select or list computers"},
    {"--config", "use a configuration file"},
    {"--config-path", "use a configuration file"},
    {"--connect-timeout", "computer session wait timeout"},
    {"--debug", "print diagnostic/request details"},
    {"--delete", "raw API DELETE"},
    {"--dry-run", "plan a tree load without writes"},
    {"--dump", "dump a resource tree to disk"},
    {"--editor", "editor used by the native app"},
    {"--events", "subscribe to FQNP event patterns"},
    {"--exclude", "omit resource paths from a dump"},
    {"--explore", "open the native app directly in Explorer"},
    {"--force", "overwrite an existing profile"},
    {"--fs", "fit terminal dimensions"},
    {"--get", "raw API GET"},
    {"--gql", "run GraphQL or debug listing queries"},
    {"--help", "show help"},
    {"--image", "select images first; otherwise configure image"},
    {"--info", "show current profile overview"},
    {"--init", "authenticate and write configuration"},
    {"--input", "select images first; otherwise job input"},
    {"--invite", "invite a user to the selected group"},
    {"--invites", "select or list invitations"},
    {"--json", "emit event JSON lines"},
    {"--load", "load a resource tree from disk"},
    {"--output", "job output destination"},
    {"--path", "initial Explorer API path"},
    {"--post", "raw API POST"},
    {"--profile", "select configuration profile"},
    {"--put", "raw API PUT"},
    {"--qpr", "render query parameters"},
    {"--refresh", "refresh the selected profile token"},
    {"--reject", "reject selected invitation"},
    {"--repo", "select or list repositories"},
    {"--space", "select or list spaces"},
    {"--subject", "mail subject"},
    {"--timeout", "native Explorer request timeout"},
    {"--to", "mail To recipients"},
    {"--token", "override API token"},
    {"--token-name", "set generated token name"},
    {"--tree", "show an API resource tree"},
    {"--tui", "open the app launcher or canonical native resource view"},
    {"--type", "plot type or raw request content type"},
    {"--version", "print version"},
    {"-A", "attach to a computer"},
    {"-C", "create the selected target/action"},
    {"-D", "delete the selected target/action"},
    {"-G", "select or list a group"},
    {"-O", "select or list organisations"},
    {"-P", "select configuration profile"},
    {"-R", "run a job or computer command"},
    {"-S", "send mail"},
    {"-T", "send test mail"},
    {"-c", "select or list computers"},
    {"-d", "select or list documents"},
    {"-e", "edit a resource path in EDITOR"},
    {"-f", "filter a listing"},
    {"-g", "select or list grids"},
    {"-h", "show help"},
    {"-i", "select images first; otherwise job input"},
    {"-j", "select or list jobs"},
    {"-l", "print identifiers only"},
    {"-m", "select or list mail"},
    {"-o", "job output destination"},
    {"-p", "select or list plots"},
    {"-r", "select repositories first; otherwise read a path"},
    {"-s", "select spaces first; otherwise share target"},
    {"-t", "list, test, add, or remove tags"},
    {"-u", "scope to a user; bare lists users"},
    {"-w", "write VALUE to resource PATH"},
    {"-x", "terminal-friendly visual output"},
    {"--", "kavro option"},
    {"--image-select", "kavro option"},
}};

// Added to the spellings the argument parser reports; a name present in both is reduced to one
// entry in option_candidates.
constexpr std::string_view kStartupNames[] = {"--tui", "--explore", "--add-auto-completion", "-P", "--editor", "--path", "--timeout"};

bool has_window(services::resource_catalog::Kind kind) { return view_contract::view_of(kind).has_value(); }

// Whether the mode's own table offers the name (the start-up restriction clear).
bool listing_offers(std::string_view n, services::resource_catalog::Kind kind, std::uint8_t detail) {
  // Details 2 and 3 each leave a single option to add, -G or -O. The other details allow output
  // and filter options, and only detail 0 also allows a change of owner or scope.
  switch (detail) {
    case 0:
      // Two names depend on the kind: --all needs a kind that can be listed that way, and --tui
      // needs one that has a view.
      return in(n, {"--color", "--gql", "-O", "-f", "-l", "-u"}) || (n == "--all" && argv::listed_with_all(kind)) ||
             (n == "--tui" && has_window(kind));
    case 1: return in(n, {"--color", "--gql", "-f", "-l"}) || (n == "--tui" && has_window(kind));
    case 2: return n == "-G";
    case 3: return n == "-O";
    default: return in(n, {"--color", "--gql", "--tui", "-f", "-l"});
  }
}

// Works from the most restrictive state to the least: an action already given narrows the choice
// and returns, and the tables by kind at the end apply only when no such action is present.
bool selected_offers(std::string_view n, const CommandShape& s, std::string_view typed) {
  const CommandShape::Given& c = s.given;
  // The selected kind; the others answer as images do.
  const rc::Kind kind = rc::kind_at(s.sub_mode).value_or(rc::Kind::Image);
  // With a computer command and exactly "--" typed, the separator is the only offer. A longer word
  // such as "--c" passes on to the later rule, which offers --connect-timeout as well.
  if (kind == rc::Kind::Computer && c.run_job && typed == "--") return n == "--";
  if (c.delete_) return false;
  // A load accepts --dry-run once; when it has been given, nothing more is offered.
  if (c.load) return n == "--dry-run" && !c.dry_run;
  // No test for an earlier --exclude is made, so it is offered again after each use.
  if (c.dump) return n == "--exclude";
  if (c.tree || c.comments) return false;
  // A bare share or tag asks only whether it is there: -C or -D turns it into a change.
  using argv::MembershipAction;
  if (c.share != MembershipAction::None || c.tag != MembershipAction::None) {
    const bool a_check = c.share == MembershipAction::Check || c.tag == MembershipAction::Check;
    // A bare share without -l is offered -C, -D and -l. Once the action is no longer a check, only
    // -l remains, and that too goes when it has been given.
    return (a_check && in(n, {"-C", "-D"})) || (n == "-l" && !c.list);
  }
  // Running a job takes input and output, and -C stays available until given, since a job can be
  // created and run in one command.
  if (kind == rc::Kind::Job && c.run_job) return in(n, {"-i", "-o", "--input", "--output"}) || (n == "-C" && !c.create);
  if (kind == rc::Kind::Computer && c.run_job) return in(n, {"--", "--connect-timeout"});
  if (kind == rc::Kind::Computer && c.attach) return n == "--connect-timeout";
  // This holds for every kind below, so their tables can list -C without testing for it.
  if (n == "-C" && c.create) return false;
  static constexpr std::string_view kVisual[] = {"--comments", "--dump", "--fs", "--load", "--qpr", "--tree", "--tui", "--type", "-C",
                             "-D", "-e", "-r", "-s", "-t", "-u", "-w", "-x"};
  switch (kind) {
    case rc::Kind::Plot:
    case rc::Kind::Grid:
    case rc::Kind::Doc: return in(n, kVisual);
    case rc::Kind::Mail:
      // The two sending options are not symmetrical: after -S, -T is still offered, but after -T
      // neither is.
      if (n == "-S") return !c.send && !c.test;
      if (n == "-T") return !c.test;
      return in(n, kVisual) || in(n, {"--bcc", "--cc", "--subject", "--to"});
    case rc::Kind::Job:
      return in(n, {"--dump", "--load", "--tree", "--tui", "--type", "-C", "-D", "-R", "-e", "-r", "-s", "-t", "-u",
                    "-w"});
    case rc::Kind::Space:
    case rc::Kind::Repo:
      return in(n, {"--dump", "--image", "--load", "--tree", "--tui", "--type", "-C", "-D", "-e", "-r", "-s", "-t",
                    "-u", "-w"});
    case rc::Kind::Computer:
      return in(n, {"--connect-timeout", "--dump", "--image", "--load", "--tree", "--tui", "--type", "-A", "-C", "-D",
                    "-R", "-e", "-r", "-s", "-t", "-u", "-w"});
    // The kinds without a case of their own, and a sub-mode that names no kind, get this shorter
    // table, which has neither -C nor -D.
    default:
      return in(n, {"--dump", "--image", "--load", "--tree", "--type", "-e", "-r", "-s", "-t", "-u", "-w"});
  }
}

// The narrower choice for a command that already has --tui: only options that pick what the view
// shows remain, and output options such as --color and -l are left out.
bool restricted_offers(std::string_view n, const CommandShape& s) {
  const std::uint8_t m = s.mode, d = s.sub_mode;
  if (m <= 8) {
    // The filter comes before the sub-mode tests, so it is offered for every listing, even where
    // the sub-mode allows nothing else.
    if (n == "-f") return true;
    // The kind is dereferenced without a test, which relies on every mode up to 8 being the index
    // of a resource kind.
    if (d == 0) return in(n, {"-O", "-u"}) || (n == "--all" && argv::listed_with_all(*rc::kind_at(m)));
    if (d == 2) return n == "-G";
    if (d == 3) return n == "-O";
    return false;
  }
  switch (m) {
    case 10: return is_selector(n) || in(n, {"-O", "-u"});
    case 14: return n == "-u";
    case 16:
    case 17:
    case 19:
    case 20:
    case 23: return n == "-f";
    case 18: return in(n, {"-G", "-u"});
    // Only the lowest bit of the sub-mode counts here: 1 and 3 pass, 0 and 2 do not.
    case 22: return (d & 1) && (is_selector(n) || n == "-u");
    default: return false;
  }
}

bool mode_offers(std::string_view n, const CommandShape& s, std::string_view typed) {
  const std::uint8_t m = s.mode, d = s.sub_mode;
  const CommandShape::Given& c = s.given;
  // Modes that stand for a resource kind are answered by the listing table and return here, so the
  // switch handles only the remaining modes.
  if (const auto kind = rc::kind_at(m)) return listing_offers(n, *kind, d);
  // Leaves out --token so that a mode can decide on it separately; mode 26 adds it back for one
  // sub-mode.
  auto connection_but_token = [&] { return in(n, kConnection) && n != "--token"; };
  switch (m) {
    case 10: return in(n, kStartup) || is_selector(n) || in(n, {"-O", "-u"});
    case 14: return selected_offers(n, s, typed);
    case 15: return is_selector(n);
    case 16:
    case 17:
    case 19:
    case 20:
    case 23: return in(n, {"--color", "--gql", "--tui", "-f", "-l"});
    case 18: return in(n, {"--tui", "-G", "-u"});
    case 21: return in(n, {"--color", "--gql", "-f", "-l"});
    case 22:
      // Once one of these actions is given, the group command takes no further option from this
      // table.
      if (c.create || c.delete_ || c.comments || c.edit) return false;
      return in(n, {"--comments", "--invite", "-C", "-D"}) ||
             ((d & 1) && (is_selector(n) || in(n, {"--tui", "-u"})));
    case 24: return in(n, {"--color", "-l"});
    // Accepting and rejecting exclude each other, so either one, once given, removes both.
    case 25: return in(n, {"--accept", "--reject"}) && !c.accept && !c.reject;
    case 26:
      // Sub-mode 0 adds --token-name and sub-mode 2 adds --token; sub-mode 1 gets neither, only
      // --force and the connection options.
      return connection_but_token() || n == "--force" || (n == "--token-name" && d == 0) || (n == "--token" && d == 2);
    case 27: return connection_but_token();
    case 28:
    case 31:
    case 33: return in(n, kConnection) || n == "--color";
    case 29: return in(n, kConnection) || in(n, {"--color", "--json"});
    case 30: return in(n, kConnection);
    case 32: return in(n, kConnection) || in(n, {"--color", "--type"});
    default: return false;
  }
}

// Each test can end the decision, so the order matters: modes 9, 11 and 12 and a given --tui are
// settled before the prefix rule, which therefore cannot add names to them.
bool offers(std::string_view n, const CommandShape& s, std::string_view typed) {
  // Refused ahead of mode 9, which would otherwise offer it along with every other name.
  if (n == "--image-select") return false;
  if (s.mode == 9) return true;
  if (s.mode == 12) return false;
  if (s.given.tui) return in(n, kStartup) || restricted_offers(n, s);
  if (s.mode == 11) return in(n, kStartup) || in(n, kLaunchExtras);
  std::string_view rest = typed;
  while (rest.starts_with('-')) rest.remove_prefix(1);
  // With "--co" typed, the rest is "co", two letters, so --color and --config pass in any mode
  // that gets this far, even after -D, where selected_offers refuses everything. With "--c" the
  // rest is one letter and the mode's table decides.
  if (rest.size() >= 2 && n.size() >= typed.size() && n.starts_with(typed) && in(n, kPrefixNames)) return true;
  return mode_offers(n, s, typed);
}

// Wording tied to the mode is tried first, and a name without any falls through to the general
// text at the end, so every name gets a description.
std::string describe(std::string_view n, const CommandShape& s, std::optional<services::resource_catalog::Kind> kind) {
  const std::uint8_t m = s.mode;
  if (m <= 8) {
    // The mode itself is the row index, valid because modes 0 to 8 are the resource kinds.
    const auto& row = rc::kResourceKinds[m];
    if (n == "-l") return fmt::format("print {} IDs only", row.singular);
    if (n == "-f") return fmt::format("filter the {} listing", row.plural);
    if (n == "-u") return fmt::format("list another user's {}", row.plural);
    if (n == "-O") return fmt::format("list {} shared with an organisation group", row.plural);
    if (n == "--gql") return fmt::format("show the raw {} listing query", row.singular);
    if (n == "--tui") return fmt::format("open the {} view", row.capital);
    if (n == "--all") return fmt::format("include every accessible {}", row.singular);
  }
  // The sub-mode is checked against the table size before it is used as an index; a larger value
  // skips to the later rules.
  if (m == 14 && s.sub_mode < rc::kResourceKinds.size()) {
    const std::string_view one = rc::kResourceKinds[s.sub_mode].singular;
    const bool membership = s.given.share != argv::MembershipAction::None || s.given.tag != argv::MembershipAction::None;
    if (n == "-C") {
      // Membership is tested before the job case, because with a share or tag given, -C changes
      // that and not the resource.
      if (membership) return "add the selected share or tags";
      if (rc::kind_at(s.sub_mode) == rc::Kind::Job && s.given.run_job) return "create the job before running it";
      return fmt::format("create the selected {} or add its membership", one);
    }
    if (n == "-D") {
      if (membership) return "remove the selected share or tags";
      return fmt::format("delete the selected {} or remove its membership", one);
    }
    if (n == "-s") return fmt::format("list or select a {} share", one);
    if (n == "-t") return fmt::format("list or select {} tags", one);
    if (n == "-w") return fmt::format("write a {} path", one);
    if (n == "-r") return fmt::format("read a {} path", one);
    if (n == "-e") return fmt::format("edit a {} path", one);
    if (n == "-u") return fmt::format("use a {} owned by another user", one);
    if (n == "--") return std::string(kRemoteCommand);
    if (n == "-l") return "print selected membership IDs only";
    if (n == "--tui") return fmt::format("open the selected {}", one);
    if (n == "--tree") return fmt::format("show the {} API tree", one);
    if (n == "--dump") return fmt::format("dump the {} API tree", one);
    if (n == "--load") return fmt::format("load data into the {} API tree", one);
    if (n == "--type") return fmt::format("set the {} type", one);
    if (n == "--exclude") return fmt::format("omit paths from the {} dump", one);
  }
  // In these two modes a selector lists or picks something relative to a user or group, so the
  // general text for the kind would mislead.
  if (m == 15 && is_selector(n)) return "select a resource owned by this user";
  if (m == 22 && (s.sub_mode & 1) && is_selector(n)) return "list resources shared with this group";
  (void)kind;
  return std::string(option_help(n));
}

// The list is built on the first call and shared from then on, so a caller that wants to add names
// must copy it, as option_candidates does.
const std::vector<std::string>& base_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = argv::option_spellings();
    for (auto n : kStartupNames) list.emplace_back(n);
    return list;
  }();
  return names;
}

}  // namespace

// The returned view points at string literals, so it stays valid for the whole run. An unknown
// name gets the generic text instead of an empty one.
std::string_view option_help(std::string_view name) {
  for (auto [n, help] : kHelp) {
    if (n == name) return help;
  }
  return "kavro option";
}

std::optional<std::string> offered_option(std::string_view name, const CommandShape& shape,
                                          std::optional<services::resource_catalog::Kind> kind, std::string_view typed) {
  // The decision comes first, so no text is formatted for a name that will not be offered.
  if (!offers(name, shape, typed)) return std::nullopt;
  return describe(name, shape, kind);
}

// Names that do not begin with the typed word are not dropped here; the word only influences which
// rules in offers apply.
std::vector<Candidate> option_candidates(const CompletionContext& context) {
  const CommandShape& shape = context.shape;
  std::vector<std::string> names = base_names();
  // The separator makes sense only after a computer's run option, so it is added to this call's
  // copy of the names and not to the shared list.
  if (shape.mode == 14 && rc::kind_at(shape.sub_mode) == rc::Kind::Computer && shape.given.run_job) names.emplace_back("--");
  std::ranges::sort(names);
  // unique removes only neighbouring duplicates, which is why the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<Candidate> out;
  for (const auto& name : names) {
    if (auto description = offered_option(name, shape, context.selected_kind, context.typed)) {
      out.push_back(Candidate::make(name, std::move(*description), "option"));
    }
  }
  // Added after the loop because it is a command word, not an option, and so does not pass through
  // offers; it therefore stands last in the list.
  if (shape.mode == 9) out.push_back(Candidate::make("completion", "generate native shell completion", "command"));
  return out;
}

}  // namespace kavro::cli::completion
