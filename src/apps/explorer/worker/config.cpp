/*
 * Builds the explorer's key-binding table and its basic settings from INI text. Each option in a
 * binding section is a key and a written action: load_section passes the value to parse_action,
 * which searches the name tables of bindings.cpp, and the key to parse_key_spec, then joins the
 * two with the section's context. load_key_bindings runs this over the context sections and the
 * global one, and load_app_config does so for the built-in text and for the user's file. A failure
 * in a binding travels up as a string, and the first one ends the load without a partial table.
 */
#include "apps/explorer/worker/config.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/config/interpolate.hpp"

namespace kavro::apps::explorer::worker::config {

namespace b = bindings;

// A key repeated within a section is kept on purpose: the later line is
// shadowed by the earlier and still listed in the help.
const std::string_view kBuiltinAppConfig =
    "[app:tui.general]\r\n"
    "editor = \"vim\"\r\n"
    "# Default date view on launch\r\n"
    "# timestamps = \"time\"\r\n"
    "\r\n"
    "[app:tui.bindings.global]\r\n"
    "Q = \"quit\"\r\n"
    "1 = \"tree::focus\"\r\n"
    "2 = \"log::focus\"\r\n"
    "3 = \"content::focus\"\r\n"
    "Z = \"config::edit\"\r\n"
    "P = \"config::switchProfile\"\r\n"
    "<C-S-p> = \"config::switchProfile\"\r\n"
    "<Tab> = \"focus::next\"\r\n"
    "<BackTab> = \"focus::prev\"\r\n"
    "<F1> = \"help::show\"\r\n"
    "A = \"config::newProfile\"\r\n"
    "<F5> = \"restart\"\r\n"
    "<Left> = \"navigate::out\"\r\n"
    "h = \"navigate::out\"\r\n"
    "<Right> = \"navigate::in\"\r\n"
    "l = \"navigate::in\"\r\n"
    "<Up> = \"navigate::up\"\r\n"
    "k = \"navigate::up\"\r\n"
    "<Down> = \"navigate::down\"\r\n"
    "j = \"navigate::down\"\r\n"
    "<Esc> = \"selection::abort\"\r\n"
    "<Home> = \"navigate::first\"\r\n"
    "<End> = \"navigate::last\"\r\n"
    "G = \"navigate::last\"\r\n"
    "<PageUp> = \"navigate::pageUp\"\r\n"
    "<C-u> = \"navigate::halfPageUp\"\r\n"
    "<PageDown> = \"navigate::pageDown\"\r\n"
    "<C-d> = \"navigate::halfPageDown\"\r\n"
    "\r\n"
    "[app:tui.bindings.browse]\r\n"
    "<Return> = \"selection::toggle\"\r\n"
    "O = \"selection::options\"\r\n"
    "1 = \"tree::toggle\"\r\n"
    "H = \"history::show\"\r\n"
    "<C-s> = \"tree::toggleSystem\"\r\n"
    "C = \"selection::create\"\r\n"
    "P = \"selection::post\"\r\n"
    "R = \"selection::refresh\"\r\n"
    "E = \"selection::edit\"\r\n"
    "D = \"selection::delete\"\r\n"
    "<F2> = \"selection::rename\"\r\n"
    "<F3> = \"selection::duplicate\"\r\n"
    "<Return> = \"history::restoreRevision\"\r\n"
    "<Esc> = \"history::close\"\r\n"
    "q = \"content::clear\"\r\n"
    "L = \"selection::log\"\r\n"
    "m<Char> = \"selection::markSet\"\r\n"
    "M<Char> = \"selection::markClear\"\r\n"
    "'<Char> = \"selection::markGoto\"\r\n"
    "gg = \"navigate::first\"\r\n"
    "S = \"selection::mail::send\"\r\n"
    "T = \"selection::mail::test\"\r\n"
    "o = \"selection::view::browser\"\r\n"
    "x = \"selection::view::ansi\"\r\n"
    "X = \"selection::view::text\"\r\n"
    "/ = \"search::start\"\r\n"
    "n = \"search::next\"\r\n"
    "N = \"search::prev\"\r\n"
    "Y = \"selection::copy\"\r\n"
    "\r\n"
    "[app:tui.bindings.view]\r\n"
    "q = \"content::clear\"\r\n"
    "<Esc> = \"content::clear\"\r\n"
    "3 = \"content::clear\"\r\n"
    "<Return> = \"history::restoreRevision\"\r\n"
    "C = \"selection::copy\"\r\n"
    "R = \"selection::refresh\"\r\n"
    "E = \"selection::edit\"\r\n"
    "o = \"selection::view::browser\"\r\n"
    "x = \"selection::view::ansi\"\r\n"
    "X = \"selection::view::text\"\r\n"
    "/ = \"search::start\"\r\n"
    "\r\n"
    "[app:tui.bindings.log]\r\n"
    "2 = \"log::toggle\"\r\n"
    "<Return> = \"selection::toggle\"\r\n"
    "/ = \"search::start\"\r\n"
    "T = \"log::cycle_time_fmt\"\r\n"
    "\r\n"
    "[app:tui.bindings.input]\r\n"
    "<Esc> = \"input::abort\"\r\n"
    "<Return> = \"input::select\"\r\n"
    "<Backspace> = \"input::backspace\"\r\n"
    "<Char> = \"input::append\"\r\n"
    "<Left> = \"input::cursor_left\"\r\n"
    "<Right> = \"input::cursor_right\"\r\n"
    "<C-b> = \"input::cursor_left\"\r\n"
    "<C-f> = \"input::cursor_right\"\r\n"
    "<M-b> = \"input::cursor_word_left\"\r\n"
    "<M-f> = \"input::cursor_word_right\"\r\n"
    "<C-a> = \"input::cursor_start\"\r\n"
    "<C-e> = \"input::cursor_end\"\r\n"
    "<M-Backspace> = \"input::delete_word_backward\"\r\n"
    "<C-w> = \"input::delete_word_backward\"\r\n"
    "<C-h> = \"input::delete_char\"\r\n"
    "<C-j> = \"navigate::down\"\r\n"
    "<C-k> = \"navigate::up\"\r\n"
    "<C-u> = \"navigate::halfPageUp\"\r\n"
    "<C-d> = \"navigate::halfPageDown\"\r\n"
    "<Home> = \"navigate::first\"\r\n"
    "<End> = \"navigate::last\"\r\n"
    "\r\n";

namespace {

constexpr std::string_view kGeneral = "app:tui.general";

std::string bindings_section(std::string_view word) { return fmt::format("app:tui.bindings.{}", word); }

// The position of the matching name is cast straight to E, so the table's order must be the
// enum's: "toggle" in kind 6 is found at 2, which is LogAction::Toggle. E must be the enum that
// belongs to the kind; the compiler does not check the pair.
template <class E>
std::expected<E, std::string> sub_action(std::size_t kind, std::string_view rest, std::string_view unknown) {
  const auto names = b::sub_action_names(kind);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == rest) return static_cast<E>(i);
  }
  // The message is a parameter, so its format string is checked at run time instead of at compile
  // time. It can use one placeholder at most, since the rejected word is the only argument.
  return std::unexpected(fmt::format(fmt::runtime(unknown), rest));
}

