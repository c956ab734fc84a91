/*
 * Exercises the dialog's state without drawing it: validation, mount aliases, change detection,
 * loaded answers, pickers and keys. A form is opened, then filled by install_options or
 * install_config, and after that it takes events through handle_event. An event changes the form
 * and returns an Activation; the form sends nothing itself, and submission turns the Activation
 * into a request and marks the form as submitting. Most tests set the focus directly and then
 * press keys, so the result depends on the field that has the focus at that moment.
 */
#include "apps/computers/create_dialog.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::apps::computers::create_dialog {
namespace {

namespace tui = platform::tui;
using Focus = CreateDialogFocus;
using kavro::test::key;

// Returns the Activation, so a test can check both what the key did to the form and what it asks
// of the caller.
Activation press(ComputerCreateDialog& d, tui::KeyEvent k) { return handle_event(d, tui::Event{k}); }
Activation press(ComputerCreateDialog& d, tui::Key k) { return press(d, key(k)); }
// Sends one key press per code point to the focused field and drops the Activations.
void type(ComputerCreateDialog& d, std::u32string_view text) {
  for (char32_t c : text) press(d, key(c));
}

SpaceOption space(std::string owner, std::string id, std::string name = "", std::string summary = "") {
  // The id is copied here before the next line moves it away; after the move there would be
  // nothing reliable to copy.
  if (name.empty()) name = id;
  return SpaceOption{std::move(owner), std::move(id), std::move(name), std::move(summary)};
}

// A new computer that builds: options loaded, an ID and an offered image.
ComputerCreateDialog valid_new() {
  // Each validation test starts from this form and spoils one thing, so the form has to build as
  // it stands. The image must be one of the three offered, since a new computer accepts no other.
  ComputerCreateDialog d = open_create("ada");
  install_options(d,
                  domain::computers::CreateOptions{{{"lab/base:latest", "ready"}, {"lab/base:gpu", "ready"}, {"ann/tools", "ready-old"}},
                                         {space("lab", "datasets", "Data sets", "Shared data"), space("ann", "notes")}},
                  {});
  d.id = TextField::with("box");
  d.image = TextField::with("lab/base:latest");
  return d;
}

// The tags are unsorted and contain "wip" twice, and the alias "data" is not the one that would be
// generated from "datasets". This shows whether loading normalises the tags and keeps the alias.
DesiredConfig loaded_config() {
  DesiredConfig c;
  c.owner = "lab";
  c.name = "node1";
  c.image = "lab/base:latest";
  c.cpu = "4";
  c.memory = "8Gi";
  c.disk = "50Gi";
  c.network = "egress";
  c.idle = "30m";
  c.mounts = {SpaceMount{"lab", "datasets", "data", false}};
  c.tags = {"wip", "gpu", "wip"};
  c.kind = domain::computers::ComputerType::Permanent;
  return c;
}

// An edit of lab/node1 with its configuration in.
ComputerCreateDialog loaded_edit() {
  // The row carries the service's spelling, "8g" and "50g", while the configuration says "8Gi" and
  // "50Gi". Once installed, the configuration's texts are the ones in the form.
  domain::computers::ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  row.image_ref = "lab/base:latest";
  row.cpu = 4;
  row.memory = "8g";
  row.disk = "50g";
  ComputerCreateDialog d = open_edit(row);
  // lab/datasets is mounted but not among the offered spaces, and no images are offered at all. An
  // edit has to cope with both.
  install_config(d, loaded_config(), domain::computers::CreateOptions{{}, {space("ann", "notes")}}, {"team"});
  return d;
}

// Turns a successful build into the empty string, so one comparison covers both outcomes.
std::string build_error(const ComputerCreateDialog& d) {
  auto built = build_desired_config(d);
  return built ? std::string() : built.error();
}

// ---- Validation ----

TEST(BuildDesiredConfig, EveryRuleInItsOrderWithItsText) {
  // One change to a form that builds, together with the exact message it must cause.
  struct Case {
    const char* what;
    std::function<void(ComputerCreateDialog&)> change;
    std::string error;  // empty: builds
  };
  // The returned function captures the member pointer and the text by value, because it runs long
  // after the parameters of `set` are gone.
  const auto set = [](TextField ComputerCreateDialog::*field, std::string text) {
    return [field, text](ComputerCreateDialog& d) { d.*field = TextField::with(text); };
  };
  // Sets all three values together, since the limits for an ephemeral computer depend on both idle
  // and TTL.
  const auto eph = [](std::string idle, std::string ttl) {
    return [idle, ttl](ComputerCreateDialog& d) {
      d.ephemeral = true;
      d.idle = TextField::with(idle);
      d.ttl = TextField::with(ttl);
    };
  };
  const std::string id_chars = "IDs start with a lowercase letter and use a-z, 0-9, - or _";
  const std::string cpu = "CPU must be a positive number, such as 0.5 or 2";
  const std::string memory = "Memory must use Mi or Gi, such as 512Mi or 2Gi";
  const std::string disk = "Disk must use Mi or Gi, such as 512Mi or 2Gi";
  // Some rows fix the order of the rules: "A" followed by 63 letters breaks both the length and
  // the character rule, and the length is reported. Others sit on a boundary: 8h is 28800s, so
  // 28800s builds and 28801s does not, and 18446744073709551615 is the largest 64-bit value, so
  // one more is refused. The same number of days overflows when it is converted to seconds.
  const std::vector<Case> cases = {
      {"blank ID", set(&ComputerCreateDialog::id, "   "), "Give the computer an ID"},
      {"upper case", set(&ComputerCreateDialog::id, "Box"), id_chars},
      {"leading digit", set(&ComputerCreateDialog::id, "1box"), id_chars},
      {"dot", set(&ComputerCreateDialog::id, "b.x"), id_chars},
      {"63 characters", set(&ComputerCreateDialog::id, "a" + std::string(62, '-')), ""},
      {"64 characters, length first", set(&ComputerCreateDialog::id, "A" + std::string(63, 'a')),
       "Computer IDs can be at most 63 characters"},
      {"no image", set(&ComputerCreateDialog::image, " "), "Choose an image to boot this computer"},
      {"image not offered", set(&ComputerCreateDialog::image, "lab/base"), "Choose a ready image from the autocomplete list"},
      {"image offered, blanks", set(&ComputerCreateDialog::image, " lab/base:gpu "), ""},
      {"cpu zero", set(&ComputerCreateDialog::cpu, "0"), cpu},
      {"cpu negative", set(&ComputerCreateDialog::cpu, "-1"), cpu},
      {"cpu word", set(&ComputerCreateDialog::cpu, "two"), cpu},
      {"cpu infinity", set(&ComputerCreateDialog::cpu, "inf"), cpu},
      {"cpu not a number", set(&ComputerCreateDialog::cpu, "nan"), cpu},
      {"cpu hexadecimal", set(&ComputerCreateDialog::cpu, "0x2"), cpu},
      {"cpu half", set(&ComputerCreateDialog::cpu, "0.5"), ""},
      {"memory blank before unit", set(&ComputerCreateDialog::memory, "512 Mi"), memory},
      {"memory zero", set(&ComputerCreateDialog::memory, "0Gi"), memory},
      {"memory lower-case unit", set(&ComputerCreateDialog::memory, "2gi"), memory},
      {"memory upper-case one-letter unit", set(&ComputerCreateDialog::memory, "2G"), memory},
      {"memory as the service writes it", set(&ComputerCreateDialog::memory, "8g"), ""},
      {"memory in the service's mebibytes", set(&ComputerCreateDialog::memory, "512m"), ""},
      {"disk as the service writes it", set(&ComputerCreateDialog::disk, "50g"), ""},
      {"memory zero in the service's unit", set(&ComputerCreateDialog::memory, "0g"), memory},
      {"memory bare one-letter unit", set(&ComputerCreateDialog::memory, "g"), memory},
      {"memory unit and a byte", set(&ComputerCreateDialog::memory, "8gb"), memory},
      {"memory bare unit", set(&ComputerCreateDialog::memory, "Mi"), memory},
      {"memory sign", set(&ComputerCreateDialog::memory, "+2Gi"), memory},
      {"memory largest", set(&ComputerCreateDialog::memory, "18446744073709551615Mi"), ""},
      {"disk beyond 64 bits", set(&ComputerCreateDialog::disk, "18446744073709551616Gi"), disk},
      {"idle zero", set(&ComputerCreateDialog::idle, "0s"), "Idle timeout must be greater than zero"},
      {"idle fraction", set(&ComputerCreateDialog::idle, "1.5h"), "Idle must be off or a duration such as 30m"},
      {"idle compound", set(&ComputerCreateDialog::idle, "1h30m"), "Idle must be off or a duration such as 30m"},
      {"idle upper-case unit", set(&ComputerCreateDialog::idle, "30M"), "Idle must be off or a duration such as 30m"},
      {"idle Off is not off", set(&ComputerCreateDialog::idle, "Off"), "Idle must be off or a duration such as 30m"},
      {"idle overflow", set(&ComputerCreateDialog::idle, "18446744073709551615d"), "Idle must be off or a duration such as 30m"},
      {"permanent idle of days", set(&ComputerCreateDialog::idle, "3d"), ""},
      {"ttl zero", set(&ComputerCreateDialog::ttl, "0m"), "TTL must be greater than zero"},
      {"ttl blank inside", set(&ComputerCreateDialog::ttl, "2 h"), "TTL must be off or a duration such as 30m or 2h"},
      {"ttl empty is none", set(&ComputerCreateDialog::ttl, ""), ""},
      {"ephemeral idle nine hours", eph("9h", "off"), "Ephemeral idle timeout cannot exceed 8 hours"},
      {"ephemeral idle eight hours", eph("8h", "off"), ""},
      {"ephemeral both off", eph("off", "off"), "Ephemeral TTL off requires an idle timeout of 1s–8h"},
      {"ephemeral ttl 8h", eph("off", "8h"), ""},
      {"ephemeral ttl 28800s", eph("off", "28800s"), ""},
      {"ephemeral ttl 28801s", eph("off", "28801s"), "Ephemeral TTL cannot exceed 8 hours"},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps one change from hiding or causing the error of the next.
    ComputerCreateDialog d = valid_new();
    c.change(d);
    EXPECT_EQ(build_error(d), c.error) << c.what;
  }
}

TEST(BuildDesiredConfig, AssemblesTrimmedTextsTagsAndMounts) {
  ComputerCreateDialog d = valid_new();
  d.id = TextField::with("  box ");
  d.cpu = TextField::with(" 0.5 ");
  d.ttl = TextField::with(" 2h ");
  // The flag becomes text in the configuration: false gives "off".
  d.network_egress = false;
  d.tags = {"wip", "fav"};
  attach_space(d, d.space_options[0]);
  // Attaching makes a space read-only; the flag stored under "owner/id" makes it writable and ends
  // up as the last value of the mount.
  d.attached["lab/datasets"] = true;
  auto built = build_desired_config(d);
  ASSERT_TRUE(built) << built.error();
  // The computer's owner is the one the form was opened for, not the owner of the attached space.
  EXPECT_EQ(built->owner, "ada");
  EXPECT_EQ(built->name, "box");
  EXPECT_EQ(built->cpu, "0.5");
  EXPECT_EQ(built->network, "off");
  EXPECT_EQ(built->idle, "off");
  EXPECT_EQ(built->ttl, std::optional<std::string>("2h"));
  // The tags are kept in a set, so they come out sorted whatever order they were given in.
  EXPECT_EQ(built->tags, (std::vector<std::string>{"fav", "wip"}));
  EXPECT_EQ(built->mounts, (std::vector<SpaceMount>{{"lab", "datasets", "datasets", true}}));
  EXPECT_EQ(built->kind, domain::computers::ComputerType::Permanent);
  // "off" means no time to live and becomes an empty optional, whereas idle keeps the word "off"
  // as its value.
  d.ttl = TextField::with("off");
  EXPECT_EQ(build_desired_config(d)->ttl, std::nullopt);
}

TEST(BuildDesiredConfig, EditModeKeepsTheImageAndNeedsTheLoadedConfigForCarriedMounts) {
  ComputerCreateDialog d = loaded_edit();
  ASSERT_TRUE(d.image_options.empty());
  // With no images offered, the check for a new computer would refuse this one. An edit compares
  // the image with the loaded configuration instead.
  EXPECT_EQ(build_error(d), "") << "the unchanged image passes without options";
  d.image = TextField::with("lab/base:gpu");
  EXPECT_EQ(build_error(d), "A machine image cannot be changed after creation");

  // Before the configuration is in, no image is known to be the computer's own.
  ComputerCreateDialog early = loaded_edit();
  // The image text is unchanged here, but without the loaded configuration there is nothing to
  // compare it with, so the build is refused and not waved through.
  early.current_config.reset();
  EXPECT_EQ(build_error(early), "A machine image cannot be changed after creation");
}

TEST(MountAliases, GeneratedFromTheSpaceIdAndMadeUnique) {
  struct Case {
    std::string id;
    std::set<std::string> taken;
    std::string alias;
  };
  const std::string a63(63, 'a');
  // Characters other than a-z, 0-9 and "_" become "_", and a result that does not start with a
  // letter gets the prefix "space_": "Data-Sets" turns into "_ata__ets" and then
  // "space__ata__ets". "ü" counts as one character although it has two bytes. An alias has at most
  // 63 characters, so a suffix replaces the end of a long one: 61 letters and "_2".
  const std::vector<Case> cases = {
      {"data", {}, "data"},
      {"Data-Sets", {}, "space__ata__ets"},
      {"über", {}, "space__ber"},
      {"9lives", {}, "space_9lives"},
      {"", {}, "space_"},
      {std::string(70, 'a'), {}, a63},
      {"data", {"data"}, "data_2"},
      {"data", {"data", "data_2"}, "data_3"},
      {a63, {a63}, std::string(61, 'a') + "_2"},
  };
  // The case is copied because generate_mount_alias adds its result to the set of taken names,
  // which is how the next call avoids it.
  for (Case c : cases) {
    EXPECT_EQ(generate_mount_alias(c.id, c.taken), c.alias) << c.id;
    EXPECT_TRUE(c.taken.contains(c.alias)) << c.id;
  }
}

TEST(MountAliases, TwoSpacesOfOneAliasAndADuplicateHeldAlias) {
  ComputerCreateDialog d = valid_new();
  d.space_options = {space("lab", "my_data"), space("lab", "my-data")};
  // Built in key order: "lab/my-data" before "lab/my_data".
  d.attached = {{"lab/my_data", false}, {"lab/my-data", true}};
  // "-" sorts before "_", so my-data comes first and gets "my_data"; my_data then finds that name
  // taken and gets "my_data_2".
  auto built = build_desired_config(d);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->mounts, (std::vector<SpaceMount>{{"lab", "my-data", "my_data", true}, {"lab", "my_data", "my_data_2", false}}));
  // Attaching one by one gives the same names and keeps them in the alias table.
  ComputerCreateDialog one_by_one = valid_new();
  one_by_one.space_options = d.space_options;
  // The index 1 is my-data. Attaching it first repeats the key order used above, and the names
  // depend on that order.
  attach_space(one_by_one, one_by_one.space_options[1]);
  attach_space(one_by_one, one_by_one.space_options[0]);
  EXPECT_EQ(one_by_one.aliases, (std::map<std::string, std::string>{{"lab/my-data", "my_data"}, {"lab/my_data", "my_data_2"}}));

