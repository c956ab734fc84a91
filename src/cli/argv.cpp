/*
 * Turns the words of a command line into RawCliArgs, or into the first error found. parse cuts off
 * a remote command, lets one short option claim the resource selector, completes shortened long
 * options and marks negative numbers, and only then hands the words to the engine. fill copies the
 * matches into fields, while sharing, tags, creating and deleting are worked out together
 * afterwards because they depend on each other. A last check refuses a second primary selector and
 * names the claiming word as it was typed. The long spellings used for completion come from a
 * table built at compile time.
 */
#include "cli/argv.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cli/argv/engine.hpp"
#include "cli/argv/os_text.hpp"
#include "platform/text/ascii.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::argv {
namespace {

bool is_attached_value_short(std::string_view two) {
  return std::ranges::find(kAttachedValueShorts, two) != std::end(kAttachedValueShorts);
}

bool is_command_spelling(std::string_view name) {
  return std::ranges::find(kCommandSpellings, name) != std::end(kCommandSpellings);
}

bool is_kind_spelling(std::string_view name) {
  return services::resource_catalog::kind_by_selector(name).has_value();
}

// The name a word is classified by: "--name" before any "=", "-x" for a short option that
// carries its value, else the whole word; nothing for a word that is not an option.
std::optional<std::string_view> word_name(std::string_view text) {
  if (text.empty() || text[0] != '-') return std::nullopt;
  if (text.starts_with("--")) return text.substr(0, text.find('='));
  // Needs a third byte: a two-byte option alone falls through and is returned whole, which gives
  // the same name. With "-s" in the table, both "-s" and "-sNAME" are classified as "-s".
  if (text.size() >= 3 && is_attached_value_short(text.substr(0, 2))) return text.substr(0, 2);
  return text;
}

// Tells whether the words already name a kind or a command, in which case claim_selector leaves
// -s, -r, -i and --image with their own meanings. `texts` holds the same words in the same order
// as `words`, and nothing after "--" is looked at.
bool is_explicit_command(std::span<const std::string> words, std::span<const std::string> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    if (text == "--") break;
    const auto name = word_name(text);
    if (!name) continue;
    if (is_kind_spelling(*name) || is_command_spelling(*name)) return true;
    // Only a bare -u is a command of its own. In "-u NAME -s" the user has a value, so -s can
    // still claim the selector.
    if (*name == "-u" && selector_is_bare(words, i)) return true;
    // The reverse of -u: --gql counts only with a value, as "--gql=QUERY" or as "--gql QUERY".
    // Alone or before another option it leaves the claim open.
    if (*name == "--gql") {
      if (text.size() > 5 && text[5] == '=') return true;
      if (text == "--gql" && !selector_is_bare(words, i)) return true;
    }
  }
  return false;
}

// Accepts "-5", "-1.5" and "-.5", as an empty run of digits passes before the dot. "-", "-5." and
// "-1e3" are not numbers here and remain ordinary words.
bool is_negative_number(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  const std::string_view body = w.substr(1);
  const std::size_t dot = body.find('.');
  const auto digits = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string_view::npos) return digits(body);
  const std::string_view before = body.substr(0, dot), after = body.substr(dot + 1);
  return digits(before) && !after.empty() && digits(after);
}

// Completes an unambiguous abbreviation of a long option; an ambiguous one is an error.
std::expected<void, ArgError> complete_long_option(std::string& word,
                                                   std::span<const std::string_view> spellings) {
  // Bytes that are not UTF-8 are left alone, since an error message would have to quote them.
  if (word == "--" || !word.starts_with("--") || !is_utf8(word)) return {};
  const std::size_t eq = word.find('=');
  const std::string_view name = std::string_view(word).substr(0, eq);
  // An exact name wins before prefixes are compared; otherwise an option whose name begins
  // another's could not be typed without being ambiguous.
  if (std::ranges::find(spellings, name) != spellings.end()) return {};
  std::vector<std::string_view> candidates;
  for (std::string_view s : spellings) {
    if (s.starts_with(name)) candidates.push_back(s);
  }
  // Not an error here: the unknown word goes on unchanged and the engine decides about it.
  if (candidates.empty()) return {};
  if (candidates.size() > 1) {
    return std::unexpected(arg_error(
        ArgErrorKind::UnknownArgument,
        fmt::format("ambiguous option: {} could match {}", name, fmt::join(candidates, ", "))));
  }
  // Built apart from `word`, because the part from "=" on is still read from it. If "--version" is
  // the only match, "--vers" becomes "--version"; a value after "=" is kept as typed.
  std::string completed(candidates.front());
  if (eq != std::string::npos) completed += word.substr(eq);
  word = std::move(completed);
  return {};
}

