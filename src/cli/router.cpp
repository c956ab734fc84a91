/*
 * Decides from the raw command words whether the program starts full screen or runs one command.
 * The route function scans for --tui and --explore, then either splits the startup options from
 * the rest and builds a launch request, or parses the words as a command and passes them through a
 * chain of refusals. The startup helpers must agree on which options take a value, since the scan,
 * the startup-only test and the split each skip values by themselves. Nothing here performs a
 * command; a combination that cannot be honoured comes back as an ArgError.
 */
#include "cli/router.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/resource_views.hpp"

namespace kavro::cli::router {
namespace {

using argv::ArgError;
using argv::ArgErrorKind;
using argv::OptionalValue;
using argv::RawCliArgs;

ArgError invalid(std::string message) { return argv::arg_error(ArgErrorKind::InvalidValue, std::move(message)); }

ArgError expected_one_value(std::string_view option) {
  return invalid(fmt::format("argument {}: expected one value", option));
}

// The "=" belongs to each prefix: "--path=x" matches here, while a bare "--path" is left to
// takes_startup_value, which claims the next word too.
constexpr std::string_view kStartupInlinePrefixes[] = {
    "--profile=", "--config=", "--config-path=", "--ca-bundle=", "--editor=", "--path=", "--timeout="};

// Collects a label for each group of options that the full-screen start cannot honour, so that the
// refusal can name them all at once. An empty list means that only navigation options are left. A
// new option that acts or changes output belongs in one of these groups, or --tui would drop it
// silently.
std::vector<std::string_view> groups_in_use(const RawCliArgs& a) {
  std::vector<std::string_view> labels;
  const auto use = [&](bool in_use, std::string_view label) {
    if (in_use) labels.push_back(label);
  };
  use(a.api_url.has_value() || !a.token.is_absent(), "connection override");
  use(a.json_output || a.version || a.color, "output/version option");
  use(a.create || a.delete_, "-C/-D");
  use(a.share.action != argv::MembershipAction::None, "-s share action");
  use(a.tag.action != argv::MembershipAction::None, "-t tag action");
  use(!a.writes.empty() || a.out.has_value() || a.edit.has_value(), "resource I/O");
  use(a.dump.has_value() || a.load.has_value() || a.dry_run || !a.tree.is_absent(), "tree/sync action");
  use(a.run_job.has_value() || a.attach || !a.events.empty(), "stream/run action");
  use(a.send || a.test || a.comments || a.invite_user.has_value(), "resource action");
  use(a.accept || a.reject || a.init.has_value() || a.refresh, "account mutation");
  use(a.force || a.token_name.has_value(), "setup option");
  use(a.http_get.has_value() || a.http_post.has_value() || a.http_put.has_value() ||
          a.http_delete.has_value() || !a.gql.is_absent() || a.info || !a.add_ssh_key.is_absent(),
      "standalone command");
  use(!a.input_dirs.empty() || !a.output_dirs.empty(), "job file action");
  use(a.list || a.terminal_content || a.qpr.has_value() || a.fullscreen || a.content_type.has_value(),
      "CLI rendering option");
  use(a.to.has_value() || a.cc.has_value() || a.bcc.has_value() || a.subject.has_value(), "mail option");
  // A time-out that is not a number counts as changed, as NaN differs from everything.
  use(!a.image_ref.is_absent() || !(a.connect_timeout == 90.0) || a.remote_command.has_value(),
      "resource execution option");
  return labels;
}

// What else a command with --dry-run asks for, other than the load it plans: each of these
// either writes before the load's plan (-C, -D, a mail's fields, a job's run) or takes the
// load's place, so the dry run would not be the whole command.
std::vector<std::string_view> acting_with_dry_run(const RawCliArgs& a) {
  std::vector<std::string_view> labels;
  const auto use = [&](bool in_use, std::string_view label) {
    if (in_use) labels.push_back(label);
  };
  use(a.version, "--version");
  use(a.create || a.delete_, "-C/-D");
  use(a.share.action != argv::MembershipAction::None, "-s share action");
  use(a.tag.action != argv::MembershipAction::None, "-t tag action");
  use(!a.writes.empty() || a.out.has_value() || a.edit.has_value() || a.content_type.has_value(), "resource I/O");
  use(a.dump.has_value() || !a.tree.is_absent(), "--dump/--tree");
  use(a.run_job.has_value() || a.attach || !a.events.empty(), "stream/run action");
  use(a.send || a.test || a.comments || a.invite_user.has_value(), "resource action");
  use(a.accept || a.reject || a.init.has_value() || a.refresh, "account mutation");
  use(a.http_get.has_value() || a.http_post.has_value() || a.http_put.has_value() ||
          a.http_delete.has_value() || !a.gql.is_absent() || a.info || !a.add_ssh_key.is_absent(),
      "standalone command");
  use(!a.input_dirs.empty() || !a.output_dirs.empty(), "job file action");
  use(a.to.has_value() || a.cc.has_value() || a.bcc.has_value() || a.subject.has_value(), "mail option");
  use(!a.image_ref.is_absent() || a.remote_command.has_value(), "resource execution option");
  return labels;
}

// A bare option and an absent one can both end as nullopt here, so callers that must tell them
// apart ask is_bare, is_given or is_absent instead.
std::optional<std::string> text_of(const OptionalValue& v) {
  if (auto t = v.text()) return std::string(*t);
  return std::nullopt;
}

// The kinds with a window, in the selectors' order of choice (images have none).
constexpr std::size_t kWindowKindCount = std::ranges::count_if(
    argv::kSelectionOrder, [](services::resource_catalog::Kind kind) { return view_contract::view_of(kind).has_value(); });
// Filled at compile time in selection order, and the array is sized by the same view_of test that
// fills it, so no slot stays at its default kind. The order matters: the launch request takes the
// first selector given.
constexpr std::array<services::resource_catalog::Kind, kWindowKindCount> kWindowKinds = [] {
  std::array<services::resource_catalog::Kind, kWindowKindCount> kinds{};
  std::size_t n = 0;
  for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
    if (view_contract::view_of(kind)) kinds[n++] = kind;
  }
  return kinds;
}();

}  // namespace

