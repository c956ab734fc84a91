/*
 * Checks how configuration text becomes the binding table and the settings. load_app_config joins
 * the built-in lines with those of a user's file, and the table is searched from the front, so the
 * position of a line decides which action a key gets. The other tests cover the parsing of single
 * action names, the error that ends a load, the choice of editor and the reader for the built-in
 * text. Most inputs go through user_file, which turns a literal into a parsed file.
 */
#include "apps/explorer/worker/config.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::explorer::worker::config {
namespace {

using bindings::BindingContext;
using bindings::ExplorerAction;
using bindings::ExplorerBinding;

services::config::ConfigFile user_file(std::string_view text) {
  // A text that does not parse marks the test as failed but does not end it; the caller goes on
  // with an empty file.
  auto parsed = services::config::parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(services::config::ConfigFile{});
}

// What the key dispatch will find first for a key in a context.
std::string first_action(const bindings::ExplorerBindings& table, std::string_view keys,
                         std::optional<BindingContext> context) {
  const auto spec = common::key_sequence::parse_key_spec(keys).value();
  for (const ExplorerBinding& binding : table.bindings) {
    // A binding without a context fits whatever context is asked for. Asking with nullopt
    // therefore finds just the bindings that have none.
    if (binding.keys == spec && (!binding.context || binding.context == context)) {
      return bindings::action_name(binding.action);
    }
  }
  return "(none)";
}

TEST(ExplorerBindings, BuiltinTableInContextOrder) {
  auto table = load_app_config(services::config::ConfigFile{});
  ASSERT_TRUE(table) << table.error();
  // The total equals the sum of the group sizes below: 29 + 21 + 4 + 11 + 28 = 93. A built-in line
  // added or removed changes this number and the one of its group.
  EXPECT_EQ(table->bindings.size(), 93u);
  EXPECT_TRUE(table->pending.empty());

  auto groups = bindings::group_by_context(table->bindings);
  // Fatal on purpose: the loop below indexes expected by group number and would run past its five
  // elements if there were more groups.
  ASSERT_EQ(groups.size(), 5u);
  const std::vector<std::pair<std::optional<BindingContext>, std::size_t>> expected = {
      {BindingContext::Browse, 29}, {BindingContext::Input, 21}, {BindingContext::Log, 4},
      {BindingContext::View, 11},   {std::nullopt, 28}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].context, expected[i].first) << i;
    EXPECT_EQ(groups[i].bindings.size(), expected[i].second) << i;
  }
  // Shadowed lines stay in the table.
  EXPECT_EQ(bindings::action_name(groups[0].bindings[12].action), "history::restoreRevision");
  // Position 16 holds a sequence of two keys, a literal m and then a key of the <Char> kind.
  EXPECT_EQ(common::key_sequence::format_key_spec(groups[0].bindings[16].keys), "m<Char>");
}