// Takes off the marker that parse puts before negative numbers. Each value that fill copies goes
// through here, so a new way of reading matches must do the same or the marker ends up in the
// value.
std::string unmarked(std::string_view text) { return std::string(strip_negative_marker(text)); }

// Joins the values of repeated uses in the order they were matched: one use with a and b, then one
// with c, give a, b, c.
TextList all_values(const Matches& m, OptionId id) {
  TextList values;
  for (const Use& use : m.of(id)) {
    for (const std::string& v : use) values.push_back(unmarked(v));
  }
  return values;
}

// The last use wins. If it carries no value the result is empty, even when an earlier use had one.
std::optional<std::string> last_text(const Matches& m, OptionId id) {
  const auto& uses = m.of(id);
  if (uses.empty() || uses.back().empty()) return std::nullopt;
  return unmarked(uses.back().front());
}

std::optional<Path> last_path(const Matches& m, OptionId id) {
  if (auto text = last_text(m, id)) return Path(std::move(*text));
  return std::nullopt;
}

// Keeps three cases apart: not used, used bare, used with a value. As the last use decides,
// "--plot=x --plot" ends up bare.
OptionalValue optional_value(const Matches& m, OptionId id) {
  const auto& uses = m.of(id);
  if (uses.empty()) return {};
  if (uses.back().empty()) return OptionalValue::bare();
  return OptionalValue::of(unmarked(uses.back().front()));
}

// Not given is nullopt, while given without values is an empty list, so callers can tell the two
// apart.
std::optional<TextList> optional_list(const Matches& m, OptionId id) {
  if (!m.present(id)) return std::nullopt;
  return all_values(m, id);
}

unsigned count_of(const Matches& m, OptionId id) {
  return static_cast<unsigned>(std::min<std::size_t>(m.of(id).size(), 255));
}

