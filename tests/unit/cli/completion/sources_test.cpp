/*
 * Checks what completion offers for typed text: which candidates match, and which filters, local
 * paths, profiles, mounts, setting values, API paths and event paths are proposed. Most tests call
 * one candidate function and compare its whole list through `values`, so order and duplicates
 * count as much as content. Tests that touch files build their own tree in a temporary directory,
 * and the API path tests get their input from `path_context`. Several sources return a full level
 * without narrowing it to the last typed letters, so matching is checked separately.
 */
#include "cli/completion/sources.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/completion/api_paths.hpp"
#include "cli/completion/candidate_values.hpp"
#include "cli/completion/events.hpp"
#include "platform/text/white_space.hpp"
#include "services/resource_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace completion = kavro::cli::completion;
namespace rc = kavro::services::resource_catalog;
namespace fs = std::filesystem;
using completion::Candidate;
using completion::Slot;

namespace {

using completion::testing::values;

TEST(CompletionMatching, PrefixMarksAndDescriptionWords) {
  struct Case {
    Candidate candidate;
    std::string typed;
    bool matches;
  };
  // Leading marks are set aside on both sides: "+wi" and "@=wi" reach "wip", and "fa" reaches
  // "@fav". Typed text has to fit inside one description word, so "number 9" fails on its blank
  // although both words are there. It must also end at a character boundary: the last byte of
  // "\xC3\xA9t\xC3" is only half of the second accented letter, so that row is false.
  const std::vector<Case> cases = {
      {Candidate::make("fav", "favorite", "tag"), "FA", true},
      {Candidate::make("ignore", "hide from listings", "tag"), "hide", true},
      {Candidate::make("wip", "work in progress", "tag"), "prog", true},
      {Candidate::make("wip", "work in progress", "tag"), "+wi", true},
      {Candidate::make("wip", "work in progress", "tag"), "@=wi", true},
      {Candidate::make("@fav", "", "tag"), "fa", true},
      {Candidate::make("\xC3\xA4rger", "", "tag"), "\xC3\x84", false},  // only ASCII folds
      {Candidate::make("fav", "favorite", "tag"), "favx", false},
      {Candidate::make("fav", "favorite", "tag"), "", true},
      {Candidate::make("abc", "one\xE2\x80\x83two", "x"), "two", true},  // Unicode white space splits
      // A description word shorter than the typed text, or ending where it goes on.
      {Candidate::make("u1", "User Number 9 \xC2\xB7 user", "user"), "user9", false},
      {Candidate::make("u1", "User Number 9 \xC2\xB7 user", "user"), "USER", true},
      {Candidate::make("u1", "User Number 9", "user"), "number 9", false},
      {Candidate::make("u1", "one\xE2\x80\x83two", "x"), "one\xE2", false},
      {Candidate::make("u1", "\xC3\xA9t\xC3\xA9 x", "x"), "\xC3\xA9t\xC3\xA9", true},
      {Candidate::make("u1", "\xC3\xA9t\xC3\xA9 x", "x"), "\xC3\xA9t\xC3", false},
      {Candidate::make("u1", "bad\xFF" "byte next", "x"), "bad\xFF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate.value + " / " + c.typed);
    EXPECT_EQ(completion::candidate_matches(c.candidate, c.typed), c.matches);
  }
}

// The description test reads words in place; it must agree with splitting the text into
// words and testing each, over white space of every kind and bytes of every sort.
TEST(CompletionMatching, DescriptionWordsAgreeWithSplitWords) {
  const std::string descriptions[] = {"User Number 99 \xC2\xB7 user", "  lead and trail\t\n", "one\xE2\x80\x83two\xC2\x85three",
                                      "\xC3\xA9l\xC3\xA9 \xC3\x89T\xC3\x89", "bad\xFF \xFF" "byte \xE2\x80", "", "x"};
  // No word here is empty, because empty typed text matches every candidate while a description
  // without words would make the loop expect false. "a b" holds a blank and so can never begin a
  // split word.
  const std::string words[] = {"u", "us", "user", "USER9", "number", "99", "\xC2\xB7", "lead", "trail", "two", "three",
                               "\xC3\xA9", "\xC3\x89t", "bad\xFF", "\xFF", "\xE2", "\xE2\x80", "x", "a b", "one\xE2\x80\x83t"};
  auto starts_nocase = [](std::string_view text, std::string_view prefix) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Also keeps text[i] in range in the loop below.
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (lower(text[i]) != lower(prefix[i])) return false;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a prefix that stops before one has
    // cut a character in half. Against the text E2 80 the prefix E2 fails, since 0x80 & 0xC0 is
    // 0x80, while E2 80 reaches the end and passes.
    return prefix.size() == text.size() || (static_cast<unsigned char>(text[prefix.size()]) & 0xC0) != 0x80;
  };
  for (const auto& d : descriptions) {
    for (const auto& w : words) {
      bool expected = false;
      // One matching word is enough, so the results are or-ed together; a description without
      // words leaves false.
      for (std::string_view word : kavro::platform::text::split_white_space(d)) expected |= starts_nocase(word, w);
      // A value and marks that never match, so only the description decides.
      EXPECT_EQ(completion::candidate_matches(Candidate::make("\x01", d, ""), w), expected) << "[" << d << "] [" << w << "]";
    }
  }
}

TEST(CompletionSources, TypesFiltersAndQueryParameters) {
  EXPECT_EQ(values(completion::type_value_candidates(rc::Kind::Computer)), (std::vector<std::string>{"permanent", "ephemeral"}));
  EXPECT_EQ(completion::type_value_candidates(std::nullopt).size(), 4u);
  // Once a known key and "=" are typed, the values of that key are offered. Keys are
  // case-sensitive: "Type=l" is no known key, so the list of keys comes back, starting with "id=".
  EXPECT_EQ(values(completion::filter_candidates(rc::Kind::Plot, "type=l")).front(), "type=line");
  EXPECT_EQ(values(completion::filter_candidates(rc::Kind::Plot, "Type=l")).front(), "id=");
  EXPECT_EQ(completion::filter_candidates(rc::Kind::Plot, "").size(), 9u);
  EXPECT_EQ(completion::filter_candidates(rc::Kind::Job, "").size(), 14u);
  // A parameter counts as used once it has "=" and a comma closes it. Here cols and theme are used
  // up and only rows is left of the three; "cols=80" without the comma is still being typed, so
  // all three remain.
  EXPECT_EQ(values(completion::query_parameter_candidates("cols=80,theme=x,")), std::vector<std::string>{"rows="});
  EXPECT_EQ(completion::query_parameter_candidates("cols=80").size(), 3u);
  EXPECT_EQ(completion::query_parameter_candidates("cols,r").size(), 3u);  // "cols" without "=" uses nothing
}

TEST(CompletionSources, LocalPaths) {
  kavro::testing::TempDir temp{"lp"};
  const fs::path dir = temp.path();
  fs::create_directories(dir / "sub" / "deep");
  kavro::testing::write_file(dir / "sub" / "file.txt", "x");
  kavro::testing::write_file(dir / "sub" / ".hidden", "x");
  // A link to a directory is offered like a directory, with a slash at its end.
  fs::create_directory_symlink(dir / "sub" / "deep", dir / "sub" / "link");
  // The closing slash makes the listing start inside "sub"; without it, "sub" would be the name
  // still being completed.
  const std::string typed = (dir / "sub").string() + "/";

  const auto all = completion::local_path_candidates(typed);
  // Names come sorted, each with the typed directory kept in front. ".hidden" is left out until
  // the typed name itself begins with a dot.
  EXPECT_EQ(values(all), (std::vector<std::string>{typed + "deep/", typed + "file.txt", typed + "link/"}));
  EXPECT_EQ(all[0].kind, "directory");
  EXPECT_EQ(all[1].kind, "file");
  EXPECT_EQ(values(completion::local_path_candidates(typed + ".")), std::vector<std::string>{typed + ".hidden"});
  // An "@" in the typed text is kept in front of the result. at_file_candidates takes the path
  // without it and adds it itself.
  EXPECT_EQ(values(completion::local_path_candidates("@" + typed + "f")), std::vector<std::string>{"@" + typed + "file.txt"});
  EXPECT_EQ(values(completion::at_file_candidates(typed + "f")), std::vector<std::string>{"@" + typed + "file.txt"});
  // A directory that cannot be listed gives no candidates rather than an error.
  EXPECT_TRUE(completion::local_path_candidates(typed + "missing/").empty());

  kavro::testing::ScopedEnv env;
  // The tilde is resolved through HOME for the search, but the offered value keeps "~" as it was
  // typed.
  env.set("HOME", dir.string());
  EXPECT_EQ(values(completion::local_path_candidates("~/sub/fi")), std::vector<std::string>{"~/sub/file.txt"});

  // Three padded digits make name order equal to number order, and 320 files are more than the
  // limit lets through.
  for (int i = 0; i < 320; ++i) kavro::testing::write_file(dir / fmt::format("n{:03}", i), "");
  const auto many = completion::local_path_candidates(dir.string() + "/n");
  ASSERT_EQ(many.size(), completion::kMaxLocalPaths);
  // The entries kept are n000 to n299. Directory order is unspecified, so the list has to be
  // sorted before it is cut.
  EXPECT_EQ(many.back().value, dir.string() + "/n299");
}

TEST(CompletionSources, ProfilesFromTheConfiguration) {
  kavro::testing::TempDir temp{"pf"};
  const fs::path conf = temp.path() / "k.conf";
  kavro::testing::write_file(conf, "[profile:work]\nusername = ann\n[profile:home]\n");
  completion::CompletionScope scope;
  scope.config_path = conf.string();
  const auto list = completion::profile_candidates(scope);
  // Profiles keep the order of the file; sorting would put "home" first.
  ASSERT_EQ(values(list), (std::vector<std::string>{"work", "home"}));
  EXPECT_EQ(list[0].description, "profile for @ann");
  EXPECT_EQ(list[1].description, "configuration profile");
  // The section header lacks its closing bracket, so the file cannot be parsed and no profile is
  // offered. The same scope now gives a different answer, which shows that the file is read again
  // on each call.
  kavro::testing::write_file(conf, "[profile:work\n");
  EXPECT_TRUE(completion::profile_candidates(scope).empty());
}

TEST(CompletionSources, MountsAndSharePermissions) {
  const auto mounts = completion::mount_candidates(
      {Candidate::make("@ann/my data", "Data", "space"), Candidate::make("ann/!!", "P", "space"),
       Candidate::make("noslash", "x", "space")},
      "");
  // The blank in "my data" becomes an underscore in the mount name but stays in the path. "!!" has
  // no character fit for a name, so the name falls back to "space", and a candidate without a
  // slash has no owner to build a path from and is dropped.
  ASSERT_EQ(values(mounts), (std::vector<std::string>{"my_data => /u/ann/s/my data,ro", "space => /u/ann/s/!!,ro"}));
  EXPECT_EQ(mounts[0].description, "Data \xC2\xB7 read-only mount; change ro to rw");
  EXPECT_EQ(completion::mount_candidates({Candidate::make("ann/abc", "", "")}, "@/u/ann").size(), 1u);

  const std::vector<Candidate> targets = {Candidate::make("public", "public read access", "share"),
                                          Candidate::make("@ann", "Ann", "user")};
  // Without a "~" the targets come back as they are.
  EXPECT_EQ(values(completion::share_permission_candidates(targets, "@ann")), (std::vector<std::string>{"public", "@ann"}));
  const auto expanded = completion::share_permission_candidates(targets, "@ann~r");
  // A "~" expands the target before it into the bare name and the seven non-empty sets of r, w and
  // x. With "public" that makes nine entries, and the "r" already typed does not narrow them.
  EXPECT_EQ(values(expanded), (std::vector<std::string>{"public", "@ann", "@ann~r", "@ann~w", "@ann~x", "@ann~rw", "@ann~rx",
                                                        "@ann~wx", "@ann~rwx"}));
  EXPECT_EQ(expanded[1].description, "Ann \xC2\xB7 default permissions");
  EXPECT_EQ(expanded[8].description, "Ann \xC2\xB7 read/write/execute");
  // "public" takes no permissions, so only the two plain targets are returned.
  EXPECT_EQ(completion::share_permission_candidates(targets, "public~r").size(), 2u);
}

TEST(CompletionSources, SettingValues) {
  EXPECT_EQ(values(*completion::setting_value_candidates("/config/cpu", rc::Kind::Computer)),
            (std::vector<std::string>{"1", "2", "4", "8"}));
  EXPECT_EQ(completion::setting_value_candidates("status", rc::Kind::Computer)->size(), 3u);
  // An empty list and no value are different answers: a job's status is a known setting with
  // nothing to offer, while config/image has no answer at all. Check for a value before
  // dereferencing the result.
  EXPECT_TRUE(completion::setting_value_candidates("status", rc::Kind::Job)->empty());
  EXPECT_FALSE(completion::setting_value_candidates("config/image", rc::Kind::Job).has_value());
}

// Sets only the three fields these tests vary and leaves the rest at their defaults. Resource
// paths are looked up per kind, so those callers pass one.
completion::CompletionContext path_context(Slot slot, std::string typed, std::optional<rc::Kind> kind = std::nullopt) {
  completion::CompletionContext c;
  c.slot = slot;
  c.typed = std::move(typed);
  c.kind = kind;
  return c;
}

TEST(CompletionApiPaths, OneLevelAtATime) {
  const auto top = completion::api_path_catalogue(path_context(Slot::ApiPath, ""));
  // Each catalogue path gives one candidate cut at the next slash, and repeats are kept: "vis/"
  // stands four times for the four kinds listed under it below.
  EXPECT_EQ(values(top), (std::vector<std::string>{"admin/", "admin/", "users/", "vis/", "vis/", "vis/", "vis/", "code/",
                                                   "code/", "code/", "code/", "code/", "o/", "tags/", "whoami"}));
  EXPECT_EQ(top[0].description, "directory");
  EXPECT_EQ(top[0].kind, "dir");
  EXPECT_EQ(top[2].description, "user resources");
  EXPECT_EQ(top.back().kind, "file");

  const auto vis = completion::api_path_catalogue(path_context(Slot::ApiPath, "/vis/p"));
  // Only the part up to the last slash picks the level, so "p" does not remove grids, mails or
  // docs. The leading slash typed by the user stays in each value.
  EXPECT_EQ(values(vis), (std::vector<std::string>{"/vis/plots/", "/vis/grids/", "/vis/mails/", "/vis/docs/"}));
  EXPECT_EQ(vis[0].description, "plots");

  const auto plot = completion::api_path_catalogue(path_context(Slot::ResourcePath, "config/", rc::Kind::Plot));
  EXPECT_EQ(values(plot), (std::vector<std::string>{"config/caption", "config/colors/", "config/colors/", "config/title",
                                                    "config/type"}));
  EXPECT_EQ(plot[1].description, "directory");

  const auto computer = completion::api_path_catalogue(path_context(Slot::ResourcePath, "", rc::Kind::Computer));
  EXPECT_EQ(computer.size(), 19u);
  // Candidates are compared whole, so a "config/" entry with another description or kind would not
  // be counted.
  EXPECT_EQ(std::count(computer.begin(), computer.end(), Candidate::make("config/", "directory", "dir")), 9);
  const auto net = completion::api_path_catalogue(path_context(Slot::ResourcePath, "config/n", rc::Kind::Computer));
  EXPECT_EQ(std::count(net.begin(), net.end(), Candidate::make("config/network", "network policy", "file")), 1);
  // A slot that does not take a path gets nothing.
  EXPECT_TRUE(completion::api_path_catalogue(path_context(Slot::Tag, "")).empty());
}

// Each kind's place at the top of the tree, described in full words.
TEST(CompletionApiPaths, EachKindsPathIsDescribedInFullWords) {
  struct Case {
    const char* typed;
    const char* path;
    const char* description;
  };
  const Case cases[] = {
      {"vis/p", "vis/plots/", "plots"},        {"vis/g", "vis/grids/", "grids"},
      {"vis/m", "vis/mails/", "mail"},         {"vis/d", "vis/docs/", "documents"},
      {"code/j", "code/jobs/", "jobs"},        {"code/s", "code/spaces/", "spaces"},
      {"code/r", "code/repos/", "repositories"}, {"code/c", "code/computers/", "computers"},
      {"code/i", "code/images/", "images"},
  };
  for (const Case& c : cases) {
    const auto offered = completion::api_path_catalogue(path_context(Slot::ApiPath, c.typed));
    const auto it = std::ranges::find(offered, std::string(c.path), &Candidate::value);
    // Stops the test before `it` is dereferenced when the path was not offered.
    ASSERT_NE(it, offered.end()) << c.typed;
    EXPECT_EQ(it->description, c.description) << c.typed;
    EXPECT_EQ(it->kind, "dir") << c.typed;
  }
}

TEST(CompletionEvents, StepByStepAlongThePath) {
  EXPECT_EQ(completion::event_candidates("").size(), 14u);
  EXPECT_EQ(completion::event_candidates("/u/ann/").size(), 23u);
  EXPECT_EQ(completion::event_candidates("/u/*/").size(), 14u);
  EXPECT_EQ(completion::event_candidates("/u/ann/p/x/e/cr").size(), 27u);
  // The wildcard is offered although it does not begin with "cr", so this list is not narrowed by
  // the typed event name either.
  EXPECT_EQ(completion::event_candidates("/u/ann/p/x/e/cr").back().value, "/u/ann/p/x/e/*");

  // The prefix runs through "e/": a missing slash is added and a half-typed event name is cut off.
  // A further slash after the event, or an unknown kind letter such as "q", gives no prefix.
  EXPECT_EQ(completion::resource_event_prefix("/u/ann/p/x/e"), "/u/ann/p/x/e/");
  EXPECT_EQ(completion::resource_event_prefix("/u/*/p/*/e/up"), "/u/*/p/*/e/");
  EXPECT_EQ(completion::resource_event_prefix("/u/ann/p/x/e/up/"), std::nullopt);
  EXPECT_EQ(completion::resource_event_prefix("/u/ann/q/x/e/"), std::nullopt);

  EXPECT_EQ(completion::user_kind_path("/u/ann/j"), (std::pair<std::string, rc::Kind>{"ann", rc::Kind::Job}));
  // Only the user and the kind letter are read, so whatever follows them is allowed. A wildcard
  // user names no single user and gives nothing.
  EXPECT_EQ(completion::user_kind_path("/u/ann/p/x/e/up/"), (std::pair<std::string, rc::Kind>{"ann", rc::Kind::Plot}));
  EXPECT_EQ(completion::user_kind_path("/u/ann/q"), std::nullopt);
  EXPECT_EQ(completion::user_kind_path("/u/*/p"), std::nullopt);

  EXPECT_TRUE(completion::is_partial_user_path("/u/"));
  EXPECT_TRUE(completion::is_partial_user_path("/u/an"));
  EXPECT_FALSE(completion::is_partial_user_path("/u/*"));
  EXPECT_FALSE(completion::is_partial_user_path("/u/ann/"));

  std::vector<Candidate> list;
  completion::append_resource_event_candidates(list, "ann", rc::Kind::Plot,
                                               {Candidate::make("@ann/p1", "P1", "plot"), Candidate::make(" p2 ", "", ""),
                                                Candidate::make("@ann/ ", "", "")});
  // The owner before the slash is removed and " p2 " is trimmed; both land under the user passed
  // in. "@ann/ " has only a blank for a name and is skipped.
  EXPECT_EQ(values(list), (std::vector<std::string>{"/u/ann/p/p1/e/", "/u/ann/p/p2/e/"}));
  // Adds to the entries already in the list, and removes every leading "@" from the name.
  completion::append_user_namespace_candidates(list, {Candidate::make("@@bob", "Bob", "user")});
  EXPECT_EQ(list.back(), Candidate::make("/u/bob/", "Bob", "user FQNP"));
}

}  // namespace
