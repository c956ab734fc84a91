/*
 * Turns the words before the cursor into a CompletionContext that names the slot to complete.
 * analyse_words first gathers what holds for the whole command: the resource name, the scope, the
 * shape from a trial parse, and the selected kind. It then settles the slot, either from the
 * cursor word itself or by walking back to the nearest option that still has room for a value.
 * value_context maps that option, reduced to its canonical name, to a slot. Mode and sub-mode
 * numbers set by command_shape are read back in analyse_words, so the two must change together.
 */
#include "cli/completion/engine.hpp"

#include <algorithm>

#include "cli/argv.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

namespace rc = services::resource_catalog;
using Words = std::span<const std::string>;

// Built on first use (a long option being expanded); a function-local static is
// initialised once even when two threads get there together.
const std::vector<std::string>& spellings() {
  static const std::vector<std::string> list = argv::option_spellings();
  return list;
}

// Whether `name` is one of the option's spellings: "-x", "--long" or "--alias". Asked of
// the table itself: building a list of the spellings and a map of their value counts took
// 0.11M instructions and a few dozen allocations of every narrowed Tab (callgrind,
// release flags).
bool spells(const argv::OptionDef& def, std::string_view name) {
  // A short_name of 0 marks an option without a short form, so it must not be compared.
  if (name.size() == 2 && name[0] == '-' && def.short_name != 0 && name[1] == def.short_name) return true;
  if (name.size() <= 2 || !name.starts_with("--")) return false;
  const std::string_view rest = name.substr(2);
  return (!def.long_name.empty() && rest == def.long_name) || (!def.alias.empty() && rest == def.alias);
}

// The most values an option spelt `name` takes at one use; 0 for a name of no option.
std::uint8_t value_count(std::string_view name) {
  // Should several table rows carry the same spelling, the largest count wins.
  std::uint8_t most = 0;
  for (const auto& def : argv::kOptions) {
    if (spells(def, name)) most = std::max(most, def.max_values);
  }
  return most;
}