std::string trim(std::string_view s) {
  const auto blank = [](char c) { return platform::text::is_ascii_space(c); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Leaves out share, tag, create and delete, which apply_membership sets from the same matches, and
// the remote command, which the engine does not see.
RawCliArgs fill(const Matches& m) {
  using enum OptionId;
  RawCliArgs a;
  a.debug = m.present(debug);
  a.gql = optional_value(m, gql);
  a.add_ssh_key = optional_value(m, add_ssh_key);
  a.events = all_values(m, events);
  a.json_output = m.present(json_output);
  a.dump = last_path(m, dump);
  a.exclude = all_values(m, exclude);
  a.load = last_path(m, load);
  a.dry_run = m.present(dry_run);
  a.version = m.present(version);
  a.color = m.present(color);
  a.api_url = last_text(m, api_url);
  a.config_path = last_path(m, config_path);
  a.ca_bundle = last_path(m, ca_bundle);
  a.profile = last_text(m, profile);
  a.token = optional_value(m, token);
  a.info = m.present(info);
  a.http_get = last_text(m, http_get);
  a.http_post = optional_list(m, http_post);
  a.http_put = optional_list(m, http_put);
  a.http_delete = last_text(m, http_delete);
  // A bare option stands for "credentials"; when it is not used, a.init keeps its default.
  if (const OptionalValue v = optional_value(m, init); !v.is_absent()) {
    a.init = v.is_bare() ? std::string("credentials") : v.value;
  }
  a.force = m.present(force);
  a.token_name = last_text(m, token_name);
  a.refresh = m.present(refresh);
  a.list = m.present(list);
  a.filters = all_values(m, filters);
  // Each use is one write: a path, then perhaps a value. at(0) relies on the engine giving every
  // use at least one word and throws if it did not. Without a second word w.value stays at its
  // default.
  for (const Use& use : m.of(writes)) {
    WriteArg w;
    w.path = unmarked(use.at(0));
    if (use.size() > 1) w.value = unmarked(use[1]);
    a.writes.push_back(std::move(w));
  }
  a.out = last_text(m, out);
  a.edit = last_text(m, edit);
  a.for_user = optional_value(m, for_user);
  a.comments = m.present(comments);
  a.tree = optional_value(m, tree);
  a.terminal_content = m.present(terminal_content);
  a.qpr = last_text(m, qpr);
  a.fullscreen = m.present(fullscreen);
  a.plot = optional_value(m, plot);
  a.all = m.present(all);
  a.content_type = last_text(m, content_type);
  a.grid = optional_value(m, grid);
  a.mail = optional_value(m, mail);
  a.to = last_text(m, to);
  a.cc = last_text(m, cc);
  a.bcc = last_text(m, bcc);
  a.subject = last_text(m, subject);
  a.send = m.present(send);
  a.test = m.present(test);
  a.doc = optional_value(m, doc);
  a.job = optional_value(m, job);
  a.run_job = optional_list(m, run_job);
  a.input_dirs = all_values(m, input_dirs);
  a.output_dirs = all_values(m, output_dirs);
  a.space = optional_value(m, space);
  a.repo = optional_value(m, repo);
  a.computer = optional_value(m, computer);
  a.image = optional_value(m, image);
  a.image_ref = optional_value(m, image_ref);
  a.attach = m.present(attach);
  if (auto seconds = last_text(m, connect_timeout)) {
    // The engine has already refused a value that does not read.
    a.connect_timeout = read_seconds(*seconds).value_or(90.0);
  }
  a.invite = optional_value(m, invite);
  a.accept = m.present(accept);
  a.reject = m.present(reject);
  a.org = optional_value(m, org);
  a.group = optional_value(m, group);
  a.invite_user = last_text(m, invite_user);
  return a;
}

// -s and -t with a value each take one -C or -D; what is left creates or deletes.
void apply_membership(RawCliArgs& a, const OptionalValue& share, const OptionalValue& tag,
                      unsigned creates, unsigned deletes) {
  // Uses up one -C or -D per call, -C first, so the order of the calls matters and not the order
  // typed. With -s X, -t Y, -C and -D the share is added and the tag removed, with nothing left
  // over. With a single -C the share is added and the tag only checked.
  const auto action_for_value = [&]() {
    if (creates > 0) {
      --creates;
      return MembershipAction::Add;
    }
    if (deletes > 0) {
      --deletes;
      return MembershipAction::Remove;
    }
    return MembershipAction::Check;
  };
  // A bare option lists and uses up no count, so a -C beside it still reaches a.create below.
  if (share.is_bare()) {
    a.share = {MembershipAction::List, {}};
  } else if (share.has_value()) {
    const MembershipAction action = action_for_value();
    a.share = {action, share.value};
  }
  if (tag.is_bare()) {
    a.tag = {MembershipAction::List, {}};
  } else if (tag.has_value()) {
    TagOption t;
    // Splits at commas, trims each piece and drops the empty ones: "a, b,,c" gives a, b and c.
    std::string_view rest = tag.value;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string piece = trim(rest.substr(0, comma));
      if (!piece.empty()) t.names.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    t.action = action_for_value();
    a.tag = std::move(t);
  }
  // Only what the share and the tag did not use still creates or deletes something else.
  a.create = creates > 0;
  a.delete_ = deletes > 0;
}

// A kind's label with the spelling that selected it: the word that claimed the selector,
// else the kind's own spellings (-i and -r are other options once a kind is named).
std::string selector_label(const services::resource_catalog::ResourceKind& row, std::string_view claimed_by) {
  using services::resource_catalog::Kind;
  // The label is cut before " (" so that the spelling can be replaced: "X (-a/-b)" claimed by "-s"
  // becomes "X (-s)". A label without a bracket is used whole.
  const std::string_view label = row.selector_label;
  const std::string_view words = label.substr(0, label.find(" ("));
  const bool claimed = (claimed_by == "-s" && row.kind == Kind::Space) || (claimed_by == "-r" && row.kind == Kind::Repo) ||
                       ((claimed_by == "-i" || claimed_by == "--image") && row.kind == Kind::Image);
  if (claimed) return fmt::format("{} ({})", words, claimed_by);
  return fmt::format("{} ({})", words, fmt::join(row.spellings, "/"));
}

// Collects a label for each primary selector given and fails from two on, listing them all. Users,
// organisations and groups count only when bare; with a value they do not, so "-u NAME" can go
// with a kind. Invites count either way.
std::optional<ArgError> check_primary_selectors(const RawCliArgs& a, std::string_view claimed_by) {
  std::vector<std::string> labels;
  for (const services::resource_catalog::ResourceKind& row : services::resource_catalog::kResourceKinds) {
    if (resource_selector(a, row.kind).is_given()) labels.push_back(selector_label(row, claimed_by));
  }
  if (a.invite.is_given()) labels.push_back("invites (--invites)");
  if (a.for_user.is_bare()) labels.push_back("users (-u)");
  if (a.org.is_bare()) labels.push_back("organisations (-O)");
  if (a.group.is_bare()) labels.push_back("groups (-G)");
  if (labels.size() < 2) return std::nullopt;
  return arg_error(ArgErrorKind::ArgumentConflict,
                   fmt::format("multiple primary resource selectors were supplied: {}; choose exactly one",
                               fmt::join(labels, ", ")));
}

}  // namespace

// True when the option at `index` has no value, neither joined to it nor as the next word. A next
// word that begins with "-" counts as an option, even "-5", since negative numbers are not marked
// yet; an empty next word counts as a value. `index` must be within `words`.
bool selector_is_bare(std::span<const std::string> words, std::size_t index) {
  const std::string_view w = words[index];
  // A third byte from 0x80 to 0xBF continues a UTF-8 character, so it is no joined value: "-é" is
  // 2D C3 A9, a single letter after the dash.
  if (w.size() >= 3 && w[0] == '-' && w[1] != '-' &&
      (static_cast<unsigned char>(w[2]) & 0xC0) != 0x80 && is_attached_value_short(w.substr(0, 2))) {
    return false;
  }
  if (index + 1 >= words.size()) return true;
  const std::string_view next = words[index + 1];
  return !next.empty() && next[0] == '-';
}

namespace {

// The words with the one selector claimed, and the name of the word that claimed it (empty
// when none did), which the selector conflict names as it was typed.
struct Claim {
  std::vector<std::string> words;
  std::string claimed_by;
};

// Only the first of -s, -r, -i and --image claims a selector: the later ones keep their own
// meanings (share, read, input, the selected resource's image), so that "--image NAME -r
// PATH" reads a path of the image as -r does for every other kind.
Claim claim_selector(std::span<const std::string> words) {
  // Words are classified as UTF-8 text, with lossy_text for those that are not. Words that claim
  // nothing go on with their original bytes.
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const std::string& w : words) texts.push_back(is_utf8(w) ? w : lossy_text(w));

  Claim claim{std::vector<std::string>(words.begin(), words.end()), {}};
  if (is_explicit_command(words, texts)) return claim;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view text = texts[i];
    if (text == "--") break;
    const auto name = word_name(text);
    if (!name) continue;
    std::string_view target;
    if (*name == "-s") target = "--space";
    else if (*name == "-r") target = "--repo";
    else if (*name == "-i" || *name == "--image") target = "--image-select";
    else continue;
    // A joined value moves to the long form: "-sNAME" becomes "--space=NAME" and "--image=NAME"
    // becomes "--image-select=NAME". For "-s NAME" only the first word changes and NAME stays the
    // next word.
    std::string_view value;
    if (name->starts_with("--")) {
      const std::size_t eq = text.find('=');
      if (eq != std::string_view::npos) value = text.substr(eq + 1);
    } else {
      value = text.substr(2);
    }
    claim.words[i] = value.empty() ? std::string(target) : fmt::format("{}={}", target, value);
    claim.claimed_by = std::string(*name);
    break;
  }
  return claim;
}

}  // namespace