template <class E>
std::expected<b::ExplorerAction, std::string> simple(std::size_t kind, std::string_view rest,
                                                     std::string_view unknown) {
  auto parsed = sub_action<E>(kind, rest, unknown);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return b::ExplorerAction(*parsed);
}

// Takes what follows "selection::" and splits it once more: "view::ansi" gives the name "view" and
// the argument "ansi", while "copy" gives a name and no argument. The mark operations leave the
// character at 0, to be filled in when the key is typed.
std::expected<b::ExplorerAction, std::string> parse_selection(std::string_view rest) {
  std::string_view name = rest;
  std::optional<std::string_view> argument;
  if (auto split = rest.find("::"); split != std::string_view::npos) {
    name = rest.substr(0, split);
    argument = rest.substr(split + 2);
  }
  const auto names = b::sub_action_names(9);
  // The table's size stands for "not found", as no valid position can equal it.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) index = i;
  }
  if (index == names.size()) return std::unexpected(fmt::format("Unknown selection action: {}", name));
  b::SelectionAction action;
  action.op = static_cast<b::SelectionOp>(index);
  if (action.op == b::SelectionOp::Mail) {
    if (!argument) return std::unexpected(std::string("Missing argument to mail"));
    // The mail words are compared in place, not looked up in kMail, so a new mail action needs a
    // branch here as well as an entry in that table.
    if (*argument == "send") {
      action.mail = b::MailAction::Send;
    } else if (*argument == "test") {
      action.mail = b::MailAction::Test;
    } else {
      return std::unexpected(fmt::format("Unknown mail action: {}", *argument));
    }
  } else if (action.op == b::SelectionOp::View) {
    // The name goes along only for the error text: a bare "selection::view" reports "Missing
    // argument to view".
    auto open = parse_open_type(name, argument);
    if (!open) return std::unexpected(std::move(open.error()));
    action.open = *open;
  }
  return b::ExplorerAction(action);
}