// Exact spellings only: an abbreviation fails here and has to go through expand_long_option. The
// two help forms are accepted ahead of the table.
bool is_spelling(std::string_view name) {
  if (name == "-h" || name == "--help") return true;
  return std::ranges::any_of(argv::kOptions, [&](const argv::OptionDef& def) { return spells(def, name); });
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The 16 value-taking short options; 18 adds -w and -P, 19 adds -R as well.
bool short16(std::string_view two) {
  return std::ranges::find(argv::kAttachedValueShorts, two) != std::end(argv::kAttachedValueShorts);
}
bool short18(std::string_view two) { return short16(two) || two == "-w" || two == "-P"; }
bool short19(std::string_view two) { return short18(two) || two == "-R"; }

// A lone "-" passes too, so callers check the size before they cut a value off behind the first
// two characters.
bool single_dash(std::string_view w) { return w.starts_with('-') && !w.starts_with("--"); }

std::optional<services::resource_catalog::Kind> kind_of_selector(std::string_view name) { return rc::kind_by_selector(name); }

// `attached` keeps "no value" apart from "empty value": "--image" leaves it unset, while
// "--image=" holds an empty string.
struct NameValue {
  std::string name;
  std::optional<std::string> attached;
};

NameValue name_and_value(std::string_view w) {
  if (w.starts_with("--")) {
    const auto eq = w.find('=');
    if (eq == std::string_view::npos) return {std::string(w), std::nullopt};
    return {std::string(w.substr(0, eq)), std::string(w.substr(eq + 1))};
  }
  // Only the shorts in kAttachedValueShorts are split here; any other dash word stays whole as the
  // name.
  if (single_dash(w) && w.size() > 2 && short16(w.substr(0, 2))) {
    return {std::string(w.substr(0, 2)), std::string(w.substr(2))};
  }
  return {std::string(w), std::nullopt};
}

// The first selector on the line decides, even when it has no value: the search then ends with
// nothing instead of trying a later selector. A following word that begins with "-" is not taken
// as the name.
std::optional<std::string> selected_resource_name(const std::vector<std::string>& normalised) {
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    auto [name, attached] = name_and_value(normalised[i]);
    if (!kind_of_selector(expand_long_option(name))) continue;
    if (attached) return attached;
    if (i + 1 < normalised.size() && !normalised[i + 1].starts_with('-')) return normalised[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

// Words are read left to right and a later option overwrites an earlier one, so a repeated option
// without a value clears what the first one set. Values are not skipped, but a separate value
// never begins with "-" and so cannot match an option name.
void scan_scope(Words before, CompletionScope& scope) {
  using Field = std::optional<std::string> CompletionScope::*;
  auto field_of = [](std::string_view name) -> Field {
    if (name == "-u") return &CompletionScope::user;
    if (name == "-O") return &CompletionScope::org;
    if (name == "-G") return &CompletionScope::group;
    if (name == "-P" || name == "--profile") return &CompletionScope::profile;
    if (name == "--config" || name == "--config-path") return &CompletionScope::config_path;
    if (name == "--api-url") return &CompletionScope::api_url;
    if (name == "--ca-bundle") return &CompletionScope::ca_bundle;
    return nullptr;
  };
  auto set = [&](Field field, std::optional<std::string> value) {
    // An empty value counts as unset: "--profile=" leaves the profile without a value, not with an
    // empty name.
    if (value && value->empty()) value.reset();
    scope.*field = std::move(value);
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& word = before[i];
    std::string name = word;
    std::optional<std::string> attached;
    if (word.starts_with("--")) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) {
        name = word.substr(0, eq);
        attached = word.substr(eq + 1);
      }
    }
    name = expand_long_option(name);
    std::optional<std::string> value = attached;
    if (!attached && i + 1 < before.size() && (before[i + 1].empty() || !before[i + 1].starts_with('-'))) {
      value = before[i + 1];
    }
    // The token is kept apart from the other fields because it tells a bare option from one with a
    // value, and an empty value is passed on rather than dropped.
    if (name == "--token") {
      scope.token = value ? argv::OptionalValue::of(*value) : argv::OptionalValue::bare();
      continue;
    }
    if (Field field = field_of(name)) {
      set(field, std::move(value));
      continue;
    }
    // Handles a value written against its short option: "-ualice" is no field name as a whole, but
    // its first two characters are, so the user becomes "alice".
    if (word.size() > 2 && single_dash(word)) {
      if (Field field = field_of(std::string_view(word).substr(0, 2))) set(field, word.substr(2));
    }
  }
}

bool valued(const argv::OptionalValue& v) { return v.text().has_value(); }

// Classifies the command by parsing the words before the cursor and taking the first rule that
// fits, so the order of the tests below is part of the result. Modes 0 to 8 are kind indexes for a
// bare selector; mode 14 is a selector with a value and keeps the kind index in the sub-mode.
CommandShape command_shape(Words before) {
  const bool tui = std::ranges::find(before, "--tui") != before.end();
  const bool explore = std::ranges::find(before, "--explore") != before.end();
  std::vector<std::string> rewritten;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& w = before[i];
    if (w == "--tui" || w == "--explore") continue;
    // These options are kept from the parser together with their value, hence the extra step. At
    // the end of the list the step simply ends the loop.
    if (w == "--path" || w == "--editor" || w == "--timeout") {
      ++i;
      continue;
    }
    if (w.starts_with("--path=") || w.starts_with("--editor=") || w.starts_with("--timeout=")) continue;
    // The parser is given the long form: "-P" becomes "--profile" and "-Pdev" becomes
    // "--profile=dev".
    if (w == "-P") {
      rewritten.emplace_back("--profile");
    } else if (w.size() > 2 && w.starts_with("-P")) {
      rewritten.push_back("--profile=" + w.substr(2));
    } else {
      rewritten.push_back(w);
    }
  }
  CommandShape shape;
  shape.given.tui = tui;
  // The mode when no rule below applies, and also when the parse fails, which is common for a
  // half-typed line. "--explore" wins over "--tui". After a failed parse, `given` holds nothing
  // but the tui flag.
  const std::uint8_t fallback = explore ? 11 : tui ? 10 : 9;
  auto parsed = argv::parse(rewritten);
  if (!parsed) {
    shape.mode = fallback;
    return shape;
  }
  const argv::RawCliArgs& a = *parsed;
  CommandShape::Given& g = shape.given;
  g.create = a.create;
  g.delete_ = a.delete_;
  g.list = a.list;
  g.load = a.load.has_value();
  g.dry_run = a.dry_run;
  g.dump = a.dump.has_value();
  g.tree = !a.tree.is_absent();
  g.comments = a.comments;
  g.run_job = a.run_job.has_value();
  g.attach = a.attach;
  g.send = a.send;
  g.test = a.test;
  g.edit = a.edit.has_value();
  g.accept = a.accept;
  g.reject = a.reject;
  g.share = a.share.action;
  g.tag = a.tag.action;
  auto mode = [&](std::uint8_t m, std::uint8_t sub = 0) {
    shape.mode = m;
    shape.sub_mode = sub;
    return shape;
  };
  if (a.version) return mode(12);
  // An empty value falls through to the later rules. Of the rest, "oauth" gives sub-mode 1,
  // "token" 2 and anything else 0.
  if (a.init && !a.init->empty()) return mode(26, *a.init == "oauth" ? 1 : *a.init == "token" ? 2 : 0);
  if (a.refresh) return mode(27);
  if (a.info) return mode(28);
  if (!a.events.empty()) return mode(29);
  if (a.add_ssh_key.is_given()) return mode(30);
  if (a.http_post || a.http_put) return mode(32);
  if (a.http_get || a.http_delete) return mode(31);
  // A bare option counts only when no resource selector is given; with a value it wins regardless.
  if (valued(a.gql) || (a.gql.is_bare() && !argv::has_resource_selector(a))) return mode(33);
  std::optional<services::resource_catalog::Kind> selector;
  // When several selectors are given, their place in kSelectionOrder decides, not their place on
  // the line.
  for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
    if (argv::resource_selector(a, kind).is_given()) {
      selector = kind;
      break;
    }
  }
  const bool o_valued = valued(a.org), g_valued = valued(a.group), u_valued = valued(a.for_user);
  const bool u_bare = a.for_user.is_bare(), g_bare = a.group.is_bare();
  const bool sel_bare = selector && argv::resource_selector(a, *selector).is_bare();
  // Must come before the general sub-mode choice further down, which would give 2 for the same
  // words because the organisation has a value. In the same way mode 23 is tested before mode 20,
  // whose condition it also meets.
  if (sel_bare && o_valued && g_valued) return mode(static_cast<std::uint8_t>(rc::index_of(*selector)), 4);
  if (u_bare && o_valued && g_valued) return mode(23);
  if (!o_valued && u_bare) return mode(16);
  if (o_valued && u_bare) return mode(20);
  if (o_valued && g_bare) return mode(19);
  if (selector) {
    if (!sel_bare) return mode(14, static_cast<std::uint8_t>(rc::index_of(*selector)));
    // The organisation outranks the group, and the group outranks the user: with both group and
    // user given, the sub-mode is 3.
    const std::uint8_t sub = o_valued ? 2 : g_valued ? 3 : u_valued ? 1 : 0;
    return mode(static_cast<std::uint8_t>(rc::index_of(*selector)), sub);
  }
  if (a.invite.is_bare()) return mode(24);
  if (valued(a.invite)) return mode(25);
  if (a.org.is_bare()) return mode(17);
  // A bare group together with an organisation has already returned mode 19, so it is looked at
  // here only for commands without an organisation value.
  if (!o_valued) {
    if (g_valued) return mode(22, 0);
    if (g_bare) return mode(21);
    if (u_valued) return mode(15);
    return mode(fallback);
  }
  if (g_valued) return mode(22, 1);
  return mode(18);
}