std::vector<std::string> normalize_words(std::span<const std::string> words) { return claim_selector(words).words; }

// Returns strings of its own, as the dashes are added at run time; long_spellings returns views
// and leaves out the short names.
std::vector<std::string> option_spellings() {
  std::vector<std::string> list{"-h", "--help"};
  for (const OptionDef& def : kOptions) {
    if (def.short_name != 0) list.push_back(fmt::format("-{}", def.short_name));
    if (!def.long_name.empty()) list.push_back(fmt::format("--{}", def.long_name));
    if (!def.alias.empty()) list.push_back(fmt::format("--{}", def.alias));
  }
  return list;
}

namespace {

// The dashed long names and aliases of the catalogue, in its order, joined at compile
// time into one block of text with the end of each name: every command line needs the
// list, and joining it at run time cost `kavro --version` 17K of its 47K instructions in
// main (now 2K).
constexpr std::size_t kDashedNameCount = [] {
  std::size_t n = 0;
  for (const OptionDef& def : kOptions) n += !def.long_name.empty() + !def.alias.empty();
  return n;
}();

// Must add up exactly what `add` writes below, two dashes and the name, under the same conditions.
// Being too small would stop the compilation, and too large would leave unused bytes at the end.
constexpr std::size_t kDashedNamesSize = [] {
  std::size_t n = 0;
  for (const OptionDef& def : kOptions) {
    if (!def.long_name.empty()) n += 2 + def.long_name.size();
    if (!def.alias.empty()) n += 2 + def.alias.size();
  }
  return n;
}();

// The names stand in `text` without separators, and each begins where the one before ends. "ab"
// and "cde" would be stored as "--ab--cde" with the ends 4 and 9.
struct DashedNames {
  char text[kDashedNamesSize];
  std::uint16_t end[kDashedNameCount];
};

constexpr DashedNames kDashedNames = [] {
  DashedNames d{};
  std::size_t at = 0, count = 0;
  auto add = [&](std::string_view name) {
    d.text[at++] = '-';
    d.text[at++] = '-';
    for (char c : name) d.text[at++] = c;
    d.end[count++] = static_cast<std::uint16_t>(at);
  };
  for (const OptionDef& def : kOptions) {
    if (!def.long_name.empty()) add(def.long_name);
    if (!def.alias.empty()) add(def.alias);
  }
  return d;
}();
// The last end equals the size of the text, so this bound covers every cast to 16 bits above.
static_assert(kDashedNamesSize < 65536, "name ends are 16-bit");

}  // namespace

