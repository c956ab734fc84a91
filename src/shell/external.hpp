#pragma once
// Running a view's external program (an editor, a read-only viewer) on the
// real terminal while the shell has left full-screen mode, and answering the
// view. The shell's main loop leaves and retakes the terminal around it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view_contract/all.hpp"

namespace kavro::shell::external {

// The viewer command: the editor, "-R" for vi, vim, nvim and view, "--view"
// for nano (by the command's last path component, compared exactly), then
// the file.
std::vector<std::string> viewer_argv(std::string_view editor, const std::filesystem::path& file);

struct EditorRun {
  // Shown on the shell's error line ("Failed to launch editor '{}': {}", or a
  // temporary-file failure); absent when all went well.
  std::optional<std::string> error;
};

// Runs EditText, EditFile, ViewFile or OpenPath to its end and answers it.
// A temporary file that cannot be made, an editor that cannot be started and
// one that exits with a non-zero status leave an edit request unanswered (its
// reply closes) and the error set; a failed editor's changed text stays in
// its file, which the error names. Edits that cannot be read back as UTF-8
// are never deleted: the view gets its own text back and the error names the
// file that keeps them. `dir` is where temporary files go.
EditorRun run_editor_request(view_contract::ExternalRequest request,
                             const std::filesystem::path& dir);

}  // namespace kavro::shell::external