// Rewrites the short profile option for the parser: "-P dev" becomes "--profile dev" and "-Pdev"
// becomes "--profile=dev". Words from "--" on are copied untouched.
std::vector<std::string> expand_profile_flag(std::span<const std::string> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  bool after_double_dash = false;
  for (const std::string& w : words) {
    if (!after_double_dash && w == "--") after_double_dash = true;
    if (after_double_dash) {
      out.push_back(w);
    } else if (w == "-P") {
      out.emplace_back("--profile");
    } else if (w.size() > 2 && w.starts_with("-P")) {
      out.push_back("--profile=" + w.substr(2));
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// Tells whether the next word is this option's value. It must list the same separate-value options
// as split_startup_args; if one were missing here, route would read its value as a word of its
// own.
bool takes_startup_value(std::string_view word) {
  static constexpr std::string_view kValueOptions[] = {"-P",        "--path",    "--config",    "--editor",
                                                       "--profile", "--timeout", "--ca-bundle", "--config-path"};
  return std::ranges::find(kValueOptions, word) != std::end(kValueOptions);
}

// True when the words hold nothing but startup options and their values. It does not look at the
// values: "--config=" passes here and is refused later by inline_value.
bool only_startup_args(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "--tui" || w == "--debug" || w == "--explore") continue;
    if (takes_startup_value(w)) {
      // An option without its value answers false, so --tui goes on to split_startup_args, which
      // then names the option that lacks one. With --explore the same words get the general
      // refusal.
      if (i + 1 >= words.size()) return false;
      ++i;
      continue;
    }
    if (std::ranges::any_of(kStartupInlinePrefixes, [&](std::string_view p) { return w.starts_with(p); })) continue;
    if (w.size() > 2 && w.starts_with("-P")) continue;
    return false;
  }
  return true;
}

// The position is that of the option, not of its value. Callers pass i++, so after the call their
// index rests on the value and the loop's own step moves past it. A missing value and one that is
// not UTF-8 give the same error.
std::expected<std::string, ArgError> next_value(std::span<const std::string> words, std::size_t position,
                                                std::string_view option) {
  if (position + 1 >= words.size() || !argv::is_utf8(words[position + 1])) {
    return std::unexpected(expected_one_value(option));
  }
  return words[position + 1];
}

// Splits at the first "=", so "--config=a=b" yields "a=b". An empty value is an error, and text
// that is not UTF-8 goes through lossy_text instead of being refused as in next_value.
std::expected<std::string, ArgError> inline_value(std::string_view word, std::string_view option) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq + 1 == word.size()) return std::unexpected(expected_one_value(option));
  return argv::lossy_text(word.substr(eq + 1));
}

// Accepts decimal digits with one optional leading "+": "+30" gives 30, while "", "+", "-1" and
// "1.5" fail.
std::expected<std::uint64_t, ArgError> parse_timeout(std::string_view text) {
  const auto fail = [&] { return std::unexpected(invalid(fmt::format("invalid --timeout value `{}`", text))); };
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fail();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail();
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, the digit 5 still fits and reaches UINT64_MAX; for the digit 6 the
    // bound drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - d) / 10) return fail();
    value = value * 10 + d;
  }
  return value;
}