TEST(ExplorerBindings, PrecedenceFollowsTableOrder) {
  // One value is bare and one is quoted, and both have to come out as restart.
  auto table = load_app_config(user_file("[app:tui.bindings.global]\nQ = restart\nF = \"restart\"\n"));
  ASSERT_TRUE(table) << table.error();
  // The two user lines are added to the 93 built-in ones and replace none, not even the built-in
  // Q.
  EXPECT_EQ(table->bindings.size(), 95u);
  struct Case {
    std::string keys;
    std::optional<BindingContext> context;
    std::string action;
  };
  // Several keys appear under more than one context to show that the context changes the result: P
  // gives selection::post in Browse but config::switchProfile in Log. The last F case asks without
  // a context and so reaches the global line directly.
  const std::vector<Case> cases = {
      {"P", BindingContext::Browse, "selection::post"},
      {"P", BindingContext::Log, "config::switchProfile"},
      {"1", BindingContext::Browse, "tree::toggle"},
      {"1", BindingContext::View, "tree::focus"},
      {"3", BindingContext::View, "content::clear"},
      {"<Esc>", BindingContext::View, "content::clear"},
      {"<Esc>", BindingContext::Browse, "history::close"},
      {"<Esc>", BindingContext::Log, "selection::abort"},
      {"2", BindingContext::Log, "log::toggle"},
      {"<Return>", BindingContext::Browse, "selection::toggle"},
      {"<Return>", BindingContext::View, "history::restoreRevision"},
      {"Q", BindingContext::Browse, "quit"},  // the user's Q loses to the built-in one
      {"F", BindingContext::Browse, "restart"},
      {"F", std::nullopt, "restart"},
      {"<C-u>", BindingContext::Input, "navigate::halfPageUp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_action(*table, c.keys, c.context), c.action) << c.keys;
  }
}

TEST(ExplorerBindings, ParseActionNames) {
  struct Case {
    std::string value;
    std::string result;  // the action's name, or the error text
  };
  // What follows a complete action differs by group: selection::copy::x drops the x, while
  // log::focus::x takes the whole rest, focus::x, as the name and fails. Quotes are removed only
  // as a matching pair, so \"quit' stays as it is and is unknown.
  const std::vector<Case> cases = {
      {"quit::now", "quit"},
      {"restart", "restart"},
      {"\"navigate::pageUp\"", "navigate::pageUp"},
      {"  'tree::toggleSystem'  ", "tree::toggleSystem"},
      {"selection::copy::x", "selection::copy"},
      {"selection::mail::test", "selection::mail::test"},
      {"selection::view::ansi", "selection::view::ansi"},
      {"input::append", "input::append"},
      {"help", "Missing argument to help"},
      {"help::list", "Unknown navigation action: list"},
      {"focus::up", "Unknown content action: up"},
      {"log::focus::x", "Unknown log action: focus::x"},
      {"config::bogus", "Unknown config action: bogus"},
      {"content::x", "Unknown content action: x"},
      {"history::x", "Unknown history action: x"},
      {"input::x", "Unknown input action: x"},
      {"navigate::Up", "Unknown navigation action: Up"},
      {"search::x", "Unknown search action: x"},
      {"tree::x", "Unknown tree action: x"},
      {"selection::mail", "Missing argument to mail"},
      {"selection::mail::x", "Unknown mail action: x"},
      {"selection::view", "Missing argument to view"},
      {"selection::view::pdf", "Unknown open type: pdf"},
      {"selection::frob::x", "Unknown selection action: frob"},
      {"", "Unknown command: "},
      {"Quit", "Unknown command: Quit"},
      {"\"quit'", "Unknown command: \"quit'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_action(c.value);
    EXPECT_EQ(parsed ? bindings::action_name(*parsed) : parsed.error(), c.result) << c.value;
  }
  // A parsed append holds no character yet. The zero marks the place that match_binding fills with
  // the typed key.
  auto append = parse_action("input::append").value();
  EXPECT_EQ(std::get<bindings::InputAction>(append).ch, U'\0');
}

TEST(ExplorerBindings, LoadErrorsStopTheWholeLoad) {
  struct Case {
    std::string conf;
    std::string error;
  };
  // The first two cases differ by one line. With x = nope present its error wins, although the bad
  // key stands above it; without it the key error comes through.
  const std::vector<Case> cases = {
      // the actions of a section are checked before its keys
      {"[app:tui.bindings.browse]\n<Bogus> = quit\nx = nope\n", "Unknown command: nope"},
      {"[app:tui.bindings.browse]\n<Bogus> = quit\n", "`<Bogus>` too many characters in string"},
      {"[app:tui.bindings.view]\n<X-a> = quit\n", "Unknown modifier: X"},
      // contexts come before global whatever the file's order
      {"[app:tui.bindings.global]\nx = bad::one\n[app:tui.bindings.log]\ny = worse\n", "Unknown command: worse"},
  };
  for (const auto& c : cases) {
    auto table = load_app_config(user_file(c.conf));
    ASSERT_FALSE(table) << c.conf;
    EXPECT_EQ(table.error(), c.error) << c.conf;
  }
  // Section names are matched with their case, so Browse is not read as browse. The count is 0 and
  // not 93 because load_key_bindings returns the lines of the given file without the built-in
  // ones.
  EXPECT_EQ(load_key_bindings(user_file("[app:tui.bindings.Browse]\nx = quit\n"))->bindings.size(), 0u);
}

TEST(ExplorerConfig, EditorAndBuiltinSettings) {
  auto builtin = default_app_config();
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->timestamps, TimestampMode::Full);
  EXPECT_FALSE(builtin->path);
  EXPECT_EQ(editor_setting(std::nullopt, builtin->file), "vim");

  EXPECT_EQ(editor_setting(std::nullopt, user_file("[app:tui.general]\neditor = \"\"\n")), "");
  // The quotes go, but the blank and the argument after the program name stay in the setting.
  EXPECT_EQ(editor_setting(std::nullopt, user_file("[app:tui.general]\neditor = 'nano -w'\n")), "nano -w");
  // A file that lacks the app:tui.general section falls back to the same editor as the built-in
  // settings.
  EXPECT_EQ(editor_setting(std::nullopt, user_file("[general]\nprofile = x\n")), "vim");
  // The first argument wins over the file, which names another editor here.
  EXPECT_EQ(editor_setting(std::string("ed"), user_file("[app:tui.general]\neditor = nano\n")), "ed");
}

TEST(ExplorerConfig, BuiltinTextReading) {
  // The built-in text has CRLF line ends, so its reader must not leave a carriage return at the
  // end of a value. The sample below uses the same line ends.
  EXPECT_NE(kBuiltinAppConfig.find("\r\n"), std::string_view::npos);
  // The line a: y = z is split at the first separator, the colon, which leaves y = z as the value.
  // The repeated key a is kept as a second option, in file order.
  auto file = parse_builtin_ini("# c\r\n[s]\r\na = \"x\"\r\na: y = z\r\n\r\n[t]\r\n");
  ASSERT_TRUE(file);
  const auto* s = services::config::section(*file, std::string_view("s"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->options.size(), 2u);
  EXPECT_EQ(s->options[0], (services::config::ConfigOption{"a", "x"}));
  EXPECT_EQ(s->options[1], (services::config::ConfigOption{"a", "y = z"}));
  // A header with nothing below it still creates its section.
  EXPECT_NE(services::config::section(*file, std::string_view("t")), nullptr);
  EXPECT_FALSE(parse_builtin_ini("[s]\nno separator\n"));
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::config
