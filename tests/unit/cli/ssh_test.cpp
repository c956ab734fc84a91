#include "cli/ssh.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace ssh = kavro::cli::ssh;

TEST(SshKeyComment, FromTheWordsOfTheKeyLine) {
  using Words = std::vector<std::string_view>;
  struct Case {
    Words words;
    bool flag;
    std::optional<std::string> comment;
  };
  const Case cases[] = {
      {Words{"ssh-ed25519", "AAAAC3Nz"}, false, std::nullopt},
      {Words{"ssh-ed25519", "AAAAC3Nz", "work-laptop"}, true, "work-laptop"},
      // The caller splits at runs of blanks and tabs, so the comment's words are rejoined by one space.
      {Words{"ssh-rsa", "AAAAB3Nz", "work", "laptop"}, true, "work laptop"},
      {Words{"ssh-rsa", "AAAAB3Nz", "a", "b", "c"}, true, "a b c"},
      {Words{"ssh-rsa", "AAAAB3Nz", "work", "laptop"}, false, std::nullopt},
      // A flag set for too few words is no comment rather than a failure.
      {Words{"ssh-rsa", "AAAAB3Nz"}, true, std::nullopt},
      {Words{}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ssh::key_comment(c.flag, c.words), c.comment) << ::testing::PrintToString(c.words);
  }
}