// In this table and the three after it, each row is a value followed by its description; set_fixed
// copies them into the context in this order.
constexpr std::pair<std::string_view, std::string_view> kShells[] = {
    {"bash", "Bash completion script"},
    {"zsh", "Zsh completion script"},
    {"fish", "Fish completion script"},
    {"powershell", "PowerShell completion script"},
};
constexpr std::pair<std::string_view, std::string_view> kTimeouts[] = {
    {"5", "five seconds"}, {"10", "default: ten seconds"}, {"30", "thirty seconds"}, {"60", "one minute"}};
constexpr std::pair<std::string_view, std::string_view> kConnectTimeouts[] = {
    {"30", "30 seconds"}, {"60", "60 seconds"}, {"90", "default: 90 seconds"}, {"120", "120 seconds"}};
constexpr std::pair<std::string_view, std::string_view> kInitTypes[] = {
    {"credentials", "authenticate with username and password"},
    {"oauth", "authenticate in a browser"},
    {"token", "store an existing API token"}};

// Replaces the rows already in the context rather than adding to them. The row count comes from
// the array type, so a table can grow without a change here.
template <std::size_t N>
void set_fixed(CompletionContext& context, const std::pair<std::string_view, std::string_view> (&rows)[N]) {
  context.slot = Slot::FixedList;
  context.fixed.clear();
  for (auto [value, description] : rows) context.fixed.emplace_back(value, description);
}

}  // namespace

