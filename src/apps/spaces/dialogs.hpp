#pragma once
// The spaces view's own dialogs as values: the file preview and the operation dialog
// that confirms and follows a transfer or a deletion. Their keys and drawing live
// beside them; the view opens them and routes events to them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ui/highlight.hpp"
#include "domain/spaces/records.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/pager.hpp"

namespace kavro::apps::spaces {

// ---- Preview -------------------------------------------------------------------------------

struct PreviewRender {
  std::vector<platform::tui::Line> lines;  // a table's
  std::optional<common::ui::CodeLines> code;       // a text's, coloured as the highlighting reaches them
  std::string kind;  // the title's label: the syntax, "CSV · TABLE", ...
  std::size_t widest = 0;

  std::size_t count() const { return code ? code->size() : lines.size(); }
  platform::tui::Line line(std::size_t index) const { return code ? code->line(index) : lines[index]; }
};

struct PreviewDialog {
  std::string path;  // a space path, or a local path's display form
  bool local = false;
  std::string text;
  std::optional<std::string> error;
  bool loading = false;
  bool truncated = false;
  bool raw = false;
  view_contract::Pager page;
  mutable std::optional<PreviewRender> text_render;
  mutable std::optional<PreviewRender> table_render;

  void set_text(std::string content, bool cut);
  void set_error(std::string message);
  // Comma, tab, semicolon or bar separated text, shown as a table unless raw.
  bool is_delimited() const;
  // The rendering shown now (built on first use).
  const PreviewRender& shown() const;
  // The shown text's colours still on their way: the owner keeps drawing frames.
  bool colouring() const;
};

bool is_delimited_path(std::string_view path);

enum class PreviewKey { Ignored, Handled, Close };
PreviewKey preview_key(PreviewDialog& dialog, const platform::tui::KeyEvent& key);
// The window in a view's area: 110 x 34 at most, 4 columns and 3 rows kept free around
// it; none when less than 20 x 8 is left.
std::optional<platform::tui::Rect> preview_window(platform::tui::Rect area);

// ---- Operations ----------------------------------------------------------------------------

enum class OperationKind : std::uint8_t { Upload = 0, Download = 1, DeleteRemote = 2, DeleteLocal = 3 };

struct OperationItem {
  std::string key;
  std::string source;
  std::string destination;
  bool is_dir = false;
  bool replaces = false;  // a file is at the destination already: the transfer replaces it
  // A folder transfer: the files below its destination that it replaces (remote "/path"
  // for an upload, local paths for a download).
  std::vector<std::string> replaced_inside;
  // Every file the check found the item replaces, once it has answered: an upload
  // replaces only these.
  std::optional<std::vector<std::string>> checked;
  // A download's: the local files the check named, as it saw them; only these are replaced.
  std::optional<std::vector<domain::spaces::LocalFileSeen>> seen;
};

struct OperationOutcome {
  enum class State : std::uint8_t { Pending, Done, Failed } state = State::Pending;
  std::string message;
};

struct OperationDialog {
  OperationKind kind = OperationKind::Upload;
  std::vector<OperationItem> items;
  std::vector<OperationOutcome> outcomes;
  std::string source_label;
  std::string destination_label;
  std::size_t cursor = 0;
  bool started = false;
  // A transfer waits for the answer to which files it replaces (`check` names the
  // question): it starts only once each is named, and not at all when that is not known.
  std::optional<std::uint64_t> checking;
  std::optional<std::string> check_failure;
  // Files a download left as they were because they changed after the check named them:
  // once every item is done, Enter asks about them again.
  std::vector<domain::spaces::DownloadItem> ask_again;

  OperationDialog(OperationKind k, std::vector<OperationItem> list, std::string source, std::string destination);
  bool settled() const;
  bool pending() const { return started && !settled(); }
  void record_outcome(std::string_view key, std::optional<std::string> failure);
  bool ready() const { return !checking && !check_failure; }
  // The answer to `check`: false when it is not the one waited for.
  bool take_check(std::uint64_t check, const std::vector<std::pair<std::string, std::vector<std::string>>>& replaced,
                  std::optional<std::string> failure);
};

// ---- Drawing ---------------------------------------------------------------------------------

void draw_preview(platform::tui::Buffer& buf, platform::tui::Rect area, PreviewDialog& dialog);
void draw_operation(platform::tui::Buffer& buf, platform::tui::Rect area, const OperationDialog& dialog);
// Whether `draw_operation` shows it whole in `area`: its target, what a deletion cannot
// undo, one row of its items and its keys.
bool operation_fits(platform::tui::Rect area, const OperationDialog& dialog);

}  // namespace kavro::apps::spaces