// The views point into static storage and stay valid after the return. They are not
// null-terminated one by one, so they must be used with their length.
std::vector<std::string_view> long_spellings() {
  std::vector<std::string_view> list;
  list.reserve(1 + kDashedNameCount);
  list.emplace_back("--help");
  std::size_t from = 0;
  for (const std::uint16_t end : kDashedNames.end) {
    list.emplace_back(kDashedNames.text + from, end - from);
    from = end;
  }
  return list;
}

// Wider than check_primary_selectors: an organisation or a group counts here with a value as well
// as bare.
bool has_resource_selector(const RawCliArgs& a) {
  if (any_resource_selector(a, &OptionalValue::is_given)) return true;
  if (a.invite.is_given() || a.for_user.is_given()) return true;
  return !a.org.is_absent() || !a.group.is_absent();
}

// The order of the steps is part of the result: claiming, completing and marking rewrite the words
// and must precede parse_words, while the checks after it need the filled fields. The first
// failure returns and no partial result is given.
std::expected<RawCliArgs, ArgError> parse(std::span<const std::string> words) {
  // A remote command follows the first "--" that comes after -R, and is never looked at.
  std::span<const std::string> head = words;
  std::optional<std::vector<std::string>> remote;
  {
    // Only a "--" after an exact "-R" divides the words. "-R x -- ls -l" parses "-R x" and keeps
    // "ls -l" unread, so its options cannot be taken for this program's. If nothing follows the
    // "--", the remote command is set but empty.
    bool seen_run = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "-R") seen_run = true;
      if (words[i] == "--" && seen_run) {
        head = words.first(i);
        remote.emplace(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        break;
      }
    }
  }

  Claim claim = claim_selector(head);
  // Only the words are moved out; claim.claimed_by is still needed for the conflict message at the
  // end.
  std::vector<std::string> prepared = std::move(claim.words);
  const std::vector<std::string_view> spellings = long_spellings();
  for (std::string& word : prepared) {
    if (auto done = complete_long_option(word, spellings); !done) return std::unexpected(done.error());
  }
  // Without the marker "-5" would look like an option to the engine. unmarked takes it off again
  // when the value is read.
  for (std::string& word : prepared) {
    if (is_negative_number(word)) word.insert(0, kNegativeNumberMarker);
  }

  auto matches = parse_words(prepared);
  if (!matches) return std::unexpected(std::move(matches.error()));

  RawCliArgs args = fill(*matches);

  // A value with a "/" anywhere or a leading "~" is refused with a hint, so "a/b" and "~x" fail
  // while "box" passes.
  if (const auto value = args.computer.text();
      value && (value->find('/') != std::string_view::npos || value->starts_with('~'))) {
    return std::unexpected(arg_error(
        ArgErrorKind::ValueValidation,
        fmt::format("-c \"{}\" looks like a path - the config file is now --config / --config-path", *value)));
  }

  // A -s that claimed the selector was renamed to --space before parsing, so only an unclaimed one
  // arrives here as a share.
  apply_membership(args, optional_value(*matches, OptionId::share), optional_value(*matches, OptionId::tag),
                   count_of(*matches, OptionId::create), count_of(*matches, OptionId::delete_));
  args.remote_command = std::move(remote);

  if (auto conflict = check_primary_selectors(args, claim.claimed_by)) return std::unexpected(std::move(*conflict));
  return args;
}

}  // namespace kavro::cli::argv