// Sorts the words into startup settings and words left for the argument parser. Debug, profile,
// config and CA bundle go to both sides, in their long spelling; editor, path and time-out go to
// the settings alone, and --tui and --explore are dropped. When an option is repeated, the last
// value wins in the settings.
std::expected<SplitArgs, ArgError> split_startup_args(std::span<const std::string> words) {
  SplitArgs split;
  StartupArgs& s = split.startup;
  std::vector<std::string>& rest = split.remaining;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // From "--" on, all words are handed over with the "--" itself, so a later "--path" is not
    // taken for a startup option.
    if (w == "--") {
      rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    if (w == "--tui" || w == "--explore") continue;
    if (w == "--debug") {
      s.debug = true;
      rest.push_back(w);
    } else if (w == "-P" || w == "--profile") {
      auto value = next_value(words, i++, w);
      if (!value) return std::unexpected(value.error());
      s.profile = *value;
      rest.emplace_back("--profile");
      // The move comes last because the settings copied the same value just above.
      rest.push_back(std::move(*value));
    } else if (w.size() > 2 && w.starts_with("-P")) {
      s.profile = argv::lossy_text(std::string_view(w).substr(2));
      rest.push_back("--profile=" + w.substr(2));
    } else if (w.starts_with("--profile=")) {
      auto value = inline_value(w, "--profile");
      if (!value) return std::unexpected(value.error());
      s.profile = *value;
      rest.push_back("--profile=" + *value);
    } else if (w == "--config" || w == "--config-path") {
      auto value = next_value(words, i++, w);
      if (!value) return std::unexpected(value.error());
      s.config = std::filesystem::path(*value);
      rest.emplace_back("--config");
      rest.push_back(std::move(*value));
    } else if (w.starts_with("--config=") || w.starts_with("--config-path=")) {
      auto value = inline_value(w, w.starts_with("--config=") ? "--config" : "--config-path");
      if (!value) return std::unexpected(value.error());
      s.config = std::filesystem::path(*value);
      rest.push_back("--config=" + *value);
    } else if (w == "--ca-bundle") {
      auto value = next_value(words, i++, w);
      if (!value) return std::unexpected(value.error());
      s.ca_bundle = std::filesystem::path(*value);
      rest.emplace_back("--ca-bundle");
      rest.push_back(std::move(*value));
    } else if (w.starts_with("--ca-bundle=")) {
      auto value = inline_value(w, "--ca-bundle");
      if (!value) return std::unexpected(value.error());
      s.ca_bundle = std::filesystem::path(*value);
      rest.push_back("--ca-bundle=" + *value);
    } else if (w == "--editor" || w == "--path" || w == "--timeout" || w.starts_with("--editor=") ||
               w.starts_with("--path=") || w.starts_with("--timeout=")) {
      // Without "=" the position is npos and substr keeps the whole word; for "--timeout=5" it is
      // 9, which leaves "--timeout". Both spellings therefore meet in the same comparisons below.
      const std::size_t eq = w.find('=');
      const std::string_view option = std::string_view(w).substr(0, eq);
      auto value = eq == std::string::npos ? next_value(words, i++, option) : inline_value(w, option);
      if (!value) return std::unexpected(value.error());
      if (option == "--editor") {
        s.editor = std::move(*value);
      } else if (option == "--path") {
        s.path = std::move(*value);
      } else {
        auto seconds = parse_timeout(*value);
        if (!seconds) return std::unexpected(seconds.error());
        s.timeout = *seconds;
      }
    } else {
      rest.push_back(w);
    }
  }
  return split;
}

std::expected<StartupArgs, ArgError> startup_settings(std::span<const std::string> words) {
  auto split = split_startup_args(words);
  if (!split) return std::unexpected(split.error());
  return std::move(split->startup);
}

// Returns nullopt when there is no objection, as the other refusals do. The checks run from the
// shape of the command to its extras: first a load with a named resource, then anything else that
// would act beside it.
std::optional<ArgError> refuse_dry_run(const RawCliArgs& a) {
  if (!a.dry_run) return std::nullopt;
  // Only the load of one named resource honours a dry run; anywhere else the option would
  // be ignored and the command's writes sent.
  const bool named = argv::any_resource_selector(a, [](const OptionalValue& v) { return v.text().has_value(); });
  // A bare -u, -O or -G is refused even beside a named resource and a load.
  if (!a.load || !named || a.for_user.is_bare() || a.org.is_bare() || a.group.is_bare()) {
    return invalid("--dry-run only plans a tree load (a named resource with --load DIR); omit --dry-run");
  }
  if (const auto labels = acting_with_dry_run(a); !labels.empty()) {
    return invalid(fmt::format("--dry-run plans a tree load and sends no write; remove {} or omit --dry-run",
                               fmt::join(labels, ", ")));
  }
  return std::nullopt;
}