std::string expand_long_option(std::string_view word) {
  // An exact spelling returns before the search; otherwise one that also begins a longer option
  // would be ambiguous or be expanded into it.
  if (word.size() <= 1 || !word.starts_with("--") || is_spelling(word)) return std::string(word);
  const std::string* found = nullptr;
  for (const auto& spelling : spellings()) {
    if (!spelling.starts_with("--") || !spelling.starts_with(word)) continue;
    // A second match means the abbreviation is ambiguous, so the word is returned unchanged. A
    // spelling listed twice would count as two matches.
    if (found) return std::string(word);
    found = &spelling;
  }
  return found ? *found : std::string(word);
}

// `index` refers to the normalised words, and `fallback` is used when it lies past their end.
// Whatever is attached is cut off first, so "--gql=@q" becomes "--gql", and only then is an
// abbreviation expanded.
std::string canonical_option(Words words, std::size_t count, std::size_t index, std::string_view fallback) {
  count = std::min(count, words.size());
  const std::vector<std::string> normalised = argv::normalize_words(words.first(count));
  std::string_view text = index < normalised.size() ? std::string_view(normalised[index]) : fallback;
  text = text.substr(0, text.find('='));
  // "-P" needs its own test because it is not among the shorts that short16 knows; "-Pdev" comes
  // out as "-P".
  if (text.size() >= 2 && text.starts_with("-P")) return "-P";
  if (text.size() > 2 && single_dash(text) && short16(text.substr(0, 2))) text = text.substr(0, 2);
  return expand_long_option(text);
}

// Collects the option names first and then tries the kinds in kSelectionOrder, so with two
// selectors on the line their order there does not matter.
std::optional<services::resource_catalog::Kind> selected_kind(Words words, std::size_t count) {
  count = std::min(count, words.size());
  const std::vector<std::string> normalised = argv::normalize_words(words.first(count));
  std::vector<std::string> names;
  for (const auto& w : normalised) {
    std::string_view name = std::string_view(w).substr(0, w.find('='));
    if (name.size() > 2 && single_dash(name) && short16(name.substr(0, 2))) name = name.substr(0, 2);
    names.push_back(expand_long_option(name));
  }
  for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
    for (auto spelling : rc::kind_row(kind).spellings) {
      if (std::ranges::find(names, spelling) != names.end()) return kind;
    }
  }
  return std::nullopt;
}

// For "--image=a" this gives "a", for "-wconfig/image" it gives "config/image". The next word is
// taken whatever it begins with, and an option at the end of the line has no value.
std::optional<std::string> first_option_value(Words words, std::size_t index) {
  if (index >= words.size()) return std::nullopt;
  const std::string& w = words[index];
  if (auto eq = w.find('='); eq != std::string::npos) return w.substr(eq + 1);
  if (single_dash(w) && w.size() > 2) return w.substr(2);
  if (index + 1 < words.size()) return words[index + 1];
  return std::nullopt;
}

