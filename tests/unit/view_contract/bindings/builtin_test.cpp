/*
 * Pins down the built-in key bindings, first as raw text and then as parsed bindings. The text
 * goes through the ini parser on one path and through parse_default_bindings on the other, and the
 * two counts are compared so that a line dropped on the way shows up. Further tests look for keys
 * bound twice in a scope, and check chosen keys by scope through action_in. The last one checks
 * the table that default_table builds from them.
 */
#include "view_contract/bindings/builtin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/config/ini.hpp"
#include "view_contract/bindings.hpp"

namespace kavro::view_contract::bindings {
namespace {

TEST(BuiltinBindings, TextShape) {
  // The exact length makes any edit of the text that adds or removes a byte fail here, so the
  // number has to change together with the bindings.
  EXPECT_EQ(kDefaultShellBindings.size(), 5322u);
  EXPECT_TRUE(kDefaultShellBindings.starts_with("\n[app:shell.bindings.global]\n<C-c> = \"shell::closeWindow\"\n"));
  EXPECT_TRUE(kDefaultShellBindings.ends_with("gg = \"nav::first\"\n"));
}

TEST(BuiltinBindings, EveryLineParsesInTenScopes) {
  auto config = services::config::parse_ini_text(kDefaultShellBindings, "built-in");
  ASSERT_TRUE(config.has_value()) << config.error();
  std::vector<std::string> scopes;
  std::size_t lines = 0;
  for (const auto& section : config->sections) {
    // Options outside a named section belong to no scope and are not counted.
    if (!section.name) continue;
    // Cuts the common prefix, so that "app:shell.bindings.global" becomes "global". The order of
    // the sections is compared too, not only their names.
    scopes.push_back(section.name->substr(kSectionPrefix.size()));
    lines += section.options.size();
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"global", "organisations", "computers", "spaces", "jobs", "plots",
                                              "repos", "users", "explorer", "log"}));
  EXPECT_EQ(lines, 235u);

  auto bindings = parse_default_bindings();
  ASSERT_TRUE(bindings.has_value());
  EXPECT_EQ(bindings->size(), 235u);  // no line was skipped

  std::map<std::string, std::size_t> per_scope;
  for (const auto& b : *bindings) ++per_scope[b.scope];
  // The ten counts add up to the 235 above, so a binding that is added or moved must be changed
  // here, and in the total if it is new.
  EXPECT_EQ(per_scope, (std::map<std::string, std::size_t>{{"global", 14},
                                                           {"organisations", 23},
                                                           {"computers", 35},
                                                           {"spaces", 31},
                                                           {"jobs", 31},
                                                           {"plots", 28},
                                                           {"repos", 31},
                                                           {"users", 24},
                                                           {"explorer", 7},
                                                           {"log", 11}}));
}

TEST(BuiltinBindings, NoKeyBoundTwiceInOneScope) {
  auto bindings = *parse_default_bindings();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    for (std::size_t j = i + 1; j < bindings.size(); ++j) {
      const auto& a = bindings[i];
      const auto& b = bindings[j];
      // The sizes are compared first because same_key_spec looks only at the given number of keys.
      // Without that check "g" could pass as equal to "gg", though a key and a longer sequence
      // that starts with it are allowed to live in one scope.
      bool same = a.scope == b.scope && a.keys.size() == b.keys.size() && same_key_spec(a.keys, b.keys, a.keys.size());
      EXPECT_FALSE(same) << a.scope << " " << common::key_sequence::format_key_spec(a.keys);
    }
  }
}

// The action a key spec gets in a scope (own bindings, not global).
std::string action_in(const std::vector<Binding>& bindings, std::string_view scope, std::string_view keys) {
  // The keys are compared in parsed form and not as text. The result is dereferenced unchecked, so
  // callers must pass a valid key spec.
  auto spec = *common::key_sequence::parse_key_spec(keys);
  for (const auto& b : bindings) {
    if (b.scope == scope && b.keys == spec) {
      const ActionInfo& info = action_info(b.action.id);
      return std::string(info.ns) + "::" + std::string(info.name);
    }
  }
  // An empty result means that the scope itself does not bind the keys, even if the global scope
  // does.
  return "";
}

TEST(BuiltinBindings, ScopeSpecificMeanings) {
  auto bindings = *parse_default_bindings();
  // The same chord moves within the list in these scopes, but moves the focus in the scopes of the
  // next loop.
  for (std::string_view scope : {"computers", "jobs", "plots", "users"}) {
    EXPECT_EQ(action_in(bindings, scope, "<C-j>"), "nav::down") << scope;
    EXPECT_EQ(action_in(bindings, scope, "<C-k>"), "nav::up") << scope;
  }
  for (std::string_view scope : {"organisations", "spaces", "repos", "explorer"}) {
    EXPECT_EQ(action_in(bindings, scope, "<C-j>"), "nav::focusDown") << scope;
    EXPECT_EQ(action_in(bindings, scope, "<C-k>"), "nav::focusUp") << scope;
  }
  // The spaces scope leaves G unbound, so that key is answered by the global binding on the next
  // line.
  EXPECT_EQ(action_in(bindings, "spaces", "G"), "");
  EXPECT_EQ(action_in(bindings, "global", "G"), "nav::last");
  // The name comes from the action table, so a line written as computer::tag would also be
  // reported as resource::tag.
  EXPECT_EQ(action_in(bindings, "computers", "t"), "resource::tag");
  EXPECT_EQ(action_in(bindings, "computers", "<S-Return>"), "computer::open");
  EXPECT_EQ(action_in(bindings, "repos", "<BackTab>"), "nav::prevPane");
  EXPECT_EQ(action_in(bindings, "global", "<S-Colon>"), "shell::openCommand");
  EXPECT_EQ(action_in(bindings, "global", "}"), "shell::shiftWindowRight");
  for (const char* list : {"organisations", "spaces", "jobs", "plots", "repos", "users"}) {
    EXPECT_EQ(action_in(bindings, list, "X"), "nav::clearFilter") << list;
  }
}

TEST(BuiltinBindings, DefaultTableHasNoPendingKeys) {
  BindingTable table = default_table();
  EXPECT_EQ(table.bindings.size(), 235u);
  EXPECT_TRUE(table.pending.empty());
  // The table keeps the order of the text, which decides between a global and a view binding for
  // the same keys.
  EXPECT_EQ(table.bindings.front().scope, "global");
  EXPECT_EQ(table.bindings.back().scope, "log");
}

}  // namespace
}  // namespace kavro::view_contract::bindings
