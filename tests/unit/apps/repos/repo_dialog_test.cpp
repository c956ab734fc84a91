// The repository dialog's keys and checks, and the delete dialog's typed confirmation.
#include "apps/repos/repo_dialog.hpp"

#include <gtest/gtest.h>

#include "apps/repos/delete_dialog.hpp"
#include "support/keys.hpp"

namespace kavro::apps::repos {
namespace {

namespace tui = platform::tui;
using kavro::test::key;

// Control+K steps back like Up. A new repository's ring runs from the id to Cancel; an edit's
// starts at the name, so Up from there lands on Cancel and Down returns past the id.
TEST(RepoDialog, FocusWrapsAndSkipsTheIdWhenEditing) {
  RepoDialog create = RepoDialog::create("me");
  create.focus = kCancel;
  create.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(create.focus, kId);
  create.handle_event(key(U'k', tui::key_mod::CONTROL));
  EXPECT_EQ(create.focus, kCancel);

  domain::repos::RepoRow row;
  row.owner = "me";
  row.id = "web";
  row.type = "job";
  RepoDialog edit = RepoDialog::edit(row);
  EXPECT_EQ(edit.focus, kName);
  EXPECT_EQ(edit.type, 1);
  edit.handle_event(key(tui::Key::Up));
  EXPECT_EQ(edit.focus, kCancel);
  edit.handle_event(key(tui::Key::Down));
  EXPECT_EQ(edit.focus, kName);
  // Even with the focus forced onto it, the id of an existing repository takes no typing.
  edit.focus = kId;
  edit.handle_event(key(U'x'));
  EXPECT_EQ(edit.id.text, "web");
}

// A new dialog starts on the id, which takes the paste and cuts its 70 characters to 63. There are
// four types: Left from the first wraps to 3, and four activations come round to 3 again. Space
// flips the visibility but is an ordinary character in a text field.
TEST(RepoDialog, KeysByControl) {
  RepoDialog d = RepoDialog::create("me");
  d.handle_event(tui::Paste{std::string(70, 'a')});
  EXPECT_EQ(d.id.text.size(), 63u);
  d.focus = kType;
  d.handle_event(key(tui::Key::Left));
  EXPECT_EQ(d.type, 3);
  for (int i = 0; i < 4; ++i) d.activate();
  EXPECT_EQ(d.type, 3);
  d.focus = kVisibility;
  d.handle_event(key(U' '));
  EXPECT_TRUE(d.is_public);
  d.focus = kName;
  d.handle_event(key(U' '));
  EXPECT_EQ(d.name.text, " ");
  d.focus = kTags;
  EXPECT_TRUE(std::holds_alternative<RepoDialog::OpenTags>(d.activate()));
  d.focus = kCancel;
  EXPECT_TRUE(std::holds_alternative<RepoDialog::Close>(d.activate()));
}

// Each case breaks one rule at most, so the message names the rule under test. Id and disk are
// trimmed, and the disk is put in lower case, before the form is made. 64 characters is one more
// than an id may have.
TEST(RepoDialog, SubmissionChecks) {
  struct Case {
    const char* id;
    const char* disk;
    const char* branch;
    const char* error;  // none: a create
  };
  const std::string too_long(64, 'a');
  const Case cases[] = {
      {"  web  ", " 4G ", "main", nullptr},
      {"", "4g", "main", "Repository ID is required"},
      {too_long.c_str(), "4g", "main", "ID must start with a lowercase letter and use a-z, 0-9, - or _"},
      {"1web", "4g", "main", "ID must start with a lowercase letter and use a-z, 0-9, - or _"},
      {"_web", "4g", "main", "ID must start with a lowercase letter and use a-z, 0-9, - or _"},
      {"Web", "4g", "main", "ID must start with a lowercase letter and use a-z, 0-9, - or _"},
      {"web", "21g", "main", "Build disk must use 1g–20g"},
      {"web", "4g", "   ", "Default branch cannot be empty"},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so that no error or text is left over from the one before.
    RepoDialog d = RepoDialog::create("me");
    d.id.text = c.id;
    d.build_disk.text = c.disk;
    d.default_branch.text = c.branch;
    d.focus = kSubmit;
    const auto outcome = d.activate();
    if (!c.error) {
      const auto* create = std::get_if<RepoDialog::Create>(&outcome);
      ASSERT_TRUE(create);
      EXPECT_EQ(create->form.id, "web");
      EXPECT_EQ(create->form.build_disk, "4g");
    } else {
      EXPECT_EQ(d.error, c.error) << c.id;
    }
  }
  // A plus sign, leading zeros, outer blanks and a capital G are accepted. The digits and a single
  // unit letter are both required, and the number must lie from 1 to 20.
  for (const char* ok : {"1g", "20g", "+5g", "05G", " 4g "}) EXPECT_TRUE(normalize_build_disk(ok)) << ok;
  for (const char* bad : {"0g", "21g", "g", "+g", "-3g", "4", "4gb", "300g"}) EXPECT_FALSE(normalize_build_disk(bad)) << bad;
}

// The row's tags are not in sorted order, yet submitting it untouched counts as no change. Once
// the name differs, the update carries the form before and after, with the tags sorted in the
// latter.
TEST(RepoDialog, AnUnchangedEditSaysSoAndTagOrderDoesNotCount) {
  domain::repos::RepoRow row;
  row.owner = "me";
  row.id = "web";
  row.type = "code";
  row.tags = {"like", "fav"};
  RepoDialog d = RepoDialog::edit(row);
  d.focus = kSubmit;
  d.activate();
  EXPECT_EQ(d.error, "No changes to save");
  d.name.text = "Web";
  const auto outcome = d.activate();
  const auto* update = std::get_if<RepoDialog::Update>(&outcome);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->before.name, "");
  EXPECT_EQ(update->after.name, "Web");
  EXPECT_EQ(update->after.tags, (std::vector<std::string>{"fav", "like"}));
}

}  // namespace
}  // namespace kavro::apps::repos