  // Names already in the alias table are not made unique at build time. Two equal ones are an
  // error, where generated names would get a suffix.
  d.aliases = {{"lab/my_data", "shared"}, {"lab/my-data", "shared"}};
  EXPECT_EQ(build_error(d), "Duplicate mount ID `shared`");
  // An attached key without an option mounts nothing.
  d.aliases.clear();
  d.attached = {{"lab/gone", true}};
  EXPECT_TRUE(build_desired_config(d)->mounts.empty());
}

TEST(ChangeDetection, AnInstalledConfigIsUnchangedUntilAFieldDiffers) {
  ComputerCreateDialog d = loaded_edit();
  // The loaded tags held a duplicate and were unsorted. Had only one side of the comparison been
  // normalised, the form would look changed straight after loading.
  EXPECT_FALSE(has_unsaved_changes(d));
  EXPECT_EQ(d.current_config->tags, (std::vector<std::string>{"gpu", "wip"}));
  EXPECT_EQ(d.tags, (std::set<std::string>{"gpu", "wip"}));
  EXPECT_EQ(d.aliases.at("lab/datasets"), "data");
  // A reboot needs no change, but saving does, so the two answers differ on a freshly loaded form.
  EXPECT_TRUE(can_reboot(d));
  EXPECT_FALSE(can_submit(d));
  d.focus = Focus::Memory;
  // The cursor stands at the end after loading, so two Backspaces turn "8Gi" into "8".
  press(d, tui::Key::Backspace);
  press(d, tui::Key::Backspace);
  type(d, U"Gi");
  EXPECT_FALSE(has_unsaved_changes(d)) << "8Gi again";
  type(d, U"x");
  EXPECT_FALSE(has_unsaved_changes(d)) << "a form that does not build counts as unchanged";
  // The form has to build again before the next check; otherwise any change would be reported as
  // unchanged.
  press(d, tui::Key::Backspace);
  // The access flag alone counts as a change, although the set of spaces stays the same.
  d.attached["lab/datasets"] = true;
  EXPECT_TRUE(has_unsaved_changes(d));
  EXPECT_TRUE(can_submit(d));
  // Puts the access back, so that the time to live is the only remaining difference.
  d.attached["lab/datasets"] = false;
  d.ttl = TextField::with("1h");
  EXPECT_TRUE(has_unsaved_changes(d)) << "a time to live where there was none";
}

