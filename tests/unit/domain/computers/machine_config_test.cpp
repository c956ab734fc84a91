/*
 * Checks the parsing of computer type words and the text form of space mounts in both directions.
 * mount_lines writes one line per mount, and parse_space_mounts reads such text back or fails with
 * the number of the offending line.
 */
#include "domain/computers/machine_config.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

TEST(ComputerTypeParse, Words) {
  // Whole words are matched after trimming and case folding, so "perma" is Unknown. Trimming also
  // covers the no-break space, not just ASCII blanks.
  const std::pair<const char*, ComputerType> cases[] = {
      {"  Persistent\n", ComputerType::Permanent}, {"perm", ComputerType::Permanent},
      {"PERMANENT", ComputerType::Permanent},     {"EPHM", ComputerType::Ephemeral},
      {"temporary", ComputerType::Ephemeral},     {"\u00a0ephemeral ", ComputerType::Ephemeral},
      {"perma", ComputerType::Unknown},           {"", ComputerType::Unknown},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(ComputerType::parse(text), type) << text;
}

TEST(SpaceMounts, WrittenSortedAndReadBack) {
  // Lines are sorted by mount name, so "cache" precedes "data" although its owner bob comes later.
  // The reader sorts differently, which makes the round trip return the original order here.
  const std::vector<SpaceMount> mounts = {{"alice", "proj", "data", false}, {"bob", "tmp", "cache", true}};
  const std::string text = mount_lines(mounts);
  EXPECT_EQ(text, "cache => /u/bob/s/tmp,rw\ndata => /u/alice/s/proj,ro");
  EXPECT_EQ(mount_lines({}), "");
  auto back = parse_space_mounts(text + "\r\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, mounts);  // sorted by owner: alice before bob
}

TEST(SpaceMounts, ReaderIsLenientOnBlanksAndStrictOnStructure) {
  struct Case {
    const char* text;
    std::optional<std::vector<SpaceMount>> mounts;  // none: the error names `line`
    int line = 0;
  };
  const Case cases[] = {
      {"  data=>u/alice/s/proj  ", std::vector<SpaceMount>{{"alice", "proj", "data", false}}},
      {"x => //u/a/s/b , rw", std::vector<SpaceMount>{{"a", "b", "x", true}}},
      {"x => /u/a/s/b,ro,rw", std::vector<SpaceMount>{{"a", "b,ro", "x", true}}},
      {"a => /u/x/s/y,ro\na => /u/x/s/y,ro",
       std::vector<SpaceMount>{{"x", "y", "a", false}, {"x", "y", "a", false}}},
      {"", std::vector<SpaceMount>{}},
      {"x => /u/a/s/b,RW", std::nullopt, 1},
      {"x => /u/a/s/b/,rw", std::nullopt, 1},
      {"ok => /u/a/s/b\n => /u/a/s/c", std::nullopt, 2},
      {"\n\nno arrow", std::nullopt, 3},
      {"x => /u//s/b", std::nullopt, 1},
      {"x => /v/a/s/b", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    auto read = parse_space_mounts(c.text);
    if (c.mounts) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.mounts) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), "Dravik returned an invalid space mapping on line " + std::to_string(c.line)) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavro::domain::computers