void value_context(CompletionContext& context, std::string_view option, Words words, std::size_t count,
                   std::size_t index, std::size_t position) {
  const std::string name = canonical_option(words, count, index, option);
  // The kind is looked for in all the words handed over, not just the first `count`, and stays
  // empty when no selector is among them.
  const std::optional<services::resource_catalog::Kind> k = selected_kind(words, words.size());
  auto with = [&](Slot slot, std::optional<services::resource_catalog::Kind> kind = std::nullopt) {
    context.slot = slot;
    context.kind = kind;
  };
  // Selectors are tested first, so a spelling in the resource catalogue takes precedence over the
  // names below.
  if (auto kind = kind_of_selector(name)) return with(Slot::ResourceName, kind);
  if (is_one_of(name, {"-u", "--invite"})) return with(Slot::UserName);
  if (is_one_of(name, {"--to", "--cc", "--bcc"})) return with(Slot::UserValue);
  if (name == "-O") return with(Slot::Organisation);
  if (name == "-G") return with(Slot::Group);
  if (name == "-t") return with(Slot::Tag);
  if (name == "-s") return with(Slot::ShareTarget);
  if (is_one_of(name, {"-P", "--profile"})) return with(Slot::ProfileName);
  if (name == "--invites") return with(Slot::Invitation);
  if (name == "--image") return with(Slot::ImageReference);
  if (is_one_of(name, {"--get", "--delete", "--path"})) return with(Slot::ApiPath);
  if (is_one_of(name, {"--put", "--post"})) {
    if (position == 0) return with(Slot::ApiPath);
    if (position == 1) return with(Slot::AtFile);
    // The data after the first is free text: the word may as well be the next option.
    return with(Slot::OptionName);
  }
  if (name == "--gql") return with(Slot::AtFile);
  if (is_one_of(name, {"-r", "-e", "--tree", "--exclude"})) return with(Slot::ResourcePath, k);
  // The meaning of the second value depends on the first: after "-w config/image" the settings
  // path is "config/image", which later picks the source of the candidates. Further values get no
  // candidates.
  if (name == "-w") {
    if (position == 0) return with(Slot::ResourcePath, k);
    if (position == 1) {
      with(Slot::SettingsValue, k);
      context.settings_path = first_option_value(words, index).value_or("");
      return;
    }
    return with(Slot::Nothing);
  }
  if (name == "--type") return with(Slot::ResourceType, k);
  if (name == "-f") return with(Slot::FilterTerm, k);
  if (name == "--qpr") return with(Slot::OutputOption);
  if (is_one_of(name, {"-i", "-o", "--dump", "--load", "--input", "--output", "--config", "--ca-bundle", "--config-path"})) {
    return with(Slot::LocalFile);
  }
  if (name == "--events") return with(Slot::EventPattern);
  if (name == "--timeout") return set_fixed(context, kTimeouts);
  if (name == "--connect-timeout") return set_fixed(context, kConnectTimeouts);
  if (name == "--init") return set_fixed(context, kInitTypes);
  with(Slot::Nothing);
}