// ---- Answers of the backend ----

TEST(InstallConfig, FillsTheFormFromTheComputersFiles) {
  domain::computers::ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  row.cpu = 0.5;
  ComputerCreateDialog d = open_edit(row);
  EXPECT_EQ(d.cpu.text, "0.5");
  // The cursor starts behind the three characters of "0.5", ready for typing to append.
  EXPECT_EQ(d.cpu.cursor, 3u);
  EXPECT_TRUE(d.config_loading && d.options_loading && d.edit_mode);
  // Puts the focus on a field that the coming configuration will make unavailable.
  d.focus = Focus::Spaces;
  DesiredConfig config = loaded_config();
  // The network value is trimmed and compared without regard to case, unlike the idle field, where
  // "Off" is refused.
  config.network = " Off ";
  // The form stores one access flag per "owner/id" and cannot hold lab/datasets twice. The mounts
  // are therefore carried along as they are instead of being edited.
  config.mounts = {{"lab", "datasets", "second", true}, {"ann", "gone", "gone", false}, {"lab", "datasets", "first", false}};
  install_config(d, config, domain::computers::CreateOptions{{}, {space("lab", "datasets")}}, {});
  EXPECT_FALSE(d.network_egress);
  EXPECT_TRUE(d.preserve_mounts) << "lab/datasets is mounted twice";
  EXPECT_EQ(d.focus, Focus::Cpu) << "carried mounts leave no SPACES field to stay on";
  EXPECT_EQ(d.ttl.text, "off");
  // One option was offered; the second was added for ann/gone, which is mounted but not on offer.
  ASSERT_EQ(d.space_options.size(), 2u);
  EXPECT_EQ(d.space_options[1].summary, "Currently mounted");
  EXPECT_EQ(d.current_config->mounts.front().mount_id, "gone") << "sorted by owner, space, alias";
  EXPECT_EQ(d.current_config->mounts[1].mount_id, "first");
  // While mounts are carried over, building takes them from the loaded configuration, so both
  // aliases of lab/datasets survive.
  EXPECT_EQ(build_desired_config(d)->mounts, d.current_config->mounts);
  EXPECT_FALSE(focus_available(d, Focus::Spaces));
  EXPECT_FALSE(focus_available(d, Focus::Attached));
  // A config for another computer is not this dialog's.
  EXPECT_FALSE(awaits_config(d, "lab", "node2"));

  // The counterpart: with each space mounted once, SPACES stays available and loading does not
  // move the focus.
  ComputerCreateDialog stays = open_edit(row);
  stays.focus = Focus::Spaces;
  install_config(stays, loaded_config(), {}, {});
  EXPECT_EQ(stays.focus, Focus::Spaces);
}

