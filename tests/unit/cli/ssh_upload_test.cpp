/*
 * Checks how an SSH key gets its name and slug, the wording of two messages, and the reading of
 * key text from a descriptor. The reading test uses pipes and closes the write end first, so that
 * the reader meets the end of the input.
 */
#include "cli/ssh_upload.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kavro::cli;

// A given id wins over the key's comment, and the comment over the host name; an empty id counts
// as none. An id of !!! stays the name although its slug is empty: there is no falling back to the
// host.
TEST(KeyIdentity, IdThenCommentThenHost) {
  struct Case {
    std::string key;
    std::optional<std::string> id;
    std::string name;
    std::string slug;
  };
  const Case cases[] = {
      {"ssh-ed25519 AAAAC3Nz Alice Laptop", std::nullopt, "Alice Laptop", "alice-laptop"},
      {"ssh-ed25519 AAAAC3Nz   alice@desk  \t home", std::nullopt, "alice@desk home", "alice-desk-home"},
      {"ssh-ed25519 AAAAC3Nz", std::nullopt, "build-host.local", "build-host-local"},
      {"ssh-ed25519 AAAAC3Nz Alice Laptop", "Work.Key@Home", "Work.Key@Home", "work-key-home"},
      {"ssh-ed25519 AAAAC3Nz Alice", std::string(), "Alice", "alice"},
      {"ssh-ed25519 AAAAC3Nz", std::string("!!!"), "!!!", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ssh_upload::key_identity(c.key, c.id, "build-host.local"), (ssh_upload::KeyIdentity{c.name, c.slug}))
        << c.key;
  }
  // No host name and no comment: nothing to name the key by.
  EXPECT_EQ(ssh_upload::key_identity("ssh-rsa AAAA", std::nullopt, "").slug, "");
}

TEST(KeyIdentity, Texts) {
  EXPECT_EQ(ssh_upload::summary_text("updated", "desk"), "Key updated from desk with kavro cli v1.0.1");
  EXPECT_EQ(ssh_upload::empty_slug_text("!!!"),
            "Error: Could not make an SSH key identifier from \"!!!\"; give one with letters or digits: kavro "
            "--add-ssh-key ID");
}

TEST(ReadKeyText, WholeInputAsText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ssh-rsa AAAA c\n", 15), 15);
  ::close(fds[1]);
  EXPECT_EQ(ssh_upload::read_key_text(fds[0]), "ssh-rsa AAAA c\n");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  // Eight ASCII bytes and 0xFF, which no UTF-8 text contains.
  ASSERT_EQ(::write(fds[1], "ssh-rsa \xff", 9), 9);
  ::close(fds[1]);
  auto bad = ssh_upload::read_key_text(fds[0]);
  ::close(fds[0]);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Error: Could not read SSH key: stream did not contain valid UTF-8");
}