std::expected<std::vector<b::ExplorerBinding>, std::string> load_section(const services::config::ConfigFile& file,
                                                                         std::string_view word,
                                                                         std::optional<b::BindingContext> context) {
  const auto* section = services::config::section(file, bindings_section(word));
  // An absent section is an empty list, not a failure, so a user's file may define bindings for
  // one context and leave out the others.
  if (section == nullptr) return std::vector<b::ExplorerBinding>{};
  // The actions of the whole section are parsed before its keys, so a bad action on the last line
  // is reported ahead of a bad key on the first.
  std::vector<b::ExplorerAction> actions;
  actions.reserve(section->options.size());
  for (const auto& option : section->options) {
    auto action = parse_action(option.value);
    if (!action) return std::unexpected(std::move(action.error()));
    actions.push_back(*action);
  }
  std::vector<b::ExplorerBinding> out;
  out.reserve(section->options.size());
  for (std::size_t i = 0; i < section->options.size(); ++i) {
    auto keys = common::key_sequence::parse_key_spec(section->options[i].key);
    if (!keys) return std::unexpected(std::move(keys.error()));
    // Both vectors follow the order of the options and any failure has already returned, so index
    // i names the same line in each. Repeated keys stay as separate bindings in that order.
    out.push_back(b::ExplorerBinding{std::move(*keys), actions[i], context});
  }
  return out;
}

}  // namespace

// Reads the text line by line into sections and options. Options and headings are appended without
// looking for an earlier one of the same name, so duplicates survive in their written order, which
// the binding table relies on.
std::expected<services::config::ConfigFile, std::string> parse_builtin_ini(std::string_view text) {
  services::config::ConfigFile file;
  // Options before the first heading go to the section a new ConfigFile starts with; front() needs
  // that section to exist.
  services::config::ConfigSection* current = &file.sections.front();
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read: the search gives npos, the line is the whole
    // remainder, and the text becomes empty to end the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // real place in the text.
    ++line_number;
    // Splitting at \n leaves the \r of the built-in lines in place. It has to be gone before the
    // tests for a closing bracket and a closing quote, which look at the last character.
    line = platform::text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      file.sections.push_back(services::config::ConfigSection{std::string(line.substr(1, line.size() - 2)), {}});
      // Appending may move the sections in memory, so the pointer is set again after each
      // push_back and not kept across one.
      current = &file.sections.back();
      continue;
    }
    // Only the first separator counts, so the "::" inside an action stays in the value: 1 =
    // "tree::focus" splits at the equals sign.
    const std::size_t split = line.find_first_of("=:");
    if (split == std::string_view::npos) {
      return std::unexpected(fmt::format("line {}: expected key and value", line_number));
    }
    std::string_view value = platform::text::trim(line.substr(split + 1));
    // The size test keeps a single quote character from serving as both the opening and the
    // closing one. One pair is removed and the text between is taken as it stands, with no
    // escapes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    current->options.push_back(
        services::config::ConfigOption{std::string(platform::text::trim(line.substr(0, split))), std::string(value)});
  }
  return file;
}

std::expected<services::config::LoadedConfig, services::config::ConfigError> default_app_config() {
  auto file = parse_builtin_ini(kBuiltinAppConfig);
  if (!file) {
    // A mistake in the built-in text comes back as a syntax error carrying the parser's message
    // with its line number.
    return std::unexpected(services::config::ConfigError{services::config::ConfigError::SyntaxError{std::nullopt, file.error()}});
  }
  return timestamp_setting(std::move(*file), std::nullopt);
}

// An explicit editor wins, even an empty one, then the file's option, then "vim". A failed read
// and an absent option are treated alike, so the caller gets no error from here.
std::string editor_setting(const std::optional<std::string>& explicit_editor, const services::config::ConfigFile& file) {
  if (explicit_editor) return *explicit_editor;
  auto read = services::config::get_option(file, kGeneral, "editor");
  if (!read || !read->has_value()) return "vim";
  return unquote(**read);
}