TEST(InstallOptions, DropsAttachedSpacesNoLongerOfferedAndTheirAliases) {
  ComputerCreateDialog d = valid_new();
  attach_space(d, d.space_options[0]);
  attach_space(d, d.space_options[1]);
  d.tags = {"+mine"};
  // The second installation replaces the offers. lab/datasets is no longer among them, so its
  // attachment and its alias both go.
  install_options(d, domain::computers::CreateOptions{{}, {space("ann", "notes")}}, {"team"});
  EXPECT_EQ(attached_keys(d), (std::vector<std::string>{"ann/notes"}));
  EXPECT_EQ(d.aliases, (std::map<std::string, std::string>{{"ann/notes", "notes"}}));
  // The fixed tags come first, then those passed in, then tags that only this form has, such as
  // "+mine".
  EXPECT_EQ(d.tag_choices, (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "team", "+mine"}));
  fail_load(d, "Create options failed with HTTP 500 Internal Server Error");
  // A failed load is kept apart from `error`, which belongs to submitting, so it does not show up
  // there.
  EXPECT_EQ(d.options_error, "Create options failed with HTTP 500 Internal Server Error");
  EXPECT_FALSE(d.error);
}

// ---- Pickers ----

TEST(Pickers, FilterByTrimmedLowerCasedQueryAndLeaveAttachedSpacesOut) {
  ComputerCreateDialog d = valid_new();
  d.image = TextField::with("  GPU ");
  // The results are positions in the full option list, not in the filtered one: the single match
  // for "gpu" is 1.
  EXPECT_EQ(filtered_image_indices(d), (std::vector<std::size_t>{1}));
  d.image = TextField::with("");
  EXPECT_EQ(filtered_image_indices(d).size(), 3u);
  d.space_search = TextField::with("shared");  // the summary
  EXPECT_EQ(filtered_space_indices(d), (std::vector<std::size_t>{0}));
  // The owner is searched too: "ANN " finds ann/notes, whose id and name do not contain it.
  d.space_search = TextField::with("ANN ");
  EXPECT_EQ(filtered_space_indices(d), (std::vector<std::size_t>{1}));
  // The query still matches ann/notes, so the list is empty only because that space is now
  // attached.
  attach_space(d, d.space_options[1]);
  EXPECT_TRUE(filtered_space_indices(d).empty());
}