CompletionContext analyse_words(Words words) {
  CompletionContext context;
  const std::string empty;
  // `w` is a reference, so the empty string standing in for a missing word has to be a local that
  // outlives it.
  const std::string& w = words.empty() ? empty : words.back();
  const std::size_t n = words.empty() ? 0 : words.size() - 1;
  const Words before = words.first(n);

  const std::vector<std::string> normalised = argv::normalize_words(before);
  context.resource_name = selected_resource_name(normalised);
  scan_scope(before, context.scope);
  context.shape = command_shape(before);
  const CommandShape& shape = context.shape;
  // The parsed shape is preferred: mode 14 holds the kind in its sub-mode, and other modes are
  // tried as a kind index. Only when neither gives a kind, as after a failed parse, are the words
  // searched for a selector.
  if (shape.mode == 14) context.selected_kind = rc::kind_at(shape.sub_mode);
  else if (auto kind = rc::kind_at(shape.mode)) context.selected_kind = kind;
  else context.selected_kind = selected_kind(before, n);

  context.typed = w;
  if (n > 0) {
    // The shell names are offered for the first argument alone; anything after it gets no
    // candidates.
    if (before.front() == "completion") {
      if (n == 1) set_fixed(context, kShells);
      else context.slot = Slot::Nothing;
      return context;
    }
    // Once "-R" stands before the first "--" found here, the words behind are not completed at
    // all. Without "-R" the search stops at that "--" and the later tests go on.
    for (std::size_t i = 1; i < n; ++i) {
      if (before[i] != "--") continue;
      if (std::find(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(i), "-R") !=
          before.begin() + static_cast<std::ptrdiff_t>(i)) {
        context.slot = Slot::Nothing;
        return context;
      }
      break;
    }
  }

  // Only the part behind the first "=" is completed: "--image=ng" gives the insert prefix
  // "--image=" and the typed text "ng". The option is the cursor word itself, so all the words are
  // handed on with its index.
  if (w.starts_with("--") && w.find('=') != std::string::npos) {
    const auto eq = w.find('=');
    context.insert_prefix = w.substr(0, eq + 1);
    context.typed = w.substr(eq + 1);
    value_context(context, w, words, words.size(), n, 0);
    return context;
  }
  // "-Pdev" is split into the insert prefix "-P" and the typed text "dev". short18 leaves "-R"
  // out, so a word that begins with it is treated as an option name below.
  if (single_dash(w) && w.size() > 2 && short18(std::string_view(w).substr(0, 2))) {
    context.insert_prefix = w.substr(0, 2);
    context.typed = w.substr(2);
    const std::vector<std::string> all = argv::normalize_words(words);
    std::string option = w.substr(0, 2);
    if (!all.empty()) {
      const std::string& last = all.back();
      if (auto eq = last.find('='); eq != std::string::npos) option = last.substr(0, eq);
    }
    // The fallback names the option: the index lies past the words handed over.
    value_context(context, option, words, n, n, 0);
    return context;
  }
  if (w.starts_with('-')) {
    context.slot = Slot::OptionName;
    return context;
  }

  // Walks back over plain words to the nearest known option, which alone decides: either it has
  // room for the cursor word or the loop ends and option names are offered. Unknown dash words are
  // passed over.
  for (std::size_t j = n; j-- > 0;) {
    const std::string& word = before[j];
    if (word == "--") break;
    if (word.size() < 2 || !word.starts_with('-')) continue;
    std::string name;
    if (word.starts_with("--")) name = word.substr(0, word.find('='));
    else name = word.size() > 2 ? word.substr(0, 2) : word;
    const bool option_word = is_spelling(name) || (name.starts_with("--") && expand_long_option(name) != name) ||
                             is_one_of(name, {"-P", "--tui", "--path", "--editor", "--explore", "--timeout"});
    if (!option_word) continue;
    // A value attached to the option has used up its first place, which the position below must
    // count. Here "-R" is included.
    const bool attached = (word.starts_with("--") && word.find('=') != std::string::npos) ||
                          (single_dash(word) && word.size() > 2 && short19(name));
    const std::string canonical = canonical_option(before, n, j, name);
    std::size_t capacity = 0;
    if (is_one_of(canonical, {"-P", "--editor", "--path", "--timeout"})) {
      capacity = 1;
    } else if (!is_one_of(canonical, {"--tui", "--explore"})) {
      capacity = value_count(canonical);
    }
    // Counts the values already given. With the cursor after "--put /a", n is 2 and j is 0, so the
    // position is 1; after "--put=/a", n is 1 and the attached value adds one, giving 1 again.
    const std::size_t position = (n - j - 1) + (attached ? 1 : 0);
    if (position >= capacity) break;
    // In these modes "-u" was parsed as bare, so the word after it must not be read as a user
    // name.
    if ((shape.mode == 20 || shape.mode == 23) && canonical == "-u") break;
    // The same rule for a bare selector used with an organisation and a group. The mode is checked
    // first because it indexes kResourceKinds.
    if (shape.mode <= 8 && shape.sub_mode == 4) {
      const auto& own = rc::kResourceKinds[shape.mode].spellings;
      if (std::ranges::find(own, canonical) != own.end()) break;
    }
    value_context(context, name, before, n, j, position);
    if (context.slot == Slot::SettingsValue) {
      context.settings_path = first_option_value(before, j).value_or("");
    }
    return context;
  }
  context.slot = Slot::OptionName;
  return context;
}

}  // namespace kavro::cli::completion
