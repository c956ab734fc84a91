#pragma once
// The create and edit dialog of a repository: its fields and focus, its keys, and
// what Enter on each control yields (a checked form to create, or the form as
// loaded and as edited to update).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/repos/records.hpp"
#include "platform/tui/event.hpp"
#include "view_contract/widgets/text_field.hpp"

namespace kavro::apps::repos {

using view_contract::widgets::TextField;

struct RepoType {
  std::string_view name;
  std::string_view description;
};
inline constexpr std::array<RepoType, 4> kRepoTypes{{{"pod", "OCI image / pod build"},
                                                     {"job", "Quorvel job / chain build"},
                                                     {"code", "Source repository, no image build"},
                                                     {"data", "Data repository, no image build"}}};

enum Focus : std::uint8_t {
  kId = 0,
  kName,
  kSummary,
  kDescription,
  kType,
  kBuildDisk,
  kDefaultBranch,
  kVisibility,
  kTags,
  kSubmit,
  kCancel,
  kFocusCount,
};

struct RepoDialog {
  std::string owner;
  TextField id = TextField::with("", {.limit = 63});
  TextField name = TextField::with("", {.limit = 128});
  TextField summary = TextField::with("", {.limit = 160});
  TextField description = TextField::with("", {.limit = 512});
  TextField build_disk = TextField::with("4g", {.limit = 4});
  TextField default_branch = TextField::with("main", {.limit = 128});
  std::uint8_t type = 0;
  bool is_public = false;
  std::vector<std::string> tag_catalog;
  std::set<std::string> tags;
  std::optional<domain::repos::RepoForm> loaded;  // edit mode: the form before the edit
  std::optional<std::string> error;
  bool edit_mode = false;
  bool settings_loading = false;
  bool tags_loading = true;
  bool saving = false;
  std::uint8_t focus = kId;

  static RepoDialog create(std::string owner);
  static RepoDialog edit(const domain::repos::RepoRow& row);

  // The text field at a focus position; none for the other controls (and the id in
  // edit mode, which cannot change).
  TextField* field_at(std::uint8_t position);
  void focus_next();
  void focus_prev();
  void cycle_type(int step);

  struct Stay {};
  struct Close {};
  struct OpenTags {};
  struct Create {
    domain::repos::RepoForm form;
  };
  struct Update {
    domain::repos::RepoForm before, after;
  };
  using Outcome = std::variant<Stay, Close, OpenTags, Create, Update>;
  Outcome activate();

  // Keys and pastes while the dialog is open, except what the view handles itself
  // (Esc, and everything while saving).
  Outcome handle_event(const platform::tui::Event& event);
};

// The checks of a submission, in order; the first failure's message.
std::optional<std::string> check_id(std::string_view id);
// "4g" for " 4G ", none when outside 1g–20g.
std::optional<std::string> normalize_build_disk(std::string_view text);

}  // namespace kavro::apps::repos