std::optional<ArgError> refuse_delete_with_load(const RawCliArgs& a) {
  // A delete ends the command, so the load would be skipped after the resource is gone and
  // the command would still report success.
  if (!a.delete_ || !a.load) return std::nullopt;
  return invalid("-D deletes and ends the command, so --load would never run; remove -D or --load");
}

// Without any selected kind there is no objection, which leaves "-G GROUP --comments" free to
// pass. If several kinds are selected, only the first in selection order is judged, so a later one
// that is not visual does not cause a refusal.
std::optional<ArgError> refuse_comments_without_thread(const RawCliArgs& a) {
  if (!a.comments) return std::nullopt;
  namespace rc = services::resource_catalog;
  // The kind the command acts on is the first one selected, as the group commands pick it.
  const auto acted_on = std::ranges::find_if(argv::kSelectionOrder, [&](rc::Kind kind) {
    return argv::resource_selector(a, kind).is_given();
  });
  if (acted_on == argv::kSelectionOrder.end() || rc::kind_row(*acted_on).is_visual) return std::nullopt;
  std::vector<std::string_view> with_comments;
  for (const rc::ResourceKind& row : rc::kResourceKinds) {
    if (row.is_visual) with_comments.push_back(row.plural);
  }
  return invalid(fmt::format("--comments is only available for {} and groups (-G GROUP --comments), not {}",
                             fmt::join(with_comments, ", "), rc::kind_row(*acted_on).plural));
}

// Applies when -u is bare, -O is absent and -G has a non-empty name without a leading "+". So "-G
// team -u" is refused, while "-G +acme~team -u" passes. The emptiness test must come before
// front(), which is undefined on empty text.
std::optional<ArgError> refuse_user_group_members(const RawCliArgs& a) {
  const auto group = a.group.text();
  if (!a.for_user.is_bare() || !a.org.is_absent() || !group || group->empty()) return std::nullopt;
  // "+org~group" and "+org" name an organisation and its group, which list their members.
  if (group->front() == '+') return std::nullopt;
  return invalid(
      "-u lists the members of an organisation or of one of its groups, not of a user group: "
      "kavro -O ORG -G GROUP -u (or kavro -G +ORG~GROUP -u); kavro -G lists the groups you can reach");
}

// The name is made printable with lossy_text, as a typed word need not be valid UTF-8.
ArgError unsupported_shell_error(std::string_view name) {
  return invalid(fmt::format("unsupported completion shell `{}`; the supported shells are bash, zsh, fish and powershell",
                             argv::lossy_text(name)));
}