std::expected<b::OpenType, std::string> parse_open_type(std::string_view kind,
                                                        std::optional<std::string_view> argument) {
  if (!argument) return std::unexpected(fmt::format("Missing argument to {}", kind));
  const auto names = b::open_type_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *argument) return static_cast<b::OpenType>(i);
  }
  return std::unexpected(fmt::format("Unknown open type: {}", *argument));
}

// Splits at the first "::" only: "selection::view::text" gives the category "selection" and the
// rest "view::text", which parse_selection divides further. The views point into the local text,
// so whatever is returned must be a value or a formatted copy, as it is in each branch.
std::expected<b::ExplorerAction, std::string> parse_action(std::string_view value) {
  const std::string text = unquote(value);
  std::string_view category = text;
  std::optional<std::string_view> rest;
  if (auto split = category.find("::"); split != std::string_view::npos) {
    // The rest is cut off before the category is shortened, because both come from the same view.
    rest = category.substr(split + 2);
    category = category.substr(0, split);
  }
  // These two stand alone and must return before the check for a missing argument, which would
  // otherwise refuse a plain "quit".
  if (category == "quit") return b::ExplorerAction(b::Quit{});
  if (category == "restart") return b::ExplorerAction(b::Restart{});

  const auto kinds = b::kind_names();
  std::size_t kind = kinds.size();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == category) kind = i;
  }
  if (kind == kinds.size()) return std::unexpected(fmt::format("Unknown command: {}", category));
  if (!rest) return std::unexpected(fmt::format("Missing argument to {}", category));

  // The numbers are the variant indexes used by sub_action_names, and each case must name the enum
  // of that index.
  switch (kind) {
    case 0: return simple<b::ConfigAction>(kind, *rest, "Unknown config action: {}");
    case 1: return simple<b::ContentAction>(kind, *rest, "Unknown content action: {}");
    case 2: return simple<b::HelpAction>(kind, *rest, "Unknown navigation action: {}");
    case 3: return simple<b::FocusAction>(kind, *rest, "Unknown content action: {}");
    case 4: return simple<b::HistoryAction>(kind, *rest, "Unknown history action: {}");
    case 5: {
      auto op = sub_action<b::InputOp>(kind, *rest, "Unknown input action: {}");
      if (!op) return std::unexpected(std::move(op.error()));
      return b::ExplorerAction(b::InputAction{*op, 0});
    }
    case 6: return simple<b::LogAction>(kind, *rest, "Unknown log action: {}");
    case 7: return simple<b::NavigateAction>(kind, *rest, "Unknown navigation action: {}");
    case 8: return simple<b::SearchAction>(kind, *rest, "Unknown search action: {}");
    case 9: return parse_selection(*rest);
    // Only tree (10) arrives here: quit and restart have returned above, and an unknown category
    // was refused.
    default: return simple<b::TreeAction>(kind, *rest, "Unknown tree action: {}");
  }
}

// Context sections come before the global one because the first matching binding wins. In the
// built-in text "P" is selection::post under browse and config::switchProfile under global, so
// browsing finds the post action first and the other contexts fall through to the global entry.
std::expected<b::ExplorerBindings, std::string> load_key_bindings(const services::config::ConfigFile& file) {
  b::ExplorerBindings out;
  for (b::BindingContext context : b::kBindingContexts) {
    auto section = load_section(file, b::section_word(context), context);
    if (!section) return std::unexpected(std::move(section.error()));
    out.bindings.insert(out.bindings.end(), section->begin(), section->end());
  }
  auto global = load_section(file, "global", std::nullopt);
  if (!global) return std::unexpected(std::move(global.error()));
  out.bindings.insert(out.bindings.end(), global->begin(), global->end());
  return out;
}

// Only the binding sections are read here; the editor option is left to editor_setting. The
// built-in text goes through the same parser as the user's file, so an unknown action name in it
// fails the load just as one of the user's would.
std::expected<b::ExplorerBindings, std::string> load_app_config(const services::config::ConfigFile& user) {
  auto builtin_file = parse_builtin_ini(kBuiltinAppConfig);
  if (!builtin_file) return std::unexpected(std::move(builtin_file.error()));
  auto table = load_key_bindings(*builtin_file);
  if (!table) return std::unexpected(std::move(table.error()));
  auto users = load_key_bindings(user);
  if (!users) return std::unexpected(std::move(users.error()));
  table->bindings.insert(table->bindings.end(), users->bindings.begin(), users->bindings.end());
  return table;
}

}  // namespace kavro::apps::explorer::worker::config