// ---- Keys ----

TEST(FocusOrder, SkipsWhatIsNotAvailable) {
  ComputerCreateDialog d = valid_new();
  // ATTACHED follows SPACES in the order, but it is skipped while nothing is attached.
  d.focus = Focus::Spaces;
  press(d, tui::Key::Tab);
  EXPECT_EQ(d.focus, Focus::Submit) << "nothing attached";
  press(d, tui::Key::Tab);
  EXPECT_EQ(d.focus, Focus::Cancel) << "a new computer has no reboot";
  press(d, tui::Key::Tab);
  EXPECT_EQ(d.focus, Focus::Id);

  ComputerCreateDialog edit = loaded_edit();
  edit.focus = Focus::Cancel;
  press(edit, tui::Key::Tab);
  // ID, TYPE and IMAGE are locked in an edit, so going round from CANCEL lands on CPU.
  EXPECT_EQ(edit.focus, Focus::Cpu);
  press(edit, tui::Key::BackTab);
  EXPECT_EQ(edit.focus, Focus::Cancel);
  // In a field with a list Ctrl+K moves the selection up. CANCEL has none, so here it acts like
  // Shift+Tab.
  press(edit, key(U'k', tui::key_mod::CONTROL));
  EXPECT_EQ(edit.focus, Focus::Reboot) << "Ctrl+K moves back where there is no list";
  edit.ephemeral = true;
  edit.focus = Focus::Submit;
  press(edit, tui::Key::Tab);
  EXPECT_EQ(edit.focus, Focus::Cancel) << "an ephemeral computer has no reboot";
}