// Translates parsed arguments into the view to open. Options that are not navigation are refused
// first; then --all, an organisation and a lone group are settled in that order, and what remains
// is decided by the first selector given, with -u as the fallback.
std::expected<view_contract::LaunchRequest, ArgError> tui_launch_request(const RawCliArgs& a) {
  if (const auto labels = groups_in_use(a); !labels.empty()) {
    return std::unexpected(invalid(fmt::format(
        "--tui only accepts list/detail navigation; remove {} or omit --tui", fmt::join(labels, ", "))));
  }

  view_contract::LaunchRequest request;
  request.filter_args = a.filters;
  request.all = a.all;

  namespace rc = services::resource_catalog;
  const auto selectors = std::span(kWindowKinds);

  if (a.all) {
    // At least one kind that listed_with_all accepts must be selected bare. With -u, -O and -G
    // ruled out as well, control falls through to the selector loop below.
    const bool unscoped_listing = std::ranges::any_of(selectors, [&](rc::Kind kind) {
      return argv::listed_with_all(kind) && argv::resource_selector(a, kind).is_bare();
    });
    if (!unscoped_listing || !a.for_user.is_absent() || !a.org.is_absent() || !a.group.is_absent()) {
      return std::unexpected(invalid("--all is only valid for an unscoped visual-resource, job, space, or repo listing"));
    }
  } else if (a.org.is_given()) {
    // The organisation view wins over a kind's own view: a selected kind only fills resource_kind,
    // and the text of its selector is not carried over. A bare -O leaves the target empty, and
    // target_given becomes false.
    request.kind = view_contract::ViewKind::Organisations;
    request.target = text_of(a.org);
    request.organisation = text_of(a.org);
    request.group = text_of(a.group);
    for (rc::Kind kind : selectors) {
      if (argv::resource_selector(a, kind).is_given()) {
        request.resource_kind = kind;
        break;
      }
    }
    if (!request.resource_kind) {
      // Images are asked for separately because they have no window and so are not among the
      // selectors. The users flag is set only when no kind was selected.
      if (a.image.is_given()) request.resource_kind = rc::Kind::Image;
      else if (a.for_user.is_given()) request.users = true;
    }
    request.target_given = request.target.has_value();
    return request;
  } else if (a.group.is_given()) {
    return std::unexpected(
        invalid("--tui does not yet have a standalone user-group view; include -O for an organisation group"));
  }

  bool chosen = false;
  for (rc::Kind kind : selectors) {
    if (const OptionalValue& value = argv::resource_selector(a, kind); value.is_given()) {
      // Every selector of the list names a kind with a view of its own.
      request.kind = *view_contract::view_of(kind);
      request.target = text_of(value);
      chosen = true;
      break;
    }
  }
  // With a kind already chosen, -u does not change the view and only supplies the owner below.
  if (!chosen && a.for_user.is_given()) {
    request.kind = view_contract::ViewKind::Users;
    request.target = text_of(a.for_user);
    chosen = true;
  }
  if (!chosen) {
    // Reached when nothing with a view was selected, so these two get a message of their own
    // instead of the general one.
    if (a.image.is_given() || a.invite.is_given()) {
      return std::unexpected(invalid(fmt::format("--tui does not yet have a native {} view; omit --tui for CLI output",
                                                 a.image.is_given() ? "images" : "invites")));
    }
    return std::unexpected(invalid("--tui requires a resource selector"));
  }
  request.owner = text_of(a.for_user);
  request.target_given = request.target.has_value();
  return request;
}

// Full-screen modes are recognised before any parsing, since --tui and --explore are removed by
// the split and need not reach the parser. An ordinary command skips the split and gets the words
// with just the profile flag expanded.
std::expected<Route, ArgError> route(std::span<const std::string> words) {
  bool tui = false, explore = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "--") break;
    // The value is stepped over, so in "--profile --tui" the second word is a profile name and
    // does not open the full screen.
    if (takes_startup_value(w)) {
      ++i;
      continue;
    }
    if (w == "--tui") tui = true;
    if (w == "--explore") explore = true;
  }
  if (tui && explore) return std::unexpected(invalid("--tui and --explore cannot be combined"));

  if (tui) {
    // With startup options alone there is no view to choose, so the launch request stays empty.
    // Going on to tui_launch_request would fail for lack of a selector.
    if (only_startup_args(words)) {
      auto settings = startup_settings(words);
      if (!settings) return std::unexpected(settings.error());
      return FullScreenStart{std::move(*settings), std::nullopt};
    }
    auto split = split_startup_args(words);
    if (!split) return std::unexpected(split.error());
    if (split->remaining.empty()) return FullScreenStart{std::move(split->startup), std::nullopt};
    auto args = argv::parse(split->remaining);
    if (!args) return std::unexpected(args.error());
    auto launch = tui_launch_request(*args);
    if (!launch) return std::unexpected(launch.error());
    return FullScreenStart{std::move(split->startup), std::move(*launch)};
  }

  if (explore) {
    // Unlike --tui, this mode takes no resource words: its launch request is built from the
    // Explorer view kind and not from the arguments.
    if (!only_startup_args(words)) {
      return std::unexpected(
          invalid("--explore accepts only application startup options; use --tui for a native resource view"));
    }
    auto settings = startup_settings(words);
    if (!settings) return std::unexpected(settings.error());
    return FullScreenStart{std::move(*settings), view_contract::launch_request_for(view_contract::ViewKind::Explorer)};
  }

  auto args = argv::parse(expand_profile_flag(words));
  if (!args) return std::unexpected(args.error());
  // The first refusal ends the chain, so the order decides which message is shown. A named
  // resource with --dry-run, -D and --load is reported as a dry-run conflict, not as a delete with
  // a load.
  if (auto refused = refuse_dry_run(*args)) return std::unexpected(std::move(*refused));
  if (auto refused = refuse_delete_with_load(*args)) return std::unexpected(std::move(*refused));
  if (auto refused = refuse_comments_without_thread(*args)) return std::unexpected(std::move(*refused));
  if (auto refused = refuse_user_group_members(*args)) return std::unexpected(std::move(*refused));
  return CommandLineRun{std::move(*args)};
}

}  // namespace kavro::cli::router
