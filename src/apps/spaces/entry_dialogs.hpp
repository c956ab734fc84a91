#pragma once
// The file dialog (a path to create in the open space) and the delete dialog (the space's
// ID typed to confirm its deletion): their values, key handling and drawing. The view
// sends what they answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "view_contract/widgets/text_field.hpp"
#include "view_contract/widgets/type_to_confirm.hpp"

namespace kavro::apps::spaces {

using view_contract::widgets::TextField;

// ---- File dialog ----

inline constexpr std::size_t kPathLimit = 1024;

// Trimmed, leading "/" dropped; a trailing "/" makes a folder (kept in the answer);
// refuses what is empty, 1025 bytes or longer, holds "\", or has an empty, "." or ".."
// segment.
std::expected<std::string, std::string> validate_path(std::string_view typed);

struct FileDialog {
  std::string title;  // "@owner/space"
  TextField path{.options = {.limit = kPathLimit}};
  std::optional<std::string> error;
  bool busy = false;
  std::uint8_t focus = 0;  // 0 the path, 1 CREATE, 2 CANCEL

  struct Close {};
  struct Create {
    std::string path;
  };
  using Outcome = std::variant<std::monostate, Close, Create>;
  // Close on Esc (also while busy) and on Enter at CANCEL; Create with the checked path.
  Outcome handle(const platform::tui::Event& event);
};

void draw_file_dialog(platform::tui::Buffer& buf, platform::tui::Rect area, const FileDialog& dialog);
// The smallest the file dialog is drawn in: its 48 x 11 frame and the margin around it.
inline constexpr platform::tui::Size kFileDialogMinimum{48 + 2, 11 + 2};

// ---- Delete dialog ----

using view_contract::widgets::TypeToConfirm;

// The space's ID typed to confirm its deletion.
TypeToConfirm open_delete_dialog(std::string owner, std::string space_id);

}  // namespace kavro::apps::spaces
