/*
 * Judges a parsed options record and rewrites one part of it. The checks work on single flags and
 * on whether an option is absent, bare or named, and answer with a refusal text, or with nothing
 * when the combination may go ahead. Only fit_terminal_query alters the record: it takes the size
 * found by read_terminal_size, appends it to the qpr text and clears the fullscreen flag, so a
 * second call adds nothing.
 */
#include "cli/execute/options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"

namespace kavro::cli::execute {
namespace {

using argv::MembershipAction;
using argv::OptionalValue;

bool changes(MembershipAction action) { return action == MembershipAction::Add || action == MembershipAction::Remove; }

// Stricter than a test for presence: a bare option is present but has no text, so checks that need
// an actual name ask this.
bool named(const OptionalValue& v) { return v.text().has_value(); }

// "-G +org~group" without -O: the organisation group reference the group listing prints,
// which names both the organisation and the group.
bool org_group_reference(const argv::RawCliArgs& a) {
  const auto text = a.group.text();
  // Four characters is the shortest form with both names, as in "+a~b". A tilde at index 2 or
  // later leaves at least one character for the organisation, and something must follow it for the
  // group, so "+~ops" and "+acme~" both fail.
  if (!text || !a.org.is_absent() || text->size() < 4 || text->front() != '+') return false;
  const auto tilde = text->find('~');
  return tilde != std::string_view::npos && tilde >= 2 && tilde + 1 < text->size();
}

// Whether the selector of a kind that --all lists is bare.
bool bare_all_listing(const argv::RawCliArgs& a) {
  for (const services::resource_catalog::ResourceKind& row : services::resource_catalog::kResourceKinds) {
    if (argv::listed_with_all(row.kind) && argv::resource_selector(a, row.kind).is_bare()) return true;
  }
  return false;
}

bool size_of(int fd, TerminalSize& size) {
  winsize ws{};
  // A terminal whose size was never set can report 0 columns; that counts as no answer, so the
  // caller goes on to its next descriptor. A row count of 0 is let through, because
  // fit_terminal_query keeps the result at 1 or more.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  size = TerminalSize{ws.ws_col, ws.ws_row};
  return true;
}

}  // namespace

bool create_or_delete_given(const argv::RawCliArgs& a) {
  return a.create || a.delete_ || changes(a.share.action) || changes(a.tag.action);
}

// Judges by these options alone: raw request options and the text of a GraphQL document do not
// enter into the answer.
bool is_mutating(const argv::RawCliArgs& a) {
  if (create_or_delete_given(a)) return true;
  if (!a.writes.empty() || a.edit || a.load || a.content_type) return true;
  if (a.to || a.cc || a.bcc || a.subject) return true;
  if (a.invite_user && !a.invite_user->empty()) return true;
  return a.accept || a.reject;
}

// The tests run in order and the first refusal wins. Later steps lean on earlier ones: past the
// bare selector block, a bare -O has no -G beside it. Whatever no test accepts ends as an
// incomplete command, for example "-O acme" alone.
std::optional<std::string> check_comments_args(const argv::RawCliArgs& a) {
  const bool org_present = !a.org.is_absent();
  const bool group_present = !a.group.is_absent();

  if (a.all) {
    const bool bare_listing = bare_all_listing(a);
    if (!bare_listing || !a.for_user.is_absent() || org_present || group_present) {
      return "kavro: --all is only valid for an unscoped visual-resource, job, space, or repo listing";
    }
  }

  const bool named_resource = argv::any_resource_selector(a, named);
  if (named_resource) {
    if (org_present || group_present) {
      return "kavro: named resources cannot be combined with -O/-G; use a bare resource selector to list group "
             "resources";
    }
    if (a.gql.is_bare()) {
      return "kavro: bare --gql only supports resource listings; omit the resource ID or provide a GraphQL query";
    }
  } else if (a.comments && (org_present || group_present) && !named(a.group)) {
    return "Error: --comments requires a group name";
  }

  const bool bare_selector = argv::any_resource_selector(a, &OptionalValue::is_bare);
  if (bare_selector) {
    const bool both_absent = !org_present && !group_present;
    // Scope is all or nothing for a listing: "-G +acme~ops -p" passes because one value holds both
    // names, while "-O acme -p" is refused.
    const bool both_named = (named(a.org) && named(a.group)) || org_group_reference(a);
    if (!both_absent && !both_named) return "kavro: group resource listings require both -O ORG and -G GROUP names";
  } else if (group_present && a.org.is_bare()) {
    return "kavro: -G cannot be combined with a bare -O; provide an organisation name";
  }

  const bool selector_set = argv::any_resource_selector(a, &OptionalValue::is_given);
  // A named -O with a bare -G is a target by itself, whereas "-O acme -G ops" needs something
  // more, such as --comments or a selector, to be accepted below.
  const bool target = selector_set || a.invite.is_given() || a.for_user.is_bare() || (named(a.org) && a.group.is_bare());
  const bool invites_user = a.invite_user && !a.invite_user->empty();
  if (a.org.is_bare()) return std::nullopt;
  if (!org_present && a.group.is_bare()) return std::nullopt;
  if (named(a.group) && (a.comments || a.create || a.delete_ || invites_user || target)) return std::nullopt;
  if (invites_user || target) return std::nullopt;
  return incomplete_command_text(a);
}

std::string incomplete_command_text(const argv::RawCliArgs& a) {
  std::string text = "kavro: incomplete command: select a resource or standalone action";
  const auto user = a.for_user.text();
  if (!user || !a.org.is_absent() || !a.group.is_absent()) return text;
  // A name that is not plain stays out of the example rather than be pasted into it.
  const bool plain = std::ranges::all_of(*user, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
  // A name with a blank or a shell character, such as "a;b", shows as USER.
  text += fmt::format(", e.g. a kind in the user's scope:\n  kavro -u {} -p", plain ? std::string(*user) : std::string("USER"));
  return text;
}

std::vector<RawRequestFlag> raw_http_flags(const argv::RawCliArgs& args) {
  std::vector<RawRequestFlag> flags;
  if (args.http_get) flags.push_back({"GET", "--get", {*args.http_get}});
  if (args.http_post) flags.push_back({"POST", "--post", *args.http_post});
  if (args.http_put) flags.push_back({"PUT", "--put", *args.http_put});
  if (args.http_delete) flags.push_back({"DELETE", "--delete", {*args.http_delete}});
  return flags;
}

bool has_other_command(const argv::RawCliArgs& args) {
  if (args.init && !args.init->empty()) return true;
  if (args.refresh || args.info || !args.events.empty()) return true;
  if (!args.add_ssh_key.is_absent() || !args.gql.is_absent()) return true;
  if (argv::any_resource_selector(args, &argv::OptionalValue::is_given)) return true;
  if (args.invite.is_given() || args.for_user.is_given()) return true;
  // An organisation or group given with an empty value still counts here.
  return !args.org.is_absent() || !args.group.is_absent();
}

std::expected<std::string, std::string> next_command_arg(std::string_view word) {
  if (!argv::is_utf8(word)) return std::unexpected(std::string(kRemoteWordNotUtf8));
  return std::string(word);
}

std::expected<std::vector<std::string>, std::string> command_args_utf8(std::span<const std::string> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    auto text = next_command_arg(word);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<TerminalSize, std::string> read_terminal_size() {
  TerminalSize size;
  // Any standard stream that is the terminal will do, so that redirected output still fits.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (size_of(fd, size)) return size;
  }
  // With all three streams redirected, the controlling terminal can still be asked for its size.
  const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
  const bool ok = size_of(tty, size);
  // Saved before the close, which may overwrite errno.
  const int error = errno;
  ::close(tty);
  if (!ok) return std::unexpected(fmt::format("{} (os error {})", std::strerror(error), error));
  return size;
}

std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines,
                                              const std::expected<TerminalSize, std::string>& size) {
  if (!args.fullscreen) return std::nullopt;
  // The record is untouched on this path, so fullscreen is still set after a failure.
  if (!size) return fmt::format("OSError: {}", size.error());
  const std::string prefix = args.qpr && !args.qpr->empty() ? *args.qpr + "," : std::string();
  // More prompt lines than the terminal has rows would ask the service for a negative
  // height; one row is the least a render can use.
  const std::int64_t rows = std::max<std::int64_t>(static_cast<std::int64_t>(size->rows) - prompt_lines, 1);
  // With 80 columns, 24 rows, 3 prompt lines and an earlier qpr of "a=1" this gives
  // "a=1,cols=80,rows=21"; 30 prompt lines would give rows=1.
  args.qpr = fmt::format("{}cols={},rows={}", prefix, size->columns, rows);
  args.fullscreen = false;
  return std::nullopt;
}

std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines) {
  // Tested here as well, because the argument of the call below is evaluated first and would query
  // the terminal even on runs without fullscreen.
  if (!args.fullscreen) return std::nullopt;
  return fit_terminal_query(args, prompt_lines, read_terminal_size());
}

}  // namespace kavro::cli::execute