TEST(Keys, SelectorsAndTheAttachedList) {
  ComputerCreateDialog d = valid_new();
  d.focus = Focus::Type;
  press(d, tui::Key::Right);
  EXPECT_TRUE(d.ephemeral);
  // Ctrl+H works like Left, even when the letter arrives as a capital.
  press(d, key(U'H', tui::key_mod::CONTROL));
  EXPECT_FALSE(d.ephemeral);
  d.focus = Focus::Network;
  // On a two-way selector the arrows set a fixed side, while Enter switches to the other one.
  press(d, tui::Key::Left);
  EXPECT_FALSE(d.network_egress);
  press(d, key(U'l', tui::key_mod::CONTROL));
  EXPECT_TRUE(d.network_egress);
  press(d, tui::Key::Enter);
  EXPECT_FALSE(d.network_egress);

  // SPACES: Down wraps round the two offers; Enter attaches the chosen one.
  d.focus = Focus::Spaces;
  press(d, tui::Key::Down);
  press(d, tui::Key::Down);
  press(d, tui::Key::Up);
  EXPECT_EQ(d.space_selection, 1u);
  type(d, U"a");
  EXPECT_EQ(d.space_selection, 0u) << "typing resets the selection";
  press(d, tui::Key::Enter);  // "a" matches both; the first is lab/datasets
  EXPECT_EQ(attached_keys(d), (std::vector<std::string>{"lab/datasets"}));
  EXPECT_EQ(d.focus, Focus::Attached);
  EXPECT_EQ(d.space_search.text, "");
  EXPECT_EQ(d.attached.at("lab/datasets"), false) << "attached read-only";
  d.focus = Focus::Spaces;
  press(d, tui::Key::Enter);  // ann/notes, the one left
  // The selection follows the space that was just attached to wherever its key sorts, here in
  // front of lab/datasets.
  EXPECT_EQ(d.attached_selection, 0u) << "ann/notes comes first by key";
  press(d, tui::Key::Right);
  EXPECT_TRUE(d.attached.at("ann/notes"));
  // Moves to lab/datasets, which is still read-only, so Enter makes it writable and Left takes
  // that back.
  press(d, tui::Key::Down);
  press(d, tui::Key::Enter);
  EXPECT_TRUE(d.attached.at("lab/datasets"));
  press(d, tui::Key::Left);
  EXPECT_FALSE(d.attached.at("lab/datasets"));
  d.error = "old";
  // In this list Backspace detaches the selected entry. An accepted action also clears the old
  // error.
  press(d, tui::Key::Backspace);
  EXPECT_EQ(attached_keys(d), (std::vector<std::string>{"ann/notes"}));
  EXPECT_EQ(d.aliases.count("lab/datasets"), 1u) << "the alias outlives the detach";
  EXPECT_FALSE(d.error);
  // The removed entry was number 1, the last one, so the selection moves back to stay inside the
  // list.
  EXPECT_EQ(d.attached_selection, 0u);
  press(d, tui::Key::Delete);
  EXPECT_TRUE(d.attached.empty());
  EXPECT_EQ(d.focus, Focus::Spaces) << "nothing left to select";
  type(d, U"ab");
  press(d, tui::Key::Backspace);
  EXPECT_EQ(d.space_search.text, "a") << "Backspace in SPACES edits the search";
}

TEST(Keys, SixteenSpacesAtMost) {
  ComputerCreateDialog d = valid_new();
  d.space_options.clear();
  // One space more than the limit, so the last attempt meets a full list while there is still
  // something to choose.
  for (int i = 0; i < 17; ++i) d.space_options.push_back(space("lab", "s" + std::to_string(100 + i)));
  for (int i = 0; i < 17; ++i) {
    // A successful Enter moves the focus to ATTACHED, so it has to be set back each time. Attached
    // spaces leave the picker, which makes the next Enter take another one.
    d.focus = Focus::Spaces;
    press(d, tui::Key::Enter);
  }
  EXPECT_EQ(d.attached.size(), kMaxAttached);
  EXPECT_EQ(d.focus, Focus::Spaces) << "the seventeenth Enter did nothing";
  EXPECT_TRUE(build_desired_config(d)) << build_error(d);
}

TEST(Keys, ImagePickerFillsTheField) {
  ComputerCreateDialog d = valid_new();
  d.image = TextField{};
  d.focus = Focus::Image;
  // "lab" matches two of the three images, and typing leaves the selection on the first, so Up
  // wraps round to lab/base:gpu.
  type(d, U"lab");
  press(d, tui::Key::Up);  // wraps to the last of two
  press(d, tui::Key::Enter);
  EXPECT_EQ(d.image.text, "lab/base:gpu");
  EXPECT_EQ(d.image.cursor, d.image.text.size());
  d.image = TextField::with("zzz");
  // Enter with no match must not clear or replace what was typed.
  press(d, tui::Key::Enter);
  EXPECT_EQ(d.image.text, "zzz") << "an empty list offers nothing";
}

TEST(Keys, TextFieldEditing) {
  ComputerCreateDialog d = valid_new();
  d.focus = Focus::Cpu;
  // The field starts as "2" with the cursor behind it; typing "1" at the start gives "12".
  press(d, tui::Key::Home);
  type(d, U"1");
  EXPECT_EQ(d.cpu.text, "12");
  // Ctrl+L moves the cursor right, past the "2". Had it stayed where it was, the Delete that
  // follows would have removed that character.
  press(d, key(U'l', tui::key_mod::CONTROL));
  press(d, tui::Key::Delete);
  EXPECT_EQ(d.cpu.text, "12") << "Delete at the end";
  // Clearing needs the small letter: the shifted form neither clears the field nor types a "U".
  press(d, key(U'U', tui::key_mod::CONTROL | tui::key_mod::SHIFT));
  EXPECT_EQ(d.cpu.text, "12") << "Ctrl+U does nothing";
  press(d, key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.cpu.text, "");
  // Shift is part of an ordinary capital and is typed; a key with Alt is ignored.
  press(d, key(U'A', tui::key_mod::SHIFT));
  press(d, key(U'x', tui::key_mod::ALT));
  EXPECT_EQ(d.cpu.text, "A");
  // 128 characters at most, typed or pasted; pasted line breaks are dropped.
  d.focus = Focus::Id;
  d.id = TextField::with(std::string(120, 'a'));
  handle_event(d, tui::Event{tui::Paste{"b\nc\td\r\neeeeeeeeee"}});
  // The tab is dropped along with the line breaks. 120 characters and "bcd" make 123, so five of
  // the pasted "e" still fit below 128.
  EXPECT_EQ(d.id.text, std::string(120, 'a') + "bcdeeeee");
  press(d, key(U'z'));
  EXPECT_EQ(d.id.text.size(), 128u);
  // Multi-byte characters: the cursor stays on boundaries.
  d.id = TextField::with("é");
  // The cursor counts bytes and starts at 2. One step left must skip both bytes of "é", since
  // stopping at 1 would let an edit split the character.
  press(d, tui::Key::Left);
  EXPECT_EQ(d.id.cursor, 0u);
  press(d, tui::Key::Delete);
  EXPECT_EQ(d.id.text, "");
  // Typing into idle drops the idle text put aside for the ephemeral switch.
  d.focus = Focus::Type;
  press(d, tui::Key::Right);
  // Switching to ephemeral replaces "off" with "30m" and remembers the old text, which the switch
  // back restores.
  EXPECT_EQ(d.idle.text, "30m");
  press(d, tui::Key::Left);
  EXPECT_EQ(d.idle.text, "off");
  press(d, tui::Key::Right);
  d.focus = Focus::Idle;
  // Typing makes "30m0" the user's own text, so the switch back to permanent must leave it alone
  // and not bring back "off".
  type(d, U"0");
  d.focus = Focus::Type;
  press(d, tui::Key::Left);
  EXPECT_EQ(d.idle.text, "30m0");
  EXPECT_FALSE(d.ephemeral);
}

TEST(Keys, LockedFieldsTakeNoTyping) {
  ComputerCreateDialog d = loaded_edit();
  for (Focus at : {Focus::Id, Focus::Image}) {
    d.focus = at;
    type(d, U"x");
    // Pasting is a separate event from typing, so the lock has to hold for both.
    handle_event(d, tui::Event{tui::Paste{"y"}});
  }
  EXPECT_EQ(d.id.text, "node1");
  EXPECT_EQ(d.image.text, "lab/base:latest");
  d.focus = Focus::Type;
  press(d, tui::Key::Right);
  EXPECT_FALSE(d.ephemeral) << "the type is fixed after creation";
  // The flag is set by hand here; install_config sets it when a space is mounted more than once.
  d.preserve_mounts = true;
  d.focus = Focus::Cpu;
  type(d, U"8");
  EXPECT_EQ(d.cpu.text, "4") << "drawn locked while mounts are carried over";
}

TEST(Keys, LoadingSubmittingAndRepeats) {
  domain::computers::ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  ComputerCreateDialog loading = open_edit(row);
  // Until the configuration is in, keys that move or edit do nothing, but Esc still closes the
  // dialog.
  EXPECT_EQ(press(loading, tui::Key::Tab), Activation::Nothing);
  EXPECT_EQ(loading.focus, Focus::Cpu);
  // Terminals may report the release of a key as well. If it counted, one Esc would act twice.
  EXPECT_EQ(handle_event(loading, tui::Event{test::key(tui::Key::Esc, tui::key_mod::NONE, tui::KeyEventKind::Release)}),
            Activation::Nothing);
  EXPECT_EQ(press(loading, tui::Key::Esc), Activation::Close);

  ComputerCreateDialog d = valid_new();
  d.focus = Focus::Submit;
  // An Enter that repeats because the key is held down must not submit the form.
  EXPECT_EQ(handle_event(d, tui::Event{test::key(tui::Key::Enter, tui::key_mod::NONE, tui::KeyEventKind::Repeat)}),
            Activation::Nothing);
  EXPECT_EQ(press(d, tui::Key::Enter), Activation::Create);
  // Returning Create has not marked the form yet. This call builds the request and sets
  // submitting, which blocks further keys.
  auto request = submission(d, Activation::Create);
  ASSERT_TRUE(request);
  auto* create = std::get_if<domain::computers::ComputersRequest::Create>(&request->value);
  ASSERT_TRUE(create && create->config);
  EXPECT_EQ(create->config->name, "box");
  EXPECT_TRUE(d.submitting);
  EXPECT_FALSE(d.rebooting);
  EXPECT_EQ(press(d, tui::Key::Esc), Activation::Nothing) << "nothing acts while a request is out";
  // For a request that could not be handed over: it releases the form again and leaves a message,
  // so the user can retry.
  submission_dropped(d);
  EXPECT_FALSE(d.submitting);
  EXPECT_EQ(d.error, "Computer service is unavailable");
  // Called for a request that was refused; its text replaces the earlier error.
  fail_submit(d, "Could not create @ada/box: 409");
  EXPECT_EQ(d.error, "Could not create @ada/box: 409");

  d.id = TextField{};
  // A form that does not build yields no Activation. The reason is shown instead, and the focus
  // stays on the button so Enter can be pressed again.
  EXPECT_EQ(press(d, tui::Key::Enter), Activation::Nothing);
  EXPECT_EQ(d.error, "Give the computer an ID");
  EXPECT_EQ(d.focus, Focus::Submit);
}

TEST(Keys, SaveAndRebootOfAnEdit) {
  ComputerCreateDialog d = loaded_edit();
  d.focus = Focus::Submit;
  EXPECT_EQ(press(d, tui::Key::Enter), Activation::Nothing);
  EXPECT_EQ(d.error, "No changes to save");
  press(d, tui::Key::Tab);
  ASSERT_EQ(d.focus, Focus::Reboot);
  ASSERT_EQ(press(d, tui::Key::Enter), Activation::SaveAndReboot) << "a reboot applies an unchanged config";
  auto request = submission(d, Activation::SaveAndReboot);
  ASSERT_TRUE(request);
  auto* save = std::get_if<domain::computers::ComputersRequest::SaveConfig>(&request->value);
  ASSERT_TRUE(save && save->edit);
  EXPECT_TRUE(save->reboot);
  // The request carries the configuration as loaded and as edited, and the two are equal when only
  // a reboot was asked for.
  EXPECT_EQ(save->edit->loaded, save->edit->edited);
  EXPECT_TRUE(d.submitting && d.rebooting);
  // Starting the request also removes "No changes to save" from the earlier attempt.
  EXPECT_FALSE(d.error);

  ComputerCreateDialog changed = loaded_edit();
  changed.focus = Focus::Disk;
  // A "1" typed at the start turns "50Gi" into "150Gi".
  press(changed, tui::Key::Home);
  type(changed, U"1");
  changed.focus = Focus::Submit;
  ASSERT_EQ(press(changed, tui::Key::Enter), Activation::Save);
  request = submission(changed, Activation::Save);
  // `save` pointed into the request that the line above has replaced, so it must be fetched again.
  save = std::get_if<domain::computers::ComputersRequest::SaveConfig>(&request->value);
  ASSERT_TRUE(save && save->edit);
  EXPECT_FALSE(save->reboot);
  EXPECT_EQ(save->edit->loaded.disk, "50Gi");
  EXPECT_EQ(save->edit->edited.disk, "150Gi");
  EXPECT_FALSE(changed.rebooting);

  ComputerCreateDialog broken = loaded_edit();
  // The reboot button applies the form's configuration, so it is held back by the same validation
  // as saving.
  broken.memory = TextField::with("8 GB");
  broken.focus = Focus::Reboot;
  EXPECT_EQ(press(broken, tui::Key::Enter), Activation::Nothing);
  EXPECT_EQ(broken.error, "Memory must use Mi or Gi, such as 512Mi or 2Gi");
}

TEST(Keys, TagsOpenTheStagedChooser) {
  ComputerCreateDialog d = valid_new();
  // An ID of blanks counts as none, so the chooser needs a placeholder for the name of the
  // computer.
  d.id = TextField::with("  ");
  d.tags = {"wip"};
  d.focus = Focus::Tags;
  EXPECT_EQ(press(d, tui::Key::Enter), Activation::OpenTags);
  // The computer does not exist yet, so the chooser works on the form's tags and has no request of
  // its own to wait for.
  const tag_dialog::TagDialog chooser = staged_tag_chooser(d);
  EXPECT_EQ(chooser.resource, "new-computer");
  EXPECT_EQ(chooser.owner, "ada");
  EXPECT_TRUE(chooser.staged);
  EXPECT_FALSE(chooser.busy);
  EXPECT_EQ(chooser.attached, (std::set<std::string>{"wip"}));
  // A tag the form did not know is also added to the choices, so it is still on offer when the
  // chooser is opened again.
  apply_staged_tag(d, "+mine", true);
  EXPECT_EQ(d.tag_choices.back(), "+mine");
  apply_staged_tag(d, "wip", false);
  EXPECT_EQ(d.tags, (std::set<std::string>{"+mine"}));
}

}  // namespace
}  // namespace kavro::apps::computers::create_dialog
